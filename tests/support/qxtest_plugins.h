// Plug-ins of the install folder registered into the current registry
// store (QX_REGISTRY_DIR) by qxregsvr, in a process of its own so that
// nothing of the plug-in is loaded into the test before the code under
// test loads it. Tests that start a layer which creates components (the
// crypto manager and its provider) register them first.
#ifndef QXTEST_PLUGINS_H
#define QXTEST_PLUGINS_H

#include <unistd.h>

#include <string>

#include "qxtest_child.h"

namespace qxtest {

inline bool registerInstallPlugin(const std::string& library, std::string* error = nullptr) {
  const std::string path = std::string(QX_TEST_INSTALL_DIR) + "/" + library;
  int out = -1;
  const pid_t pid = spawnProgram({std::string(QX_TEST_INSTALL_DIR) + "/qxregsvr", path}, &out);
  if (pid <= 0) {
    if (error) *error = "cannot start qxregsvr";
    return false;
  }
  std::string said;
  char sink[256];
  ssize_t n = 0;
  while ((n = read(out, sink, sizeof sink)) > 0) said.append(sink, static_cast<size_t>(n));
  close(out);
  const int code = exitCodeOf(pid);
  if (code != 0 && error) *error = "qxregsvr " + path + " gave " + std::to_string(code) + ": " + said;
  return code == 0;
}

// Both crypto plug-ins (provider first).
inline bool registerCryptoPlugins(std::string* error = nullptr) {
  return registerInstallPlugin("libqlcryptprov.so", error) && registerInstallPlugin("libqlcryptmgr.so", error);
}

}  // namespace qxtest

#endif  // QXTEST_PLUGINS_H
