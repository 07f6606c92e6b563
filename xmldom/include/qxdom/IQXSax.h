// The event interfaces between the document model and an XML parser
// component: the parser's reader faces, the callback faces it calls, and
// the objects it hands out. Slots follow QueryInterface, AddRef, Release.
// Strings are zero-terminated UTF-16; character runs are a pointer and a
// 32-bit count. Every slot returns a result code.
#ifndef QXDOM_IQXSAX_H
#define QXDOM_IQXSAX_H

#include <qxcore/qxunknown.h>

#include <qx/util/IQXBuffer.h>

// {99E9D00A-0900-4C92-9867-E0473715AB34}
inline constexpr QXCLSID CLSID_QXSaxXmlReader = {
    0x99E9D00A, 0x0900, 0x4C92, {0x98, 0x67, 0xE0, 0x47, 0x37, 0x15, 0xAB, 0x34}};
// This text names the component that CLSID_QXSaxXmlReader identifies. Its last part is the version
// the description below spells 1.0, so the two strings change together.
inline constexpr QXWCHAR kQXSaxXmlReaderProgID[] = u"Quillet.SaxXmlReader.1";
inline constexpr QXWCHAR kQXSaxXmlReaderDescription[] = u"Quillet SaxXmlReader 1.0";

// {89B82D43-4907-4C68-9CC0-7DFB932E83CD}
inline constexpr QXIID IID_IQXSaxXmlReader = {
    0x89B82D43, 0x4907, 0x4C68, {0x9C, 0xC0, 0x7D, 0xFB, 0x93, 0x2E, 0x83, 0xCD}};
// {85E52815-D8FE-494C-B457-3D9E471F38A0}
inline constexpr QXIID IID_IQXSaxXmlReader2 = {
    0x85E52815, 0xD8FE, 0x494C, {0xB4, 0x57, 0x3D, 0x9E, 0x47, 0x1F, 0x38, 0xA0}};
// {C95E6661-820C-456E-88C1-D4D3B2951525}
inline constexpr QXIID IID_IQXSaxEntityResolver = {
    0xC95E6661, 0x820C, 0x456E, {0x88, 0xC1, 0xD4, 0xD3, 0xB2, 0x95, 0x15, 0x25}};
// {AC1D02B8-90FA-4D03-8B88-AD1E8A87E036}
inline constexpr QXIID IID_IQXSaxDTDHandler = {
    0xAC1D02B8, 0x90FA, 0x4D03, {0x8B, 0x88, 0xAD, 0x1E, 0x8A, 0x87, 0xE0, 0x36}};
// {16811D83-D75A-4467-ABA6-ADDEE65A661B}
inline constexpr QXIID IID_IQXSaxContentHandler = {
    0x16811D83, 0xD75A, 0x4467, {0xAB, 0xA6, 0xAD, 0xDE, 0xE6, 0x5A, 0x66, 0x1B}};
// {2CCA032E-D638-4B4B-B787-30F4B70276BD}
inline constexpr QXIID IID_IQXSaxErrorHandler = {
    0x2CCA032E, 0xD638, 0x4B4B, {0xB7, 0x87, 0x30, 0xF4, 0xB7, 0x02, 0x76, 0xBD}};
// {2A77B467-02AD-4333-8733-D70F0224E7BC}
inline constexpr QXIID IID_IQXSaxLexicalHandler = {
    0x2A77B467, 0x02AD, 0x4333, {0x87, 0x33, 0xD7, 0x0F, 0x02, 0x24, 0xE7, 0xBC}};
// {AE8E5527-CD49-49E7-8A1F-5C50AF14AB52}
inline constexpr QXIID IID_IQXSaxInputSource = {
    0xAE8E5527, 0xCD49, 0x49E7, {0x8A, 0x1F, 0x5C, 0x50, 0xAF, 0x14, 0xAB, 0x52}};
// {F7858027-8642-4410-B36E-919160299BE3}
inline constexpr QXIID IID_IQXSaxInputStream = {
    0xF7858027, 0x8642, 0x4410, {0xB3, 0x6E, 0x91, 0x91, 0x60, 0x29, 0x9B, 0xE3}};
// {14AA4600-8CE1-4840-B310-090A8604C441}
inline constexpr QXIID IID_IQXSaxInputReader = {
    0x14AA4600, 0x8CE1, 0x4840, {0xB3, 0x10, 0x09, 0x0A, 0x86, 0x04, 0xC4, 0x41}};
