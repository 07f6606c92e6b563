// The faces between the proxy plug-in's objects and the layers that carry
// their requests, and the class ids of its rows. Slots are in this order
// after QueryInterface, AddRef and Release.
#ifndef QLCSI_QCOMPROXY_H
#define QLCSI_QCOMPROXY_H

#include <qxcore/qxunknown.h>

// One request at a time through a layer: BeginRequest reserves the layer
// and hands out the area the caller writes its payload into; Send sends
// the payload and takes in the whole reply; Receive hands the reply out
// piece by piece; EndRequest frees the layer.
struct IQcomProxyTransport : public IQXUnknown {
  // *handle is in/out: the layer may set it; EndRequest, Send and Receive
  // take it back.
  virtual QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) = 0;
  virtual QXRESULT EndRequest(int32_t handle) = 0;
  virtual QXRESULT Send(int32_t handle, uint32_t length) = 0;
  // At most *length bytes from the read position, which moves on; *length
  // becomes what was handed out.
  virtual QXRESULT Receive(int32_t handle, const uint8_t** data, uint32_t* length) = 0;
  virtual QXRESULT GetTransportFlags(uint32_t* flags) = 0;
};

// Flags of a path.
#define QCOM_TRANSPORT_PROTECTED 1u
#define QCOM_TRANSPORT_LOCAL 2u
#define QCOM_TRANSPORT_REMOTE 4u

// A layer over another: takes a counted reference to the lower layer and
// drops the one it held.
struct IQcomProxyProtocol : public IQXUnknown {
  virtual QXRESULT SetTransport(IQcomProxyTransport* lower) = 0;
};

// {50612B94-25BE-4859-AA2B-469906E3AB16}: an interface proxy. The
// identities stay owned by the caller, which keeps them alive while the
// proxy lives.
inline constexpr QXIID IID_IQcomProxy = {0x50612B94, 0x25BE, 0x4859, {0xAA, 0x2B, 0x46, 0x99, 0x06, 0xE3, 0xAB, 0x16}};
struct IQcomProxy : public IQcomProxyProtocol {
  virtual QXRESULT SetObjectId(const uint8_t* objectId, uint32_t objectIdLength, const uint8_t* interfaceId,
                               uint32_t interfaceIdLength) = 0;
};

// {97B29D8B-5EFC-4A60-A9AE-6178CA9A3780}: the engine side of a proxy
// call. `context` is the host's; its second method after the IQXUnknown
// slots marshals object references (IQcomStubContext below). The
// response area holds *responseLength bytes on entry; on S_OK
// *responseLength is what was written.
inline constexpr QXIID IID_IQcomStub = {0x97B29D8B, 0x5EFC, 0x4A60, {0xA9, 0xAE, 0x61, 0x78, 0xCA, 0x9A, 0x37, 0x80}};
struct IQcomStub : public IQXUnknown {
  virtual QXRESULT Invoke(IQXUnknown* context, IQXUnknown* target, uint32_t methodId, const uint8_t* arguments,
                          uint32_t argumentLength, uint8_t* response, uint32_t* responseLength) = 0;
};

// The one method of the host's stub context that the stubs use, in its
// place: the first slot after IQXUnknown's is the host's own.
struct IQcomStubContext : public IQXUnknown {
  virtual QXRESULT HostMethod() = 0;
  // With a null destination *length becomes the length of the object's
  // key; with one, the key is written there (at most *length bytes) and
  // *length becomes what was written.
  virtual QXRESULT MarshalObject(IQXUnknown* object, uint8_t* destination, uint32_t* length) = 0;
};

// Request kinds of the proxy payload.
enum QcomRequestKind : uint16_t {
  QCOM_CREATE_BY_CLSID = 1,
  QCOM_CREATE_BY_PROGID = 2,
  QCOM_QUERY_INTERFACE = 3,
  QCOM_CALL_METHOD = 4,
  QCOM_RELEASE_OBJECT = 5,
  QCOM_RELEASE_INTERFACE = 6,
};

// The longest object or interface identity.
#define QCOM_MAX_IDENTITY 12u

// Class ids of the plug-in's rows 2 to 9.
// {58C4695D-6EA3-40FC-A519-4EB5FFCC93D1}
inline constexpr QXCLSID CLSID_CDBAuthProxy = {
    0x58C4695D, 0x6EA3, 0x40FC, {0xA5, 0x19, 0x4E, 0xB5, 0xFF, 0xCC, 0x93, 0xD1}};
