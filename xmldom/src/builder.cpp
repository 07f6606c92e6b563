// The document builder: nodes appended under the innermost open element.
#include "builder.h"

#include <qx/io/Streams.h>

namespace qxdom {

using qx::String;
using qx::xml::sax::ParseException;
using qx::xml::sax::SaxException;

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
  reader->setContentHandler(this);
  reader->setErrorHandler(this);
  reader->parse(systemId);
}

void CQXXmlDocumentBuilder::BuildFromText(const String& text) {
  qx::Reference<qx::xml::sax::Reader> reader = qx::xml::sax::createReader();
  reader->setContentHandler(this);
  reader->setErrorHandler(this);
  qx::Reference<qx::io::InputStream> bytes(new qx::io::ByteArrayInputStream(
      reinterpret_cast<const signed char*>(text.getData()), text.getLength() * 2));
  qx::Reference<qx::xml::sax::InputSource> source(new qx::xml::sax::InputSource(bytes.get()));
  reader->parse(source.get());
}

void CQXXmlDocumentBuilder::append(IQXXmlNode* node) { qx::checkResult(m_current->AppendChild(node)); }

void CQXXmlDocumentBuilder::startDocument() { m_current = m_document.get(); }

void CQXXmlDocumentBuilder::endDocument() { m_current.reset(); }

void CQXXmlDocumentBuilder::startElement(const String&, const String&, const String& qName,
                                         qx::xml::sax::Attributes& attributes) {
  FlushText();
  IQXXmlElement* made = nullptr;
  qx::checkResult(m_document->CreateElement(qName.getData(), &made));
  qx::Reference<CQXXmlElement> element;
  element.attach(static_cast<CQXXmlElement*>(made));
  append(element.get());
  const int32_t count = attributes.getLength();
  for (int32_t i = 0; i < count; ++i) {
    const String name = attributes.getQName(i);
    const String value = attributes.getValue(i);
    qx::checkResult(element->SetAttribute(name.getData(), value.getData()));
  }
  m_spaceValue.resize(0);
  if (element->GetAttribute(u"xml:space", &m_spaceValue) == S_OK) {
    m_preserveSpace = m_spaceValue.equals(u"preserve");
  }
  element->SetPreserveSpace(m_preserveSpace);
  m_current = element.get();
}

void CQXXmlDocumentBuilder::endElement(const String&, const String&, const String&) {
  FlushText();
  if (!m_current) return;
  m_current = m_current->parent();
  if (m_current && m_current->nodeType() == QX_XML_ELEMENT_NODE) {
    m_preserveSpace = static_cast<CQXXmlElement*>(m_current.get())->GetPreserveSpace();
  } else {
    m_preserveSpace = false;
  }
}

void CQXXmlDocumentBuilder::characters(const QXWCHAR* chars, int32_t count) {
  if (count > 0) m_text.append(chars, count);
}

void CQXXmlDocumentBuilder::processingInstruction(const String& target, const String& data) {
  FlushText();
  IQXXmlProcessingInstruction* made = nullptr;
  qx::checkResult(m_document->CreateProcessingInstruction(target.getData(), data.getData(), &made));
  qx::Reference<IQXXmlProcessingInstruction> pi;
  pi.attach(made);
  append(pi.get());
}

void CQXXmlDocumentBuilder::comment(const QXWCHAR* chars, int32_t count) {
  FlushText();
  const String data(chars, count);
  IQXXmlComment* made = nullptr;
  qx::checkResult(m_document->CreateComment(data.getData(), &made));
  qx::Reference<IQXXmlComment> node;
  node.attach(made);
  append(node.get());
}

void CQXXmlDocumentBuilder::warning(const ParseException&) { ++m_errorCount; }

void CQXXmlDocumentBuilder::error(const ParseException& problem) {
  ++m_errorCount;
  throw SaxException(problem);
}

void CQXXmlDocumentBuilder::fatalError(const ParseException& problem) {
  ++m_errorCount;
  throw SaxException(problem);
}

void CQXXmlDocumentBuilder::FlushText() {
  if (m_text.getLength() == 0) return;
  if (!m_preserveSpace) NormalizeWhitespace(m_text);
  if (m_text.getLength() != 0 && m_current) {
    IQXXmlText* made = nullptr;
    qx::checkResult(m_document->CreateTextNode(m_text.getData(), &made));
    qx::Reference<IQXXmlText> node;
    node.attach(made);
    append(node.get());
  }
  m_text.resize(0);
}

namespace {
bool isSpace(QXWCHAR c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
}  // namespace

void CQXXmlDocumentBuilder::NormalizeWhitespace(String& text) {
  const int32_t length = text.getLength();
  QXWCHAR* data = text.getWriteLock(length);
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
  text.releaseWriteLock(kept);
}

// ---------------------------------------------------------------------------
// The document's two loads

namespace {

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
  return load(this, [&](CQXXmlDocumentBuilder& b) { b.BuildFromText(String(text)); });
}

}  // namespace qxdom
