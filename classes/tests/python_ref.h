// Runs a reference script of this folder through python3 and hands back
// its output lines split at blanks.
#ifndef QX_TESTS_PYTHON_REF_H
#define QX_TESTS_PYTHON_REF_H

#include <python_oracle.h>

#include <sstream>
#include <string>
#include <vector>

inline std::string testSourcePath(const std::string& name) { return qxtest::sourcePath("classes/tests/" + name); }

// The arguments are split at blanks; no shell reads them.
inline std::vector<std::vector<std::string>> pythonReference(const std::string& script, const std::string& args) {
  std::vector<std::string> argv;
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const qxtest::PythonRun run = qxtest::runPythonScript(testSourcePath(script), argv);
  EXPECT_EQ(run.status, 0) << script << " " << args;
  return run.fields();
}

#endif  // QX_TESTS_PYTHON_REF_H
