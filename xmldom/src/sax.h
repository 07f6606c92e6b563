// The event layer of the document model: exceptions, handler interfaces,
// the input source, and the reader that drives a parser component through
// adapters which turn its component calls into handler calls.
#ifndef QXDOM_SRC_SAX_H
#define QXDOM_SRC_SAX_H

#include <qx/io/InputStream.h>
#include <qx/io/Reader.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>

#include <qxcore/qxmodule.h>

#include <qxdom/IQXSax.h>

namespace qx::xml::sax {

// Base of the layer's exceptions. Besides its own message it can carry the text of another
// exception, and a copy takes both along.
class SaxException : public Exception {
 public:
  SaxException();
  // Wraps another exception: only its text is kept, as the embedded one.
  explicit SaxException(const Exception& embedded);
  explicit SaxException(const String& message);
  SaxException(const SaxException& other);
  SaxException& operator=(const SaxException& other);
  ~SaxException() override;

  String getDescription() const override;
  bool hasEmbedded() const noexcept { return m_hasEmbedded; }

 private:
  // A plain Exception built from the text, so the type of the embedded exception cannot be
  // recovered from it.
  Exception m_embedded;
  // Stays false for an exception made from a message or from nothing; getDescription looks at
  // m_embedded only when this is true.
  bool m_hasEmbedded = false;
};

// Thrown by throwFailure for QX_E_NOT_RECOGNIZED. Being a SaxException, it must be caught before
// its base if the two are to be told apart.
class NotRecognizedException : public SaxException {
 public:
  explicit NotRecognizedException(const String& message = String());
  // Gives back the code that led to this class, so the result survives a trip through an
  // exception.
  QXRESULT getResult() const override { return QX_E_NOT_RECOGNIZED; }
};

// Thrown for QX_E_NOT_SUPPORTED, and by QcomReader::setLexicalHandler when the parser lacks the
// face it needs.
class NotSupportedException : public SaxException {
 public:
  explicit NotSupportedException(const String& message = String());
  QXRESULT getResult() const override { return QX_E_NOT_SUPPORTED; }
};

// A problem at a place in a document. The error adapter builds one for each report and passes it
// to the handler by reference, so a handler that keeps it must copy it.
class ParseException : public SaxException {
 public:
  ParseException(const String& message, const String& publicId, const String& systemId, int32_t line,
                 int32_t column);
  ParseException(const ParseException& other);
  ParseException& operator=(const ParseException& other);
  ~ParseException() override;

  // Returns a reference into the exception, valid as long as the exception is.
  const String& getPublicId() const noexcept { return m_publicId; }
  const String& getSystemId() const noexcept { return m_systemId; }
  int32_t getLineNumber() const noexcept { return m_line; }
  int32_t getColumnNumber() const noexcept { return m_column; }

 private:
  String m_publicId;
  String m_systemId;
  // Has no default value; the one constructor besides the copy sets both numbers.
  int32_t m_line;
  int32_t m_column;
};

// The one rule of the layer: a component's failure result as an exception.
[[noreturn]] void throwFailure(QXRESULT result, const String& text = String());
// Success results other than S_OK pass as well, since only QX_FAILED is tested. The text goes
// along to the exception and is empty in the calls that give none.
inline void checkFailure(QXRESULT result, const String& text = String()) {
  if (QX_FAILED(result)) throwFailure(result, text);
}

// The attributes of one start tag. An entry can be looked up by position, by qualified name, or by
// namespace URI with local name, and the overloads follow these three ways.
class Attributes : public Object {
 public:
  virtual int32_t getLength() = 0;
  virtual String getURI(int32_t index) = 0;
  virtual String getLocalName(int32_t index) = 0;
  virtual String getQName(int32_t index) = 0;
  virtual String getType(const String& qName) = 0;
  virtual String getType(const String& uri, const String& localName) = 0;
  virtual String getType(int32_t index) = 0;
  virtual String getValue(const String& qName) = 0;
  virtual String getValue(const String& uri, const String& localName) = 0;
  virtual String getValue(int32_t index) = 0;
  // The adapter over the parser's list returns -1 for a name that is not found, so the result must
  // be tested before it is used as a position.
  virtual int32_t getIndex(const String& qName) = 0;
  virtual int32_t getIndex(const String& uri, const String& localName) = 0;
};

// Tells where the parser stands in the document. Its getters ask at the time of the call, so a
// handler that needs the position of an event must read it during that event.
class Locator : public Object {
 public:
  virtual String getPublicId() = 0;
  virtual String getSystemId() = 0;
  virtual int32_t getLineNumber() = 0;
  virtual int32_t getColumnNumber() = 0;
};

// Describes where a document comes from: identifiers, an encoding name, and a byte or a character
// stream. The fields are independent; setting one stream does not clear the other, and no order of
// preference is decided here.
class InputSource : public Object {
 public:
  // Without an argument the source starts with no stream, and the setters fill it in.
  explicit InputSource(io::InputStream* byteStream = nullptr);
  ~InputSource() override;

