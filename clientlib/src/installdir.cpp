// Install information, files of the install folder's "bin", library
// loading from there, and the terminal-session record.
#include <qlclient/installdir.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>

#include <cstring>
#include <string>
#include <vector>

#include "textconv.h"

using namespace qlclient::detail;

// Looks up install folders in the registry, and finds or loads files from them. A lookup goes
// through these keys in order, each in both registry views, and takes the first string value it
// can read. GetInstallBinPath turns a name into its native file name and tries the "bin" of each
// product, then the core library's folder; LoadLibraryFromInstallDir builds on it and falls back
// to the plain loader. The terminal record stands apart: InitTerminalServerInfo fills it and the
// getters read it.
const QXWCHAR* const kInstallInfoKeys[3] = {
    u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Client\\InstallInfo",
    u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL Workgroup\\InstallInfo",
    u"SOFTWARE\\Quillet Software\\Products\\Quillet.SQL NT Server\\InstallInfo",
};

namespace {

constexpr ENUM_QX_HKEY kViews[2] = {QX_HKEY_CONFIG_32, QX_HKEY_CONFIG_64};
constexpr uint32_t kMaxPath = 261;

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A string value of one key in either view.
bool readKeyValue(const QXWCHAR* key, const QXWCHAR* name, std::u16string& out) {
  for (ENUM_QX_HKEY root : kViews) {
    char16_t buffer[kMaxPath] = {};
    // In bytes: 261 characters less one are 520, and the zeroed last character ends a value stored
    // without its terminator.
    QXDWORD size = sizeof buffer - sizeof(char16_t);
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
    if (QX_SUCCEEDED(QXRegistryGetValue(root, key, name, &type, buffer, &size)) && type == QX_REG_TYPE_STRING) {
      out.assign(buffer, wideLength(buffer));
      return true;
    }
  }
  return false;
}

// The file's name in "bin": "NAME.dll" is libNAME.so, "NAME.exe" is NAME
// (the last part of a native path).
std::u16string binFileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // Case is ignored, and the name must be longer than the suffix: "abc.DLL" becomes "libabc.so",
  // while a bare ".dll" stays as it is.
  auto endsWith = [&name](const char16_t* suffix) {
    const size_t n = wideLength(suffix);
    return name.size() > n && QXStrNICmpW(name.c_str() + name.size() - n, suffix, n) == 0;
  };
  if (endsWith(u".dll")) return folder + u"lib" + name.substr(0, name.size() - 4) + u".so";
  if (endsWith(u".exe")) return folder + name.substr(0, name.size() - 4);
  return path;
}

bool opensForReading(const std::u16string& path) {
  QXFileHandle file = QX_INVALID_HANDLE;
  if (QX_FAILED(QXFileOpen(path.c_str(), QX_OPEN_READ, 0, &file))) return false;
  QXFileClose(file);
  return true;
}

bool hasDirectoryPart(const QXWCHAR* name) {
  for (const QXWCHAR* p = name; *p; ++p)
    if (isSeparator(*p)) return true;
  return false;
}

int32_t copyPath(const std::u16string& path, uint32_t capacity, QXWCHAR* buffer) {
  // The capacity counts characters including the terminating zero, so a path of 260 just fits 261;
  // a longer one leaves the buffer untouched.
  if (path.size() + 1 > capacity) return QX_E_UNEXPECTED;
  std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(QXWCHAR));
  return 0;
}

int32_t installDirValue(const QXWCHAR* name, uint32_t* size, QXWCHAR* buffer) {
  const int32_t hr = GetInstallInfoValue(name, size, buffer);
  if (hr != 0) return hr;
  const size_t n = QXStrNLenW(buffer, *size / sizeof(QXWCHAR));
  // One separator at most is cut from the end, and a lone "/" stays because it is the root.
  if (n >= 2 && isSeparator(buffer[n - 1])) buffer[n - 1] = 0;
  return 0;
}

TerminalServerInfo s_terminal = {};

}  // namespace

