// The reader and the loads over a scripted parser that answers with
// chosen codes, registered at the parser component's CLSID.
#include <dlfcn.h>
#include <stdlib.h>

#include "sax.h"
#include "saxtest.h"

namespace {

using namespace saxtest;
namespace sax = qx::xml::sax;
using qx::String;

// Registers the fake library for each test and steers it through one environment variable. That
// variable belongs to the whole process, so a script stays in force until the next script() call
// or TearDown.
class ScriptedParser : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistryFor(QXSAXFAKE_LIBRARY);
    // A fatal failure inside openRegistryFor returns only from that function, so it has to be
    // checked here to stop the set-up.
    if (HasFatalFailure()) return;
    library_ = dlopen(QXSAXFAKE_LIBRARY, RTLD_NOW);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(library_, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    unsetenv("QXSAXFAKE_SCRIPT");
    PluginRegistryTest::TearDown();
    // TearDown runs even when SetUp stopped early, so the handle may still be null. The library is
    // closed last, after the base class has finished with the registry.
    if (library_ != nullptr) dlclose(library_);
  }
  static void script(const char* text) { setenv("QXSAXFAKE_SCRIPT", text, 1); }
  void* library_ = nullptr;
};

// Notes the DTD name in full but only the lengths of the two identifiers, so a null one that
// arrives as an empty string shows as 0.
class Lexical : public sax::DefaultHandler {
 public:
  std::string seen;
  void startDTD(const String& n, const String& p, const String& s) override {
    seen += "dtd " + utf8(std::u16string(n.getData(), static_cast<size_t>(n.getLength()))) + "|" +
            std::to_string(p.getLength()) + "|" + std::to_string(s.getLength()) + "\n";
  }
};

TEST_F(ScriptedParser, FailureCodesBecomeTheirExceptions) {
  struct Case {
    const char* script;
    const char* kind;
    QXRESULT result;
  };
  // The first two codes have exceptions of their own. The third has none and arrives as a plain
  // SaxException whose result is E_FAIL, so the scripted code is not passed on.
  const Case cases[] = {{"feature 80004007", "not supported", QX_E_NOT_SUPPORTED},
                        {"feature 80004008", "not recognized", QX_E_NOT_RECOGNIZED},
                        {"feature 80070005", "sax", E_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    script(c.script);
    qx::Reference<sax::Reader> reader = sax::createReader();
    // These start values make a getFeature call that throws nothing fail both checks.
    std::string kind = "none";
    QXRESULT result = S_OK;
    try {
      reader->getFeature(String(u"any"));
    } catch (const sax::NotSupportedException& e) {
      kind = "not supported";
      result = e.getResult();
      EXPECT_EQ(e.getDescription().getLength(), 0);
    } catch (const sax::NotRecognizedException& e) {
      kind = "not recognized";
      result = e.getResult();
    } catch (const sax::SaxException& e) {
      kind = "sax";
      result = e.getResult();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ScriptedParser, APropertyOfAnotherKindIsEmpty) {
  qx::Reference<sax::Reader> reader = sax::createReader();
  EXPECT_FALSE(reader->getProperty(String(u"any")));
}

TEST_F(ScriptedParser, WithoutTheSecondInterfaceThereIsNoLexicalHandling) {
  script("noreader2");
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Lexical> handler(new Lexical());
  try {
    reader->setLexicalHandler(handler.get());
    ADD_FAILURE() << "no exception";
  } catch (const sax::NotSupportedException& e) {
    EXPECT_EQ(utf8(std::u16string(e.getDescription().getData(), static_cast<size_t>(e.getDescription().getLength()))),
              "lexical handling feature is not supported");
  }
  // The reader keeps the handler although setting it threw, so a caller that catches the exception
  // must not assume the former handler is still in place.
  EXPECT_EQ(reader->getLexicalHandler().get(), static_cast<sax::LexicalHandler*>(handler.get()));
}

// Without the second interface the load still succeeds and merely lacks the comment node. The same
// events with it put the comment between the start of a and its text. The tree comes from the
// script, so no file of this name is needed.
TEST_F(ScriptedParser, LoadFallsBackToAParserWithoutComments) {
  script("noreader2\nstart a\ncomment hidden\nchars x\nend a");
  Reference<IQXXmlDocument> doc = newDocument();
  ASSERT_EQ(doc->Load(u"whatever.xml"), S_OK);
  EXPECT_EQ(dumpOf(doc.get()), "E a\n.T x\n");
  script("start a\ncomment kept\nchars x\nend a");
  doc = newDocument();
  ASSERT_EQ(doc->Load(u"whatever.xml"), S_OK);
  EXPECT_EQ(dumpOf(doc.get()), "E a\n.C kept\n.T x\n");
}

TEST_F(ScriptedParser, StartDtdWithNullIdentifiers) {
  script("dtdnull doc");
  qx::Reference<sax::Reader> reader = sax::createReader();
  qx::Reference<Lexical> handler(new Lexical());
  reader->setLexicalHandler(handler.get());
  reader->parse(String(u"x"));
  EXPECT_EQ(handler->seen, "dtd doc|0|0\n");
}

// LoadXML answers E_FAIL for each scripted code, even for those the reader turns into distinct
// exceptions. Elements a and b stay in the document although neither was closed.
TEST_F(ScriptedParser, AFailedParseKeepsTheNodesBuilt) {
  for (const char* code : {"80004007", "80004008", "80004005", "8007000e"}) {
    SCOPED_TRACE(code);
    script((std::string("start a\npi t d\nstart b\nresult ") + code).c_str());
    Reference<IQXXmlDocument> doc = newDocument();
    EXPECT_EQ(doc->LoadXML(u"<ignored/>"), E_FAIL);
    EXPECT_EQ(dumpOf(doc.get()), "E a\n.P t d\n.E b\n");
  }
}

}  // namespace
