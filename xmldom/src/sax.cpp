// The event layer's classes and the adapters between them and a parser
// component.
#include "sax.h"

#include <new>

namespace qx::xml::sax {

// ---------------------------------------------------------------------------
// Exceptions

SaxException::SaxException() = default;
// The base part gets no message, which leaves getDescription free to fall back on the embedded
// text. The flag tells an embedded exception with empty text from no embedded exception at all.
SaxException::SaxException(const Exception& embedded)
    : m_embedded(embedded.getDescription()), m_hasEmbedded(true) {}
SaxException::SaxException(const String& message) : Exception(message) {}
SaxException::SaxException(const SaxException& other) = default;
SaxException& SaxException::operator=(const SaxException& other) = default;
SaxException::~SaxException() = default;

// The exception's own text wins. The embedded text stands in only when the own text has length 0
// and an exception was really embedded; with neither, the empty own text is returned.
String SaxException::getDescription() const {
  String own = Exception::getDescription();
  if (own.getLength() == 0 && m_hasEmbedded) return m_embedded.getDescription();
  return own;
}

NotRecognizedException::NotRecognizedException(const String& message) : SaxException(message) {}
NotSupportedException::NotSupportedException(const String& message) : SaxException(message) {}

// Line and column are stored as given, with no range check. readProblem passes 0 for a position it
// could not get, so 0 can mean an unknown place.
ParseException::ParseException(const String& message, const String& publicId, const String& systemId, int32_t line,
                               int32_t column)
    : SaxException(message), m_publicId(publicId), m_systemId(systemId), m_line(line), m_column(column) {}
ParseException::ParseException(const ParseException& other) = default;
ParseException& ParseException::operator=(const ParseException& other) = default;
ParseException::~ParseException() = default;

// Two results have a class of their own, so a caller can catch them by type and read the same code
// back from getResult. Other results end up as a plain SaxException. The result is not tested for
// failure here; checkFailure does that before it calls.
void throwFailure(QXRESULT result, const String& text) {
  if (result == QX_E_NOT_SUPPORTED) throw NotSupportedException(text);
  if (result == QX_E_NOT_RECOGNIZED) throw NotRecognizedException(text);
  // The ResultException is a temporary. SaxException takes its description as the embedded text
  // and keeps no link to the object.
  throw SaxException(ResultException(result, text));
}

InputSource::InputSource(io::InputStream* byteStream) : m_byteStream(byteStream) {}
// The character stream is released before the byte stream. Destroying the members in reverse order
// of declaration would give the same order; the body makes it explicit.
InputSource::~InputSource() {
  m_characterStream.reset();
  m_byteStream.reset();
}

namespace {

// A string's text under its read lock for the length of one call.
class Locked {
 public:
  // If the lock fails, the throw leaves the constructor unfinished, so the destructor does not run
  // and a lock that was never taken is not released.
  explicit Locked(const String& s) : m_s(s) {
    const QXWCHAR* data = nullptr;
    checkResult(m_s.GetReadLock(&data));
    // An empty literal replaces a null text, so get() does not return null to the code that passes
    // it on.
    m_data = data != nullptr ? data : u"";
  }
  // Destructors are noexcept unless told otherwise. Without noexcept(false) a failed release
  // reported by checkResult would end the program instead of reaching the caller.
  ~Locked() noexcept(false) {
    // More exceptions in flight than at construction means that this scope is being unwound, where
    // a second throw would end the program, so the release result is dropped. Comparing counts
    // also works for a lock made during another unwinding: 1 at the start and 1 at the end still
    // takes the throwing branch.
    if (std::uncaught_exceptions() > m_pending) {
      (void)m_s.ReleaseReadLock();
    } else {
      checkResult(m_s.ReleaseReadLock());
    }
  }
  // A copy would release the same lock a second time.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  const QXWCHAR* get() const noexcept { return m_data; }