  void setPublicId(const String& id) { m_publicId = id; }
  String getPublicId() const { return m_publicId; }
  void setSystemId(const String& id) { m_systemId = id; }
  String getSystemId() const { return m_systemId; }
  void setEncoding(const String& encoding) { m_encoding = encoding; }
  String getEncoding() const { return m_encoding; }
  // The source takes its own reference and drops the one to the earlier stream. Null removes the
  // stream.
  void setByteStream(io::InputStream* stream) { m_byteStream = stream; }
  // The returned reference has its own count, so the stream outlives a later change of the source.
  Reference<io::InputStream> getByteStream() const { return m_byteStream; }
  void setCharacterStream(io::Reader* reader) { m_characterStream = reader; }
  Reference<io::Reader> getCharacterStream() const { return m_characterStream; }

 private:
  String m_publicId;
  String m_systemId;
  Reference<io::InputStream> m_byteStream;
  String m_encoding;
  Reference<io::Reader> m_characterStream;
};

// The handler interfaces inherit Object virtually, so one class can implement several of them and
// still have a single Object part with a single reference count.
class EntityResolver : public virtual Object {
 public:
  // An empty reference means that the handler offers no replacement, and the adapter then passes
  // null to the parser.
  virtual Reference<InputSource> resolveEntity(const String& publicId, const String& systemId) = 0;
};

// Reports declarations from the document type definition. Identifiers that the parser passes as
// null arrive here as empty strings.
class DTDHandler : public virtual Object {
 public:
  virtual void notationDecl(const String& name, const String& publicId, const String& systemId) = 0;
  virtual void unparsedEntityDecl(const String& name, const String& publicId, const String& systemId,
                                  const String& notationName) = 0;
};

// Receives the document's content as a sequence of calls. A handler that also implements
// ElementUnitsHandler gets its element events there and not through startElement and endElement.
class ContentHandler : public virtual Object {
 public:
  // The adapter passes a counted object, so a handler may keep it in a Reference and ask it for
  // positions later.
  virtual void setDocumentLocator(Locator* locator) = 0;
  virtual void startDocument() = 0;
  virtual void endDocument() = 0;
  virtual void startPrefixMapping(const String& prefix, const String& uri) = 0;
  virtual void endPrefixMapping(const String& prefix) = 0;
  // The attribute list comes as a plain reference and is valid during the call. A handler that
  // needs values later must copy the strings.
  virtual void startElement(const String& uri, const String& localName, const String& qName,
                            Attributes& attributes) = 0;
  virtual void endElement(const String& uri, const String& localName, const String& qName) = 0;
  // The text is given by pointer and length and is not copied for the call. A handler must not
  // count on a terminating zero.
  virtual void characters(const QXWCHAR* chars, int32_t count) = 0;
  virtual void ignorableWhitespace(const QXWCHAR* chars, int32_t count) = 0;
  virtual void processingInstruction(const String& target, const String& data) = 0;
  virtual void skippedEntity(const String& name) = 0;
};

// Gets the parser's problems in three grades. Throwing from one of these methods is how a handler
// asks for the parse to end; returning lets the adapter report the call as done.
class ErrorHandler : public virtual Object {
 public:
  virtual void warning(const ParseException& problem) = 0;
  virtual void error(const ParseException& problem) = 0;
  virtual void fatalError(const ParseException& problem) = 0;
};

// Reports details of the markup that ContentHandler does not show. It is set separately because a
// parser may lack support for it.
class LexicalHandler : public virtual Object {
 public:
  virtual void startDTD(const String& name, const String& publicId, const String& systemId) = 0;
  virtual void endDTD() = 0;
  virtual void startEntity(const String& name) = 0;
  virtual void endEntity(const String& name) = 0;
  virtual void startCDATA() = 0;
  virtual void endCDATA() = 0;
  virtual void comment(const QXWCHAR* chars, int32_t count) = 0;
};

// What a handler of this library may serve besides ContentHandler: the
// element events with the parser's own qualified name and attribute list,
// valid for the call, instead of strings made for each event. The
// content adapter calls these when its handler has them.
class ElementUnitsHandler {
 public:
  // The adapter replaces a null name with an empty one and refuses a null list, so neither pointer
  // is null here.
  virtual void startElementUnits(const QXWCHAR* qName, IQXSaxAttributes* attributes) = 0;
  // Carries no name, so a handler that needs to know which element ends must keep its own stack of
  // the elements it was given.
  virtual void endElementUnits() = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through this interface. It has no
  // counting either; a holder needs another reference to the same object.
  ~ElementUnitsHandler() = default;
};

// Does nothing; a fatal error is thrown back so that it ends the parse.
class DefaultHandler : public EntityResolver,
                       public DTDHandler,
                       public ContentHandler,
                       public ErrorHandler,
                       public LexicalHandler {
 public:
  // The empty reference leaves the entity to the parser.
  Reference<InputSource> resolveEntity(const String&, const String&) override { return {}; }
  void notationDecl(const String&, const String&, const String&) override {}
  void unparsedEntityDecl(const String&, const String&, const String&, const String&) override {}
  void setDocumentLocator(Locator*) override {}
  void startDocument() override {}
  void endDocument() override {}
  void startPrefixMapping(const String&, const String&) override {}
  void endPrefixMapping(const String&) override {}
  void startElement(const String&, const String&, const String&, Attributes&) override {}
  void endElement(const String&, const String&, const String&) override {}
  void characters(const QXWCHAR*, int32_t) override {}
  void ignorableWhitespace(const QXWCHAR*, int32_t) override {}
  void processingInstruction(const String&, const String&) override {}
  void skippedEntity(const String&) override {}
  void warning(const ParseException&) override {}
  void error(const ParseException&) override {}
  // Throws a copy, because the problem passed in belongs to the caller. The copy keeps message,
  // identifiers and position. A derived class that overrides this without throwing lets the call
  // return normally.
  void fatalError(const ParseException& problem) override { throw ParseException(problem); }
  void startDTD(const String&, const String&, const String&) override {}
  void endDTD() override {}
  void startEntity(const String&) override {}
  void endEntity(const String&) override {}
  void startCDATA() override {}
  void endCDATA() override {}
  void comment(const QXWCHAR*, int32_t) override {}
};

// The reader as its users see it, with no component types in the signatures. Handlers are set
// first, and a parse then reports to them.
class Reader : public Object {
 public:
  virtual bool getFeature(const String& name) = 0;
  virtual void setFeature(const String& name, bool value) = 0;
  virtual Reference<Object> getProperty(const String& name) = 0;
  virtual void setProperty(const String& name, Object* value) = 0;
  virtual void setEntityResolver(EntityResolver* resolver) = 0;
  virtual Reference<EntityResolver> getEntityResolver() = 0;
  virtual void setDTDHandler(DTDHandler* handler) = 0;
  virtual Reference<DTDHandler> getDTDHandler() = 0;
  virtual void setContentHandler(ContentHandler* handler) = 0;
  virtual Reference<ContentHandler> getContentHandler() = 0;
  virtual void setErrorHandler(ErrorHandler* handler) = 0;
  virtual Reference<ErrorHandler> getErrorHandler() = 0;
  virtual void setLexicalHandler(LexicalHandler* handler) = 0;
  virtual Reference<LexicalHandler> getLexicalHandler() = 0;
  // Takes the document by its identifier and leaves the opening to the parser; the other overload
  // takes a source that may bring its own streams.
  virtual void parse(const String& systemId) = 0;
  virtual void parse(InputSource* source) = 0;
};

// Drives a parser component through its interface. Each handler is held twice: here, for the
// getters, and inside the adapter that the parser calls.
class QcomReader : public Reader {
 public:
  // Throws if the component cannot be created, so a finished reader has a parser and the methods
  // need not test for one.
  explicit QcomReader(const QXCLSID& clsid);
  ~QcomReader() override;

