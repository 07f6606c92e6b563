// The dialog templates of the setup library: items, classes, styles,
// limits and initial states, with the texts of the build's language.
#include <qxcore/qxdialog.h>

#include "dialogs.h"
#include "texts.h"

namespace qlsetup {
namespace {

// Describes the setup library's dialogs as constant tables, one item array per layout and one
// QXDialogTemplate per dialog. Each item row gives an id, a class, its style and state flags, a
// limit and a text, and a template joins an array with a dialog id, a title and the shared font.
// Texts are looked up by Text() while compiling, so a row with an id the language table lacks
// stops the build. Several ids and texts recur across dialogs, so a changed wording shows in each
// dialog that uses it.
constexpr const char kFont[] = "MS Sans Serif";
constexpr uint32_t kFontSize = 8;

// Expands to two initializers, the array and its element count, so the argument must be a real
// array; a pointer would yield a wrong count. For kLogonItems the count is 5, and an added row is
// counted without another edit.
#define ITEMS_OF(a) a, static_cast<uint32_t>(sizeof(a) / sizeof((a)[0]))

constexpr uint32_t E = QX_DLGITEM_EDIT, B = QX_DLGITEM_BUTTON, C = QX_DLGITEM_CHECKBOX, R = QX_DLGITEM_RADIO,
                   CB = QX_DLGITEM_COMBO, L = QX_DLGITEM_LIST, G = QX_DLGITEM_GROUP, S = QX_DLGITEM_STATIC;
// Joined with |, as in DEF | OFF for an OK button that is the default yet starts disabled.
constexpr uint32_t OFF = QX_DLGITEM_DISABLED, ON = QX_DLGITEM_CHECKED, SORTED = QX_DLGITEM_SORTED,
                   DEF = QX_DLGITEM_DEFAULT;

// The database list, OK and the test button start disabled, so code that runs the dialog has to
// enable them.
const QXDialogItemTemplate kSetupItems[] = {
    {kIdDsnName, E, 0, 32, Text(3100)},
    {kIdDescription, E, 0, 80, Text(3101)},
    {kIdStatic, G, 0, 0, Text(3102)},
    {kIdServerName, E, 0, 0, Text(3103)},
    {kIdTransportHint, CB, 0, 0, Text(3104)},
    {kIdDatabase, CB, SORTED | OFF, 0, Text(3105)},
    {kIdCreateDatabase, B, 0, 0, Text(3106)},
    {kIdGetList, B, 0, 0, Text(3107)},
    {kIdOk, B, DEF | OFF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
    {kIdTest, B, OFF, 0, Text(3110)},
    {kIdHelp, B, 0, 0, Text(3111)},
    {kIdAdvanced, B, 0, 0, Text(3112)},
};

const QXDialogItemTemplate kLogonItems[] = {
    {kIdLogonServer, E, 0, 0, Text(3113)},
    {kIdLogonUser, E, 0, 512, Text(3114)},
    {kIdLogonPassword, E, QX_DLGITEM_PASSWORD, 512, Text(3115)},
    {kIdOk, B, DEF | OFF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
};

// OK starts enabled here, unlike in the setup and logon dialogs. No radio row carries ON, so the
// table itself selects no translation; that choice has to be set when the dialog is filled.
const QXDialogItemTemplate kAdvancedItems[] = {
    {kIdStatic, G, 0, 0, Text(3116)},
    {kIdArrayFetch, C, 0, 0, Text(3117)},
    {kIdArrayBufferSize, E, QX_DLGITEM_NUMBER, 2, Text(3118)},
    {kIdStatic, S, 0, 0, Text(3119)},
    {kIdStatic, G, 0, 0, Text(3120)},
    {kIdTcpPort, E, QX_DLGITEM_NUMBER, 0, ""},
    {kIdTcpPortDefault, C, 0, 0, Text(3121)},
    {kIdTranslationGroup, G, 0, 0, Text(3122)},
    {kIdTranslationNone, R, 0, 0, Text(3123)},
    {kIdTranslationAuto, R, 0, 0, Text(3124)},
    {kIdTranslationOem, R, 0, 0, Text(3125)},
    {kIdOk, B, DEF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
    {kIdHelp, B, 0, 0, Text(3126)},
};

// kIdStatic stands on several rows, so it cannot single out one item; a label that code must reach
// needs its own id, as kIdPolicyLabel has.
const QXDialogItemTemplate kCreateDbItems[] = {
    {kIdDbName, E, 0, 20, Text(3127)},
    {kIdIntegrity, C, ON, 0, Text(3128)},
    {kIdBound, C, 0, 0, Text(3129)},
    {kIdLongMetadata, C, 0, 0, Text(3130)},
    {kIdCodePage, CB, SORTED, 0, Text(3131)},
    {kIdPolicyLabel, S, 0, 0, Text(3132)},
    {kIdPolicy, CB, 0, 0, nullptr},
    {kIdStatic, G, 0, 0, Text(3133)},
    {kIdDictionary, E, 0, 255, ""},
    {kIdBrowseDictionary, B, 0, 0, Text(3134)},
    {kIdStatic, G, 0, 0, Text(3135)},
    {kIdDataLocations, L, QX_DLGITEM_MULTISEL | SORTED, 0, nullptr},
    {kIdAddLocation, B, 0, 0, Text(3136)},
    {kIdDeleteLocation, B, OFF, 0, Text(3137)},
    {kIdOk, B, DEF | OFF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
    {kIdHelp, B, 0, 0, Text(3126)},
};

const QXDialogItemTemplate kAddLocationItems[] = {
    {kIdLocation, E, 0, 512, Text(3138)},
    {kIdBrowseLocation, B, 0, 0, Text(3139)},
    {kIdOk, B, DEF | OFF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
};

// Used by both the create and the modify dialog, so a row changed here changes both. kIdDictionary
// and kIdDataLocations also occur in kCreateDbItems, but here they are read-only edits, and the
// locations are a multiline edit rather than a list.
const QXDialogItemTemplate kEngineItems[] = {
    {kIdEngineDsnName, E, 0, 32, Text(3100)},
    {kIdEngineDescription, E, 0, 80, Text(3140)},
    {kIdEngineDatabase, CB, SORTED, 0, Text(3127)},
    {kIdEngineCreateDatabase, B, 0, 0, Text(3141)},
    {kIdOk, B, DEF | OFF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
    {kIdHelp, B, 0, 0, Text(3126)},
    {kIdEngineAdvanced, B, 0, 0, Text(3112)},
    {kIdStatic, G, 0, 0, Text(3142)},
    {kIdStatic, S, 0, 0, Text(3148)},
    {kIdDictionary, E, QX_DLGITEM_READONLY, 0, ""},
    {kIdStatic, S, 0, 0, Text(3149)},
    {kIdDataLocations, E, QX_DLGITEM_READONLY | QX_DLGITEM_MULTILINE, 0, ""},
    {kIdStatic, S, 0, 0, Text(3150)},
    {kIdIntegrityShown, S, 0, 0, ""},
    {kIdStatic, S, 0, 0, Text(3151)},
    {kIdBoundShown, S, 0, 0, ""},
};

// The translation rows repeat the ids and texts of kAdvancedItems; keep the two in step.
const QXDialogItemTemplate kEngineAdvItems[] = {
    {kIdOpenModeGroup, G, 0, 0, Text(3143)},
    {kIdOpenNormal, R, 0, 0, Text(3144)},
    {kIdOpenReadOnly, R, 0, 0, Text(3145)},
    {kIdOpenAccelerated, R, 0, 0, Text(3146)},
    {kIdOpenExclusive, R, 0, 0, Text(3147)},
    {kIdTranslationGroup, G, 0, 0, Text(3122)},
    {kIdTranslationNone, R, 0, 0, Text(3123)},
    {kIdTranslationAuto, R, 0, 0, Text(3124)},
    {kIdTranslationOem, R, 0, 0, Text(3125)},
    {kIdOk, B, DEF, 0, Text(3108)},
    {kIdCancel, B, 0, 0, Text(3109)},
    {kIdHelp, B, 0, 0, Text(3126)},
};

}  // namespace

// A namespace-scope const is private to its file unless an earlier declaration makes it extern, so
// a new template needs one before other files can link to it.
const QXDialogTemplate kSetupDialog = {kDlgSetup, Text(1002), kFont, kFontSize, ITEMS_OF(kSetupItems)};
const QXDialogTemplate kLogonDialog = {kDlgLogon, Text(3001), kFont, kFontSize, ITEMS_OF(kLogonItems)};
const QXDialogTemplate kAdvancedDialog = {kDlgAdvanced, Text(3002), kFont, kFontSize,
                                          ITEMS_OF(kAdvancedItems)};
const QXDialogTemplate kCreateDbDialog = {kDlgCreateDatabase, Text(3003), kFont, kFontSize,
                                          ITEMS_OF(kCreateDbItems)};
const QXDialogTemplate kCreateEngineDialog = {kDlgCreateEngineDsn, Text(3004), kFont, kFontSize,
                                              ITEMS_OF(kEngineItems)};
const QXDialogTemplate kModifyEngineDialog = {kDlgModifyEngineDsn, Text(3005), kFont, kFontSize,
                                              ITEMS_OF(kEngineItems)};
const QXDialogTemplate kEngineAdvDialog = {kDlgEngineAdvanced, Text(3006), kFont, kFontSize,
                                           ITEMS_OF(kEngineAdvItems)};
const QXDialogTemplate kAddLocationDialog = {kDlgAddLocation, Text(3007), kFont, kFontSize,
                                             ITEMS_OF(kAddLocationItems)};

}  // namespace qlsetup
