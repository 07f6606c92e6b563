// The parser component over arbitrary bytes: any encoding, any markup.
// Every event it reports must be well formed for its handler.
#include <cstdint>

#include <qx/io/Streams.h>

#include "sax.h"
#include "saxreader_store.h"

namespace {

namespace sax = qx::xml::sax;

// Checks that elements nest and that runs and lists are readable.
class Checker : public sax::DefaultHandler {
 public:
  // Open elements at this point. A successful parse must bring it back to zero.
  int depth = 0;
  void startElement(const qx::String&, const qx::String&, const qx::String& q, sax::Attributes& a) override {
    if (q.getLength() == 0) __builtin_trap();
    // Goes from position to qualified name and back to a value, so the lookup by name runs too;
    // the value itself is not judged.
    for (int32_t i = 0; i < a.getLength(); ++i) (void)a.getValue(a.getQName(i));
    ++depth;
  }
  void endElement(const qx::String&, const qx::String&, const qx::String&) override {
    // Traps at the first end without an open start: depth goes from 0 to -1, and a later start
    // cannot even it out.
    if (--depth < 0) __builtin_trap();
  }
  void characters(const QXWCHAR* chars, int32_t count) override {
    // Volatile keeps the compiler from dropping the loop, so each of the count units is really
    // read and a bad length shows.
    volatile QXWCHAR sink = 0;
    for (int32_t i = 0; i < count; ++i) sink = static_cast<QXWCHAR>(sink ^ chars[i]);
  }
  void comment(const QXWCHAR* chars, int32_t count) override { characters(chars, count); }
  void fatalError(const sax::ParseException&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/qx_fuzzsax_XXXXXX";
  registerSaxReaderInOwnStore(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    qx::Reference<sax::Reader> reader = sax::createReader();
    qx::Reference<Checker> checker(new Checker());
    reader->setContentHandler(checker.get());
    reader->setLexicalHandler(checker.get());
    reader->setErrorHandler(checker.get());
    qx::Reference<qx::io::InputStream> bytes(
        new qx::io::ByteArrayInputStream(reinterpret_cast<const signed char*>(data), static_cast<int32_t>(size)));
    qx::Reference<sax::InputSource> source(new sax::InputSource(bytes.get()));
    try {
      reader->parse(source.get());
      // Reached only when parse returns normally. A SaxException may leave elements open, so that
      // path skips the balance check.
      if (checker->depth != 0) __builtin_trap();
    } catch (const sax::SaxException&) {
    }
  } catch (...) {
    // A SaxException from parse is an accepted outcome; one thrown during setup, or another type
    // from anywhere, ends up here.
    __builtin_trap();
  }
  return 0;
}
