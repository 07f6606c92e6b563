// The crypto manager (libqlcryptmgr.so, ProgID "Quillet.QXCManager"): the C
// function table that QueryCInterface hands out, and the faces of its
// manager, contexts, credentials and provider wrapper. One manager serves
// the whole process; the communications layer and the ODBC driver load the
// library by file name and bind QueryCInterface alone, the proxy creates
// the manager by ProgID.
//
// Handshake: the client calls ConnectContext (writes a 28-byte hello,
// answers 5006), sends the token, and calls ConnectContext again with the
// server's answer; the server answers the hello with AcceptContext. Both
// then encrypt and decrypt message bodies (no-ops when the peers agreed on
// no encryption).
#ifndef QLCRYPTO_QXCAPI_H
#define QLCRYPTO_QXCAPI_H

#include <qxcore/qxunknown.h>

#include <qlcrypto/qxcbuffer.h>

#include <cstdint>

struct IQXCSPProvider;

inline constexpr QXCLSID CLSID_QXCManager = {
    0x136313D0, 0x348C, 0x4AC7, {0x9E, 0x95, 0x16, 0x29, 0x08, 0x5A, 0x07, 0x2B}};
inline constexpr QXWCHAR kQXCManagerProgID[] = u"Quillet.QXCManager.1";
inline constexpr QXWCHAR kQXCManagerVersionIndependentProgID[] = u"Quillet.QXCManager";

inline constexpr QXIID IID_IQXCManager = {
    0x84031900, 0x66C9, 0x478A, {0xB5, 0xE8, 0x60, 0x76, 0x13, 0x9C, 0x9C, 0xCB}};
inline constexpr QXIID IID_IQXCContext = {
    0x49AD199B, 0x5F98, 0x44F6, {0xB2, 0x7C, 0x55, 0x71, 0xA6, 0x25, 0xEB, 0x9E}};
inline constexpr QXIID IID_IQXCCredential = {
    0x40D813AE, 0xDD63, 0x43D3, {0xBB, 0x9B, 0xD3, 0x0E, 0x04, 0x29, 0xE4, 0x52}};
inline constexpr QXIID IID_IQXCProvider = {
    0xF691EB93, 0x991F, 0x4C50, {0xA3, 0xFE, 0x74, 0xB6, 0x53, 0xBD, 0x96, 0x04}};

// Wire-encryption modes and the system attributes that hold them.
enum : uint32_t {
  QXC_MODE_NEVER = 0,
  QXC_MODE_ALWAYS = 1,
  QXC_MODE_IF_NEEDED = 2,
};
enum : uint32_t {
  QXC_ATTR_MODE = 0,   // system and context attribute: the mode
  QXC_ATTR_LEVEL = 1,  // system and context attribute: the level, 1 to 3
};

// Where the settings live: string values "Wire Encryption" ("NEVER",
// "ALWAYS", "IF NEEDED") and "Wire Encryption Level" ("1" to "3") of this
// key of the machine root (64-bit view).
inline constexpr QXWCHAR kQXCSettingsKey[] = u"SOFTWARE\\Quillet Software\\Security";
inline constexpr QXWCHAR kQXCModeValue[] = u"Wire Encryption";
inline constexpr QXWCHAR kQXCLevelValue[] = u"Wire Encryption Level";

// An empty object that contexts are created on.
struct IQXCCredential : public IQXUnknown {
  virtual QXRESULT Reserved1() = 0;
  virtual QXRESULT Reserved2() = 0;
};