  bool getFeature(const String& name) override;
  void setFeature(const String& name, bool value) override;
  Reference<Object> getProperty(const String& name) override;
  void setProperty(const String& name, Object* value) override;
  void setEntityResolver(EntityResolver* resolver) override;
  // Returns the handler as it was set, not the adapter around it; empty if none was set.
  Reference<EntityResolver> getEntityResolver() override { return m_entityResolver; }
  void setDTDHandler(DTDHandler* handler) override;
  Reference<DTDHandler> getDTDHandler() override { return m_dtdHandler; }
  void setContentHandler(ContentHandler* handler) override;
  Reference<ContentHandler> getContentHandler() override { return m_contentHandler; }
  void setErrorHandler(ErrorHandler* handler) override;
  Reference<ErrorHandler> getErrorHandler() override { return m_errorHandler; }
  void setLexicalHandler(LexicalHandler* handler) override;
  Reference<LexicalHandler> getLexicalHandler() override { return m_lexicalHandler; }
  void parse(const String& systemId) override;
  void parse(InputSource* source) override;

 private:
  // A raw pointer that owns one count, released in the destructor after the handler references.
  IQXSaxXmlReader* m_parser = nullptr;
  // This and the next four are copies for the getters. The events do not pass through them, so
  // changing one without calling the parser's setter would have no effect on a parse.
  Reference<ContentHandler> m_contentHandler;
  Reference<DTDHandler> m_dtdHandler;
  Reference<ErrorHandler> m_errorHandler;
  Reference<EntityResolver> m_entityResolver;
  Reference<LexicalHandler> m_lexicalHandler;
};

// A reader over the parser component of CLSID_QXSaxXmlReader.
Reference<Reader> createReader();

namespace qcom {

// Shows the parser's attribute list as the handler interface. Inside this namespace the plain
// names mean the adapters, so the handler-side types need the sax:: prefix.
class Attributes final : public sax::Attributes {
 public:
  explicit Attributes(IQXSaxAttributes* list) noexcept;
  ~Attributes() override;

