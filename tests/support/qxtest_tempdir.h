// A temporary folder of a test, under $TMPDIR when it is set (else /tmp),
// removed with all it holds when its owner ends.
#ifndef QXTEST_TEMPDIR_H
#define QXTEST_TEMPDIR_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qxtest {

// Where temporary files go: $TMPDIR when it is set, else /tmp.
inline std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string root = (t != nullptr && *t != '\0') ? t : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// A fresh folder under tempRoot(), removed with all it holds at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qxtest") {
    std::string templ = tempRoot() + "/" + prefix + ".XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` into the file `name` of the folder; gives its path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

}  // namespace qxtest

#endif  // QXTEST_TEMPDIR_H
