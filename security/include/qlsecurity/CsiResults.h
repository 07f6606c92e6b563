// Result codes of the security manager and of the plug-ins it calls.
#ifndef QLSECURITY_CSIRESULTS_H
#define QLSECURITY_CSIRESULTS_H

#include <qxcore/qxtypes.h>

// A credential that the operation needs is missing from the entity.
#define CSI_E_NO_CREDENTIAL QX_RC(0x80532AF8u)
// An identity that the operation needs is missing from the entity.
#define CSI_E_NO_IDENTITY QX_RC(0x80532AF9u)
// Policy slot above 2, or a policy value that is not allowed.
#define CSI_E_BAD_POLICY QX_RC(0x80532AFDu)
// A right id outside the 13 known rights.
#define CSI_E_BAD_RIGHT QX_RC(0x80532AFEu)
// SetPolicy on the system session with a kind other than authentication.
#define CSI_E_SYSTEM_POLICY_KIND QX_RC(0x80532AFFu)
// Pipe login on a slot whose authentication value is 0x10000 or above.
#define CSI_E_PIPE_LOGIN_REFUSED QX_RC(0x80532B03u)
// The session token is not registered.
#define CSI_E_BAD_TOKEN QX_RC(0x80532B05u)
// The session's user has no group.
#define CSI_E_NO_GROUP QX_RC(0x8053F406u)
// GetDatabasePolicy from a session that is not the system session.
#define CSI_E_NOT_SYSTEM QX_RC(0x8053F8EEu)
// An authorizer refusal after which no broader key is tried.
#define CSI_E_FINAL_REFUSAL QX_RC(0x8053FAE7u)

// The end of an enumeration (permissions, principals).
#define CSI_E_NO_MORE_ITEMS QX_RC(0x80070026u)
// An entity that cannot be altered (an authenticated entity).
#define CSI_E_READ_ONLY QX_RC(0x80004006u)
// A clone that is the entity itself.
#define CSI_E_ALREADY_EXISTS QX_RC(0x800700B7u)

#endif  // QLSECURITY_CSIRESULTS_H
