// The document builder: nodes appended under the innermost open element.
#include "builder.h"

#include <qx/io/Streams.h>

namespace qxdom {

using qx::String;
using qx::xml::sax::ParseException;
using qx::xml::sax::SaxException;

// Builds a document tree from parse events. Load and LoadXML each make a builder, which sets
// itself as handler on a new reader and runs the parse. m_current is the node that receives
// children: startDocument points it at the document, a start tag moves it to the new element and
// an end tag back to the parent. Text gathers in m_text, and FlushText makes it a node before the
// next tag, comment or processing instruction is handled, which keeps siblings in source order.
CQXXmlDocumentBuilder::CQXXmlDocumentBuilder(CQXXmlDocument* document) : m_document(document) {}

CQXXmlDocumentBuilder::~CQXXmlDocumentBuilder() = default;

void CQXXmlDocumentBuilder::BuildFromSystemId(const String& systemId) {
  qx::Reference<qx::xml::sax::Reader> reader = qx::xml::sax::createReader();
  try {
    reader->setLexicalHandler(this);
  } catch (...) {
    // A parser without comment events: a fresh one, without them.
    reader = qx::xml::sax::createReader();
  }
  // Set after the fallback above, so whichever reader came out of it gets both handlers.
  reader->setContentHandler(this);
  reader->setErrorHandler(this);
  reader->parse(systemId);
}

void CQXXmlDocumentBuilder::BuildFromText(const String& text) {
  qx::Reference<qx::xml::sax::Reader> reader = qx::xml::sax::createReader();
  reader->setContentHandler(this);
  reader->setErrorHandler(this);
  // The stream counts bytes and getLength 16-bit units, hence the factor of two: the 4 units of
  // "<a/>" are passed as 8 bytes.
  qx::Reference<qx::io::InputStream> bytes(new qx::io::ByteArrayInputStream(
      reinterpret_cast<const signed char*>(text.getData()), text.getLength() * 2));
  qx::Reference<qx::xml::sax::InputSource> source(new qx::xml::sax::InputSource(bytes.get()));
  reader->parse(source.get());
}

void CQXXmlDocumentBuilder::startDocument() { m_current = m_document.get(); }

void CQXXmlDocumentBuilder::endDocument() { m_current.reset(); }

namespace {

int32_t unitsLength(const QXWCHAR* text) {
  const size_t length = std::char_traits<QXWCHAR>::length(text);
  if (length >= static_cast<size_t>(INT32_MAX)) qx::throwResult(E_INVALIDARG);
  return static_cast<int32_t>(length);
}

constexpr TextView kXmlSpace{u"xml:space", 9};
constexpr TextView kPreserve{u"preserve", 8};

}  // namespace

// Pending text is flushed while m_current is still the parent, so it lands before the new element.
// With no node open, as before startDocument, this throws E_UNEXPECTED. The caller must set the
// attributes and then call enterElement.
CQXXmlElement* CQXXmlDocumentBuilder::openElement(const QXWCHAR* qName, int32_t length) {
  FlushText();
  if (!m_current) qx::throwResult(E_UNEXPECTED);
  OwnerLink* link = m_document->owner();
  CQXXmlElement* element = m_document->makeNode<CQXXmlElement>(link->intern(qName, length));
  // The tree's reference.
  element->AddRef();
  m_current->adoptLast(element);
  return element;
}

// Needs the attributes already set, because xml:space is looked up among them. The value preserve
// turns keeping on; another value, such as default, turns it off.
void CQXXmlDocumentBuilder::enterElement(CQXXmlElement* element) {
  // An element without xml:space inherits the setting it is nested in.
  if (const TextView* space = element->attributeValue(kXmlSpace)) m_preserveSpace = space->equals(kPreserve);
  element->SetPreserveSpace(m_preserveSpace);
  m_current = element;
}

void CQXXmlDocumentBuilder::startElement(const String&, const String&, const String& qName,
                                         qx::xml::sax::Attributes& attributes) {
  CQXXmlElement* element = openElement(qName.getData(), qName.getLength());
  OwnerLink* link = m_document->owner();
  const int32_t count = attributes.getLength();
  for (int32_t i = 0; i < count; ++i) {
    const String name = attributes.getQName(i);
    const String value = attributes.getValue(i);
    element->setAttributeUnits(link->intern(name.getData(), name.getLength()), value.getData(), value.getLength());
  }
  enterElement(element);
}

void CQXXmlDocumentBuilder::startElementUnits(const QXWCHAR* qName, IQXSaxAttributes* attributes) {
  CQXXmlElement* element = openElement(qName, unitsLength(qName));
  // The list's own units when it offers them, for this call.
  qx::Reference<IQXSaxAttributesUnits> units;
  void* face = nullptr;
  if (attributes->QueryInterface(IID_IQXSaxAttributesUnits, &face) == S_OK && face != nullptr)
    units.attach(static_cast<IQXSaxAttributesUnits*>(face));
  OwnerLink* link = m_document->owner();
  int32_t count = 0;
  (void)attributes->GetLength(&count);
  for (int32_t i = 0; i < count; ++i) {
    const QXWCHAR* name = u"";
    const QXWCHAR* value = u"";
    int32_t nameLength = 0, valueLength = 0;
    if (units) {
      // A failed call, null pointer or negative length empties both name and value. The slot still
      // reaches setAttributeUnits, and the slots after it are read as usual.
      if (QX_FAILED(units->GetUnits(i, &name, &nameLength, &value, &valueLength)) || name == nullptr ||
          value == nullptr || nameLength < 0 || valueLength < 0) {
        name = value = u"";
        nameLength = valueLength = 0;
      }
      element->setAttributeUnits(link->intern(name, nameLength), value, valueLength);
    } else {
      // What the attribute wrapper reads: a failing slot gives empty text.
      String nameText, valueText;
      (void)attributes->GetQName(i, &nameText);
      (void)attributes->GetValueByIndex(i, &valueText);
      element->setAttributeUnits(link->intern(nameText.getData(), nameText.getLength()), valueText.getData(),
                                 valueText.getLength());
    }
  }
  enterElement(element);
}

void CQXXmlDocumentBuilder::endElement(const String&, const String&, const String&) { endElementUnits(); }

void CQXXmlDocumentBuilder::endElementUnits() {
  // Flushed before moving up, so the last text lands in the element being closed, under that
  // element's own space setting.
  FlushText();
  if (!m_current) return;
  m_current = m_current->parent();
  // The parent's stored setting replaces whatever the closed child had switched on or off.
  if (m_current && m_current->nodeType() == QX_XML_ELEMENT_NODE) {
    m_preserveSpace = static_cast<CQXXmlElement*>(m_current.get())->GetPreserveSpace();
  } else {
    m_preserveSpace = false;
  }
}

void CQXXmlDocumentBuilder::characters(const QXWCHAR* chars, int32_t count) {
  if (count > 0) m_text.append(chars, static_cast<size_t>(count));
}

namespace {

// A new leaf of the document holding a copy of the units, linked last
// under `parent`.
template <class Leaf, class... Args>
void appendLeaf(CQXXmlDocument* document, CQXXmlNode* parent, const QXWCHAR* units, int32_t length, Args&&... args) {
  // Copied first, because the source may be m_text, which FlushText clears as soon as this
  // returns.
  const QXWCHAR* kept = document->owner()->keep(units, length);
  Leaf* leaf = document->makeNode<Leaf>(std::forward<Args>(args)...);
  leaf->data().setKept(kept, length);
  leaf->AddRef();
  parent->adoptLast(leaf);
}

}  // namespace

void CQXXmlDocumentBuilder::processingInstruction(const String& target, const String& data) {
  FlushText();
  if (!m_current) qx::throwResult(E_UNEXPECTED);
  appendLeaf<CQXXmlProcessingInstruction>(m_document.get(), m_current.get(), data.getData(), data.getLength(),
                                          m_document->owner()->intern(target.getData(), target.getLength()));
}

// A count of -1 with "abc" becomes 3. A count of 0 still adds an empty comment node, whereas empty
// text adds none.
void CQXXmlDocumentBuilder::comment(const QXWCHAR* chars, int32_t count) {
  FlushText();
  if (!m_current) qx::throwResult(E_UNEXPECTED);
  // A negative count runs to the terminator, as a string made of it would.
  appendLeaf<CQXXmlComment>(m_document.get(), m_current.get(), chars, count < 0 ? unitsLength(chars) : count);
}

void CQXXmlDocumentBuilder::warning(const ParseException&) { ++m_errorCount; }

// Throws just as fatalError does, so a recoverable error also ends the load; load turns the
// exception into E_FAIL.
void CQXXmlDocumentBuilder::error(const ParseException& problem) {
  ++m_errorCount;
  throw SaxException(problem);
}

void CQXXmlDocumentBuilder::fatalError(const ParseException& problem) {
  ++m_errorCount;
  throw SaxException(problem);
}

void CQXXmlDocumentBuilder::FlushText() {
  if (m_text.empty()) return;
  int32_t length = static_cast<int32_t>(m_text.size());
  // Normalising the whole run keeps spaces at the seams: the pieces "a " and "b" give "a b", where
  // trimming each alone would give "ab".
  if (!m_preserveSpace) length = NormalizeWhitespace(m_text.data(), length);
  // Indentation between tags normalises to length 0 and adds no node; under preserve it is kept as
  // text. With no node open the text is dropped.
  if (length != 0 && m_current) appendLeaf<CQXXmlText>(m_document.get(), m_current.get(), m_text.data(), length);
  m_text.clear();
}

namespace {
bool isSpace(QXWCHAR c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
}  // namespace

// A run of spaces just sets gap, and its one space is written when a later non-space arrives, so a
// trailing run leaves nothing. For " a  b " a goes to index 0, a space to 1 and b to 2, and 3 is
// returned. Writes can't overtake reads, since a written space stands for at least one skipped
// unit.
int32_t CQXXmlDocumentBuilder::NormalizeWhitespace(QXWCHAR* data, int32_t length) noexcept {
  int32_t kept = 0;
  bool gap = false;
  for (int32_t i = 0; i < length; ++i) {
    const QXWCHAR c = data[i];
    if (isSpace(c)) {
      gap = kept > 0;
      continue;
    }
    if (gap) {
      data[kept++] = u' ';
      gap = false;
    }
    data[kept++] = c;
  }
  return kept;
}

// ---------------------------------------------------------------------------
// The document's two loads

namespace {

// Each load gets a new builder, so no open node, text or space setting carries over. Exceptions
// other than SaxException go on to callAtBoundary.
template <class Build>
QXRESULT load(CQXXmlDocument* document, Build build) noexcept {
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::Reference<CQXXmlDocumentBuilder> builder(new CQXXmlDocumentBuilder(document));
    try {
      build(*builder);
    } catch (const SaxException&) {
      return E_FAIL;
    }
    return S_OK;
  });
}

}  // namespace

QXRESULT CQXXmlDocument::Load(const QXWCHAR* systemId) {
  if (systemId == nullptr) return E_POINTER;
  return load(this, [&](CQXXmlDocumentBuilder& b) { b.BuildFromSystemId(String(systemId)); });
}

QXRESULT CQXXmlDocument::LoadXML(const QXWCHAR* text) {
  if (text == nullptr) return E_POINTER;
  // The caller's text is read in place for the length of the load.
  return load(this, [&](CQXXmlDocumentBuilder& b) { b.BuildFromText(String(String::AcquireWrap, text)); });
}

}  // namespace qxdom
