// Observers of logins and logouts: what the security manager offers to
// register them, and the face it asks of each when it tells them.
#ifndef QLSECURITY_ICSIOBSERVABLE_H
#define QLSECURITY_ICSIOBSERVABLE_H

#include <qlsecurity/IQXEntity.h>

// {DC08BD45-E821-43C4-92A3-2E87694E7D4D}
inline constexpr QXIID IID_ICsiObservable = {
    0xDC08BD45, 0xE821, 0x43C4, {0x92, 0xA3, 0x2E, 0x87, 0x69, 0x4E, 0x7D, 0x4D}};
// {E7DBEB19-D7CA-4AF3-9F70-FA8721A079B1}
inline constexpr QXIID IID_ICsiObservable2 = {
    0xE7DBEB19, 0xD7CA, 0x4AF3, {0x9F, 0x70, 0xFA, 0x87, 0x21, 0xA0, 0x79, 0xB1}};
// {0A0BDC70-4916-4022-9DD4-BCB289746E6C}
inline constexpr QXIID IID_IQXSecurityObserver = {
    0x0A0BDC70, 0x4916, 0x4022, {0x9D, 0xD4, 0xBC, 0xB2, 0x89, 0x74, 0x6E, 0x6C}};

// Events of OnSecurityEvent.
#define CSI_EVENT_LOGIN 0u
#define CSI_EVENT_LOGOUT 1u

// Slots 3 and 4. The same object may be added more than once.
struct ICsiObservable : public IQXUnknown {
  virtual QXRESULT AddObserver(IQXUnknown* observer) = 0;
  // A failure, and no change, for an observer that was never added.
  virtual QXRESULT RemoveObserver(IQXUnknown* observer) = 0;
};

// The same face under a second identifier.
struct ICsiObservable2 : public ICsiObservable {};

// Slot 3. The entity never carries a password; the answer is not used.
struct IQXSecurityObserver : public IQXUnknown {
  virtual QXRESULT OnSecurityEvent(uint32_t event, IQXEntity* entity, void* reserved, QXRESULT result) = 0;
};

#endif  // QLSECURITY_ICSIOBSERVABLE_H
