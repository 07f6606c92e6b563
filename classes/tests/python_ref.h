// Runs a reference script of this folder through python3 and hands back
// its output lines split at blanks.
#ifndef QX_TESTS_PYTHON_REF_H
#define QX_TESTS_PYTHON_REF_H

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

inline std::string testSourcePath(const std::string& name) {
  return std::string(QX_TEST_SOURCE_DIR) + "/classes/tests/" + name;
}

inline std::vector<std::vector<std::string>> pythonReference(const std::string& script, const std::string& args) {
  std::string command = "python3 '" + testSourcePath(script) + "' " + args;
  std::vector<std::vector<std::string>> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string line;
  char chunk[4096];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) {
    line += chunk;
    if (line.empty() || line.back() != '\n') continue;
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    lines.push_back(fields);
    line.clear();
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

#endif  // QX_TESTS_PYTHON_REF_H