  int32_t getLength() override;
  String getURI(int32_t index) override;
  String getLocalName(int32_t index) override;
  String getQName(int32_t index) override;
  String getType(const String& qName) override;
  String getType(const String& uri, const String& localName) override;
  String getType(int32_t index) override;
  String getValue(const String& qName) override;
  String getValue(const String& uri, const String& localName) override;
  String getValue(int32_t index) override;
  int32_t getIndex(const String& qName) override;
  int32_t getIndex(const String& uri, const String& localName) override;

 private:
  // Counted in the constructor and released in the destructor. The count keeps the list object
  // alive but not its content, which belongs to the current element.
  IQXSaxAttributes* m_list;
};

// Shows the parser's locator as the handler interface. Nothing is cached, so two calls can give
// different positions as the parse moves on.
class Locator final : public sax::Locator {
 public:
  explicit Locator(IQXSaxLocator* locator) noexcept;
  ~Locator() override;

  String getPublicId() override;
  String getSystemId() override;
  int32_t getLineNumber() override;
  // -1 when the parser's locator has no column face.
  int32_t getColumnNumber() override;

 private:
  // Owns one count. The getters use it untested, and SetDocumentLocator refuses a null locator
  // before a wrapper is made.
  IQXSaxLocator* m_locator;
};

// One component face over one wrapped object, held with a reference.
template <class Face, const QXIID* Iid, class Wrapped>
class Adapter : public ComObject, public Face {
 public:
  // Takes no count on the adapter itself. Whoever creates one puts it in a Reference or calls
  // handOut.
  explicit Adapter(Wrapped* wrapped) noexcept : m_wrapped(wrapped) {}
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The adapter's own face and IQXUnknown lead to the same pointer, so the component side sees
    // one identity however it asks.
    if (QXComIsEqualGUID(iid, *Iid) || QXComIsEqualGUID(iid, IID_IQXUnknown)) {
      *out = static_cast<Face*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The component face and ComObject both declare the counting methods. Sending both to ComObject
  // leaves one count, whichever base the call comes through.
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }
  // The face, counted for the caller.
  Face* handOut() noexcept {
    // Serves the case where the pointer leaves through an out parameter, as in ResolveEntity, and
    // the receiver will release it.
    AddRef();
    return this;
  }

