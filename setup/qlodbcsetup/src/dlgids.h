// The ids of the setup library's dialog templates and their items, named
// once for the templates, the dialog procedures and the tests.
#ifndef QLODBCSETUP_DLGIDS_H
#define QLODBCSETUP_DLGIDS_H

#include <qxcore/qxdialog.h>

#include <cstdint>

namespace qlsetup {

// Templates.
constexpr int32_t kDlgSetup = 110;
constexpr int32_t kDlgLogon = 111;
constexpr int32_t kDlgAdvanced = 115;
constexpr int32_t kDlgCreateDatabase = 118;
constexpr int32_t kDlgCreateEngineDsn = 130;
constexpr int32_t kDlgModifyEngineDsn = 131;
constexpr int32_t kDlgEngineAdvanced = 136;
constexpr int32_t kDlgAddLocation = 150;

// Items of every dialog.
constexpr int32_t kIdStatic = -1;  // labels and groups nobody addresses
constexpr int32_t kIdOk = QX_IDOK;
constexpr int32_t kIdCancel = QX_IDCANCEL;
constexpr int32_t kIdHelp = 109;

// The setup dialog (110); 155 to 158 are engine controls it does not carry.
constexpr int32_t kIdDsnName = 101;
constexpr int32_t kIdDescription = 102;
constexpr int32_t kIdAdvanced = 103;
constexpr int32_t kIdServerName = 104;
constexpr int32_t kIdDatabase = 105;
constexpr int32_t kIdCreateDatabase = 106;
constexpr int32_t kIdTest = 108;
constexpr int32_t kIdTransportHint = 143;
constexpr int32_t kIdGetList = 153;
constexpr int32_t kIdModifyEngineDsn = 155;
constexpr int32_t kIdCreateEngineDsn = 156;
constexpr int32_t kIdListEngineDsns = 157;
constexpr int32_t kIdEngineDsnList = 158;

// The logon dialog (111).
constexpr int32_t kIdLogonUser = 112;
constexpr int32_t kIdLogonPassword = 113;
constexpr int32_t kIdLogonServer = 114;

// The advanced dialog (115); the translation choices also in 136.
constexpr int32_t kIdArrayFetch = 116;
constexpr int32_t kIdArrayBufferSize = 117;
constexpr int32_t kIdTcpPort = 144;
constexpr int32_t kIdTcpPortDefault = 145;
constexpr int32_t kIdTranslationGroup = 146;
constexpr int32_t kIdTranslationNone = 147;
constexpr int32_t kIdTranslationAuto = 148;
constexpr int32_t kIdTranslationOem = 149;

// The create-database dialog (118); the dictionary and data locations
// also in 130 and 131, where they only show.
constexpr int32_t kIdDbName = 120;
constexpr int32_t kIdIntegrity = 121;
constexpr int32_t kIdBound = 122;
constexpr int32_t kIdDictionary = 123;
constexpr int32_t kIdDataLocations = 124;
constexpr int32_t kIdBrowseDictionary = 125;
constexpr int32_t kIdAddLocation = 126;
constexpr int32_t kIdDeleteLocation = 127;
constexpr int32_t kIdLongMetadata = 154;
constexpr int32_t kIdPolicy = 1046;
constexpr int32_t kIdPolicyLabel = 1047;
constexpr int32_t kIdCodePage = 1999;

// The add-location dialog (150).
constexpr int32_t kIdLocation = 151;
constexpr int32_t kIdBrowseLocation = 152;

// The engine data-source dialogs (130, 131).
constexpr int32_t kIdEngineDatabase = 132;
constexpr int32_t kIdEngineDescription = 133;
constexpr int32_t kIdIntegrityShown = 134;
constexpr int32_t kIdBoundShown = 135;
constexpr int32_t kIdEngineAdvanced = 137;
constexpr int32_t kIdEngineCreateDatabase = 156;
constexpr int32_t kIdEngineDsnName = 161;

// The advanced engine data-source dialog (136).
constexpr int32_t kIdOpenModeGroup = 138;
constexpr int32_t kIdOpenNormal = 139;
constexpr int32_t kIdOpenAccelerated = 140;
constexpr int32_t kIdOpenReadOnly = 141;
constexpr int32_t kIdOpenExclusive = 142;

}  // namespace qlsetup

#endif  // QLODBCSETUP_DLGIDS_H
