/*
 * Turns log entries into text, either as name=value lines or as XML elements, and sends it to a
 * character writer. For each entry, process has the derived class format the whole text, writes it
 * in one call and flushes. Names come from the entry's own set and values from toString, both
 * escaped so that they cannot break the layout. The XML form writes its head when constructed and
 * its end when destroyed, so the object's lifetime frames the document.
 */
#include <qx/log/LogWriters.h>

#include <qx/lang/Exception.h>

#include "internal/syncutil.h"

namespace qx::log {

namespace {

// Copies the text with each character that codeOf maps to text replaced by
// it. Plain runs are appended whole: one append per character is what would
// cost most per entry.
template <class F>
String escaped(const String& text, F codeOf) {
  String out;
  const QXWCHAR* p = text.getData();
  const int32_t n = text.getLength();
  // Start of the part not yet copied. For a, line feed, b in escapeLine, the hit at 1 appends a
  // and the two characters \n and sets run to 2; the tail b follows after the loop. A hit sets run
  // to at least 1, so 0 at the end means nothing was replaced.
  int32_t run = 0;
  for (int32_t i = 0; i < n; ++i) {
    const QXWCHAR* code = codeOf(p[i]);
    if (code == nullptr) continue;
    if (i > run) out.append(p + run, i - run);
    out += code;
    run = i + 1;
  }
  if (run == 0) return text;  // nothing to escape: shares the text
  if (n > run) out.append(p + run, n - run);
  return out;
}

String escapeLine(const String& text) {
  return escaped(text, [](QXWCHAR c) -> const QXWCHAR* {
    switch (c) {
      case u'\r': return u"\\r";
      case u'\n': return u"\\n";
      // The backslash must be escaped too, or a real line feed and the typed characters \n would
      // look the same in the log.
      case u'\\': return u"\\\\";
      default: return nullptr;
    }
  });
}

// XML 1.0 cannot carry most control characters even as references: they
// become U+FFFD; tab, LF and CR are kept as references.
String escapeXml(const String& text) {
  static const QXWCHAR kReplacement[] = {0xFFFD, 0};
  return escaped(text, [](QXWCHAR c) -> const QXWCHAR* {
    switch (c) {
      case u'&': return u"&amp;";
      case u'<': return u"&lt;";
      case u'>': return u"&gt;";
      case u'"': return u"&quot;";
      case u'\'': return u"&apos;";
      case u'\t': return u"&#9;";
      case u'\n': return u"&#10;";
      case u'\r': return u"&#13;";
      // Tab, LF and CR were handled above, so this test meets just the control characters XML
      // forbids: U+0007, for one, becomes U+FFFD.
      default: return c < 0x20 || c == 0xFFFE || c == 0xFFFF ? kReplacement : nullptr;
    }
  });
}

template <class F>
void eachField(const ILogEntry* entry, F f) {
  // The set decides the order of the fields in the output, not the order in which they were set.
  Reference<const collections::Set<String>> names = entry->getFieldNames();
  Reference<collections::ConstIterator<String>> it = names->createConstIterator();
  while (it->hasNext()) {
    Reference<String> name = it->next();
    f(*name);
  }
}

}  // namespace

AbstractLogWriter::AbstractLogWriter(io::Writer* writer) : m_writer(writer) {
  if (!writer) throw ResultException(E_POINTER);
}

AbstractLogWriter::~AbstractLogWriter() = default;

QXRESULT AbstractLogWriter::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t AbstractLogWriter::AddRef() { return Object::AddRef(); }
uint32_t AbstractLogWriter::Release() { return Object::Release(); }

void AbstractLogWriter::flush() { m_writer->flush(); }

void AbstractLogWriter::process(const ILogEntry* entry) {
  if (!entry) throw ResultException(E_POINTER);
  // Formatted in full before the first write, so an exception from a field leaves no partial entry
  // in the output.
  String text = format(entry);
  m_writer->write(text.getData(), text.getLength());
  flush();
}

String AbstractLogWriter::valueText(const ILogEntry* entry, const String& name) {
  // getField throws for an absent name; here it gives empty text.
  if (!entry->hasField(name)) return String();
  return entry->getField(name)->toString();
}

// ---------------------------------------------------------------------------

BasicLogWriter::BasicLogWriter(io::Writer* writer) : AbstractLogWriter(writer) {}
BasicLogWriter::~BasicLogWriter() = default;

Reference<ILogProcessor> BasicLogWriter::create(io::Writer* writer) {
  Reference<BasicLogWriter> self(new BasicLogWriter(writer));
  // The interface reference is counted before self goes out of scope, which keeps the new object
  // alive.
  return Reference<ILogProcessor>(static_cast<ILogProcessor*>(self.get()));
}

String BasicLogWriter::format(const ILogEntry* entry) {
  String text;
  eachField(entry, [&](const String& name) {
    text += escapeLine(name);
    text += u"=";
    text += escapeLine(valueText(entry, name));
    text += u'\n';
  });
  // Ends each entry, also one without fields.
  text += u"-------------------------\n";
  return text;
}

// ---------------------------------------------------------------------------

XmlLogWriter::XmlLogWriter(io::Writer* writer) : AbstractLogWriter(writer) {
  // The base constructor has already refused a null writer. The head promises UTF-8, so the writer
  // has to encode that way. If a write throws here, the destructor does not run and no closing tag
  // follows.
  writer->write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  writer->write(u"<log>\n");
}

XmlLogWriter::~XmlLogWriter() {
  // Closes the document whatever failed before; a failing writer must not
  // escape the destructor.
  try {
    getWriter()->write(u"</log>\n");
    getWriter()->flush();
  } catch (...) {
    sync::traceIgnoredException(u"qx::log::XmlLogWriter closing the document");
  }
}

Reference<ILogProcessor> XmlLogWriter::create(io::Writer* writer) {
  Reference<XmlLogWriter> self(new XmlLogWriter(writer));
  return Reference<ILogProcessor>(static_cast<ILogProcessor*>(self.get()));
}

String XmlLogWriter::format(const ILogEntry* entry) {
  String text(u"  <entry>\n");
  eachField(entry, [&](const String& name) {
    int32_t blank = name.indexOf(u" ", 1);
    String element = blank < 0 ? name : name.substring(0, blank);
    String line;
    // The escaped strings are temporaries that live until the end of this statement, so the
    // pointers stay valid during the call.
    line.format(u"    <{0}> {1} </{2}>", -1, 3, escapeXml(name).getData(),
                escapeXml(valueText(entry, name)).getData(), escapeXml(element).getData());
    text += line;
    text += u'\n';
  });
  text += u"  </entry>\n";
  return text;
}

}  // namespace qx::log
