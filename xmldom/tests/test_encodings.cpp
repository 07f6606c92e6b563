// Documents in the code pages of the product's codecs, decoded through the
// codec plug-ins and compared with what python3 decodes; file: URIs with
// escapes.
#include <fstream>

#include "python_oracle.h"
#include "saxtest.h"

namespace {

using namespace saxtest;

// The document's bytes in one encoding, and python3's reading of them: the
// text of the element and of its attribute, as the tree dump shows them.
const char* const kEncode = R"(
import sys
pyenc, declared, text, attr, pad = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
text = text * int(sys.argv[6])
doc = '<?xml version="1.0" encoding="%s"?>%s<a t="%s">%s</a>' % (declared, ' ' * pad, attr, text)
data = doc.encode(pyenc)
back = data.decode(pyenc)
body = back[back.index('<a t="') + 6:]
a, rest = body.split('">', 1)
t = rest[:rest.rindex('</a>')]
print(data.hex())
print(('E a\nA t=%s\n.T %s\n' % (a, t)).encode('utf-8').hex())
)";

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

class Encodings : public ParserTest {
 protected:
  void SetUp() override {
    ParserTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* codec : {"libqxeurocodecs.so", "libqxeucjp.so", "libqxcp932.so"}) {
      std::string error;
      ASSERT_TRUE(qxtest::registerInstallPlugin(codec, &error)) << error;
    }
    ASSERT_TRUE(dir_.valid());
  }
  std::string write(const std::string& name, const std::string& bytes) { return dir_.write(name, bytes); }

  // The bytes and the expected dump of one document.
  static std::pair<std::string, std::string> encoded(const std::string& pyenc, const std::string& declared,
                                                     const std::string& text, const std::string& attr, int pad = 0,
                                                     int repeat = 1) {
    const qxtest::PythonRun run = qxtest::pythonCached(
        kEncode, {pyenc, declared, text, attr, std::to_string(pad), std::to_string(repeat)});
    EXPECT_EQ(run.status, 0) << run.out;
    std::istringstream lines(run.out);
    std::string bytes, dump;
    std::getline(lines, bytes);
    std::getline(lines, dump);
    return {unhex(bytes), unhex(dump)};
  }

  qxtest::TempDir dir_;
};

struct PageCase {
  const char* pyenc;
  const char* declared;
  const char* text;
  const char* attr;
};

// Multi-byte pages (converted before expat) and single-byte ones (expat's
// map), under the names a document declares.
const PageCase kPages[] = {
    {"shift_jis", "Shift_JIS", "日本語のテキスト、表示とソース ｶﾀｶﾅ", "属性"},
    {"shift_jis", "shift-jis", "漢字", "かな"},
    {"cp932", "windows-31j", "①②③ 髙", "ﾃｽﾄ"},
    {"euc_jp", "EUC-JP", "日本語のテキスト、表示 ｶﾀｶﾅ", "属性"},
    {"cp1252", "windows-1252", "café € naïve “quotes” – Œuvre", "œ‰"},
    {"cp1250", "windows-1250", "Zażółć gęślą jaźń", "Łódź"},
    {"cp1251", "windows-1251", "Привет мир", "ё"},
    {"cp866", "CP866", "Привет ░▒▓", "Ж"},
};

TEST_F(Encodings, DocumentsInTheCodecsPagesLoadToPythonsText) {
  if (HasFatalFailure()) return;
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(c.declared);
    const auto [bytes, expected] = encoded(c.pyenc, c.declared, c.text, c.attr);
    ASSERT_FALSE(bytes.empty());
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(write("page.xml", bytes)).c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), expected);
  }
}

// A document past one read of the file: characters cut between reads come
// through whole.
TEST_F(Encodings, MultiByteTextAcrossReads) {
  if (HasFatalFailure()) return;
  for (const char* pyenc : {"shift_jis", "euc_jp"}) {
    SCOPED_TRACE(pyenc);
    for (int pad : {0, 1}) {
      const auto [bytes, expected] =
          encoded(pyenc, std::string(pyenc) == "euc_jp" ? "EUC-JP" : "Shift_JIS", "日本", "x", pad, 30000);
      ASSERT_GT(bytes.size(), 100000u);
      Reference<IQXXmlDocument> doc = newDocument();
      ASSERT_EQ(doc->Load(widen(write("long.xml", bytes)).c_str()), S_OK);
      EXPECT_TRUE(dumpOf(doc.get()) == expected);
    }
  }
}

// An encoding no codec serves, and bytes a page does not have, are refused.
TEST_F(Encodings, UnservedEncodingsAndBadBytesAreRefused) {
  if (HasFatalFailure()) return;
  const std::string cases[] = {
      "<?xml version=\"1.0\" encoding=\"x-no-such-page\"?><a>x</a>",
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a><b/>\x82</a>",
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a><b/>\xA4</a>",
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a><b/>\x82",
      // CP1253 leaves 0xAA undefined.
      "<?xml version=\"1.0\" encoding=\"windows-1253\"?><a><b/>\xAA</a>",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    Reference<IQXXmlDocument> doc = newDocument();
    EXPECT_EQ(doc->Load(widen(write("bad.xml", bytes)).c_str()), E_FAIL);
  }
  // Python refuses the same bytes.
  const qxtest::PythonRun run = qxtest::pythonCached(
      "import sys\n"
      "for enc, b in (('shift_jis', b'\\x82<'), ('euc_jp', b'\\xa4<'), ('cp1253', b'\\xaa')):\n"
      "    try:\n"
      "        b.decode(enc); print('decoded')\n"
      "    except UnicodeDecodeError:\n"
      "        print('refused')\n");
  EXPECT_EQ(run.out, "refused\nrefused\nrefused\n");
}

// A file: URI names its path with escapes: %20 is a blank, %C3%A9 an "é".
TEST_F(Encodings, FileUrisArePercentDecoded) {
  if (HasFatalFailure()) return;
  for (const std::string& folder : {std::string("a b"), std::string("\xC3\xA9t\xC3\xA9 100%")}) {
    ASSERT_EQ(mkdir(dir_.file(folder).c_str(), 0700), 0);
  }
  write("a b/c.xml", "<a>blank</a>");
  write("\xC3\xA9t\xC3\xA9 100%/c.xml", "<a>accent</a>");
  struct Case {
    std::string uri;
    const char* tree;
  };
  const Case cases[] = {
      {"file://" + dir_.path() + "/a%20b/c.xml", "E a\n.T blank\n"},
      {"file:" + dir_.path() + "/a%20b/c.xml", "E a\n.T blank\n"},
      {"file://" + dir_.path() + "/a b/c.xml", "E a\n.T blank\n"},
      {"file://localhost" + dir_.path() + "/%c3%a9t%C3%A9%20100%25/c.xml", "E a\n.T accent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(c.uri).c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), c.tree);
  }
  // An escaped NUL names no file; a plain path is never unescaped.
  Reference<IQXXmlDocument> doc = newDocument();
  EXPECT_EQ(doc->Load(widen("file://" + dir_.path() + "/a%00b/c.xml").c_str()), E_FAIL);
  EXPECT_EQ(doc->Load(widen(dir_.path() + "/a%20b/c.xml").c_str()), E_FAIL);
}

}  // namespace
