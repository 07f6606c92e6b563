// Whole-file reads and writes of the tests (temporary folders: the
// qxtest::TempDir of python_oracle.h).
#ifndef QXTEST_FILES_H
#define QXTEST_FILES_H

#include <fstream>
#include <sstream>
#include <string>

namespace qxtest {

// The bytes of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace qxtest

#endif  // QXTEST_FILES_H
