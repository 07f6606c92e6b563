// Loading shared libraries by path: the library loader.
#include <dlfcn.h>
#include <link.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxstring.h>
#include <sys/stat.h>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "qxglobal.h"
#include "qxtesthooks.h"
#include "qxutf.h"

// No state: it carries the three library operations.
class QX_HIDDEN CQXLibraryLoader {
 public:
  static QXRESULT open(const char16_t* path, QXHandle* handle);
  static QXRESULT getSymbol(QXHandle handle, const char16_t* name, void** symbol);
  static QXRESULT close(QXHandle handle);
};

namespace {

// Records the error as the last native error and returns the matching result, so the two agree.
QXRESULT fail(uint32_t winError) {
  qx::core::setLastNativeError(winError);
  return QXResultFromNative(winError);
}

// The folder that holds libqxcore.so: where the system's own libraries are.
const std::string& installFolder() {
  // Worked out once, on first use; C++ makes this initialisation thread-safe.
  static const std::string folder = [] {
    Dl_info info{};
    // Asks the loader which file holds a function of this library. An empty string means the
    // folder is unknown, and open() then skips that step.
    if (!dladdr(reinterpret_cast<void*>(&QXLibOpen), &info) || !info.dli_fname) return std::string();
    std::string file(info.dli_fname);
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
  }();
  return folder;
}

bool endsWithDll(const std::string& name) {
  // A bare ".dll" has no name before the extension and does not count.
  if (name.size() <= 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".dll";
}

bool fileExists(const std::string& path) {
  // Succeeds for anything at that path, a directory included; whether it can be loaded is left to
  // dlopen.
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The loader reports a missing file only in its message text; it uses the
// C library's text for ENOENT, translated or not.
bool dlMessageSaysMissing(const char* message) {
  if (!message) return false;
  return strstr(message, "No such file or directory") || strstr(message, strerror(ENOENT));
}

// RTLD_NOW makes unresolved functions fail at opening rather than at their first call. RTLD_LOCAL
// keeps the library's symbols from serving libraries loaded later.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

// Guards the folder and its flag together, so a reader does not see one without the other.
std::mutex g_hookLock;
std::string g_hookFolder;
// Separate from the string, so that setting an empty folder differs from setting none.
bool g_hookSet = false;


QXHandle toHandle(void* lib) { return reinterpret_cast<QXHandle>(lib); }

// Compares the loader's entry for the handle with the entry of the object that contains the
// address. If either cannot be found the answer is true, so a symbol is refused only when another
// owner is certain.
bool definedIn(void* lib, void* address) {
  link_map* own = nullptr;
  link_map* owner = nullptr;
  Dl_info info{};
  if (dlinfo(lib, RTLD_DI_LINKMAP, &own) != 0 || !own) return true;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || !owner)
    return true;
  return owner == own;
}

bool validHandle(QXHandle h) { return h != QX_INVALID_HANDLE && h != 0; }

}  // namespace

QXRESULT CQXLibraryLoader::open(const char16_t* path, QXHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  if (!path || !*path) return fail(QX_ERROR_INVALID_PARAMETER);
  std::string name = qx::core::utf16ToUtf8(path);
  // A slash makes it a path, which is used as given: no folder is added and ".dll" is not
  // rewritten.
  if (name.find('/') != std::string::npos) {
    struct stat st;
    // Asked first because dlopen's failure does not clearly tell a missing file from a missing
    // dependency.
    if (stat(name.c_str(), &st) != 0) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return fail(QX_ERROR_FILE_NOT_FOUND);
      return fail(qx::core::winErrorFromErrno(err));
    }
    // Clears an older message, so that the one read after dlopen belongs to this call.
    dlerror();
    void* lib = dlopen(name.c_str(), kOpenFlags);
    // The file is there: it is no loadable library, or one it needs is
    // missing.
    if (!lib) return fail(dlMessageSaysMissing(dlerror()) ? QX_ERROR_MOD_NOT_FOUND : QX_ERROR_BAD_EXE_FORMAT);
    *handle = toHandle(lib);
    return QX_S_OK;
  }
  // A bare name: the install folder first, then the system's search.
  std::string local = endsWithDll(name) ? "lib" + name.substr(0, name.size() - 4) + ".so" : name;
  std::string hooked;
  const bool onlyHooked = qx::core::testLibraryFolder(&hooked);
  const std::string& folder = onlyHooked ? hooked : installFolder();
  if (!folder.empty()) {
    std::string candidate = folder + "/" + local;
    // Once the file exists here the search ends: if it cannot be loaded that error is returned,
    // and no library of the same name is sought elsewhere.
    if (fileExists(candidate)) {
      dlerror();
      void* lib = dlopen(candidate.c_str(), kOpenFlags);
      if (!lib) return fail(dlMessageSaysMissing(dlerror()) ? QX_ERROR_MOD_NOT_FOUND : QX_ERROR_BAD_EXE_FORMAT);
      *handle = toHandle(lib);
      return QX_S_OK;
    }
  }
  // With a test folder set, the system's search is left out, so a test cannot pick up an installed
  // library.
  if (onlyHooked) return fail(QX_ERROR_FILE_NOT_FOUND);
  dlerror();
  void* lib = dlopen(local.c_str(), kOpenFlags);
  // No stat came first here, so a missing-file message is taken to mean the library itself; other
  // failures become QX_ERROR_MOD_NOT_FOUND.
  if (!lib) return fail(dlMessageSaysMissing(dlerror()) ? QX_ERROR_FILE_NOT_FOUND : QX_ERROR_MOD_NOT_FOUND);
  *handle = toHandle(lib);
  return QX_S_OK;
}

