// Loading a 10 MB document: the document model's LoadXML (parser
// component, UTF-16 conversion and tree) against libxml2's xmlReadMemory
// on the same text. The split: expat's bare events over the UTF-16 text
// LoadXML hands it (the parse), the component's events to a handler that
// keeps nothing (parse and conversion), the load without the release of
// the tree, and that release alone.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <expat.h>
#include <libxml/parser.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>

#include <qxcore/qxutf8.h>

#include <qxdom/IQXXmlDom.h>

#include <qx/io/Streams.h>

#include "dom.h"
#include "sax.h"

namespace {

const std::string& utf8Text() {
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\"?>\n<catalog>\n";
    for (int i = 0; s.size() < 10u * 1024 * 1024; ++i) {
      s += "  <item id=\"" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) +
           "\"><name>Item number " + std::to_string(i) + "</name><note>some text &amp; more text, \xE6\x97\xA5\xE6\x9C\xAC</note></item>\n";
    }
    return s + "</catalog>\n";
  }();
  return text;
}

const std::u16string& utf16Text() {
  static const std::u16string text = qxcore::utf8ToUtf16(utf8Text());
  return text;
}

bool registerParser() {
  static const bool done = [] {
    static char dir[] = "/tmp/qx_benchxml_XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    setenv("QX_REGISTRY_DIR", dir, 1);
    void* parser = dlopen(QXSAXREADER_LIBRARY, RTLD_NOW);
    if (parser == nullptr) return false;
    auto reg = reinterpret_cast<QXRESULT (*)()>(dlsym(parser, "DllRegisterServer"));
    return reg != nullptr && reg() == S_OK;
  }();
  return done;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(utf8Text().size()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool parserReady(benchmark::State& state) {
  if (registerParser()) return true;
  state.SkipWithError("the parser component did not register");
  return false;
}

// Loads and releases the document; the parts not asked for stay outside
// the timing.
void loadAndRelease(benchmark::State& state, bool timeLoad, bool timeRelease) {
  if (!parserReady(state)) return;
  const std::u16string& text = utf16Text();
  for (auto _ : state) {
    if (!timeLoad) state.PauseTiming();
    IQXXmlDocument* doc = nullptr;
    qxdom::newDocument(nullptr, &doc);
    if (doc->LoadXML(text.c_str()) != S_OK) state.SkipWithError("LoadXML failed");
    if (timeLoad != timeRelease) timeRelease ? state.ResumeTiming() : state.PauseTiming();
    doc->Release();
    if (!timeRelease) state.ResumeTiming();
  }
  finish(state);
}

void BM_LoadXML(benchmark::State& state) { loadAndRelease(state, true, true); }
BENCHMARK(BM_LoadXML)->Unit(benchmark::kMillisecond);

// The split of LoadXML: the load alone (parse, conversion and tree) and
// the release of the tree alone.
void BM_LoadXMLWithoutRelease(benchmark::State& state) { loadAndRelease(state, true, false); }
BENCHMARK(BM_LoadXMLWithoutRelease)->Unit(benchmark::kMillisecond);

void BM_ReleaseLoadedTree(benchmark::State& state) { loadAndRelease(state, false, true); }
BENCHMARK(BM_ReleaseLoadedTree)->Unit(benchmark::kMillisecond);

// One parse of the UTF-16 text through the reader, as LoadXML makes it.
void parseWith(qx::xml::sax::ContentHandler* handler) {
  const std::u16string& text = utf16Text();
  qx::Reference<qx::xml::sax::Reader> reader = qx::xml::sax::createReader();
  reader->setContentHandler(handler);
  qx::Reference<qx::io::InputStream> bytes(new qx::io::ByteArrayInputStream(
      reinterpret_cast<const signed char*>(text.data()), static_cast<int32_t>(text.size() * 2)));
  qx::Reference<qx::xml::sax::InputSource> source(new qx::xml::sax::InputSource(bytes.get()));
  reader->parse(source.get());
}

// The parser component's events through the reader to a handler that
// does nothing: LoadXML less the tree.
void BM_ComponentEvents(benchmark::State& state) {
  if (!parserReady(state)) return;
  qx::Reference<qx::xml::sax::DefaultHandler> handler(new qx::xml::sax::DefaultHandler());
  for (auto _ : state) parseWith(handler.get());
  finish(state);
}
BENCHMARK(BM_ComponentEvents)->Unit(benchmark::kMillisecond);

// The same with the element events the builder takes (the parser's own
// units, no strings made per event): LoadXML less the tree, exactly.
class UnitsHandler final : public qx::xml::sax::DefaultHandler, public qx::xml::sax::ElementUnitsHandler {
 public:
  void startElementUnits(const QXWCHAR*, IQXSaxAttributes* attributes) override {
    void* face = nullptr;
    if (attributes->QueryInterface(IID_IQXSaxAttributesUnits, &face) == S_OK && face != nullptr) {
      auto* units = static_cast<IQXSaxAttributesUnits*>(face);
      int32_t count = 0;
      (void)attributes->GetLength(&count);
      for (int32_t i = 0; i < count; ++i) {
        const QXWCHAR* name = nullptr;
        const QXWCHAR* value = nullptr;
        int32_t nameLength = 0, valueLength = 0;
        (void)units->GetUnits(i, &name, &nameLength, &value, &valueLength);
        benchmark::DoNotOptimize(value);
      }
      units->Release();
    }
  }
  void endElementUnits() override {}
};

void BM_ComponentUnitEvents(benchmark::State& state) {
  if (!parserReady(state)) return;
  qx::Reference<UnitsHandler> handler(new UnitsHandler());
  for (auto _ : state) parseWith(handler.get());
  finish(state);
}
BENCHMARK(BM_ComponentUnitEvents)->Unit(benchmark::kMillisecond);

void BM_Libxml2ReadMemory(benchmark::State& state) {
  const std::string& text = utf8Text();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr) state.SkipWithError("xmlReadMemory failed");
    xmlFreeDoc(doc);
  }
  finish(state);
}
BENCHMARK(BM_Libxml2ReadMemory)->Unit(benchmark::kMillisecond);

void expatEvents(benchmark::State& state, const char* data, size_t size, const char* encoding) {
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(encoding);
    XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    if (XML_Parse(parser, data, static_cast<int>(size), XML_TRUE) != XML_STATUS_OK) state.SkipWithError("expat failed");
    XML_ParserFree(parser);
  }
  finish(state);
}

void BM_ExpatEventsUtf8(benchmark::State& state) {
  expatEvents(state, utf8Text().data(), utf8Text().size(), nullptr);
}
BENCHMARK(BM_ExpatEventsUtf8)->Unit(benchmark::kMillisecond);

void BM_ExpatEventsUtf16(benchmark::State& state) {
  const std::u16string& text = utf16Text();
  expatEvents(state, reinterpret_cast<const char*>(text.data()), text.size() * 2, "UTF-16LE");
}
BENCHMARK(BM_ExpatEventsUtf16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