 protected:
  // Keeps the handler alive for as long as the parser holds the adapter, even if the reader has
  // moved on to another handler.
  Reference<Wrapped> m_wrapped;
};

class EntityResolver final : public Adapter<IQXSaxEntityResolver, &IID_IQXSaxEntityResolver, sax::EntityResolver> {
 public:
  using Adapter::Adapter;
  // On return the out pointer is null or counted for the parser. Null with a success result means
  // that the handler had no source to offer.
  QXRESULT ResolveEntity(const QXWCHAR* publicId, const QXWCHAR* systemId, IQXSaxInputSource** out) override;
};

class DTDHandler final : public Adapter<IQXSaxDTDHandler, &IID_IQXSaxDTDHandler, sax::DTDHandler> {
 public:
  using Adapter::Adapter;
  QXRESULT NotationDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) override;
  QXRESULT UnparsedEntityDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId,
                              const QXWCHAR* notationName) override;
};

// Turns the parser's content calls into handler calls and picks one of two paths for the element
// events. The choice is made once, at construction, and stays the same for the adapter's life.
class ContentHandler final
    : public Adapter<IQXSaxContentHandler, &IID_IQXSaxContentHandler, sax::ContentHandler> {
 public:
  // Written out where the other adapters inherit the constructor, because m_units has to be set
  // too. The cast goes sideways from one base of the handler to another, which needs dynamic_cast;
  // it gives null if the handler lacks that interface.
  explicit ContentHandler(sax::ContentHandler* wrapped) noexcept
      : Adapter(wrapped), m_units(dynamic_cast<ElementUnitsHandler*>(wrapped)) {}
  QXRESULT SetDocumentLocator(IQXSaxLocator* locator) override;
  QXRESULT StartDocument() override;
  QXRESULT EndDocument() override;
  QXRESULT StartPrefixMapping(const QXWCHAR* prefix, const QXWCHAR* uri) override;
  QXRESULT EndPrefixMapping(const QXWCHAR* prefix) override;
  QXRESULT StartElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName,
                        IQXSaxAttributes* attributes) override;
  QXRESULT EndElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName) override;
  QXRESULT Characters(const QXWCHAR* chars, int32_t count) override;
  QXRESULT IgnorableWhitespace(const QXWCHAR* chars, int32_t count) override;
  QXRESULT ProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data) override;
  QXRESULT SkippedEntity(const QXWCHAR* name) override;

 private:
  ElementUnitsHandler* m_units;  // the wrapped handler's, or null
};

// Reads the parser's error object into a ParseException before calling the handler, so handlers
// need not know the component type.
class ErrorHandler final : public Adapter<IQXSaxErrorHandler, &IID_IQXSaxErrorHandler, sax::ErrorHandler> {
 public:
  using Adapter::Adapter;
  QXRESULT Warning(IQXSaxParseError* error) override;
  QXRESULT Error(IQXSaxParseError* error) override;
  QXRESULT FatalError(IQXSaxParseError* error) override;
};

// Passes on the lexical events. The parser receives it through its second reader face, not through
// the one used for the other four handlers.
class LexicalHandler final
    : public Adapter<IQXSaxLexicalHandler, &IID_IQXSaxLexicalHandler, sax::LexicalHandler> {
 public:
  using Adapter::Adapter;
  QXRESULT StartDTD(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) override;
  QXRESULT EndDTD() override;
  QXRESULT StartEntity(const QXWCHAR* name) override;
  QXRESULT EndEntity(const QXWCHAR* name) override;
  QXRESULT StartCDATA() override;
  QXRESULT EndCDATA() override;
  QXRESULT Comment(const QXWCHAR* chars, int32_t count) override;
};

