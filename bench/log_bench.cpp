// Log entries per second into a file: Logger -> BasicLogWriter ->
// OutputStreamWriter (UTF-8) -> FileOutputStream, called synchronously and
// through an AsyncProcessor with one worker, against write(2) of the same
// text. The writer flushes after every entry, and the file stream's flush
// is fsync(2): hence also the lines with and without it on both sides. The
// in-memory line shows the framework alone.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <qx/io/FileStreams.h>
#include <qx/io/OutputStreamWriter.h>
#include <qx/io/Writer.h>
#include <qx/log/AsyncProcessor.h>
#include <qx/log/LogWriters.h>
#include <qx/log/Logger.h>

namespace {

using qx::Reference;
using qx::String;

const char16_t kText[] = u"connection 42 opened to server alpha.example on port 7000 for user scott";

// A scratch folder of this run under $TMPDIR (else /tmp), removed with all
// it holds at exit. Each benchmark also removes its file when done.
class Scratch {
 public:
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qxlogbench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("log_bench: scratch folder");
      std::exit(1);
    }
    m_dir = pattern;
    benchmark::AddCustomContext("scratch", m_dir);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Made before the run, so that its context line names the folder.
const bool g_scratchMade = (scratch(), true);

std::string fileOf(const char* name) { return scratch().dir() + "/" + name; }

// Removes a benchmark's file once its writer is gone.
struct RemovedAtEnd {
  const char* name;
  ~RemovedAtEnd() { unlink(fileOf(name).c_str()); }
};

// Keeps the text and counts nothing: the framework without a file.
class NullSink : public qx::io::Writer {
 public:
  using qx::io::Writer::write;
  void write(const char16_t* chars, int32_t length) override { bytes += length; (void)chars; }
  void flush() override {}
  int64_t bytes = 0;
};

// Collects what the writer produces, as UTF-8 (the text is ASCII).
class Capture : public qx::io::Writer {
 public:
  using qx::io::Writer::write;
  void write(const char16_t* chars, int32_t length) override {
    for (int32_t i = 0; i < length; ++i) text += static_cast<char>(chars[i]);
  }
  std::string text;
};

// The bytes one entry becomes in the file.
const std::string& entryBytes() {
  static const std::string bytes = [] {
    Reference<Capture> capture(new Capture);
    Reference<qx::log::Logger> logger = qx::log::Logger::create();
    logger->setProcessor(qx::log::BasicLogWriter::create(capture.get()).get());
    logger->log(1, kText);
    return capture->text;
  }();
  return bytes;
}

// A file stream whose flush does not force the file to the disk: the
// writer's flush still hands its bytes to the system with write(2).
class NoSyncFileOutputStream : public qx::io::FileOutputStream {
 public:
  using qx::io::FileOutputStream::FileOutputStream;
  void flush() override {}
};

Reference<qx::io::Writer> fileWriter(const char* name, bool sync = true) {
  const String path(fileOf(name).c_str(), -1, nullptr);
  Reference<qx::io::FileOutputStream> file(sync ? new qx::io::FileOutputStream(path, qx::io::FileOutputStream::TRUNC)
                                                : new NoSyncFileOutputStream(path, qx::io::FileOutputStream::TRUNC));
  return Reference<qx::io::Writer>(new qx::io::OutputStreamWriter(file.get(), u"UTF-8", 8192));
}

void finish(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entryBytes().size()));
}

void BM_LoggerInMemory(benchmark::State& state) {
  Reference<NullSink> sink(new NullSink);
  Reference<qx::log::Logger> logger = qx::log::Logger::create();
  logger->setProcessor(qx::log::BasicLogWriter::create(sink.get()).get());
  for (auto _ : state) logger->log(1, kText);
  finish(state);
}
BENCHMARK(BM_LoggerInMemory);

// Argument 1: the file stream's flush is fsync(2), as shipped; 0: without
// it, for comparison.
void BM_LoggerSyncFile(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  RemovedAtEnd removed{sync ? "sync.log" : "nosync.log"};
  Reference<qx::io::Writer> writer = fileWriter(removed.name, sync);
  Reference<qx::log::Logger> logger = qx::log::Logger::create();
  logger->setProcessor(qx::log::BasicLogWriter::create(writer.get()).get());
  for (auto _ : state) logger->log(1, kText);
  finish(state);
}
BENCHMARK(BM_LoggerSyncFile)->Arg(1)->Arg(0)->UseRealTime();

// What the caller sees: log returns once the entry is queued. The worker
// keeps writing after the timed loop; the queue is drained untimed.
// Bounded iterations: the queue may grow while the worker lags.
void BM_LoggerAsyncFileCaller(benchmark::State& state) {
  RemovedAtEnd removed{"async.log"};
  Reference<qx::io::Writer> writer = fileWriter(removed.name);
  Reference<qx::log::Logger> logger = qx::log::Logger::create();
  {
    Reference<qx::log::AsyncProcessor> async =
        qx::log::AsyncProcessor::create(qx::log::BasicLogWriter::create(writer.get()).get(), 1);
    logger->setProcessor(async.get());
  }
  for (auto _ : state) logger->log(1, kText);
  // After the timed loop: joins the worker and drains the rest.
  logger->setProcessor(nullptr);
  finish(state);
}
BENCHMARK(BM_LoggerAsyncFileCaller)->Iterations(20000)->UseRealTime();

// Until the last entry is in the file: a batch per iteration, with the
// processor's destruction (join and drain) inside the timing.
void BM_LoggerAsyncFileEndToEnd(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  RemovedAtEnd removed{"asyncend.log"};
  Reference<qx::io::Writer> writer = fileWriter(removed.name);
  Reference<qx::log::ILogProcessor> target = qx::log::BasicLogWriter::create(writer.get());
  Reference<qx::log::Logger> logger = qx::log::Logger::create();
  for (auto _ : state) {
    {
      Reference<qx::log::AsyncProcessor> async = qx::log::AsyncProcessor::create(target.get(), 1);
      logger->setProcessor(async.get());
    }
    for (int i = 0; i < batch; ++i) logger->log(1, kText);
    logger->setProcessor(nullptr);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * batch);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * static_cast<int64_t>(entryBytes().size()));
}
BENCHMARK(BM_LoggerAsyncFileEndToEnd)->Arg(2000)->UseRealTime();

// Argument 1: each write followed by fsync(2).
void BM_PlainWrite(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  const std::string& bytes = entryBytes();
  RemovedAtEnd removed{sync ? "plainsync.log" : "plain.log"};
  int fd = open(fileOf(removed.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  for (auto _ : state) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(n);
    if (sync) fsync(fd);
  }
  close(fd);
  finish(state);
}
BENCHMARK(BM_PlainWrite)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