 private:
  // Held by reference, so the string must outlive this object. The callers here pass their own
  // parameters, which do.
  const String& m_s;
  const QXWCHAR* m_data = nullptr;
  // Member initializers run before the constructor body, so the count is taken before the lock.
  int m_pending = std::uncaught_exceptions();
};

// A null pointer becomes a default String, so a handler cannot tell a missing identifier from an
// empty one.
String str(const QXWCHAR* text) { return text != nullptr ? String(text) : String(); }

}  // namespace

// ---------------------------------------------------------------------------
// Reader

QcomReader::QcomReader(const QXCLSID& clsid) {
  void* out = nullptr;
  QXRESULT hr = QXComCreateObject(clsid, nullptr, IID_IQXSaxXmlReader, &out);
  // Creation can fail in two ways, by result or by a null pointer with a success result. The
  // second is reported as E_FAIL, because throwFailure needs a failure code to report.
  if (QX_FAILED(hr) || out == nullptr) {
    throwFailure(QX_FAILED(hr) ? hr : E_FAIL, String(u"Unable to load SAX XML Reader"));
  }
  // The count that came with the new object is taken over here without a further AddRef; the
  // destructor gives it back.
  m_parser = static_cast<IQXSaxXmlReader*>(out);
}

// These resets drop the reader's own references. The adapters inside the parser hold theirs
// separately, so a handler can live on until the parser lets its adapter go.
QcomReader::~QcomReader() {
  m_lexicalHandler.reset();
  m_entityResolver.reset();
  m_errorHandler.reset();
  m_dtdHandler.reset();
  m_contentHandler.reset();
  if (m_parser != nullptr) m_parser->Release();
}

bool QcomReader::getFeature(const String& name) {
  QXBOOL16 value = 0;
  // The lock covers the component call and is released on leaving the function, also when
  // checkFailure throws. In that case the destructor of Locked ignores the release result, so the
  // parser's failure is the one that is reported.
  Locked text(name);
  checkFailure(m_parser->GetFeature(text.get(), &value));
  // The component's boolean is an integer, so a value other than 0 counts as true.
  return value != 0;
}

void QcomReader::setFeature(const String& name, bool value) {
  Locked text(name);
  checkFailure(m_parser->SetFeature(text.get(), value ? 1 : 0));
}

Reference<Object> QcomReader::getProperty(const String& name) {
  IQXUnknown* value = nullptr;
  Locked text(name);
  checkFailure(m_parser->GetProperty(text.get(), &value));
  return Reference<Object>(Object::fromUnknown(value));
}

// A null value is passed on as a null component pointer; otherwise the parser is given the
// object's IQXUnknown face.
void QcomReader::setProperty(const String& name, Object* value) {
  Locked text(name);
  checkFailure(m_parser->SetProperty(text.get(), value != nullptr ? value->GetUnknown() : nullptr));
}

namespace {

// Records the handler, then hands the parser a fresh adapter over it.
template <class AdapterClass, class Handler, class Face, class Setter>
void installHandler(Reference<Handler>& slot, Handler* handler, Face* parser, Setter setter) {
  // Null is refused before the slot changes, so a handler can be replaced through this function
  // but not removed.
  if (handler == nullptr) throwResult(E_POINTER);
  slot = handler;
  // The adapter holds its own reference to the handler. This local reference ends on return, so
  // afterwards the adapter lives by the count that the parser takes on it.
  Reference<AdapterClass> adapter(new AdapterClass(handler));
  checkFailure((parser->*setter)(adapter.get()));
}

}  // namespace

// The adapter type must be named because it appears in no argument; the other template types are
// deduced. qcom::EntityResolver is the adapter, sax::EntityResolver the handler it wraps.
void QcomReader::setEntityResolver(sax::EntityResolver* resolver) {
  installHandler<qcom::EntityResolver>(m_entityResolver, resolver, m_parser, &IQXSaxXmlReader::SetEntityResolver);
}

void QcomReader::setDTDHandler(sax::DTDHandler* handler) {
  installHandler<qcom::DTDHandler>(m_dtdHandler, handler, m_parser, &IQXSaxXmlReader::SetDTDHandler);
}

void QcomReader::setContentHandler(sax::ContentHandler* handler) {
  installHandler<qcom::ContentHandler>(m_contentHandler, handler, m_parser, &IQXSaxXmlReader::SetContentHandler);
}

void QcomReader::setErrorHandler(sax::ErrorHandler* handler) {
  installHandler<qcom::ErrorHandler>(m_errorHandler, handler, m_parser, &IQXSaxXmlReader::SetErrorHandler);
}

// installHandler does not fit here, because SetLexicalHandler belongs to IQXSaxXmlReader2, a
// second face that the parser has to be asked for. A parser without that face leads to
// NotSupportedException.
void QcomReader::setLexicalHandler(sax::LexicalHandler* handler) {
  if (handler == nullptr) throwResult(E_POINTER);
  m_lexicalHandler = handler;
  Reference<qcom::LexicalHandler> adapter(new qcom::LexicalHandler(handler));
  void* out = nullptr;
  if (QX_FAILED(m_parser->QueryInterface(IID_IQXSaxXmlReader2, &out)) || out == nullptr) {
    throw NotSupportedException(String(u"lexical handling feature is not supported"));
  }
  Reference<IQXSaxXmlReader2> second;
  // QueryInterface has already counted the pointer, so attach takes that count over. Plain
  // assignment would add another one and leak the face.
  second.attach(static_cast<IQXSaxXmlReader2*>(out));
  checkFailure(second->SetLexicalHandler(adapter.get()));
}

void QcomReader::parse(const String& systemId) {
  Locked text(systemId);
  checkFailure(m_parser->ParseURL(text.get()));
}

void QcomReader::parse(sax::InputSource* source) {
  if (source == nullptr) throwResult(E_POINTER);
  // The local reference keeps the adapter, and through it the source, alive until Parse returns.
  Reference<qcom::InputSource> adapter(new qcom::InputSource(source));
  checkFailure(m_parser->Parse(adapter.get()));
}

Reference<Reader> createReader() { return Reference<Reader>(new QcomReader(CLSID_QXSaxXmlReader)); }

// ---------------------------------------------------------------------------
// Attributes and locator

namespace qcom {

// The list is counted for the life of the wrapper. A null list is tolerated here and in the
// destructor, but the lookups use the pointer untested, so they need a real list.
Attributes::Attributes(IQXSaxAttributes* list) noexcept : m_list(list) {
  if (m_list != nullptr) m_list->AddRef();
}
Attributes::~Attributes() {
  if (m_list != nullptr) m_list->Release();
}

// The lookups of this class drop the component's result and return the starting value if nothing
// was written: 0 for the length, an empty string for texts, -1 for an index. A failed lookup
// therefore does not throw.
int32_t Attributes::getLength() {
  int32_t n = 0;
  (void)m_list->GetLength(&n);
  return n;
}
String Attributes::getURI(int32_t index) {
  String out;
  (void)m_list->GetURI(index, &out);
  return out;
}
String Attributes::getLocalName(int32_t index) {
  String out;
  (void)m_list->GetLocalName(index, &out);
  return out;
}
String Attributes::getQName(int32_t index) {
  String out;
  (void)m_list->GetQName(index, &out);
  return out;
}
String Attributes::getType(const String& qName) {
  String out;
  Locked name(qName);
  (void)m_list->GetTypeByQName(name.get(), &out);
  return out;
}
String Attributes::getType(const String& uri, const String& localName) {
  String out;
  // Two locks are needed because both texts go into one call. They are released in reverse order
  // once the answer has been written.
  Locked u(uri);
  Locked name(localName);
  (void)m_list->GetTypeByName(u.get(), name.get(), &out);
  return out;
}
String Attributes::getType(int32_t index) {
  String out;
  (void)m_list->GetTypeByIndex(index, &out);
  return out;
}
String Attributes::getValue(const String& qName) {
  String out;
  Locked name(qName);
  (void)m_list->GetValueByQName(name.get(), &out);
  return out;
}
String Attributes::getValue(const String& uri, const String& localName) {
  String out;
  Locked u(uri);
  Locked name(localName);
  (void)m_list->GetValueByName(u.get(), name.get(), &out);
  return out;
}
String Attributes::getValue(int32_t index) {
  String out;
  (void)m_list->GetValueByIndex(index, &out);
  return out;
}
int32_t Attributes::getIndex(const String& qName) {
  // Starts at -1 because 0 is a valid position; a name that is not found must not look like the
  // first attribute.
  int32_t index = -1;
  Locked name(qName);
  (void)m_list->GetIndexByQName(name.get(), &index);
  return index;
}
int32_t Attributes::getIndex(const String& uri, const String& localName) {
  int32_t index = -1;
  Locked u(uri);
  Locked name(localName);
  (void)m_list->GetIndexByName(u.get(), name.get(), &index);
  return index;
}

Locator::Locator(IQXSaxLocator* locator) noexcept : m_locator(locator) {
  if (m_locator != nullptr) m_locator->AddRef();
}
Locator::~Locator() {
  if (m_locator != nullptr) m_locator->Release();
}
// Unlike the attribute lookups, the locator's getters turn a failed result into an exception.
String Locator::getPublicId() {
  String out;
  checkFailure(m_locator->GetPublicId(&out));
  return out;
}
String Locator::getSystemId() {
  String out;
  checkFailure(m_locator->GetSystemId(&out));
  return out;
}
int32_t Locator::getLineNumber() {
  int32_t line = 0;
  checkFailure(m_locator->GetLineNumber(&line));
  return line;
}
// The column sits on a face of its own. A locator without that face yields -1, while a failure of
// the face itself throws, so the two cases stay apart.
int32_t Locator::getColumnNumber() {
  void* out = nullptr;
  if (QX_FAILED(m_locator->QueryInterface(IID_IQXSaxLocatorColumn, &out)) || out == nullptr) return -1;
  Reference<IQXSaxLocatorColumn> column;
  column.attach(static_cast<IQXSaxLocatorColumn*>(out));
  int32_t value = -1;
  checkFailure(column->GetColumnNumber(&value));
  return value;
}

// ---------------------------------------------------------------------------
// Handler adapters

QXRESULT EntityResolver::ResolveEntity(const QXWCHAR* publicId, const QXWCHAR* systemId, IQXSaxInputSource** out) {
  // The out pointer is checked and cleared before the handler runs, so an early end leaves null
  // and not a stale value.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return callAtBoundary([&] {
    Reference<sax::InputSource> source = m_wrapped->resolveEntity(str(publicId), str(systemId));
    // No source: the parser gets none and goes its own way.
    if (source) *out = (new InputSource(source.get()))->handOut();
  });
}

