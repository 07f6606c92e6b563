/*
 * Runs log entries through the plain-text and XML log writers into an in-memory writer and
 * compares the collected text and the number of flushes exactly. Entries come from entryOf, which
 * takes over the references that str and num hand out. The XML tests keep the log writer in an
 * inner scope, because the closing tag is expected once its last reference is gone. Two of them
 * also give the document to Python's parser, so that an independent reader judges the result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <qx/io/Writer.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/log/LogWriters.h>

#include <python_oracle.h>

using namespace qx;
using namespace qx::log;

namespace {

// Collects the text in UTF-8 and counts flushes.
class Capture : public io::Writer {
 public:
  using io::Writer::write;
  // Encodes one 16-bit unit at a time, so test values must stay within the Basic Multilingual
  // Plane. U+00E9 takes the middle branch: 0xC0 | 3 gives 0xC3, then 0x80 | 0x29 gives 0xA9.
  void write(const char16_t* chars, int32_t length) override {
    for (int32_t i = 0; i < length; ++i) {
      char32_t c = chars[i];
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  }
  void flush() override { ++flushes; }
  std::string text;
  int flushes = 0;
};

// Consumes one reference of each value: after setField the caller's reference is dropped here. A
// null value is passed on and has nothing to release.
Reference<LogEntry> entryOf(std::initializer_list<std::pair<const char16_t*, Object*>> fields) {
  Reference<LogEntry> e = LogEntry::create();
  for (auto& f : fields) {
    e->setField(f.first, f.second);
    if (f.second) f.second->Release();
  }
  return e;
}
// Hands the object out with one reference taken, which entryOf later drops.
Object* str(const char16_t* s) {
  Object* o = new String(s);
  o->AddRef();
  return o;
}
Object* num(int32_t v) {
  Object* o = new Integer32(v);
  o->AddRef();
  return o;
}

// Parses the text with Python's ElementTree and prints tag|text lines.
std::string parseWithPython(const std::string& xml) {
  qxtest::TempDir dir("qxlogxml");
  // The children of an entry are sorted by tag, so the expected text does not depend on the field
  // order. ascii() shows control and non-ASCII characters as escapes.
  const std::string program =
      "import sys,xml.etree.ElementTree as E\n"
      "r=E.parse(sys.argv[1]).getroot()\n"
      "print(r.tag)\n"
      "for e in r:\n"
      " for c in sorted(e,key=lambda c:c.tag): print(c.tag+'|'+ascii(c.text)+'|'+ascii(sorted(c.attrib.items())))\n";
  qxtest::PythonOptions merged;
  merged.mergeErrors = true;
  return qxtest::runPython(program, {dir.write("log.xml", xml)}, merged).out;
}

}  // namespace

TEST(LogWriterBasic, GoldenOutputAndFlushPerEntry) {
  Reference<Capture> cap(new Capture);
  Reference<ILogProcessor> w = BasicLogWriter::create(cap.get());
  EXPECT_EQ(cap->text, "");
  w->process(entryOf({{u"level", num(2)}}).get());
  // An entry without fields still writes its separator line and is flushed.
  w->process(entryOf({}).get());
  EXPECT_EQ(cap->text, "level=2\n-------------------------\n-------------------------\n");
  EXPECT_EQ(cap->flushes, 2);
}

TEST(LogWriterBasic, LineBreaksInValuesCannotForgeEntries) {
  struct Case {
    const char16_t* value;
    const char* expected;
  } cases[] = {
      {u"a\n-------------------------\nlevel=9", "text=a\\n-------------------------\\nlevel=9\n"},
      {u"x\r\ny", "text=x\\r\\ny\n"},
      {u"C:\\n", "text=C:\\\\n\n"},
      {u"", "text=\n"},
      // Escapes at both ends and next to each other.
      {u"\n", "text=\\n\n"},
      {u"\\x\r\r\\", "text=\\\\x\\r\\r\\\\\n"},
  };
  // Backslashes are doubled as well as line breaks escaped. Otherwise a value holding a real
  // backslash and an n would read the same as one holding a line break.
  for (const Case& c : cases) {
    Reference<Capture> cap(new Capture);
    Reference<ILogProcessor> w = BasicLogWriter::create(cap.get());
    w->process(entryOf({{u"text", str(c.value)}}).get());
    EXPECT_EQ(cap->text, std::string(c.expected) + "-------------------------\n");
  }
}

TEST(LogWriterBasic, NullValueIsWrittenEmpty) {
  Reference<Capture> cap(new Capture);
  Reference<ILogProcessor> w = BasicLogWriter::create(cap.get());
  w->process(entryOf({{u"empty", nullptr}}).get());
  EXPECT_EQ(cap->text, "empty=\n-------------------------\n");
}

TEST(LogWriterXml, GoldenDocument) {
  Reference<Capture> cap(new Capture);
  {
    Reference<ILogProcessor> w = XmlLogWriter::create(cap.get());
    EXPECT_EQ(cap->flushes, 0);
    w->process(entryOf({{u"level", num(3)}}).get());
    w->process(entryOf({}).get());
    // The start tag carries the whole field name, the end tag just the part before the space.
    w->process(entryOf({{u"item kind=x", str(u"v")}}).get());
  }
  EXPECT_EQ(cap->text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log>\n"
            "  <entry>\n    <level> 3 </level>\n  </entry>\n"
            "  <entry>\n  </entry>\n"
            "  <entry>\n    <item kind=x> v </item>\n  </entry>\n"
            "</log>\n");
  // Three entries account for three flushes, and the closing of the document for the fourth.
  EXPECT_EQ(cap->flushes, 4);
}

TEST(LogWriterXml, EmptyDocumentParses) {
  Reference<Capture> cap(new Capture);
  // The returned reference is a temporary that dies at the end of this statement, so the document
  // is already closed on the next line.
  XmlLogWriter::create(cap.get());
  EXPECT_EQ(cap->text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log>\n</log>\n");
  EXPECT_EQ(parseWithPython(cap->text), "log\n");
}

TEST(LogWriterXml, HostileValuesStayText) {
  Reference<Capture> cap(new Capture);
  {
    Reference<ILogProcessor> w = XmlLogWriter::create(cap.get());
    // XML 1.0 has no way to carry the bell character, so U+FFFD is expected in its place. The
    // blanks around each parsed value are the writer's own padding.
    w->process(entryOf({{u"text", str(u"</text><evil>1</evil><text>")},
                        {u"name", str(u"a & b \"q\" 'p' <x>")},
                        {u"level", str(u"tab\tline\nbell\x07" u"\u00e9")}})
                   .get());
    w->process(entryOf({{u"sql", str(u"]]><![CDATA[x")}}).get());
  }
  EXPECT_EQ(parseWithPython(cap->text),
            "log\n"
            "level|' tab\\tline\\nbell\\ufffd\\xe9 '|[]\n"
            "name|' a & b \"q\" \\'p\\' <x> '|[]\n"
            "text|' </text><evil>1</evil><text> '|[]\n"
            "sql|' ]]><![CDATA[x '|[]\n");
}

class FailingWriter : public io::Writer {
 public:
  using io::Writer::write;
  void write(const char16_t*, int32_t) override { throw ResultException(E_FAIL); }
};

TEST(LogWriterXml, WriterFailurePassesThrough) {
  Reference<Capture> cap(new Capture);
  Reference<FailingWriter> bad(new FailingWriter);
  EXPECT_THROW(BasicLogWriter::create(bad.get())->process(entryOf({{u"a", num(1)}}).get()), ResultException);
  // A null target is refused at creation, not at the first entry.
  EXPECT_THROW(BasicLogWriter::create(nullptr), ResultException);
}
