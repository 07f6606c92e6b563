// The installer binding. Bound once, under the set-up lock.
#include "installer.h"

#include <odbcinst.h>
#include <qlclient/libbind.h>
#include <qlodbcsetup/configdsn.h>
#include <qxcore/qxmodule.h>

#include <cstring>
#include <vector>

namespace qlsetup {
namespace {

// Reaches the ODBC installer library through five function pointers held in one process-wide
// record. The first wrapper call looks the library and its functions up; later calls reuse that
// result, even a failed one, so a missing library is not searched for again. A wrapper tests its
// own pointer before use: without it, writes and removals answer false, reads give the fallback,
// and posting an error does nothing. Both read functions share one routine that sizes the buffer
// and trims the result.
struct InstallerFunctions {
  bool tried = false;
  QXHandle library = QX_INVALID_HANDLE;
  decltype(&::SQLWriteDSNToIni) writeDsn = nullptr;
  decltype(&::SQLRemoveDSNFromIni) removeDsn = nullptr;
  decltype(&::SQLWritePrivateProfileString) writeString = nullptr;
  decltype(&::SQLGetPrivateProfileString) readString = nullptr;
  decltype(&::SQLPostInstallerError) postError = nullptr;
};

InstallerFunctions g_installer;

template <class F>
void bindOne(const QXWCHAR* name, F* function) {
  qlclient::BindSymbol(g_installer.library, name, function);
}

const InstallerFunctions& installer() {
  if (g_installer.tried) return g_installer;
  g_installer.tried = true;
  // The installer that called is in the process; a caller that is not
  // the installer gets it loaded. The reference is kept for the process.
  if (QX_FAILED(QXLibFindLoaded(u"libodbcinst.so.2", &g_installer.library)) &&
      QX_FAILED(QXLibOpen(u"libodbcinst.so.2", &g_installer.library)))
    return g_installer;
  bindOne(u"SQLWriteDSNToIni", &g_installer.writeDsn);
  bindOne(u"SQLRemoveDSNFromIni", &g_installer.removeDsn);
  bindOne(u"SQLWritePrivateProfileString", &g_installer.writeString);
  bindOne(u"SQLGetPrivateProfileString", &g_installer.readString);
  bindOne(u"SQLPostInstallerError", &g_installer.postError);
  return g_installer;
}

// A null key asks for the section's key names. That result is built from the returned count and
// keeps its inner NULs, while a single value ends at its first NUL.
std::string readRaw(const char* section, const char* key, const char* fallback, const char* file) {
  auto f = installer().readString;
  if (!f) return fallback ? fallback : "";
  // One zeroed byte beyond the size told to the installer, so the text stays terminated even if
  // the call fills its whole room.
  std::vector<char> buffer(kValueSize + 1, '\0');
  const int n = f(section, key, fallback ? fallback : "", buffer.data(), static_cast<int>(kValueSize), file);
  if (n <= 0) return key ? std::string(buffer.data()) : std::string();
  // The count may report more than was stored, so it is held to kValueSize - 1.
  if (!key) return std::string(buffer.data(), static_cast<size_t>(n) < kValueSize ? static_cast<size_t>(n) : kValueSize - 1);
  // A value that filled the buffer may end inside a character.
  const size_t got = std::strlen(buffer.data());
  return std::string(buffer.data(), got < kValueSize - 1 ? got : WholeCharacters(buffer.data(), got));
}

}  // namespace

bool InstallerWriteDSN(const char* name, const char* driver) {
  auto f = installer().writeDsn;
  return f && f(name, driver);
}

bool InstallerRemoveDSN(const char* name) {
  auto f = installer().removeDsn;
  return f && f(name);
}

bool InstallerWriteString(const char* section, const char* key, const char* value, const char* file) {
  auto f = installer().writeString;
  return f && f(section, key, value, file);
}

std::string InstallerReadString(const char* section, const char* key, const char* fallback, const char* file) {
  return readRaw(section, key, fallback, file);
}

std::string InstallerReadKeys(const char* section, const char* file) {
  return readRaw(section, nullptr, "", file);
}

void InstallerPostError(uint32_t code, const std::string& text) {
  auto f = installer().postError;
  if (f) f(code, text.c_str());
}

}  // namespace qlsetup