// The texts are converted inside the lambda, so a String that cannot be made fails within
// callAtBoundary, just as the handler itself would.
QXRESULT DTDHandler::NotationDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) {
  return callAtBoundary([&] { m_wrapped->notationDecl(str(name), str(publicId), str(systemId)); });
}
QXRESULT DTDHandler::UnparsedEntityDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId,
                                        const QXWCHAR* notationName) {
  return callAtBoundary(
      [&] { m_wrapped->unparsedEntityDecl(str(name), str(publicId), str(systemId), str(notationName)); });
}

QXRESULT ContentHandler::SetDocumentLocator(IQXSaxLocator* locator) {
  if (locator == nullptr) return E_POINTER;
  return callAtBoundary([&] {
    // The wrapper is on the heap and counted, so a handler may keep a reference to it after this
    // call. Its own count on the parser's locator keeps that alive as well.
    Reference<Locator> wrapper(new Locator(locator));
    m_wrapped->setDocumentLocator(wrapper.get());
  });
}
QXRESULT ContentHandler::StartDocument() {
  return callAtBoundary([&] { m_wrapped->startDocument(); });
}
QXRESULT ContentHandler::EndDocument() {
  return callAtBoundary([&] { m_wrapped->endDocument(); });
}
QXRESULT ContentHandler::StartPrefixMapping(const QXWCHAR* prefix, const QXWCHAR* uri) {
  return callAtBoundary([&] { m_wrapped->startPrefixMapping(str(prefix), str(uri)); });
}
QXRESULT ContentHandler::EndPrefixMapping(const QXWCHAR* prefix) {
  return callAtBoundary([&] { m_wrapped->endPrefixMapping(str(prefix)); });
}
QXRESULT ContentHandler::StartElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName,
                                      IQXSaxAttributes* attributes) {
  if (attributes == nullptr) return E_POINTER;
  // A handler with the units interface gets the raw name and list, and its startElement is not
  // called. The namespace URI and local name are not passed on this path; a null qualified name
  // becomes an empty one.
  if (m_units != nullptr) {
    return callAtBoundary([&] { m_units->startElementUnits(qName != nullptr ? qName : u"", attributes); });
  }
  return callAtBoundary([&] {
    // Lives for this call only, as the parser's list does.
    Attributes wrapper(attributes);
    // The wrapper is on the stack and must not be deleted by counting. This extra count keeps a
    // handler's temporary reference from bringing it down to zero on release. A handler must not
    // keep a reference past the call.
    wrapper.AddRef();
    m_wrapped->startElement(str(uri), str(localName), str(qName), wrapper);
  });
}
QXRESULT ContentHandler::EndElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName) {
  // Uses the same test as StartElement, so the start and end of an element go down the same path.
  // No name is passed here.
  if (m_units != nullptr) return callAtBoundary([&] { m_units->endElementUnits(); });
  return callAtBoundary([&] { m_wrapped->endElement(str(uri), str(localName), str(qName)); });
}
QXRESULT ContentHandler::Characters(const QXWCHAR* chars, int32_t count) {
  // Pointer and count go through unchanged and no String is made, so a handler has to go by the
  // count and copy what it wants to keep.
  return callAtBoundary([&] { m_wrapped->characters(chars, count); });
}
QXRESULT ContentHandler::IgnorableWhitespace(const QXWCHAR* chars, int32_t count) {
  return callAtBoundary([&] { m_wrapped->ignorableWhitespace(chars, count); });
}
QXRESULT ContentHandler::ProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data) {
  return callAtBoundary([&] { m_wrapped->processingInstruction(str(target), str(data)); });
}
QXRESULT ContentHandler::SkippedEntity(const QXWCHAR* name) {
  return callAtBoundary([&] { m_wrapped->skippedEntity(str(name)); });
}