// Lets the parser read, and also change, a source of this library. The setters write through to
// the wrapped source, so its owner sees the new values.
class InputSource final : public Adapter<IQXSaxInputSource, &IID_IQXSaxInputSource, sax::InputSource> {
 public:
  using Adapter::Adapter;
  QXRESULT SetPublicId(const QXWCHAR* id) override;
  QXRESULT GetPublicId(IQXCharBuffer* id) override;
  QXRESULT SetSystemId(const QXWCHAR* id) override;
  QXRESULT GetSystemId(IQXCharBuffer* id) override;
  QXRESULT SetByteStream(IQXSaxInputStream* stream) override;
  QXRESULT GetByteStream(IQXSaxInputStream** stream) override;
  QXRESULT SetEncoding(const QXWCHAR* encoding) override;
  QXRESULT GetEncoding(IQXCharBuffer* encoding) override;
  QXRESULT SetCharacterStream(IQXSaxInputReader* reader) override;
  QXRESULT GetCharacterStream(IQXSaxInputReader** reader) override;
};

// A byte stream in either direction: a class-library stream read through
// the component face, or a component stream read as a class-library one.
class InputStream final : public io::InputStream, public IQXSaxInputStream {
 public:
  // The direction follows from the argument type. This one returns a Reference that manages the
  // count itself. A pointer to a bridge converts to both argument types, so passing one directly
  // would be ambiguous.
  static Reference<io::InputStream> wrap(IQXSaxInputStream* stream);
  // Returns a plain pointer with a count that the receiver must release, as an out parameter
  // requires.
  static IQXSaxInputStream* wrap(io::InputStream* stream);
  ~InputStream() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  // Both bases declare the counting methods, and both are served by the class-library base, so a
  // bridge has one count for its two faces.
  uint32_t AddRef() override { return io::InputStream::AddRef(); }
  uint32_t Release() override { return io::InputStream::Release(); }
  QXRESULT Read(int8_t* buffer, int32_t* count) override;
  QXRESULT Close() override;

  using io::InputStream::read;
  // The using declaration above keeps the base's other read overloads visible, which this override
  // would otherwise hide.
  int32_t read(signed char* buffer, int32_t length) override;
  void close() override;

 private:
  // Private because a new bridge wraps nothing yet; the two wrap functions set a side before they
  // give it out.
  InputStream() noexcept = default;
  // A bridge made by wrap has either this or m_component set, not both. The methods test this one
  // and otherwise use the component without a further check.
  Reference<io::InputStream> m_stream;
  // Owns one count, taken in wrap and released in the destructor.
  IQXSaxInputStream* m_component = nullptr;
};

// The counterpart of InputStream for characters: the same two directions, ownership rules and
// choice between the wrapped sides, with lengths counted in characters.
class InputReader final : public io::Reader, public IQXSaxInputReader {
 public:
  static Reference<io::Reader> wrap(IQXSaxInputReader* reader);
  // The receiver must release the returned pointer.
  static IQXSaxInputReader* wrap(io::Reader* reader);
  ~InputReader() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  // One count for both faces, kept by io::Reader.
  uint32_t AddRef() override { return io::Reader::AddRef(); }
  uint32_t Release() override { return io::Reader::Release(); }
  QXRESULT Read(QXWCHAR* buffer, int32_t* count) override;
  QXRESULT Close() override;

  using io::Reader::read;
  int32_t read(char16_t* buffer, int32_t length) override;
  void close() override;

 private:
  InputReader() noexcept = default;
  // Set when a class-library reader is wrapped. If it is empty, the component pointer below must
  // be set.
  Reference<io::Reader> m_reader;
  IQXSaxInputReader* m_component = nullptr;
};

}  // namespace qcom
}  // namespace qx::xml::sax

#endif  // QXDOM_SRC_SAX_H