// The size is in bytes, both in and out. Each try gets its own copy, since a failed read may
// change it. No terminator is added, so callers pass a zeroed buffer and hold back one character.
int32_t GetInstallInfoValue(const QXWCHAR* name, uint32_t* size, QXWCHAR* buffer) {
  if (!name || !size || !buffer) return QX_E_FAIL;
  for (const QXWCHAR* key : kInstallInfoKeys) {
    for (ENUM_QX_HKEY root : kViews) {
      QXDWORD bytes = *size;
      ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
      if (QX_SUCCEEDED(QXRegistryGetValue(root, key, name, &type, buffer, &bytes)) && type == QX_REG_TYPE_STRING) {
        *size = bytes;
        return 0;
      }
    }
  }
  return QX_E_FAIL;
}

int32_t GetInstallDataDir(uint32_t* size, QXWCHAR* buffer) { return installDirValue(u"InstallData", size, buffer); }

int32_t GetInstallDir64(uint32_t* size, QXWCHAR* buffer) { return installDirValue(u"InstallDir64", size, buffer); }

int32_t GetInstallBinPath(const QXWCHAR* name, uint32_t capacity, QXWCHAR* buffer) {
  if (!name || !*name || !buffer) return QX_E_FILE_NOT_FOUND;
  const std::u16string file = binFileName(nativePath(std::u16string(name)));
  for (const QXWCHAR* key : kInstallInfoKeys) {
    std::u16string folder;
    if (!readKeyValue(key, u"InstallDir64", folder)) continue;
    folder = nativePath(folder);
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    const std::u16string path = folder + u"/bin/" + file;
    // A product whose folder lacks the file is passed over; the first readable file ends the
    // search, even if its path does not fit the buffer.
    if (opensForReading(path)) return copyPath(path, capacity, buffer);
  }
  // Never the current directory: a program planted there would be started.
  if (hasDirectoryPart(name)) return QX_E_FILE_NOT_FOUND;
  char16_t core[4096];
  if (QX_FAILED(QXLibGetInstallFolder(core, 4096))) return QX_E_FILE_NOT_FOUND;
  // The core folder is searched directly, with no "bin" level.
  const std::u16string path = std::u16string(core) + u"/" + file;
  if (!opensForReading(path)) return QX_E_FILE_NOT_FOUND;
  return copyPath(path, capacity, buffer);
}

int32_t LoadLibraryFromInstallDir(const QXWCHAR* name, QXHandle* library) {
  if (!library) return QX_E_POINTER;
  *library = QX_INVALID_HANDLE;
  if (!name) return QX_E_POINTER;
  if (!hasDirectoryPart(name)) {
    char16_t path[kMaxPath];
    if (GetInstallBinPath(name, kMaxPath, path) == 0 && QX_SUCCEEDED(QXLibOpen(path, library))) return 0;
  }
  // Reached for names with a directory part, and for plain names not found or not loadable above.
  // The loader gets the name without the change to "libNAME.so", and its result is the one
  // returned.
  return QXLibOpen(nativePath(std::u16string(name)).c_str(), library);
}

void InitTerminalServerInfo() {
  // The NT family answers with platform code 50; no terminal-services
  // library exists here, so no session source is ever recorded.
  s_terminal.ntFamily = 1;
  s_terminal.platformCode = 50;
  s_terminal.singleUser = 0;
}

void FreeTerminalServerInfo() {}

int16_t GetTerminalSessionId(uint32_t* sessionId) {
  // Without a session source the answer is 0 and the caller's variable keeps its old value.
  if (!s_terminal.ntFamily || s_terminal.sessionSource == 0) return 0;
  if (sessionId)
    *sessionId = (s_terminal.platformCode == 8 || (s_terminal.platformCode == 50 && s_terminal.singleUser))
                     ? 0
                     : s_terminal.sessionId;
  return 1;
}

// Hands out a copy, so callers cannot change the shared record through it.
TerminalServerInfo GetTerminalServerInfo() { return s_terminal; }
