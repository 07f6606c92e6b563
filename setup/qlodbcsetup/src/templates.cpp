// The dialog templates of the setup library: items, classes, styles,
// limits and initial states.
#include <qxcore/qxdialog.h>

#include "dialogs.h"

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
    {101, E, 0, 32, "Data &Source Name:"},
    {102, E, 0, 80, "&Description:"},
    {-1, G, 0, 0, "Connection Attributes"},
    {104, E, 0, 0, "Server Name/&IP: "},
    {143, CB, 0, 0, "Transport &Hint: "},
    {105, CB, SORTED | OFF, 0, "Data&base Name:"},
    {106, B, 0, 0, "Cr&eate..."},
    {153, B, 0, 0, "Get &List"},
    {1, B, DEF | OFF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
    {108, B, OFF, 0, "&Test"},
    {109, B, 0, 0, "Help"},
    {103, B, 0, 0, "&Advanced..."},
};

const QXDialogItemTemplate kLogonItems[] = {
    {114, E, 0, 0, "Connecting to:"},
    {112, E, 0, 512, "User name:"},
    {113, E, QX_DLGITEM_PASSWORD, 512, "Password:"},
    {1, B, DEF | OFF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
};

const QXDialogItemTemplate kAdvancedItems[] = {
    {-1, G, 0, 0, "Network"},
    {116, C, 0, 0, "Enable &Array Fetch"},
    {117, E, QX_DLGITEM_NUMBER, 2, "Array Fetch Buffer Size:"},
    {-1, S, 0, 0, "KB"},
    {-1, G, 0, 0, "TCP/IP Port Number"},
    {144, E, QX_DLGITEM_NUMBER, 0, ""},
    {145, C, 0, 0, "&Default"},
    {146, G, 0, 0, "Encoding Translation"},
    {147, R, 0, 0, "N&one"},
    {148, R, 0, 0, "A&utomatic"},
    {149, R, 0, 0, "OEM/ANSI &Conversion"},
    {1, B, DEF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
    {109, B, 0, 0, "&Help"},
};

const QXDialogItemTemplate kCreateDbItems[] = {
    {120, E, 0, 20, "Database &Name:"},
    {121, C, ON, 0, "&Integrity Enforced"},
    {122, C, 0, 0, "&Bound (DDFs created)"},
    {154, C, 0, 0, "Long &Metadata (v2 metadata)"},
    {1999, CB, SORTED, 0, "&Code Page:"},
    {1047, S, 0, 0, "Zelkard &security policy:"},
    {1046, CB, 0, 0, nullptr},
    {-1, G, 0, 0, "Dictionary &Location"},
    {123, E, 0, 255, ""},
    {125, B, 0, 0, "B&rowse..."},
    {-1, G, 0, 0, "Data &File Locations"},
    {124, L, QX_DLGITEM_MULTISEL | SORTED, 0, nullptr},
    {126, B, 0, 0, "&Add..."},
    {127, B, OFF, 0, "&Delete"},
    {1, B, DEF | OFF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
    {109, B, 0, 0, "&Help"},
};

const QXDialogItemTemplate kAddLocationItems[] = {
    {151, E, 0, 512, "Data &File Location:"},
    {152, B, 0, 0, "..."},
    {1, B, DEF | OFF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
};

const QXDialogItemTemplate kEngineItems[] = {
    {161, E, 0, 32, "Data &Source Name:"},
    {133, E, 0, 80, "DSN &Description:"},
    {132, CB, SORTED, 0, "Database &Name:"},
    {156, B, 0, 0, "&Create..."},
    {1, B, DEF | OFF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
    {109, B, 0, 0, "&Help"},
    {137, B, 0, 0, "&Advanced..."},
    {-1, G, 0, 0, "Database Configuration Details"},
    {123, E, QX_DLGITEM_READONLY, 0, ""},
    {124, E, QX_DLGITEM_READONLY | QX_DLGITEM_MULTILINE, 0, ""},
    {134, S, 0, 0, ""},
    {135, S, 0, 0, ""},
};

const QXDialogItemTemplate kEngineAdvItems[] = {
    {138, G, 0, 0, "DSN Open Mode"},
    {139, R, 0, 0, "&Normal"},
    {141, R, 0, 0, "&Read Only"},
    {140, R, 0, 0, "&Accelerated"},
    {142, R, 0, 0, "E&xclusive"},
    {146, G, 0, 0, "Encoding Translation"},
    {147, R, 0, 0, "N&one"},
    {148, R, 0, 0, "A&utomatic"},
    {149, R, 0, 0, "OEM/ANSI &Conversion"},
    {1, B, DEF, 0, "OK"},
    {2, B, 0, 0, "Cancel"},
    {109, B, 0, 0, "&Help"},
};

}  // namespace

const QXDialogTemplate kSetupDialog = {110, "Quillet 64-bit ODBC DSN Setup", kFont, kFontSize, ITEMS_OF(kSetupItems)};
const QXDialogTemplate kLogonDialog = {111, "Logon", kFont, kFontSize, ITEMS_OF(kLogonItems)};
const QXDialogTemplate kAdvancedDialog = {115, "Advanced Connection Attributes", kFont, kFontSize,
                                          ITEMS_OF(kAdvancedItems)};
const QXDialogTemplate kCreateDbDialog = {118, "Create Database", kFont, kFontSize, ITEMS_OF(kCreateDbItems)};
const QXDialogTemplate kCreateEngineDialog = {130, "Create Engine DSN", kFont, kFontSize, ITEMS_OF(kEngineItems)};
const QXDialogTemplate kModifyEngineDialog = {131, "Modify Engine DSN", kFont, kFontSize, ITEMS_OF(kEngineItems)};
const QXDialogTemplate kEngineAdvDialog = {136, "Advanced Engine DSN Attributes", kFont, kFontSize,
                                           ITEMS_OF(kEngineAdvItems)};
const QXDialogTemplate kAddLocationDialog = {150, "Add data file location", kFont, kFontSize,
                                             ITEMS_OF(kAddLocationItems)};

}  // namespace qlsetup
