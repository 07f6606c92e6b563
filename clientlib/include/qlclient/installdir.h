// The product's install information in the registry (data folder and
// 64-bit install folder), files of the install folder's "bin", library
// loading from there, and the terminal-session record.
//
// Install values may use "\" or "/"; files are opened by their native form
// ("\" becomes "/"). In "bin", "NAME.dll" is libNAME.so and "NAME.exe" is
// NAME.
#ifndef QLCLIENT_INSTALLDIR_H
#define QLCLIENT_INSTALLDIR_H

#include <qxcore/qxtypes.h>

#include <cstdint>

// The product keys, searched in this order, each in the machine root's
// 32-bit view and then its 64-bit view.
extern const QXWCHAR* const kInstallInfoKeys[3];

// 0 with the value and its stored size in bytes; E_FAIL when no key has it
// (size unchanged). *size on entry is the buffer's byte capacity.
int32_t GetInstallInfoValue(const QXWCHAR* name, uint32_t* size, QXWCHAR* buffer);
// "InstallData" / "InstallDir64" without a final "\" or "/" (a lone one
// stays).
int32_t GetInstallDataDir(uint32_t* size, QXWCHAR* buffer);
int32_t GetInstallDir64(uint32_t* size, QXWCHAR* buffer);
// The native path of the file in the first install key's "bin" that has
// it; without one, a name with no directory part is looked for in the
// core's install folder (never the current directory). 0; 0x8000FFFF when
// the path does not fit in capacity characters; 0x80070002 when it is
// nowhere.
int32_t GetInstallBinPath(const QXWCHAR* name, uint32_t capacity, QXWCHAR* buffer);
// A name with "\" or "/" is loaded as it stands; a bare one from "bin"
// first, then by the core's own search. The result of QXLibOpen.
int32_t LoadLibraryFromInstallDir(const QXWCHAR* name, QXHandle* library);

// Terminal services do not exist here: the record says NT family with
// platform code 50 and no session source.
void InitTerminalServerInfo();
void FreeTerminalServerInfo();
// 1 with the session id when one is known; here always 0.
int16_t GetTerminalSessionId(uint32_t* sessionId);

struct TerminalServerInfo {
  int16_t ntFamily;
  uint32_t platformCode;
  int16_t singleUser;
  uint32_t sessionSource;  // 0 none, 1 wtsapi32, 2 wfapi
  uint32_t sessionId;
};
TerminalServerInfo GetTerminalServerInfo();

#endif  // QLCLIENT_INSTALLDIR_H