namespace {

ParseException readProblem(IQXSaxParseError* error) {
  String message, publicId, systemId;
  int32_t line = 0, column = 0;
  // A null error object still yields a ParseException, with empty texts and position 0:0. The
  // getters' results are dropped for the same purpose: a missing detail must not hide the problem
  // being reported.
  if (error != nullptr) {
    (void)error->GetMessage(&message);
    (void)error->GetPublicId(&publicId);
    (void)error->GetSystemId(&systemId);
    (void)error->GetLineNumber(&line);
    (void)error->GetColumnNumber(&column);
  }
  return ParseException(message, publicId, systemId, line, column);
}

}  // namespace

QXRESULT ErrorHandler::Warning(IQXSaxParseError* error) {
  // The exception object is built only to carry the details to the handler. It is not thrown here;
  // whether the parse ends is for the handler to decide.
  return callAtBoundary([&] { m_wrapped->warning(readProblem(error)); });
}
QXRESULT ErrorHandler::Error(IQXSaxParseError* error) {
  return callAtBoundary([&] { m_wrapped->error(readProblem(error)); });
}
QXRESULT ErrorHandler::FatalError(IQXSaxParseError* error) {
  return callAtBoundary([&] { m_wrapped->fatalError(readProblem(error)); });
}

QXRESULT LexicalHandler::StartDTD(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) {
  return callAtBoundary([&] { m_wrapped->startDTD(str(name), str(publicId), str(systemId)); });
}
QXRESULT LexicalHandler::EndDTD() {
  return callAtBoundary([&] { m_wrapped->endDTD(); });
}
QXRESULT LexicalHandler::StartEntity(const QXWCHAR* name) {
  return callAtBoundary([&] { m_wrapped->startEntity(str(name)); });
}
QXRESULT LexicalHandler::EndEntity(const QXWCHAR* name) {
  return callAtBoundary([&] { m_wrapped->endEntity(str(name)); });
}
QXRESULT LexicalHandler::StartCDATA() {
  return callAtBoundary([&] { m_wrapped->startCDATA(); });
}
QXRESULT LexicalHandler::EndCDATA() {
  return callAtBoundary([&] { m_wrapped->endCDATA(); });
}
QXRESULT LexicalHandler::Comment(const QXWCHAR* chars, int32_t count) {
  return callAtBoundary([&] { m_wrapped->comment(chars, count); });
}