// One connection's handshake and message protection. Results: 0, a crypto
// status (5000 to 5008) or a failure code. A context whose manager is gone
// answers E_UNEXPECTED.
struct IQXCContext : public IQXUnknown {
  // State 0: writes the client hello, 5006. State 1: reads the server's
  // answer; 0, or the refusal or 5008 (which end the handshake).
  // Otherwise nothing, 0.
  virtual QXRESULT ConnectContext(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  // State 0: reads the client hello and writes the answer; 0, a refusal
  // (5000, 5001) or 5008. Otherwise nothing, 0.
  virtual QXRESULT AcceptContext(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  // 5006 while negotiating, 0 when established, else what ended it.
  virtual QXRESULT GetStatus(uint32_t* status) = 0;
  // 5004 before the handshake ends; 0 with the output untouched when the
  // peers agreed on no encryption.
  virtual QXRESULT EncryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  virtual QXRESULT DecryptMessage(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  virtual QXRESULT MakeSignature(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  virtual QXRESULT VerifySignature(QxcBufferDesc* input, QxcBufferDesc* output) = 0;
  // 0 mode, 1 level, 2 nothing (0); any other 5005.
  virtual QXRESULT GetAttribute(uint32_t attribute, uint32_t* value) = 0;
  // 1 sets the level before the handshake; 0 and 2 nothing; any other
  // 5005.
  virtual QXRESULT SetAttribute(uint32_t attribute, const uint32_t* value) = 0;
};

// The process's manager.
struct IQXCManager : public IQXUnknown {
  // provider, flags and reserved are not used.
  virtual QXRESULT CreateCredential(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags,
                                    int32_t reserved) = 0;
  virtual QXRESULT Reserved2() = 0;
  // levelOverride 0 takes mode and level from the settings; any other
  // value gives mode ALWAYS at that level.
  virtual QXRESULT CreateContext(IQXCCredential* credential, IQXCContext** out, void* reserved,
                                 int32_t levelOverride) = 0;
  // Attribute 0 mode, 1 level; any other leaves *value as it is.
  virtual QXRESULT GetSystemAttribute(uint32_t attribute, uint32_t* value) = 0;
  // Writes the setting to the machine's registry; an unknown attribute or
  // value does nothing.
  virtual QXRESULT SetSystemAttribute(uint32_t attribute, const uint32_t* value) = 0;
};

// Loads the crypto provider component for the manager.
struct IQXCProvider : public IQXUnknown {
  virtual QXRESULT Load(IQXCSPProvider** out) = 0;
  virtual QXRESULT Unload() = 0;
};

extern "C" {

// The slots of the C table. Every one returns an unsigned 32-bit result:
// 0, a crypto status or a failure code. Slots 7 to 10 and 13 give 0 for
// every non-negative result of the method they call.
typedef uint32_t (*QxcapiInitManagerFn)();
typedef uint32_t (*QxcapiTermManagerFn)(void* ignored);
typedef uint32_t (*QxcapiCreateCredentialFn)(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags,
                                             int32_t reserved);
typedef uint32_t (*QxcapiCreateContextFn)(IQXCCredential* credential, IQXCContext** out, void* reserved,
                                          int32_t levelOverride);
typedef uint32_t (*QxcapiReleaseObjectFn)(IQXUnknown* object);
typedef uint32_t (*QxcapiGetSystemAttributeFn)(uint32_t attribute, uint32_t* value);
typedef uint32_t (*QxcapiSetSystemAttributeFn)(uint32_t attribute, const uint32_t* value);
typedef uint32_t (*QxcapiGetContextAttributeFn)(IQXCContext* context, uint32_t attribute, uint32_t* value);
typedef uint32_t (*QxcapiSetContextAttributeFn)(IQXCContext* context, uint32_t attribute, const uint32_t* value);
typedef uint32_t (*QxcapiContextStepFn)(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output);
typedef uint32_t (*QxcapiGetContextStatusFn)(IQXCContext* context, uint32_t* status);

struct QxcapiFunctionTable {
  uintptr_t version;  // 1
  QxcapiInitManagerFn InitManager;                    // 1
  QxcapiTermManagerFn TermManager;                    // 2
  QxcapiCreateCredentialFn CreateCredential;          // 3
  QxcapiCreateContextFn CreateContext;                // 4
  QxcapiReleaseObjectFn ReleaseCredential;            // 5
  QxcapiReleaseObjectFn ReleaseContext;               // 6
  QxcapiGetSystemAttributeFn GetSystemAttribute;      // 7
  QxcapiSetSystemAttributeFn SetSystemAttribute;      // 8
  QxcapiGetContextAttributeFn GetContextAttribute;    // 9
  QxcapiSetContextAttributeFn SetContextAttribute;    // 10
  QxcapiContextStepFn ConnectContext;                 // 11
  QxcapiContextStepFn AcceptContext;                  // 12
  QxcapiGetContextStatusFn GetContextStatus;          // 13
  QxcapiContextStepFn EncryptMessage;                 // 14
  QxcapiContextStepFn DecryptMessage;                 // 15
};

// The export: the table, whatever version is asked for (callers pass 1).
typedef const QxcapiFunctionTable* (*QueryCInterfaceFn)(uint32_t version);
QX_EXPORT const QxcapiFunctionTable* QueryCInterface(uint32_t version);

}  // extern "C"

#endif  // QLCRYPTO_QXCAPI_H
