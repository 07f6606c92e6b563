// The reference script of the support library's tests, through the shared
// Python runner.
#ifndef QLCLIENT_TESTS_CLIENTREF_H
#define QLCLIENT_TESTS_CLIENTREF_H

#include <cstdint>
#include <string>
#include <vector>

#include "python_ref.h"
#include "qxtest_text.h"

namespace qltest {

inline std::vector<std::vector<std::string>> clientReference(const std::string& args) {
  return pythonReference("../../clientlib/tests/ref/clientlib_ref.py", args);
}

// The arguments as they are, for texts with blanks or quotes in them.
inline std::vector<std::vector<std::string>> clientReference(const std::vector<std::string>& argv) {
  const qxtest::PythonRun run = qxtest::runPythonScript(qxtest::sourcePath("clientlib/tests/ref/clientlib_ref.py"), argv);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.fields();
}

inline std::string toHex(const std::string& bytes) { return qxtest::hex(bytes); }

inline std::string fromHex(const std::string& hex) { return qxtest::unhex(hex); }

}  // namespace qltest

#endif  // QLCLIENT_TESTS_CLIENTREF_H
