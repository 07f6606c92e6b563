// Every file of the committed corpus, parsed here and by Python's xml
// modules: the trees equal xml.dom.minidom's (with the loader's rules
// applied by reference_tree.py), the event streams equal xml.sax's.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "python_oracle.h"
#include "sax.h"
#include "saxtest.h"

namespace {

using namespace saxtest;
namespace sax = qx::xml::sax;
using qx::String;

// Runs the document loader and the SAX reader over a fixed list of XML files and compares what
// they produce with the output of other parsers, started through Python. The tree tests flatten a
// document with dumpOf and match it against text printed by a script, so both sides must agree on
// line layout and escapes. The event tests attach handlers that build such text while the reader
// runs. The files are looped over inside a test, with SCOPED_TRACE naming the current one in a
// failure; a failed ASSERT ends that test and leaves its later files unchecked.
const char* const kCorpus[] = {"namespaces.xml", "defaults.xml", "cdata.xml",     "pis.xml",
                               "comments.xml",   "refs.xml",     "utf8bom.xml",   "utf16bom.xml",
                               "japanese.xml",   "attrs1000.xml", "deep10000.xml", "longtext.xml",
                               "space.xml"};

std::string corpusPath(const char* name) { return qxtest::sourcePath(std::string("xmldom/tests/corpus/") + name); }

// Binary mode keeps carriage returns and byte order marks as they are on disk; textOf depends on
// seeing the first two bytes unchanged.
std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The file's text as the caller of LoadXML holds it.
std::u16string textOf(const std::string& bytes) {
  // FF FE marks little-endian UTF-16. The casts to unsigned char matter because a plain char may
  // be signed and 0xFF would then compare as -1.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string out;
    // Starts at 2 to drop the mark and joins low byte first: 42 30 gives 0x42 | 0x30 << 8 =
    // 0x3042. An odd byte at the end is ignored.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
  }
  return widen(bytes);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed run the
// script's output is still returned, so the caller's comparison normally fails as well.
std::string reference(const std::string& script, const std::vector<std::string>& args) {
  qxtest::PythonRun run = qxtest::runPythonScript(qxtest::sourcePath("xmldom/tests/" + script), args);
  EXPECT_TRUE(run.ok()) << run.out;
  return run.out;
}

class Corpus : public ParserTest {};

// Loads by path, leaving the encoding of the file to the loader. The "file" argument asks the
// script for the tree that suits this way of loading.
TEST_F(Corpus, FileLoadsGiveMinidomsTree) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const std::string path = corpusPath(name);
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(path).c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), reference("reference_tree.py", {"file", path}));
  }
}

// Loads text that is already UTF-16, so decoding happens in textOf and not in the loader. The
// "text" argument selects the matching reference, which differs from the one for file loads.
TEST_F(Corpus, TextLoadsGiveMinidomsTreeWithoutComments) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const std::string path = corpusPath(name);
    Reference<IQXXmlDocument> doc = newDocument();
    const std::u16string text = textOf(bytesOf(path));
    ASSERT_EQ(doc->LoadXML(text.c_str()), S_OK);
    EXPECT_EQ(dumpOf(doc.get()), reference("reference_tree.py", {"text", path}));
  }
}

TEST_F(Corpus, DocumentElementIsElementTreesRoot) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const std::string path = corpusPath(name);
    Reference<IQXXmlDocument> doc = newDocument();
    ASSERT_EQ(doc->Load(widen(path).c_str()), S_OK);
    IQXXmlElement* root = nullptr;
    ASSERT_EQ(doc->GetDocumentElement(&root), S_OK);
    qxtest::PythonRun run = qxtest::runPython(
        "import sys, xml.etree.ElementTree as t; sys.stdout.buffer.write(t.parse(sys.argv[1]).getroot().tag.encode())",
        {path});
    ASSERT_TRUE(run.ok()) << run.out;
    // ElementTree spells a namespaced tag {uri}local; the tree keeps the
    // qualified name, so only the local part is compared.
    std::string tag = run.out;
    // Both sides are cut to the local part: "{urn:x}item" becomes "item" here, and "p:item"
    // becomes "item" below. A tag without a namespace passes through unchanged.
    if (!tag.empty() && tag[0] == '{') tag = tag.substr(tag.find('}') + 1);
    // GetDocumentElement hands over a counted reference; adopt takes it without counting again and
    // releases it once the name is read.
    std::string ours = utf8(nameOf(adopt(root).get()));
    if (ours.find(':') != std::string::npos) ours = ours.substr(ours.find(':') + 1);
    EXPECT_EQ(ours, tag);
  }
}