// The parser's own objects. These three IIDs are this project's.
// {4B1B7C1E-5F0D-4C55-9E5B-1E0A3B6F2D01}
inline constexpr QXIID IID_IQXSaxAttributes = {
    0x4B1B7C1E, 0x5F0D, 0x4C55, {0x9E, 0x5B, 0x1E, 0x0A, 0x3B, 0x6F, 0x2D, 0x01}};
// {4B1B7C1E-5F0D-4C55-9E5B-1E0A3B6F2D02}
inline constexpr QXIID IID_IQXSaxLocator = {
    0x4B1B7C1E, 0x5F0D, 0x4C55, {0x9E, 0x5B, 0x1E, 0x0A, 0x3B, 0x6F, 0x2D, 0x02}};
// {4B1B7C1E-5F0D-4C55-9E5B-1E0A3B6F2D03}
inline constexpr QXIID IID_IQXSaxParseError = {
    0x4B1B7C1E, 0x5F0D, 0x4C55, {0x9E, 0x5B, 0x1E, 0x0A, 0x3B, 0x6F, 0x2D, 0x03}};
// A locator's column, answered beside IQXSaxLocator.
// {4B1B7C1E-5F0D-4C55-9E5B-1E0A3B6F2D04}
inline constexpr QXIID IID_IQXSaxLocatorColumn = {
    0x4B1B7C1E, 0x5F0D, 0x4C55, {0x9E, 0x5B, 0x1E, 0x0A, 0x3B, 0x6F, 0x2D, 0x04}};
// An attribute list's own units, answered beside IQXSaxAttributes.
// {4B1B7C1E-5F0D-4C55-9E5B-1E0A3B6F2D05}
inline constexpr QXIID IID_IQXSaxAttributesUnits = {
    0x4B1B7C1E, 0x5F0D, 0x4C55, {0x9E, 0x5B, 0x1E, 0x0A, 0x3B, 0x6F, 0x2D, 0x05}};

// Read uses count in both directions, so the caller sets it again before each call. With a room of
// 4096 and 100 bytes read, count comes back as 100, and passing that on would shrink the next read
// to 100 bytes. At the end it holds -1, which is no valid room.
struct IQXSaxInputStream : public IQXUnknown {
  // In: room in bytes. Out: bytes read, -1 at the end.
  virtual QXRESULT Read(int8_t* buffer, int32_t* count) = 0;
  // Closing gives up no reference: a holder still owes its Release.
  virtual QXRESULT Close() = 0;
};

// Counts here are UTF-16 units, not bytes: a buffer of 4096 bytes has room for 2048. A character
// outside the basic plane takes two units, so a reader's user must allow for a pair split between
// two reads.
struct IQXSaxInputReader : public IQXUnknown {
  // In: room in characters. Out: characters read, -1 at the end.
  virtual QXRESULT Read(QXWCHAR* buffer, int32_t* count) = 0;
  virtual QXRESULT Close() = 0;
};

struct IQXSaxInputSource : public IQXUnknown {
  virtual QXRESULT SetPublicId(const QXWCHAR* id) = 0;
  virtual QXRESULT GetPublicId(IQXCharBuffer* id) = 0;
  virtual QXRESULT SetSystemId(const QXWCHAR* id) = 0;
  virtual QXRESULT GetSystemId(IQXCharBuffer* id) = 0;
  virtual QXRESULT SetByteStream(IQXSaxInputStream* stream) = 0;
  // Null and E_FAIL when none is set.
  virtual QXRESULT GetByteStream(IQXSaxInputStream** stream) = 0;
  // The encoding matters to a byte stream only, since a character stream already delivers decoded
  // UTF-16.
  virtual QXRESULT SetEncoding(const QXWCHAR* encoding) = 0;
  virtual QXRESULT GetEncoding(IQXCharBuffer* encoding) = 0;
  virtual QXRESULT SetCharacterStream(IQXSaxInputReader* reader) = 0;
  virtual QXRESULT GetCharacterStream(IQXSaxInputReader** reader) = 0;
};