// {A28F3021-D9DF-437A-BF72-70F88402821B}
inline constexpr QXCLSID CLSID_CDBRightsManagerProxy = {
    0xA28F3021, 0xD9DF, 0x437A, {0xBF, 0x72, 0x70, 0xF8, 0x84, 0x02, 0x82, 0x1B}};
// {C550D26D-620B-4536-8E11-6E51F74ABA5D}
inline constexpr QXCLSID CLSID_CDBPolicyManagerProxy = {
    0xC550D26D, 0x620B, 0x4536, {0x8E, 0x11, 0x6E, 0x51, 0xF7, 0x4A, 0xBA, 0x5D}};
// {3241B813-16DE-4EE8-B07F-D972DA63E36C}
inline constexpr QXCLSID CLSID_CDBEnumerationProxy = {
    0x3241B813, 0x16DE, 0x4EE8, {0xB0, 0x7F, 0xD9, 0x72, 0xDA, 0x63, 0xE3, 0x6C}};
// {E055FFB1-8862-4BE8-A216-C842024DA2E7}
inline constexpr QXCLSID CLSID_CDBAuthStub = {
    0xE055FFB1, 0x8862, 0x4BE8, {0xA2, 0x16, 0xC8, 0x42, 0x02, 0x4D, 0xA2, 0xE7}};
// {0E442001-051F-40EE-AC80-ABBD215FAE39}
inline constexpr QXCLSID CLSID_CDBRightsManagerStub = {
    0x0E442001, 0x051F, 0x40EE, {0xAC, 0x80, 0xAB, 0xBD, 0x21, 0x5F, 0xAE, 0x39}};
// {62E6D514-9907-4E4E-A3E7-9F223319D623}
inline constexpr QXCLSID CLSID_CDBPolicyManagerStub = {
    0x62E6D514, 0x9907, 0x4E4E, {0xA3, 0xE7, 0x9F, 0x22, 0x33, 0x19, 0xD6, 0x23}};
// {1AF8FF44-8377-4D6B-8222-6C27F9FE01E1}
inline constexpr QXCLSID CLSID_CDBEnumerationStub = {
    0x1AF8FF44, 0x8377, 0x4D6B, {0x82, 0x22, 0x6C, 0x27, 0xF9, 0xFE, 0x01, 0xE1}};

// {C102F692-0A6B-4C6B-B6AA-D4A0127CF309}: row 1, the creator.
inline constexpr QXCLSID CLSID_CDBCsiProxyCreator = {
    0xC102F692, 0x0A6B, 0x4C6B, {0xB6, 0xAA, 0xD4, 0xA0, 0x12, 0x7C, 0xF3, 0x09}};
inline constexpr QXWCHAR kCsiProxyCreatorProgID[] = u"Quillet.DatabaseCSIProxyCreator.1";
inline constexpr QXWCHAR kCsiProxyCreatorVersionIndependentProgID[] = u"Quillet.DatabaseCSIProxyCreator";

// {14D81857-A869-45D7-BA91-14E2DD319382}: creates security-manager objects
// in this process or in the engine a context names. A context is an object
// of the creator's own making (CreateContext); any other object is refused
// with E_INVALIDARG. The context's property "server" names the engine's
// machine; empty or absent means this one.
inline constexpr QXIID IID_IQcomProxyCreator = {
    0x14D81857, 0xA869, 0x45D7, {0xBA, 0x91, 0x14, 0xE2, 0xDD, 0x31, 0x93, 0x82}};
struct IQcomProxyCreator : public IQXUnknown {
  // *context gets the caller's one reference.
  virtual QXRESULT CreateContext(IQXUnknown** context) = 0;
  // Drops that reference; nothing for null.
  virtual QXRESULT ReleaseContext(IQXUnknown* context) = 0;
  virtual QXRESULT SetContextString(IQXUnknown* context, const QXWCHAR* name, const QXWCHAR* value) = 0;
  // Stored as the value's decimal text.
  virtual QXRESULT SetContextInteger(IQXUnknown* context, const QXWCHAR* name, int32_t value) = 0;
  // A null context creates in this process.
  virtual QXRESULT CreateInstance(QXREFCLSID clsid, IQXUnknown* outer, QXREFIID iid, void** out,
                                  IQXUnknown* context) = 0;
  virtual QXRESULT CreateInstanceByProgID(const QXWCHAR* progId, IQXUnknown* outer, QXREFIID iid, void** out,
                                          IQXUnknown* context) = 0;
};

#endif  // QLCSI_QCOMPROXY_H