// ---------------------------------------------------------------------------
// Input source

QXRESULT InputSource::SetPublicId(const QXWCHAR* id) {
  return callAtBoundary([&] { m_wrapped->setPublicId(str(id)); });
}
QXRESULT InputSource::GetPublicId(IQXCharBuffer* id) {
  return callAtBoundary([&] {
    String value = m_wrapped->getPublicId();
    // The lambda returns the copy's result, so a failure to fill the caller's buffer is returned
    // to the component as well.
    return QXCopyCharBuffer(id, &value);
  });
}
QXRESULT InputSource::SetSystemId(const QXWCHAR* id) {
  return callAtBoundary([&] { m_wrapped->setSystemId(str(id)); });
}
QXRESULT InputSource::GetSystemId(IQXCharBuffer* id) {
  return callAtBoundary([&] {
    String value = m_wrapped->getSystemId();
    return QXCopyCharBuffer(id, &value);
  });
}
QXRESULT InputSource::SetEncoding(const QXWCHAR* encoding) {
  return callAtBoundary([&] { m_wrapped->setEncoding(str(encoding)); });
}
QXRESULT InputSource::GetEncoding(IQXCharBuffer* encoding) {
  return callAtBoundary([&] {
    String value = m_wrapped->getEncoding();
    return QXCopyCharBuffer(encoding, &value);
  });
}
QXRESULT InputSource::SetByteStream(IQXSaxInputStream* stream) {
  if (stream == nullptr) return E_POINTER;
  // The temporary reference from wrap lasts to the end of this statement. By then the source has
  // stored its own reference, so the bridge survives.
  return callAtBoundary([&] { m_wrapped->setByteStream(qcom::InputStream::wrap(stream).get()); });
}
QXRESULT InputSource::GetByteStream(IQXSaxInputStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  return callAtBoundary([&]() -> QXRESULT {
    Reference<io::InputStream> bytes = m_wrapped->getByteStream();
    // A source without a byte stream answers E_FAIL with a null pointer.
    if (!bytes) return E_FAIL;
    *stream = qcom::InputStream::wrap(bytes.get());
    return S_OK;
  });
}
QXRESULT InputSource::SetCharacterStream(IQXSaxInputReader* reader) {
  if (reader == nullptr) return E_POINTER;
  // Works as SetByteStream does: the source keeps a bridge, not the component's reader. A later
  // GetCharacterStream therefore gives out a new bridge over that bridge and not the pointer
  // passed in here.
  return callAtBoundary([&] { m_wrapped->setCharacterStream(qcom::InputReader::wrap(reader).get()); });
}
QXRESULT InputSource::GetCharacterStream(IQXSaxInputReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  return callAtBoundary([&]() -> QXRESULT {
    Reference<io::Reader> chars = m_wrapped->getCharacterStream();
    // A source without a character stream answers E_FAIL, with the out pointer already null.
    if (!chars) return E_FAIL;
    *reader = qcom::InputReader::wrap(chars.get());
    return S_OK;
  });
}