// An attribute can be reached by index, by qualified name, or by namespace and local name. For
// a:href with the prefix a bound to urn:x, the qualified name is a:href, the URI urn:x and the
// local name href. A default namespace does not apply to an attribute without a prefix.
struct IQXSaxAttributes : public IQXUnknown {
  virtual QXRESULT GetLength(int32_t* length) = 0;
  virtual QXRESULT GetURI(int32_t index, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetLocalName(int32_t index, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetQName(int32_t index, IQXCharBuffer* out) = 0;
  // The type is the one a DTD declares, such as CDATA, ID or NMTOKEN, not something worked out
  // from the value.
  virtual QXRESULT GetTypeByQName(const QXWCHAR* qName, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetTypeByName(const QXWCHAR* uri, const QXWCHAR* localName, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetTypeByIndex(int32_t index, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetValueByQName(const QXWCHAR* qName, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetValueByName(const QXWCHAR* uri, const QXWCHAR* localName, IQXCharBuffer* out) = 0;
  virtual QXRESULT GetValueByIndex(int32_t index, IQXCharBuffer* out) = 0;
  // The index comes back through the pointer and the result code tells of success, so check the
  // code before using the index. One lookup here serves several by-index calls.
  virtual QXRESULT GetIndexByQName(const QXWCHAR* qName, int32_t* index) = 0;
  virtual QXRESULT GetIndexByName(const QXWCHAR* uri, const QXWCHAR* localName, int32_t* index) = 0;
};

// The parser hands its locator over once, through SetDocumentLocator, and the position it reports
// moves with the parse. Read it during a callback and keep the numbers rather than expecting them
// to stay.
struct IQXSaxLocator : public IQXUnknown {
  virtual QXRESULT GetPublicId(IQXCharBuffer* id) = 0;
  virtual QXRESULT GetSystemId(IQXCharBuffer* id) = 0;
  virtual QXRESULT GetLineNumber(int32_t* line) = 0;
};

// The column has an interface of its own, so the slots of IQXSaxLocator stay as they are. Reach it
// with QueryInterface and be ready for a locator that does not answer.
struct IQXSaxLocatorColumn : public IQXUnknown {
  virtual QXRESULT GetColumnNumber(int32_t* column) = 0;
};

// The qualified name and value at an index as the list holds them, each
// zero-terminated, valid until the callback that handed out the list
// returns: no copy into a buffer.
struct IQXSaxAttributesUnits : public IQXUnknown {
  // Both pointers lead into the list's own storage: the caller must not free them, and must copy
  // whatever it keeps beyond the callback.
  virtual QXRESULT GetUnits(int32_t index, const QXWCHAR** qName, int32_t* qNameLength, const QXWCHAR** value,
                            int32_t* valueLength) = 0;
};

// Unlike the locator, an error carries line and column in one interface, so a handler needs no
// second query.
struct IQXSaxParseError : public IQXUnknown {
  virtual QXRESULT GetMessage(IQXCharBuffer* message) = 0;
  virtual QXRESULT GetPublicId(IQXCharBuffer* id) = 0;
  virtual QXRESULT GetSystemId(IQXCharBuffer* id) = 0;
  virtual QXRESULT GetLineNumber(int32_t* line) = 0;
  virtual QXRESULT GetColumnNumber(int32_t* column) = 0;
};

struct IQXSaxEntityResolver : public IQXUnknown {
  // An entity declared with SYSTEM alone has no public identifier, so a resolver should be able to
  // decide from systemId.
  virtual QXRESULT ResolveEntity(const QXWCHAR* publicId, const QXWCHAR* systemId, IQXSaxInputSource** out) = 0;
};

struct IQXSaxDTDHandler : public IQXUnknown {
  virtual QXRESULT NotationDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) = 0;
  // A declaration such as <!ENTITY pic SYSTEM "a.gif" NDATA gif> gives the name pic, the system
  // identifier a.gif and the notation gif. The parser does not read the entity's content.
  virtual QXRESULT UnparsedEntityDecl(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId,
                                      const QXWCHAR* notationName) = 0;
};

// Events come in document order, and elements nest: every StartElement is matched by an EndElement
// in well-formed input. A handler can therefore keep its place with a stack.
struct IQXSaxContentHandler : public IQXUnknown {
  virtual QXRESULT SetDocumentLocator(IQXSaxLocator* locator) = 0;
  virtual QXRESULT StartDocument() = 0;
  virtual QXRESULT EndDocument() = 0;
  // In SAX the mappings of an element come before its StartElement and end after its EndElement,
  // so a handler collects them for the element that follows. The default namespace has an empty
  // prefix.
  virtual QXRESULT StartPrefixMapping(const QXWCHAR* prefix, const QXWCHAR* uri) = 0;
  virtual QXRESULT EndPrefixMapping(const QXWCHAR* prefix) = 0;
  virtual QXRESULT StartElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName,
                                IQXSaxAttributes* attributes) = 0;
  virtual QXRESULT EndElement(const QXWCHAR* uri, const QXWCHAR* localName, const QXWCHAR* qName) = 0;
  // The run is not promised to end in a zero, so use count. One text may arrive in several calls,
  // for example a&amp;b as a, & and b; append the pieces until another kind of event comes.
  virtual QXRESULT Characters(const QXWCHAR* chars, int32_t count) = 0;
  virtual QXRESULT IgnorableWhitespace(const QXWCHAR* chars, int32_t count) = 0;
  virtual QXRESULT ProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data) = 0;
  virtual QXRESULT SkippedEntity(const QXWCHAR* name) = 0;
};

// SAX grades errors: Error is for recoverable ones such as a broken validity rule, FatalError for
// input that is not well-formed.
struct IQXSaxErrorHandler : public IQXUnknown {
  virtual QXRESULT Warning(IQXSaxParseError* error) = 0;
  virtual QXRESULT Error(IQXSaxParseError* error) = 0;
  virtual QXRESULT FatalError(IQXSaxParseError* error) = 0;
};

struct IQXSaxLexicalHandler : public IQXUnknown {
  // Either identifier may be null.
  virtual QXRESULT StartDTD(const QXWCHAR* name, const QXWCHAR* publicId, const QXWCHAR* systemId) = 0;
  virtual QXRESULT EndDTD() = 0;
  virtual QXRESULT StartEntity(const QXWCHAR* name) = 0;
  virtual QXRESULT EndEntity(const QXWCHAR* name) = 0;
  // The section's text itself still arrives through Characters; these two calls only mark where it
  // begins and ends.
  virtual QXRESULT StartCDATA() = 0;
  virtual QXRESULT EndCDATA() = 0;
  virtual QXRESULT Comment(const QXWCHAR* chars, int32_t count) = 0;
};

// Slots 3 to 16.
struct IQXSaxXmlReader : public IQXUnknown {
  virtual QXRESULT GetFeature(const QXWCHAR* name, QXBOOL16* value) = 0;
  virtual QXRESULT SetFeature(const QXWCHAR* name, QXBOOL16 value) = 0;
  // The value is not counted for the caller.
  virtual QXRESULT GetProperty(const QXWCHAR* name, IQXUnknown** value) = 0;
  virtual QXRESULT SetProperty(const QXWCHAR* name, IQXUnknown* value) = 0;
  virtual QXRESULT SetEntityResolver(IQXSaxEntityResolver* resolver) = 0;
  virtual QXRESULT GetEntityResolver(IQXSaxEntityResolver** resolver) = 0;
  virtual QXRESULT SetDTDHandler(IQXSaxDTDHandler* handler) = 0;
  virtual QXRESULT GetDTDHandler(IQXSaxDTDHandler** handler) = 0;
  virtual QXRESULT SetContentHandler(IQXSaxContentHandler* handler) = 0;
  virtual QXRESULT GetContentHandler(IQXSaxContentHandler** handler) = 0;
  virtual QXRESULT SetErrorHandler(IQXSaxErrorHandler* handler) = 0;
  virtual QXRESULT GetErrorHandler(IQXSaxErrorHandler** handler) = 0;
  // The handlers have to be set beforehand, because the events are delivered while this call runs.
  virtual QXRESULT Parse(IQXSaxInputSource* source) = 0;
  virtual QXRESULT ParseURL(const QXWCHAR* systemId) = 0;
};

// Slot 17.
struct IQXSaxXmlReader2 : public IQXSaxXmlReader {
  // This slot follows the fourteen of the base interface, so a slot added there would move it and
  // break callers already built.
  virtual QXRESULT SetLexicalHandler(IQXSaxLexicalHandler* handler) = 0;
};

#endif  // QXDOM_IQXSAX_H
