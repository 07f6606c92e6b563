// The one test hook of the fake security plug-ins, bound by name from the
// loaded library:
//
//   int32_t CsiFakeControl(const char* command, char* out, int32_t outSize)
//
// Commands (ASCII):
//   "clear"            forget the log and the script
//   "log"              the recorded calls, one line each, into `out`; the
//                      answer is the length the whole log needs
//   "script\n<lines>"  add script lines:
//     result <ProgID> <slot> <hex code>   the answer of that slot
//     policy <DBNAME> <kind> <value>      ReadStoredPolicy's value
//     user <name> <password> <group>      a user the authenticators accept
//     group <name>                        a group, listed after the users
//     deny <ProgID> <interface name>      QueryInterface refuses it
//     nodbname <ProgID>                   Authenticate drops "dbname"
//     reenter <ProgID>                    Authenticate logs into the manager
//     binding <ProgID> <slot>             Authenticate's sessions answer
//                                         IQXSessionBinding with that slot
//                                         (logged as "binding|3|..." and
//                                         "binding|4|slot=N")
//     nullprincipal                       NextPrincipal answers S_OK and no
//                                         entity
//     editrights                          CheckAccess grants 0x800 and denies
//                                         0x1 in its set, logging
//                                         ";edit=<codes>;edited=<mask>"
//     quiet                               every Authenticate and CheckAccess
//                                         answers S_OK at once, unrecorded
//
// A log line: ProgID|slot|field=value;field=value... Passwords are never
// logged: a password credential shows as its name alone; an authenticator
// of scripted users adds "checked=ok" or "checked=refused".
//
// Outs are written without a null check, as the contract lets a plug-in.
//
// Environment, for processes the hook cannot reach: QXTEST_CSIFAKE_SCRIPT
// is run as script lines when the library loads; QXTEST_CSIFAKE_LOG names
// a file every log line is appended to.
#ifndef QXTEST_CSIFAKE_H
#define QXTEST_CSIFAKE_H

#include <cstdint>

#define CSI_FAKE_CONTROL "CsiFakeControl"
typedef int32_t (*CsiFakeControlFn)(const char* command, char* out, int32_t outSize);

#endif  // QXTEST_CSIFAKE_H
