// Feeds arbitrary bytes to the INI reader as a file, walks every set and
// key, and checks that what it writes back reads back to the same content,
// and that a second rewrite changes no byte: lines the reader passes over
// are kept as they were read.
#include <qx/util/IniFile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using qx::String;
using qx::util::IniFile;
using qx::util::IniFileKeyIterator;
using qx::util::IniFileSetIterator;

namespace {

std::string dir() {
  static std::string d = [] {
    char t[] = "/tmp/qxfuzz_ini.XXXXXX";
    const char* made = mkdtemp(t);
    if (!made) abort();
    return std::string(made);
  }();
  return d;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::u16string str(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

using Content = std::map<std::u16string, std::map<std::u16string, std::u16string>>;

void walk(IniFile& f, const char16_t* under, Content* out, int depth) {
  if (depth > 64) return;
  IniFileSetIterator sets(f, under);
  while (sets.hasNext()) {
    std::u16string name = str(sets.next());
    std::u16string full = under ? std::u16string(under) + u"\\" + name : name;
    auto& keys = (*out)[full];
    IniFileKeyIterator it(f, full.c_str());
    while (it.hasNext()) {
      std::u16string key = str(it.next());
      // Lines are read whole, however long: so is every value.
      std::u16string buf(4096, u'\0');
      QXRESULT rc;
      while ((rc = f.GetValue(full.c_str(), key.c_str(), buf.data(), buf.size())) == QX_E_BUFFER_TOO_SMALL)
        buf.resize(buf.size() * 2);
      if (rc != 0) abort();
      keys[key] = std::u16string(buf.c_str());
    }
    walk(f, full.c_str(), out, depth + 1);
  }
}

bool readAll(const std::string& path, Content* out) {
  try {
    std::u16string w = wide(path);
    IniFile f(w.c_str(), nullptr, 1);
    walk(f, nullptr, out, 0);
    return true;
  } catch (const qx::Exception&) {
    return false;
  }
}

std::string bytesOf(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) abort();
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in = dir() + "/in.ini", out = dir() + "/out.ini";
  int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
  unlink(out.c_str());

  Content first;
  try {
    std::u16string w = wide(in), wo = wide(out);
    IniFile f(w.c_str(), nullptr, 1);
    walk(f, nullptr, &first, 0);
    if (f.WriteToFile(wo.c_str()) != 0) return 0;
  } catch (const qx::Exception&) {
    return 0;  // refused input: a clear error is all that is asked
  }
  Content second;
  if (!readAll(out, &second)) abort();
  if (first != second) abort();
  std::string again = dir() + "/again.ini";
  unlink(again.c_str());
  try {
    std::u16string wo = wide(out), wa = wide(again);
    IniFile f(wo.c_str(), nullptr, 1);
    if (f.WriteToFile(wa.c_str()) != 0) abort();
  } catch (const qx::Exception&) {
    abort();
  }
  if (bytesOf(out) != bytesOf(again)) abort();
  return 0;
}
