// Runs arbitrary text through the path normaliser (every slash type) and
// the FilePath constructor and queries, and checks what must hold for any
// text: the output is never longer than the input, normalising again
// changes nothing, the root is kept, the parts fit together.
//
// Input bytes are characters 0-254; 0xFF and two more bytes is one UTF-16
// unit (little-endian), so NULs, surrogates and any unit can appear.
#include <qx/lang/Exception.h>
#include <qx/net/FilePath.h>
#include <qx/util/FilePath.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using qx::String;
using qx::util::FilePath;
using qx::util::PathNormalizer;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::u16string str(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

String make(const std::u16string& s) { return String(s.data(), static_cast<int32_t>(s.size())); }

bool isSep(char16_t c) { return c == u'/' || c == u'\\'; }

// The components of a normalised text: no empty or "." ones inside, ".."
// only in a leading run of a text that is not rooted.
void checkComponents(const std::u16string& out, char16_t sep) {
  if (out == u"." || (out.size() == 2 && out[0] == u'.' && out[1] == sep)) return;
  const bool rooted = !out.empty() && out[0] == sep;
  bool leading = !rooted;
  size_t at = rooted ? 1 : 0;
  while (at < out.size()) {
    size_t end = out.find(sep, at);
    const bool last = end == std::u16string::npos;
    if (last) end = out.size();
    const std::u16string part = out.substr(at, end - at);
    check(!part.empty() || (last && at == out.size()));
    check(part != u".");
    if (part == u"..")
      check(leading);
    else
      leading = false;
    at = end + 1;
  }
}

void fuzzNormalizer(const std::u16string& text, size_t length) {
  static const PathNormalizer::SLASH_TYPE types[] = {PathNormalizer::SLASH_SYSTEM, PathNormalizer::SLASH_FORWARD,
                                                     PathNormalizer::SLASH_BACKWARD};
  for (PathNormalizer::SLASH_TYPE type : types) {
    PathNormalizer n(type);
    const char16_t sep = type == PathNormalizer::SLASH_FORWARD ? u'/' : u'\\';
    const std::u16string out = str(n.normalize(make(text)));
    check(out.size() <= length);
    for (char16_t c : out) {
      check(c != 0);
      check(c != (sep == u'/' ? u'\\' : u'/'));
    }
    // Rooted stays rooted, relative stays relative.
    const bool rooted = length > 0 && isSep(text[0]);
    check(rooted == (!out.empty() && out[0] == sep));
    checkComponents(out, sep);
    check(str(n.normalize(make(out))) == out);
    // Either separator reads the same.
    std::u16string flipped = text;
    for (char16_t& c : flipped)
      if (c == u'/')
        c = u'\\';
      else if (c == u'\\')
        c = u'/';
    check(str(n.normalize(make(flipped))) == out);
  }
}

bool knownMessage(const qx::Exception& e) {
  const String d = e.getDescription();
  return d.equals(u"invalid drive") || d.equals(u"no server name") || d.equals(u"no share name");
}

void fuzzFilePath(const std::u16string& text, size_t length) {
  std::u16string translated = text.substr(0, length);
  for (char16_t& c : translated)
    if (c == u'/') c = u'\\';
  std::unique_ptr<FilePath> made;
  try {
    made.reset(new FilePath(make(text)));
  } catch (const qx::InvalidPathException& e) {
    check(knownMessage(e));
    return;
  }
  const FilePath& p = *made;
  const std::u16string s = str(p.toString());
  const int32_t root = p.getRootLength();
  check(s.size() <= length);
  check(root >= 0 && static_cast<size_t>(root) <= s.size());
  check(s.compare(0, root, translated, 0, root) == 0);
  check(s.find(u'/') == std::u16string::npos);
  check(p.isAbsolutePath() == (root > 0));
  if (p.isUNCPath()) check(root >= 5);

  // Made again from its own text, it is the same path.
  {
    FilePath again(p.toString());
    check(str(again.toString()) == s);
    check(again.getRootLength() == root);
  }

  const std::u16string dir = str(p.getDirectory()), name = str(p.getName());
  const std::u16string base = str(p.getBaseName()), ext = str(p.getExtension());
  const std::u16string drive = str(p.getDrive()), parent = str(p.getParentPath());
  check(s.compare(0, dir.size(), dir) == 0);
  check(s.compare(0, parent.size(), parent) == 0);
  check(s.compare(0, drive.size(), drive) == 0);
  check(name.size() <= s.size() && s.compare(s.size() - name.size(), name.size(), name) == 0);
  check(name.find(u'\\') == std::u16string::npos);
  check(base + ext == name);
  check(ext.empty() || ext[0] == u'.');
  check(drive.size() <= static_cast<size_t>(root));

  const std::u16string native = str(p.toNativeString());
  check(native.size() == s.size() && native.find(u'\\') == std::u16string::npos);
  try {
    const std::u16string child = str(p.getChildPath(String(u"x")));
    check(!child.empty());
  } catch (const qx::InvalidPathException&) {
    abort();
  }
  try {
    (void)p.getCanonicalPath();
  } catch (const qx::ResultException&) {
    // An empty path, or one longer than Linux allows.
  }
  try {
    qx::net::FilePath net(p);
    const std::u16string unc = str(net.getUNCPath());
    check(unc.size() >= 2 && unc[0] == u'\\' && unc[1] == u'\\');
    check(net.getServer().getLength() > 0);
    if (p.isUNCPath()) {
      qx::net::FilePath back(net.getUNCPath());
      check(back.getServer().equals(net.getServer(), false));
      check(back.getVolume().equals(net.getVolume(), false));
    }
  } catch (const qx::ResultException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 2 < size) {
      text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      text.push_back(data[i]);
    }
  }
  const size_t nul = text.find(u'\0');
  const size_t length = nul == std::u16string::npos ? text.size() : nul;
  try {
    fuzzNormalizer(text, length);
    fuzzFilePath(text, length);
  } catch (...) {
    abort();
  }
  return 0;
}
