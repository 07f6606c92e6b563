// A scripted stand-in for the parser component, registered at its CLSID in
// a test's own store. QXSAXFAKE_SCRIPT holds one command a line:
//   noreader2          IQXSaxXmlReader2 is not answered
//   feature <hex>      GetFeature and SetFeature return <hex>
//   result <hex>       Parse and ParseURL return <hex> after the events
//   start <name> | end <name> | chars <text> | comment <text> | pi <t> <d>
//   dtdnull <name>     StartDTD with null identifiers
// A callback's failure ends the replay and is returned.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/InterfaceMap.h>
#include <qx/qcom/PluginEntry.h>

#include <qxdom/IQXSax.h>

namespace {

// Registers a SAX reader whose events and return codes come from an environment variable instead
// of from a document. FakeReader keeps the content and lexical handlers it is given, and Parse or
// ParseURL replays the script into them, so handlers must be set before parsing. The script is
// fetched again whenever it is consulted, which lets a test change it after the component is
// registered. Lines that steer return codes or interfaces are looked up through has and codeOf,
// while replay passes over them. An unset variable counts as an empty script, which still brings
// StartDocument and EndDocument to a content handler.
std::string script() {
  const char* s = std::getenv("QXSAXFAKE_SCRIPT");
  return s ? s : "";
}

// The newlines added at both ends make this a whole-line match that also works for the first and
// last line. A longer line that merely contains the command does not count.
bool has(const std::string& command) { return ("\n" + script() + "\n").find("\n" + command + "\n") != std::string::npos; }

// Takes the code from the first line that starts with the command and a space, or `otherwise` when
// there is none. For "feature 80004005" the prefix is eight characters long, and the remaining
// "80004005" is read as hex. The argument must begin with a hex number, since std::stoul throws
// when it finds none.
QXRESULT codeOf(const std::string& command, QXRESULT otherwise) {
  std::istringstream lines(script());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(command + " ", 0) == 0) return static_cast<QXRESULT>(std::stoul(line.substr(command.size() + 1), nullptr, 16));
  return otherwise;
}

