// The dialog templates of the setup library: items, classes, styles,
// limits and initial states, with the texts of the build's language.
#include <qxcore/qxdialog.h>

#include "dialogs.h"
#include "texts.h"

namespace qlsetup {
namespace {

constexpr const char kFont[] = "MS Sans Serif";
constexpr uint32_t kFontSize = 8;

#define ITEMS_OF(a) a, static_cast<uint32_t>(sizeof(a) / sizeof((a)[0]))

constexpr uint32_t E = QX_DLGITEM_EDIT, B = QX_DLGITEM_BUTTON, C = QX_DLGITEM_CHECKBOX, R = QX_DLGITEM_RADIO,
                   CB = QX_DLGITEM_COMBO, L = QX_DLGITEM_LIST, G = QX_DLGITEM_GROUP, S = QX_DLGITEM_STATIC;
constexpr uint32_t OFF = QX_DLGITEM_DISABLED, ON = QX_DLGITEM_CHECKED, SORTED = QX_DLGITEM_SORTED,
                   DEF = QX_DLGITEM_DEFAULT;

const QXDialogItemTemplate kSetupItems[] = {
    {101, E, 0, 32, Text(3100)},
    {102, E, 0, 80, Text(3101)},
    {-1, G, 0, 0, Text(3102)},
    {104, E, 0, 0, Text(3103)},
    {143, CB, 0, 0, Text(3104)},
    {105, CB, SORTED | OFF, 0, Text(3105)},
    {106, B, 0, 0, Text(3106)},
    {153, B, 0, 0, Text(3107)},
    {1, B, DEF | OFF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
    {108, B, OFF, 0, Text(3110)},
    {109, B, 0, 0, Text(3111)},
    {103, B, 0, 0, Text(3112)},
};

const QXDialogItemTemplate kLogonItems[] = {
    {114, E, 0, 0, Text(3113)},
    {112, E, 0, 512, Text(3114)},
    {113, E, QX_DLGITEM_PASSWORD, 512, Text(3115)},
    {1, B, DEF | OFF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
};

const QXDialogItemTemplate kAdvancedItems[] = {
    {-1, G, 0, 0, Text(3116)},
    {116, C, 0, 0, Text(3117)},
    {117, E, QX_DLGITEM_NUMBER, 2, Text(3118)},
    {-1, S, 0, 0, Text(3119)},
    {-1, G, 0, 0, Text(3120)},
    {144, E, QX_DLGITEM_NUMBER, 0, ""},
    {145, C, 0, 0, Text(3121)},
    {146, G, 0, 0, Text(3122)},
    {147, R, 0, 0, Text(3123)},
    {148, R, 0, 0, Text(3124)},
    {149, R, 0, 0, Text(3125)},
    {1, B, DEF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
    {109, B, 0, 0, Text(3126)},
};

const QXDialogItemTemplate kCreateDbItems[] = {
    {120, E, 0, 20, Text(3127)},
    {121, C, ON, 0, Text(3128)},
    {122, C, 0, 0, Text(3129)},
    {154, C, 0, 0, Text(3130)},
    {1999, CB, SORTED, 0, Text(3131)},
    {1047, S, 0, 0, Text(3132)},
    {1046, CB, 0, 0, nullptr},
    {-1, G, 0, 0, Text(3133)},
    {123, E, 0, 255, ""},
    {125, B, 0, 0, Text(3134)},
    {-1, G, 0, 0, Text(3135)},
    {124, L, QX_DLGITEM_MULTISEL | SORTED, 0, nullptr},
    {126, B, 0, 0, Text(3136)},
    {127, B, OFF, 0, Text(3137)},
    {1, B, DEF | OFF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
    {109, B, 0, 0, Text(3126)},
};

const QXDialogItemTemplate kAddLocationItems[] = {
    {151, E, 0, 512, Text(3138)},
    {152, B, 0, 0, Text(3139)},
    {1, B, DEF | OFF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
};

const QXDialogItemTemplate kEngineItems[] = {
    {161, E, 0, 32, Text(3100)},
    {133, E, 0, 80, Text(3140)},
    {132, CB, SORTED, 0, Text(3127)},
    {156, B, 0, 0, Text(3141)},
    {1, B, DEF | OFF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
    {109, B, 0, 0, Text(3126)},
    {137, B, 0, 0, Text(3112)},
    {-1, G, 0, 0, Text(3142)},
    {-1, S, 0, 0, Text(3148)},
    {123, E, QX_DLGITEM_READONLY, 0, ""},
    {-1, S, 0, 0, Text(3149)},
    {124, E, QX_DLGITEM_READONLY | QX_DLGITEM_MULTILINE, 0, ""},
    {-1, S, 0, 0, Text(3150)},
    {134, S, 0, 0, ""},
    {-1, S, 0, 0, Text(3151)},
    {135, S, 0, 0, ""},
};

const QXDialogItemTemplate kEngineAdvItems[] = {
    {138, G, 0, 0, Text(3143)},
    {139, R, 0, 0, Text(3144)},
    {141, R, 0, 0, Text(3145)},
    {140, R, 0, 0, Text(3146)},
    {142, R, 0, 0, Text(3147)},
    {146, G, 0, 0, Text(3122)},
    {147, R, 0, 0, Text(3123)},
    {148, R, 0, 0, Text(3124)},
    {149, R, 0, 0, Text(3125)},
    {1, B, DEF, 0, Text(3108)},
    {2, B, 0, 0, Text(3109)},
    {109, B, 0, 0, Text(3126)},
};

}  // namespace

const QXDialogTemplate kSetupDialog = {110, Text(1002), kFont, kFontSize, ITEMS_OF(kSetupItems)};
const QXDialogTemplate kLogonDialog = {111, Text(3001), kFont, kFontSize, ITEMS_OF(kLogonItems)};
const QXDialogTemplate kAdvancedDialog = {115, Text(3002), kFont, kFontSize,
                                          ITEMS_OF(kAdvancedItems)};
const QXDialogTemplate kCreateDbDialog = {118, Text(3003), kFont, kFontSize, ITEMS_OF(kCreateDbItems)};
const QXDialogTemplate kCreateEngineDialog = {130, Text(3004), kFont, kFontSize, ITEMS_OF(kEngineItems)};
const QXDialogTemplate kModifyEngineDialog = {131, Text(3005), kFont, kFontSize, ITEMS_OF(kEngineItems)};
const QXDialogTemplate kEngineAdvDialog = {136, Text(3006), kFont, kFontSize,
                                           ITEMS_OF(kEngineAdvItems)};
const QXDialogTemplate kAddLocationDialog = {150, Text(3007), kFont, kFontSize,
                                             ITEMS_OF(kAddLocationItems)};

}  // namespace qlsetup