// ---------------------------------------------------------------------------
// Stream bridges

Reference<io::InputStream> InputStream::wrap(IQXSaxInputStream* stream) {
  if (stream == nullptr) throwResult(E_POINTER);
  Reference<InputStream> bridge(new InputStream());
  bridge->m_component = stream;
  // This count belongs to the bridge and is given back in its destructor.
  stream->AddRef();
  // The returned reference takes its count before the local one gives its own up: one holder, then
  // two, then one again. The bridge is thus not deleted on the way out.
  return Reference<io::InputStream>(bridge.get());
}

IQXSaxInputStream* InputStream::wrap(io::InputStream* stream) {
  if (stream == nullptr) throwResult(E_POINTER);
  InputStream* bridge = new InputStream();
  bridge->m_stream = stream;
  // Taken for the caller, who gets a plain pointer and must release it.
  bridge->AddRef();
  return bridge;
}

// Only the component pointer needs a manual release, since m_stream is a Reference. The stream is
// not closed by this.
InputStream::~InputStream() {
  if (m_component != nullptr) m_component->Release();
}

QXRESULT InputStream::QueryInterface(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Just the component face is answered here. Other identifiers, IQXUnknown included, go to the
  // class-library base, so that one base decides the object's identity.
  if (QXComIsEqualGUID(iid, IID_IQXSaxInputStream)) {
    *out = static_cast<IQXSaxInputStream*>(this);
    AddRef();
    return S_OK;
  }
  return io::InputStream::QueryInterface(iid, out);
}