// Writes each event as reference_events.py does.
class Events : public sax::DefaultHandler {
 public:
  std::string out;
  // Character data waiting to be written. A parser may deliver one run in several pieces, so "ab"
  // and then "cd" must come out as a single "chars abcd" line, whatever the split.
  std::u16string text;
  void flush() {
    if (!text.empty()) out += "chars " + oneLine(text) + "\n";
    text.clear();
  }
  // Flushes first so that buffered text lands before the event that ended it. Handlers other than
  // characters must write through here to keep that order.
  void line(const std::string& s) {
    flush();
    out += s + "\n";
  }
  static std::string s(const String& v) { return oneLine(std::u16string(v.getData(), static_cast<size_t>(v.getLength()))); }
  void startDocument() override { line("startDocument"); }
  void endDocument() override { line("endDocument"); }
  void startElement(const String&, const String&, const String& q, sax::Attributes& a) override {
    std::string l = "start " + s(q);
    for (int32_t i = 0; i < a.getLength(); ++i) l += " " + s(a.getQName(i)) + "=" + s(a.getValue(i));
    line(l);
  }
  void endElement(const String&, const String&, const String& q) override { line("end " + s(q)); }
  void characters(const QXWCHAR* c, int32_t n) override { text.append(c, static_cast<size_t>(n)); }
  void processingInstruction(const String& t, const String& d) override { line("pi " + s(t) + " " + s(d)); }
  void comment(const QXWCHAR* c, int32_t n) override { line("comment " + oneLine(std::u16string(c, static_cast<size_t>(n)))); }
  void startCDATA() override { line("startCDATA"); }
  void endCDATA() override { line("endCDATA"); }
  void startDTD(const String& n, const String&, const String&) override { line("startDTD " + s(n)); }
  void endDTD() override { line("endDTD"); }
};

TEST_F(Corpus, EventStreamsEqualXmlSax) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const std::string path = corpusPath(name);
    qx::Reference<sax::Reader> reader = sax::createReader();
    qx::Reference<Events> events(new Events());
    reader->setContentHandler(events.get());
    reader->setLexicalHandler(events.get());
    reader->setErrorHandler(events.get());
    reader->parse(String(widen(path).c_str()));
    // Picks up text still buffered if parsing stopped without a closing event.
    events->flush();
    EXPECT_EQ(events->out, reference("reference_events.py", {path}));
  }
}

// xmllint, a second parser, reads the same elements and attributes in the
// same order.
TEST_F(Corpus, XmllintAgreesOnElementsAndAttributes) {
  if (!std::filesystem::exists("/usr/bin/xmllint")) GTEST_SKIP() << "xmllint is not installed";
  for (const char* name : {"namespaces.xml", "defaults.xml", "attrs1000.xml", "japanese.xml", "refs.xml"}) {
    SCOPED_TRACE(name);
    const std::string path = corpusPath(name);
    // The SAX2 trace gives "SAX.startElementNs(local, prefix, uri, n,
    // xmlns decls..., n, n, name='value...', length ...)".
    qxtest::PythonRun run = qxtest::runPython(R"(
import subprocess, sys, re
out = subprocess.run(['/usr/bin/xmllint', '--sax', sys.argv[1]], capture_output=True).stdout.decode('utf-8', 'replace')
for l in out.splitlines():
    m = re.match(r"SAX\.startElementNs\(([^,]*), ([^,]*), (.*)\)$", l)
    if m:
        name = m.group(1) if m.group(2) == 'NULL' else m.group(2) + ':' + m.group(1)
        sys.stdout.buffer.write((' '.join([name] + re.findall(r", ([^\s,=']+)='", m.group(3))) + '\n').encode())
)",
                                              {path});
    ASSERT_TRUE(run.ok()) << run.out;
    qx::Reference<sax::Reader> reader = sax::createReader();
    // Overrides startElement alone and writes one line per element, the qualified name followed by
    // attribute names in the order reported, to match the Python output.
    struct Names : sax::DefaultHandler {
      std::string out;
      void startElement(const String&, const String&, const String& q, sax::Attributes& a) override {
        out += Events::s(q);
        for (int32_t i = 0; i < a.getLength(); ++i) out += " " + Events::s(a.getQName(i));
        out += "\n";
      }
    };
    qx::Reference<Names> names(new Names());
    reader->setContentHandler(names.get());
    reader->parse(String(widen(path).c_str()));
    EXPECT_EQ(names->out, run.out);
  }
}

}  // namespace