// Widens char by char without decoding UTF-8, so script names and text should stay ASCII; a
// two-byte character would arrive as two units.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An attribute list of length zero. No index or name can match, so the getters for names, types
// and values refuse with E_INVALIDARG and leave the buffer untouched.
class NoAttributes final : public qx::ComObject, public IQXSaxAttributes {
 public:
  // ComObject and the interface both declare these three methods, so the overrides send calls made
  // through either base to ComObject's versions.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return ComObject::QueryInterface(iid, out); }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }
  QXRESULT GetLength(int32_t* n) override {
    *n = 0;
    return S_OK;
  }
  QXRESULT GetURI(int32_t, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetLocalName(int32_t, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetQName(int32_t, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetTypeByQName(const QXWCHAR*, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetTypeByName(const QXWCHAR*, const QXWCHAR*, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetTypeByIndex(int32_t, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetValueByQName(const QXWCHAR*, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetValueByName(const QXWCHAR*, const QXWCHAR*, IQXCharBuffer*) override { return E_INVALIDARG; }
  QXRESULT GetValueByIndex(int32_t, IQXCharBuffer*) override { return E_INVALIDARG; }
  // Not finding a name is no error here: the answer is S_OK with index -1, unlike the value and
  // type getters.
  QXRESULT GetIndexByQName(const QXWCHAR*, int32_t* i) override {
    *i = -1;
    return S_OK;
  }
  QXRESULT GetIndexByName(const QXWCHAR*, const QXWCHAR*, int32_t* i) override {
    *i = -1;
    return S_OK;
  }
};

class FakeReader : public qx::ComObject, public IQXSaxXmlReader2 {
 public:
  // The attribute list is a member, not a heap object. This extra reference keeps its count above
  // zero while handlers balance their own AddRef and Release calls.
  FakeReader() { m_attributes.AddRef(); }
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return ComObject::QueryInterface(iid, out); }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  // The two tables differ in one row, so with noreader2 in the script there is no entry for
  // IQXSaxXmlReader2, while IQXSaxXmlReader stays available. They are static because the returned
  // pointer must outlive the call.
  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData withSecond[] = {
        qx::qcom::offsetRow(IID_IQXSaxXmlReader, qx::qcom::interfaceOffset<IQXSaxXmlReader, FakeReader>()),
        qx::qcom::offsetRow(IID_IQXSaxXmlReader2, qx::qcom::interfaceOffset<IQXSaxXmlReader2, FakeReader>()),
        qx::qcom::endRow()};
    static const qx::qcom::InterfaceData withoutSecond[] = {
        qx::qcom::offsetRow(IID_IQXSaxXmlReader, qx::qcom::interfaceOffset<IQXSaxXmlReader, FakeReader>()),
        qx::qcom::endRow()};
    // Decided when asked, so one registration serves every script.
    return has("noreader2") ? withoutSecond : withSecond;
  }

  // The value is set to 1 even when the script makes the call fail, so a test can tell whether the
  // caller goes by the return code.
  QXRESULT GetFeature(const QXWCHAR*, QXBOOL16* value) override {
    *value = 1;
    return codeOf("feature", S_OK);
  }
  QXRESULT SetFeature(const QXWCHAR*, QXBOOL16) override { return codeOf("feature", S_OK); }
  QXRESULT GetProperty(const QXWCHAR*, IQXUnknown** value) override {
    // Not a class-library object, and not counted for the caller.
    *value = static_cast<IQXSaxAttributes*>(&m_attributes);
    return S_OK;
  }
  QXRESULT SetProperty(const QXWCHAR*, IQXUnknown*) override { return S_OK; }
  QXRESULT SetEntityResolver(IQXSaxEntityResolver*) override { return S_OK; }
  QXRESULT GetEntityResolver(IQXSaxEntityResolver**) override { return E_NOTIMPL; }
  QXRESULT SetDTDHandler(IQXSaxDTDHandler*) override { return S_OK; }
  QXRESULT GetDTDHandler(IQXSaxDTDHandler**) override { return E_NOTIMPL; }
  QXRESULT SetContentHandler(IQXSaxContentHandler* h) override {
    m_content = h;
    return S_OK;
  }
  QXRESULT GetContentHandler(IQXSaxContentHandler**) override { return E_NOTIMPL; }
  QXRESULT SetErrorHandler(IQXSaxErrorHandler*) override { return S_OK; }
  QXRESULT GetErrorHandler(IQXSaxErrorHandler**) override { return E_NOTIMPL; }
  QXRESULT SetLexicalHandler(IQXSaxLexicalHandler* h) override {
    m_lexical = h;
    return S_OK;
  }
  QXRESULT Parse(IQXSaxInputSource*) override { return replay(); }
  QXRESULT ParseURL(const QXWCHAR*) override { return replay(); }

 private:
  // Sends StartDocument, then one callback for each event line. Every step is guarded by its
  // handler, so a parse with no handlers still returns the scripted result.
  QXRESULT replay() {
    QXRESULT hr = m_content ? m_content->StartDocument() : S_OK;
    std::istringstream lines(script());
    // The status is tested before the next line is read, so a callback's failure stops the replay
    // with that code still in hr.
    for (std::string line; QX_SUCCEEDED(hr) && std::getline(lines, line);) {
      const size_t space = line.find(' ');
      const std::string op = line.substr(0, space);
      const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
      const std::u16string w = wide(arg);
      if (op == "start" && m_content) hr = m_content->StartElement(u"", w.c_str(), w.c_str(), &m_attributes);
      if (op == "end" && m_content) hr = m_content->EndElement(u"", w.c_str(), w.c_str());
      if (op == "chars" && m_content) hr = m_content->Characters(w.data(), static_cast<int32_t>(w.size()));
      if (op == "comment" && m_lexical) hr = m_lexical->Comment(w.data(), static_cast<int32_t>(w.size()));
      if (op == "dtdnull" && m_lexical) hr = m_lexical->StartDTD(w.c_str(), nullptr, nullptr);
      if (op == "pi" && m_content) {
        // Splits at the first space: "pi t a b" gives target "t" and data "a b". The line needs
        // that space for the two parts to differ.
        const std::u16string target = w.substr(0, w.find(u' ')), data = w.substr(w.find(u' ') + 1);
        hr = m_content->ProcessingInstruction(target.c_str(), data.c_str());
      }
    }
    if (QX_FAILED(hr)) return hr;
    // The scripted result is applied after the events, so a handler can have seen a full document
    // and the parse still fail. EndDocument is then left out.
    hr = codeOf("result", S_OK);
    if (QX_SUCCEEDED(hr) && m_content) hr = m_content->EndDocument();
    return hr;
  }

  qx::Reference<IQXSaxContentHandler> m_content;
  qx::Reference<IQXSaxLexicalHandler> m_lexical;
  NoAttributes m_attributes;
};

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<FakeReader>(CLSID_QXSaxXmlReader),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