QXRESULT InputStream::Read(int8_t* buffer, int32_t* count) {
  if (buffer == nullptr || count == nullptr) return E_POINTER;
  return callAtBoundary([&] {
    // With a wrapped class-library stream the read goes straight to it; otherwise this object's
    // own read calls the component. The count holds the room on entry and the amount read on
    // return, and keeps its old value if the read throws.
    io::InputStream* source = m_stream ? m_stream.get() : this;
    *count = source->read(reinterpret_cast<signed char*>(buffer), *count);
  });
}

QXRESULT InputStream::Close() {
  return callAtBoundary([&] { close(); });
}

int32_t InputStream::read(signed char* buffer, int32_t length) {
  if (m_stream) return m_stream->read(buffer, length);
  // The component takes the wanted length and returns the amount read through the same variable,
  // so it must start at length.
  int32_t count = length;
  checkFailure(m_component->Read(reinterpret_cast<int8_t*>(buffer), &count));
  return count;
}

// Closes whichever side is wrapped. Both Close and direct callers arrive here.
void InputStream::close() {
  if (m_stream) {
    m_stream->close();
  } else {
    checkFailure(m_component->Close());
  }
}

Reference<io::Reader> InputReader::wrap(IQXSaxInputReader* reader) {
  if (reader == nullptr) throwResult(E_POINTER);
  Reference<InputReader> bridge(new InputReader());
  bridge->m_component = reader;
  reader->AddRef();
  return Reference<io::Reader>(bridge.get());
}

IQXSaxInputReader* InputReader::wrap(io::Reader* reader) {
  if (reader == nullptr) throwResult(E_POINTER);
  InputReader* bridge = new InputReader();
  bridge->m_reader = reader;
  // As with the byte bridge, this is the caller's count to release.
  bridge->AddRef();
  return bridge;
}

InputReader::~InputReader() {
  if (m_component != nullptr) m_component->Release();
}

QXRESULT InputReader::QueryInterface(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Follows the byte bridge: the component face is answered here and the rest is left to
  // io::Reader.
  if (QXComIsEqualGUID(iid, IID_IQXSaxInputReader)) {
    *out = static_cast<IQXSaxInputReader*>(this);
    AddRef();
    return S_OK;
  }
  return io::Reader::QueryInterface(iid, out);
}

QXRESULT InputReader::Read(QXWCHAR* buffer, int32_t* count) {
  if (buffer == nullptr || count == nullptr) return E_POINTER;
  // The old count is read as the length before the result replaces it. read picks the wrapped side
  // itself.
  return callAtBoundary([&] { *count = read(buffer, *count); });
}

QXRESULT InputReader::Close() {
  return callAtBoundary([&] { close(); });
}

int32_t InputReader::read(char16_t* buffer, int32_t length) {
  if (m_reader) return m_reader->read(buffer, length);
  int32_t count = length;
  // The count is in characters, not bytes, and no cast is needed because both sides use the same
  // character type.
  checkFailure(m_component->Read(buffer, &count));
  return count;
}

// Forwards to the wrapped side; a failed component close comes out as an exception.
void InputReader::close() {
  if (m_reader) {
    m_reader->close();
  } else {
    checkFailure(m_component->Close());
  }
}

}  // namespace qcom
}  // namespace qx::xml::sax
