// Every test of this binary runs against a registry store of its own, so a
// trace setting or event-log folder written back never reaches another
// store. Children get theirs from the parent.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct PrivateStore {
  std::string dir;
  PrivateStore() {
    if (std::getenv("QLTEST_CHILD")) return;
    std::string name = "/tmp/qlclient_store_XXXXXX";
    if (!mkdtemp(name.data())) return;
    dir = name;
    setenv("QX_REGISTRY_DIR", dir.c_str(), 1);
  }
  ~PrivateStore() {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

PrivateStore s_store;

}  // namespace
