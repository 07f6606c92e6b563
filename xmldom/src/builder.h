// Turns a parser's events into nodes of one document.
#ifndef QXDOM_SRC_BUILDER_H
#define QXDOM_SRC_BUILDER_H

#include "dom.h"
#include "sax.h"

namespace qxdom {

class CQXXmlDocumentBuilder final : public qx::xml::sax::DefaultHandler {
 public:
  explicit CQXXmlDocumentBuilder(CQXXmlDocument* document);
  ~CQXXmlDocumentBuilder() override;

  // With comments when the parser reports them.
  void BuildFromSystemId(const qx::String& systemId);
  // Without comments.
  void BuildFromText(const qx::String& text);

  void startDocument() override;
  void endDocument() override;
  void startElement(const qx::String& uri, const qx::String& localName, const qx::String& qName,
                    qx::xml::sax::Attributes& attributes) override;
  void endElement(const qx::String& uri, const qx::String& localName, const qx::String& qName) override;
  void characters(const QXWCHAR* chars, int32_t count) override;
  void processingInstruction(const qx::String& target, const qx::String& data) override;
  void comment(const QXWCHAR* chars, int32_t count) override;
  void warning(const qx::xml::sax::ParseException& problem) override;
  void error(const qx::xml::sax::ParseException& problem) override;
  void fatalError(const qx::xml::sax::ParseException& problem) override;

  // Trims " \t\n\r" at both ends and folds each inner run of them to one
  // space, in place.
  static void NormalizeWhitespace(qx::String& text);

 private:
  void FlushText();
  void append(IQXXmlNode* node);

  qx::Reference<CQXXmlNode> m_current;
  qx::Reference<CQXXmlDocument> m_document;
  uint32_t m_errorCount = 0;
  bool m_preserveSpace = false;
  // Gathered raw and normalised once per node: the parser may split a run
  // of text anywhere.
  qx::String m_text;
  qx::String m_spaceValue;
};

}  // namespace qxdom

#endif  // QXDOM_SRC_BUILDER_H
