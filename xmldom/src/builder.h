// Turns a parser's events into nodes of one document.
#ifndef QXDOM_SRC_BUILDER_H
#define QXDOM_SRC_BUILDER_H

#include <string>

#include "dom.h"
#include "sax.h"

namespace qxdom {

class CQXXmlDocumentBuilder final : public qx::xml::sax::DefaultHandler, public qx::xml::sax::ElementUnitsHandler {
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
  void startElementUnits(const QXWCHAR* qName, IQXSaxAttributes* attributes) override;
  void endElementUnits() override;
  void characters(const QXWCHAR* chars, int32_t count) override;
  void processingInstruction(const qx::String& target, const qx::String& data) override;
  void comment(const QXWCHAR* chars, int32_t count) override;
  void warning(const qx::xml::sax::ParseException& problem) override;
  void error(const qx::xml::sax::ParseException& problem) override;
  void fatalError(const qx::xml::sax::ParseException& problem) override;

  // Trims " \t\n\r" at both ends and folds each inner run of them to one
  // space, in place; gives the length kept.
  static int32_t NormalizeWhitespace(QXWCHAR* text, int32_t length) noexcept;

 private:
  void FlushText();
  // A new element named so, appended to the current node with its
  // attributes still to come.
  CQXXmlElement* openElement(const QXWCHAR* qName, int32_t length);
  // Reads xml:space and makes the element current.
  void enterElement(CQXXmlElement* element);

  qx::Reference<CQXXmlNode> m_current;
  qx::Reference<CQXXmlDocument> m_document;
  uint32_t m_errorCount = 0;
  bool m_preserveSpace = false;
  // Gathered raw and normalised once per node: the parser may split a run
  // of text anywhere.
  std::u16string m_text;
};

}  // namespace qxdom

#endif  // QXDOM_SRC_BUILDER_H
