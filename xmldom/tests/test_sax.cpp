// The event layer on its own: exceptions, the default handler, the input
// source, the adapters as a parser calls them, and the reader over the
// parser component.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <qx/io/Streams.h>

#include "sax.h"
#include "saxtest.h"

namespace {

using namespace saxtest;
namespace sax = qx::xml::sax;
using qx::String;

// The length comes from the String and not from a terminator, so an empty String compares equal to
// u"" in the checks below.
std::u16string textOf(const String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

TEST(SaxExceptions, TextsAndCodes) {
  struct Case {
    const char* name;
    sax::SaxException made;
    QXRESULT code;
    std::u16string description;
  };
  // Two rows of the table use this exception. It wraps a result of E_NOINTERFACE, yet reports
  // E_FAIL: the wrapped text survives the wrapping and the wrapped code does not.
  const sax::SaxException loaded(qx::ResultException(E_NOINTERFACE, String(u"Unable to load SAX XML Reader")));
  const Case cases[] = {
      {"wrapped result keeps the text, not the code", loaded, E_FAIL, u"Unable to load SAX XML Reader"},
      {"wrapped empty text", sax::SaxException(qx::ResultException(E_OUTOFMEMORY)), E_FAIL, u""},
      {"own text", sax::SaxException(String(u"own")), E_FAIL, u"own"},
      {"copy keeps the embedded text", sax::SaxException(loaded), E_FAIL, u"Unable to load SAX XML Reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.getResult(), c.code);
    EXPECT_EQ(textOf(c.made.getDescription()), c.description);
  }
  EXPECT_TRUE(loaded.hasEmbedded());
  EXPECT_EQ(sax::NotSupportedException().getResult(), QX_E_NOT_SUPPORTED);
  EXPECT_EQ(textOf(sax::NotSupportedException().getDescription()), u"");
  EXPECT_EQ(sax::NotRecognizedException(String(u"n")).getResult(), QX_E_NOT_RECOGNIZED);
  // All five arguments differ, so a copy that swapped the two ids, or the line and the column,
  // would fail one of the checks below.
  const sax::ParseException parse(String(u"bad"), String(u"p"), String(u"s"), 3, 7);
  const sax::ParseException copy(parse);
  EXPECT_EQ(copy.getResult(), E_FAIL);
  EXPECT_EQ(textOf(copy.getDescription()), u"bad");
  EXPECT_EQ(textOf(copy.getPublicId()), u"p");
  EXPECT_EQ(textOf(copy.getSystemId()), u"s");
  EXPECT_EQ(copy.getLineNumber(), 3);
  EXPECT_EQ(copy.getColumnNumber(), 7);
}

TEST(SaxExceptions, FailuresThrownByTheRule) {
  // Reports which exception type throwFailure chose together with the code it carries. The first
  // matching handler wins, so the two specific types are listed before the general SaxException.
  auto codeOf = [](QXRESULT hr) {
    try {
      sax::throwFailure(hr, String(u"t"));
    } catch (const sax::NotSupportedException& e) {
      return std::make_pair(std::string("not supported"), e.getResult());
    } catch (const sax::NotRecognizedException& e) {
      return std::make_pair(std::string("not recognized"), e.getResult());
    } catch (const sax::SaxException& e) {
      return std::make_pair(std::string("sax"), e.getResult());
    }
    // Reached only when throwFailure returns without throwing. No expectation uses the label
    // "none", so a missing throw fails the comparison.
    return std::make_pair(std::string("none"), S_OK);
  };
  EXPECT_EQ(codeOf(QX_E_NOT_SUPPORTED), std::make_pair(std::string("not supported"), QX_E_NOT_SUPPORTED));
  EXPECT_EQ(codeOf(QX_E_NOT_RECOGNIZED), std::make_pair(std::string("not recognized"), QX_E_NOT_RECOGNIZED));
  // A code without an exception type of its own is not kept: E_ACCESSDENIED goes in, and the
  // SaxException that comes out carries E_FAIL.
  EXPECT_EQ(codeOf(E_ACCESSDENIED), std::make_pair(std::string("sax"), E_FAIL));
}

// Records each event as one line.
class Recorder : public sax::DefaultHandler {
 public:
  std::vector<std::string> lines;
  // Selects what characters() throws after it has recorded its line. S_OK, like any value not
  // tested there, means no throw.
  QXRESULT throwOnCharacters = S_OK;
  void startDTD(const String& n, const String& p, const String& s) override {
    lines.push_back("dtd " + utf8(textOf(n)) + "|" + utf8(textOf(p)) + "|" + utf8(textOf(s)));
  }
  void characters(const QXWCHAR* chars, int32_t count) override {
    // The address of the run is recorded beside its length, so a test can tell whether the adapter
    // passed on the caller's own buffer or a copy of it.
    lines.push_back("chars " + std::to_string(reinterpret_cast<uintptr_t>(chars)) + " " + std::to_string(count));
    if (throwOnCharacters == QX_E_NOT_SUPPORTED) throw sax::NotSupportedException();
    // The last three choices are not SAX exceptions: a plain class-library exception, a standard
    // one, and an int that belongs to no exception class at all.
    if (throwOnCharacters == E_FAIL) throw qx::Exception(String(u"plain"));
    if (throwOnCharacters == E_OUTOFMEMORY) throw std::bad_alloc();
    if (throwOnCharacters == E_UNEXPECTED) throw 42;
  }
  // Lists the attributes in index order, so the line also shows the order in which the parser
  // delivered them.
  void startElement(const String&, const String&, const String& q, sax::Attributes& a) override {
    std::string line = "start " + utf8(textOf(q)) + " " + std::to_string(a.getLength());
    for (int32_t i = 0; i < a.getLength(); ++i)
      line += " " + utf8(textOf(a.getQName(i))) + "=" + utf8(textOf(a.getValue(i)));
    // Asks for the type of an attribute the documents here do not have. The brackets make an empty
    // answer visible as "[]".
    line += " type(nope)=[" + utf8(textOf(a.getType(String(u"nope")))) + "]";
    lines.push_back(line);
  }
};

TEST(SaxAdapters, ForwardEachCallAndTurnThrowsIntoCodes) {
  qx::Reference<Recorder> recorder(new Recorder());
  qx::Reference<sax::qcom::LexicalHandler> lexical(new sax::qcom::LexicalHandler(recorder.get()));
  // Null public and system ids must reach the handler as empty strings, which leaves nothing
  // between or after the bars in "dtd doc||".
  EXPECT_EQ(lexical->StartDTD(u"doc", nullptr, nullptr), S_OK);
  EXPECT_EQ(recorder->lines.back(), "dtd doc||");
  qx::Reference<sax::qcom::ContentHandler> content(new sax::qcom::ContentHandler(recorder.get()));
  const QXWCHAR run[] = u"abc";
  // A run of length zero is still forwarded, with its pointer unchanged, and is not dropped on the
  // way.
  EXPECT_EQ(content->Characters(run, 0), S_OK);
  EXPECT_EQ(recorder->lines.back(), "chars " + std::to_string(reinterpret_cast<uintptr_t>(run)) + " 0");
  // Each pair holds the selector given to the recorder and the code the adapter must return. They
  // differ only in the last pair: E_UNEXPECTED makes the recorder throw the int 42, and the
  // adapter turns that into E_FAIL. No exception may leave the adapter, since its caller expects a
  // code.
  const std::pair<QXRESULT, QXRESULT> throws[] = {{QX_E_NOT_SUPPORTED, QX_E_NOT_SUPPORTED},
                                                  {E_FAIL, E_FAIL},
                                                  {E_OUTOFMEMORY, E_OUTOFMEMORY},
                                                  {E_UNEXPECTED, E_FAIL}};
  for (auto [thrown, code] : throws) {
    recorder->throwOnCharacters = thrown;
    EXPECT_EQ(content->Characters(run, 3), code);
  }
  qx::Reference<sax::qcom::ErrorHandler> errors(new sax::qcom::ErrorHandler(recorder.get()));
  // Recorder overrides none of the error events, so these results come from DefaultHandler:
  // warnings and errors pass, and a fatal error fails. The null arguments show that the adapter
  // copes without an exception object.
  EXPECT_EQ(errors->Warning(nullptr), S_OK);
  EXPECT_EQ(errors->Error(nullptr), S_OK);
  EXPECT_EQ(errors->FatalError(nullptr), E_FAIL);
}

TEST(SaxInputSource, StreamsAreCountedAndBridged) {
  qx::Reference<sax::InputSource> empty(new sax::InputSource(nullptr));
  EXPECT_FALSE(empty->getByteStream());
  qx::Reference<sax::qcom::InputSource> emptyFace(new sax::qcom::InputSource(empty.get()));
  // Starts as a non-null dummy that is never dereferenced, so the null check below proves that the
  // failing call cleared the out pointer.
  IQXSaxInputStream* none = reinterpret_cast<IQXSaxInputStream*>(0x1);
  EXPECT_EQ(emptyFace->GetByteStream(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);

  static const signed char bytes[] = {1, 2, 3, 4};
  qx::Reference<qx::io::InputStream> stream(new qx::io::ByteArrayInputStream(bytes, 4));
  qx::Reference<sax::InputSource> source(new sax::InputSource(stream.get()));
  // Taken while the source already holds the stream. Setting the same stream again has to release
  // one reference for the one it takes, or the count would drift.
  const uint32_t before = stream->GetRefCount();
  source->setByteStream(stream.get());
  EXPECT_EQ(stream->GetRefCount(), before);
  qx::Reference<sax::qcom::InputSource> face(new sax::qcom::InputSource(source.get()));
  IQXSaxInputStream* a = nullptr;
  IQXSaxInputStream* b = nullptr;
  ASSERT_EQ(face->GetByteStream(&a), S_OK);
  ASSERT_EQ(face->GetByteStream(&b), S_OK);
  qx::Reference<IQXSaxInputStream> first = adopt(a), second = adopt(b);
  // Every call builds a new bridge, but both bridges share one underlying stream and its position.
  // That is why the first reads all four bytes and the second finds nothing left.
  EXPECT_NE(first.get(), second.get());
  int8_t buffer[10] = {};
  // The count goes in as the room in the buffer and comes out as the number of bytes read: 10
  // asked for, 4 delivered.
  int32_t count = 10;
  EXPECT_EQ(first->Read(buffer, &count), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(buffer[3], 4);
  count = 10;
  EXPECT_EQ(second->Read(buffer, &count), S_OK);
  // The end of the stream is not a failure: the call returns S_OK and puts -1 in the count.
  EXPECT_EQ(count, -1);

  // And back: a component stream read as a class-library one.
  qx::Reference<qx::io::InputStream> back = sax::qcom::InputStream::wrap(first.get());
  signed char out[2];
  // The stream was drained above, so the end must come through both bridges, from class library to
  // component and back, as -1.
  EXPECT_EQ(back->read(out, 2), -1);
  EXPECT_EQ(emptyFace->SetByteStream(nullptr), E_POINTER);
}

// A parser's locator that refuses every question with one code.
class RefusingLocator final : public qx::ComObject, public IQXSaxLocator {
 public:
  explicit RefusingLocator(QXRESULT code) : code_(code) {}
  // The out pointer is cleared before the test of the id, so a refused request leaves null behind.
  // Both accepted ids give the same face, and the reference added here belongs to the caller.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    *out = nullptr;
    if (!QXComIsEqualGUID(iid, IID_IQXSaxLocator) && !QXComIsEqualGUID(iid, IID_IQXUnknown)) return E_NOINTERFACE;
    *out = static_cast<IQXSaxLocator*>(this);
    AddRef();
    return S_OK;
  }
  // Counting is forwarded to ComObject, so references taken through the interface and through the
  // object itself end up in one count.
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }
  QXRESULT GetPublicId(IQXCharBuffer*) override { return code_; }
  QXRESULT GetSystemId(IQXCharBuffer*) override { return code_; }
  // There are questions only for the two ids and the line, none for the column. This is why the
  // test expects -1 for the column where the others throw.
  QXRESULT GetLineNumber(int32_t*) override { return code_; }

 private:
  QXRESULT code_;
};

TEST(SaxLocator, RefusalsAreThrownAndAMissingColumnIsMinusOne) {
  qx::Reference<RefusingLocator> parserSide(new RefusingLocator(QX_E_NOT_RECOGNIZED));
  qx::Reference<sax::qcom::Locator> locator(new sax::qcom::Locator(parserSide.get()));
  // The codes are turned into exceptions by the same split as in throwFailure: QX_E_NOT_RECOGNIZED
  // gets its own type, while E_ACCESSDENIED, further down, becomes a SaxException.
  EXPECT_THROW(locator->getLineNumber(), sax::NotRecognizedException);
  EXPECT_THROW(locator->getSystemId(), sax::NotRecognizedException);
  EXPECT_EQ(locator->getColumnNumber(), -1);
  qx::Reference<RefusingLocator> other(new RefusingLocator(E_ACCESSDENIED));
  qx::Reference<sax::qcom::Locator> plain(new sax::qcom::Locator(other.get()));
  EXPECT_THROW(plain->getPublicId(), sax::SaxException);
}

class SaxReader : public ParserTest {};

// Keeps the locator and notes where each element starts.
class Where : public sax::DefaultHandler {
 public:
  // Holds a reference, so the locator stays alive after the parse and after the reader is gone.
  // startElement uses it unchecked and so relies on setDocumentLocator having been called first.
  qx::Reference<sax::Locator> locator;
  std::vector<std::pair<int32_t, int32_t>> starts;
  void setDocumentLocator(sax::Locator* l) override { locator = l; }
  void startElement(const String&, const String&, const String&, sax::Attributes&) override {
    starts.emplace_back(locator->getLineNumber(), locator->getColumnNumber());
  }
};

TEST_F(SaxReader, TheLocatorSaysWhereAndOutlivesTheParse) {
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Where> where(new Where());
  reader->setContentHandler(where.get());
  static const char16_t text[] = u"<a>\n  <b/>\n</a>";
  // The stream carries UTF-16 in the machine's byte order without a byte order mark. Subtracting 2
  // drops the terminating null, which would otherwise be read as part of the document.
  qx::Reference<qx::io::InputStream> bytes(
      new qx::io::ByteArrayInputStream(reinterpret_cast<const signed char*>(text), sizeof(text) - 2));
  qx::Reference<sax::InputSource> source(new sax::InputSource(bytes.get()));
  reader->parse(source.get());
  // Lines count from 1 and columns from 0, and the position is that of the opening bracket: <b/>
  // follows two spaces on the second line, hence {2, 2}. End tags add no entry.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 0}, {2, 2}};
  EXPECT_EQ(where->starts, expected);
  reader.reset();
  ASSERT_TRUE(where->locator);
  EXPECT_EQ(where->locator->getLineNumber(), 3);
}

TEST_F(SaxReader, FeaturesAndProperties) {
  qx::Reference<sax::Reader> reader = sax::createReader();
  EXPECT_FALSE(reader->getFeature(String(u"http://xml.org/sax/features/validation")));
  EXPECT_THROW(reader->getFeature(String(u"urn:unknown")), sax::NotRecognizedException);
  // The feature is known but cannot be switched on, so the exception differs from the one for an
  // unknown name. Setting it to false, as done further down, agrees with its state and must not
  // throw.
  EXPECT_THROW(reader->setFeature(String(u"http://xml.org/sax/features/validation"), true),
               sax::NotSupportedException);
  EXPECT_THROW(reader->setFeature(String(u"http://xml.org/sax/features/external-general-entities"), true),
               sax::NotSupportedException);
  reader->setFeature(String(u"http://xml.org/sax/features/validation"), false);
  EXPECT_THROW(reader->getProperty(String(u"urn:unknown")), sax::NotRecognizedException);
}

TEST_F(SaxReader, HandlersAreRecordedAndEventsArriveBeforeParseReturns) {
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Recorder> recorder(new Recorder());
  // Taken before the reader knows the recorder. The last check compares against it, so a reference
  // leaked by setting the same handler twice, or by the parse itself, would show.
  const uint32_t before = recorder->GetRefCount();
  reader->setContentHandler(recorder.get());
  reader->setContentHandler(recorder.get());
  EXPECT_EQ(reader->getContentHandler().get(), static_cast<sax::ContentHandler*>(recorder.get()));
  reader->setLexicalHandler(recorder.get());
  // Unlike the other misuses tested here, a null error handler is reported with the class
  // library's ResultException.
  EXPECT_THROW(reader->setErrorHandler(nullptr), qx::ResultException);
  static const char16_t text[] = u"<!DOCTYPE r><r b='2' a='1'>x&amp;y</r>";
  qx::Reference<qx::io::InputStream> bytes(
      new qx::io::ByteArrayInputStream(reinterpret_cast<const signed char*>(text), (sizeof(text) - 2)));
  qx::Reference<sax::InputSource> source(new sax::InputSource(bytes.get()));
  reader->parse(source.get());
  // Three lines prove two things: each event came before parse returned, and x&amp;y arrived as a
  // single run and not split at the reference.
  ASSERT_EQ(recorder->lines.size(), 3u);
  EXPECT_EQ(recorder->lines[0], "dtd r||");
  // The attributes keep document order, b before a, and are not sorted by name.
  EXPECT_EQ(recorder->lines[1], "start r 2 b=2 a=1 type(nope)=[]");
  // The address in the middle of the line cannot be predicted, so only the part from the last
  // space on is compared: the count 3, for x, & and y.
  EXPECT_EQ(recorder->lines[2].substr(recorder->lines[2].rfind(' ')), " 3");
  reader.reset();
  EXPECT_EQ(recorder->GetRefCount(), before);
}

TEST_F(SaxReader, AFailedParseThrows) {
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Recorder> recorder(new Recorder());
  reader->setErrorHandler(recorder.get());
  EXPECT_THROW(reader->parse(String(u"/no/such/file.xml")), sax::SaxException);
  // An http address is refused as not supported, where the missing file above only has to give a
  // SaxException.
  EXPECT_THROW(reader->parse(String(u"http://127.0.0.1:1/")), sax::NotSupportedException);
}

// An entity declared only in an external DTD, which is never read, is
// skipped and said to be.
TEST_F(SaxReader, UnreadEntitiesAreReportedSkipped) {
  struct Skips : sax::DefaultHandler {
    std::vector<std::u16string> names;
    std::u16string text;
    void skippedEntity(const String& name) override { names.push_back(textOf(name)); }
    // Appending makes the result independent of how many runs the parser delivers, so the text on
    // both sides of the skipped entity joins to "xy".
    void characters(const QXWCHAR* c, int32_t n) override { text.append(c, static_cast<size_t>(n)); }
  };
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Skips> skips(new Skips());
  reader->setContentHandler(skips.get());
  // No declaration of the entity is in the document itself. Because an external subset is named,
  // XML does not treat the undeclared reference as a well-formedness error, and the parse can go
  // on past it.
  static const char16_t text[] = u"<!DOCTYPE a SYSTEM \"/etc/passwd\"><a>x&fromOutside;y</a>";
  qx::Reference<qx::io::InputStream> bytes(
      new qx::io::ByteArrayInputStream(reinterpret_cast<const signed char*>(text), sizeof(text) - 2));
  qx::Reference<sax::InputSource> source(new sax::InputSource(bytes.get()));
  reader->parse(source.get());
  EXPECT_EQ(skips->names, std::vector<std::u16string>{u"fromOutside"});
  EXPECT_EQ(skips->text, u"xy");
}

// A byte stream that gives at most `step` bytes per read: UTF-16 units and
// pairs cut in every place.
class Trickle : public qx::io::InputStream {
 public:
  // The step must be above zero: with zero, every read would return 0 and the end would never be
  // reached.
  Trickle(std::string bytes, int32_t step) : m_bytes(std::move(bytes)), m_step(step) {}
  using qx::io::InputStream::read;
  int32_t read(signed char* buffer, int32_t length) override {
    if (m_at >= m_bytes.size()) return -1;
    // The smallest of three limits decides: what the caller asked for, the step, and what is left.
    // Eight bytes with a step of 3 come out as 3, 3 and 2, and the next read returns -1.
    const size_t n = std::min({static_cast<size_t>(length), static_cast<size_t>(m_step), m_bytes.size() - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    return static_cast<int32_t>(n);
  }

 private:
  std::string m_bytes;
  int32_t m_step;
  size_t m_at = 0;
};

TEST_F(SaxReader, Utf16CutAnywhereBetweenReadsGivesTheSameText) {
  struct Text : sax::DefaultHandler {
    std::u16string text;
    void characters(const QXWCHAR* c, int32_t n) override { text.append(c, static_cast<size_t>(n)); }
  };
  // The characters take one to four bytes in UTF-8 and one or two units in UTF-16. U+1F600 and
  // U+10FFFF are the surrogate pairs, so a cut can also fall between two halves.
  const std::u16string body = u"a\u00e9\u65e5\U0001F600z\u07FF\U0010FFFF";
  struct Case {
    const char* name;
    std::u16string xml;
    bool wellFormed;
  };
  const Case cases[] = {
      {"every unit length", u"<r>" + body + body + u"</r>", true},
      {"a high surrogate without its partner", u"<r>" + body + u"\xD800x" + body + u"</r>", false},
      {"a low surrogate alone", u"<r>" + body + u"\xDC00" + u"</r>", false},
  };
  for (const Case& c : cases) {
    // All steps are odd, so cuts fall inside a two-byte unit as well as between units: reads of 3
    // end after bytes 3, 6 and 9, and only the second of these is a unit boundary.
    for (int32_t step : {1, 3, 5, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      qx::Reference<sax::Reader> reader = sax::createReader();
      qx::Reference<Text> handler(new Text());
      reader->setContentHandler(handler.get());
      reader->setErrorHandler(handler.get());
      // Built with an explicit length, since UTF-16 text holds zero bytes that would end a C
      // string early.
      const std::string bytes(reinterpret_cast<const char*>(c.xml.data()), c.xml.size() * 2);
      qx::Reference<qx::io::InputStream> stream(new Trickle(bytes, step));
      qx::Reference<sax::InputSource> source(new sax::InputSource(stream.get()));
      if (c.wellFormed) {
        reader->parse(source.get());
        EXPECT_TRUE(handler->text == body + body);
      } else {
        EXPECT_THROW(reader->parse(source.get()), sax::SaxException);
      }
    }
  }
}

class NoParser : public PluginRegistryTest {};

TEST_F(NoParser, CreatingTheReaderSaysSo) {
  openRegistryFor(QXDOM_LIBRARY);
  // A fatal failure inside the helper only returns from the helper, so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  try {
    sax::createReader();
    ADD_FAILURE() << "no exception";
  } catch (const sax::SaxException& e) {
    EXPECT_EQ(textOf(e.getDescription()), u"Unable to load SAX XML Reader");
    EXPECT_EQ(e.getResult(), E_FAIL);
  }
  // A document can still be created without the parser. Only loading text into it fails, and it
  // does so with a code and not an exception.
  Reference<IQXXmlDocument> doc = newDocument();
  EXPECT_EQ(doc->LoadXML(u"<a/>"), E_FAIL);
}

}  // namespace
