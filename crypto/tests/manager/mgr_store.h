// What the crypto manager's tests share, with nothing of the class library:
// a registry store of the test's own (QX_REGISTRY_DIR), plug-ins of the
// install folder registered into it through their own entry point, and
// the manager's table bound by dlopen and dlsym alone.
#ifndef QLCRYPTMGR_TESTS_MGR_STORE_H
#define QLCRYPTMGR_TESTS_MGR_STORE_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <qlcrypto/qxcapi.h>

#include <filesystem>
#include <string>

inline std::string installPath(const std::string& library) { return std::string(QX_TEST_INSTALL_DIR) + "/" + library; }

// A fresh store for the test's life; the old QX_REGISTRY_DIR comes back.
class TempStore {
 public:
  TempStore() {
    char dir[] = "/tmp/qlcryptmgr_store_XXXXXX";
    if (mkdtemp(dir) == nullptr) ADD_FAILURE() << "mkdtemp";
    m_dir = dir;
    const char* old = getenv("QX_REGISTRY_DIR");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
  }
  ~TempStore() {
    if (m_hadOld) {
      setenv("QX_REGISTRY_DIR", m_old.c_str(), 1);
    } else {
      unsetenv("QX_REGISTRY_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

 private:
  std::string m_dir;
  std::string m_old;
  bool m_hadOld = false;
};

// Registers a plug-in of the install folder into the current store. The
// library stays loaded: the core finds it under the same path.
inline QXRESULT registerPlugin(const std::string& library) {
  const std::string path = installPath(library);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << dlerror();
    return E_FAIL;
  }
  using Register = QXRESULT (*)(const char16_t*);
  auto reg = reinterpret_cast<Register>(dlsym(handle, "QXDllRegisterServer"));
  if (reg == nullptr) {
    ADD_FAILURE() << "no QXDllRegisterServer in " << path;
    return E_FAIL;
  }
  return reg(std::u16string(path.begin(), path.end()).c_str());
}

// The manager's table, from the plug-in of the install folder.
inline const QxcapiFunctionTable* managerTable(uint32_t version = 1) {
  void* handle = dlopen(installPath("libqlcryptmgr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << dlerror();
    return nullptr;
  }
  auto query = reinterpret_cast<QueryCInterfaceFn>(dlsym(handle, "QueryCInterface"));
  if (query == nullptr) {
    ADD_FAILURE() << "no QueryCInterface";
    return nullptr;
  }
  return query(version);
}

// Lets the core's cache of class objects go (the core is the one the
// plug-ins loaded).
inline void flushFactoryCache() {
  void* core = dlopen(installPath("libqxcore.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (core == nullptr) return;
  using Flush = QXRESULT (*)();
  if (auto flush = reinterpret_cast<Flush>(dlsym(core, "QXComFlushFactoryCache"))) flush();
  dlclose(core);
}

// One buffer in a descriptor over bytes the caller owns.
inline QxcBufferDesc desc(void* data, uint32_t length, uint32_t kind) {
  return QxcBufferDesc{length, 1, QxcBuffer{length, kind, data}};
}

#endif  // QLCRYPTMGR_TESTS_MGR_STORE_H