QXRESULT CQXLibraryLoader::getSymbol(QXHandle handle, const char16_t* name, void** symbol) {
  if (!symbol) return QX_E_POINTER;
  *symbol = nullptr;
  if (!validHandle(handle)) return fail(QX_ERROR_INVALID_HANDLE);
  if (!name) return fail(QX_ERROR_PROC_NOT_FOUND);
  // The first call measures and the second converts. The length leaves out the terminator, hence
  // the extra byte that is cut off again afterwards.
  size_t n = QXUnicodeToAnsi(nullptr, name, 0);
  if (n == size_t(-1)) return fail(QX_ERROR_PROC_NOT_FOUND);
  std::string narrow(n + 1, '\0');
  QXUnicodeToAnsi(narrow.data(), name, n + 1);
  narrow.resize(n);
  // Needed because a null address is judged by the message alone; an old one would make a valid
  // null symbol look missing.
  dlerror();
  void* address = dlsym(reinterpret_cast<void*>(handle), narrow.c_str());
  // A symbol may legitimately be null; only the loader's message says
  // that it is missing.
  if (!address && dlerror()) return fail(QX_ERROR_PROC_NOT_FOUND);
  // The loader also searches the libraries this one depends on; only the
  // library's own exports count (a plug-in without DllCanUnloadNow must not
  // answer with a neighbour's).
  if (address && !definedIn(reinterpret_cast<void*>(handle), address))
    return fail(QX_ERROR_PROC_NOT_FOUND);
  *symbol = address;
  return QX_S_OK;
}

QXRESULT CQXLibraryLoader::close(QXHandle handle) {
  if (!validHandle(handle)) return fail(QX_ERROR_INVALID_HANDLE);
  if (dlclose(reinterpret_cast<void*>(handle)) != 0) return fail(QX_ERROR_INVALID_HANDLE);
  return QX_S_OK;
}

QXCORE_API void QXTestHookLibraryFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hookSet = folder != nullptr;
  g_hookFolder = folder ? folder : "";
}

namespace qx::core {
bool testLibraryFolder(std::string* folder) {
  std::lock_guard<std::mutex> lock(g_hookLock);
  // Without a hook the caller's string is left untouched, and only the return value counts.
  if (g_hookSet) *folder = g_hookFolder;
  return g_hookSet;
}

CQXLibraryLoader* createLibraryLoader() { return new CQXLibraryLoader(); }
void destroyLibraryLoader(CQXLibraryLoader* loader) { delete loader; }
}  // namespace qx::core

QXCORE_API QXRESULT QXLibOpen(const QXWCHAR* path, QXHandle* handle) {
  QX_CORE_TRY
  return CQXLibraryLoader::open(path, handle);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXLibGetSymbol(QXHandle handle, const QXWCHAR* name, void** symbol) {
  QX_CORE_TRY
  return CQXLibraryLoader::getSymbol(handle, name, symbol);
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXLibClose(QXHandle handle) {
  QX_CORE_TRY
  return CQXLibraryLoader::close(handle);
  QX_CORE_CATCH
}

namespace {

struct LoadedSearch {
  // The file name to look for, without a folder.
  std::string wanted;
  // The path under which the loader knows the match.
  std::string path;
};

// Called by dl_iterate_phdr for each loaded object. Zero continues the walk and one ends it, so
// the first match wins.
int findLoaded(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<LoadedSearch*>(data);
  // The main program is listed with an empty name.
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  const char* slash = std::strrchr(info->dlpi_name, '/');
  const char* base = slash ? slash + 1 : info->dlpi_name;
  // Case is ignored here, unlike in QXLibOpen, which passes the name's case on to the file system.
  if (strcasecmp(base, search->wanted.c_str()) != 0) return 0;
  search->path = info->dlpi_name;
  return 1;
}

}  // namespace

QXCORE_API QXRESULT QXLibFindLoaded(const QXWCHAR* name, QXHandle* handle) {
  QX_CORE_TRY
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  if (!name || !*name) return QX_E_INVALIDARG;
  std::string text = qx::core::utf16ToUtf8(name);
  if (text.find('/') != std::string::npos) return QX_E_INVALIDARG;
  LoadedSearch search;
  // "Foo.dll" becomes "libFoo.so", the same rewriting as in open().
  search.wanted = endsWithDll(text) ? "lib" + text.substr(0, text.size() - 4) + ".so" : text;
  if (!dl_iterate_phdr(&findLoaded, &search)) return fail(QX_ERROR_FILE_NOT_FOUND);
  // Takes one more reference of the object already there; loads nothing.
  void* lib = dlopen(search.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // The object can be unloaded by another thread between the walk and this call; that counts as
  // not found.
  if (!lib) return fail(QX_ERROR_FILE_NOT_FOUND);
  *handle = toHandle(lib);
  // The caller owns the added reference and gives it back with QXLibClose.
  return QX_S_OK;
  QX_CORE_CATCH
}
