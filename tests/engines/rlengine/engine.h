// The test engine's request-block side: a table of operation handlers
// shared by every face (slots and TCP), the configured version, the script
// and the record file. Handlers answer in place: they write the reply over
// the request and set its length; the status they return goes to offset 10.
// They run on the faces' threads, several at once: a handler guards what it
// shares with others.
#ifndef QLRLENGINE_ENGINE_H
#define QLRLENGINE_ENGINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script.h"

namespace rle {

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header fields the faces and handlers use.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kHdrStatus = 10;
constexpr uint32_t kHdrLengthHigh = 14;
constexpr uint32_t kHdrClass = 15;
constexpr uint8_t kClassAdmin = 7;
constexpr uint16_t kKindK = 0x4B;
constexpr uint16_t kKindN = 0x4E;

struct Config {
  std::string mode = "buffer";  // pipe, buffer or none
  bool tcp = false;
  uint16_t major = 7, minor = 90;
  char letter = 'T';
  uint32_t slots = 2, maxSlots = 8, maxData = 4096;
  uint32_t kverFlags = 0;
  std::string scriptPath, recordPath;
  uint32_t version() const { return major * 100u + minor; }
};

// One request block in its buffer.
struct Block {
  char face = 'S';              // 'S' slot, 'T' TCP
  uint8_t* bytes = nullptr;     // header at 0
  uint32_t length = 0;          // the request's; the handler sets the reply's
  uint32_t capacity = 0;        // room in the buffer
  int channel = 0;              // slot index or connection number
  // Set by a handler whose non-zero status still carries the reply's data
  // and key (22 with the record cut, an extended get's gathered records).
  bool keepsData = false;

  uint16_t kind() const { return getU16(bytes + 2); }
  // 'K': u16 at 46; 'N': u32 at 36; 0 for other kinds.
  uint32_t operation() const;
  // Writes the total length (u16 at 0, bits 16-23 at 14).
  void setLength(uint32_t total);
};

using Handler = std::function<uint16_t(Block&)>;

// The size of the caller's data buffer as a request announces it: "K" in
// its data length (u16 at 36), "N" in its buffer size (u32 at 48). A reply
// never carries more data than this.
uint32_t dataRoom(const Block& block);

// Appends what the engine receives: face byte, u32 length, the bytes.
// Records are kept in memory and written out when a buffer fills, on
// flush() (a reader's SIGUSR1, see main.cpp) and before the engine ends;
// a flush on request counts itself in "<record>.flushed".
// Each thread appends to a lane of its own, so that the connections'
// threads do not queue on one lock per request; a record's number, taken
// under its lane's lock, puts the lanes back in order when they are
// written out (with every lane locked, so what is written is always the
// whole of what was recorded before).
class Recorder {
 public:
  bool open(const std::string& path);
  void record(char face, const void* bytes, uint32_t length);
  void flush();
  // flush() and a new count in the ".flushed" file.
  void flushOnRequest();

 private:
  struct Lane {
    std::mutex mutex;
    std::vector<uint8_t> bytes;  // per record: u64 number, face, u32 length, the bytes
  };
  Lane& lane();
  void writeOut();  // under m_mutex

  std::mutex m_mutex;  // the lanes' list, the files
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::atomic<uint64_t> m_next{0};
  int m_fd = -1;
  std::string m_ackPath;  // "<record>.flushed"
  uint64_t m_flushes = 0;
  std::vector<uint8_t> m_out;
};

// The recorder that dieNow flushes before the process ends.
void setRecorderToFlush(Recorder* recorder);

class Engine {
 public:
  Engine(const Config& config, Script& script, Recorder& recorder)
      : m_config(config), m_script(script), m_recorder(recorder) {}

  // The handler of an operation code; a request whose full code has none
  // goes to the handler of its base (code % 100).
  void on(uint32_t operation, Handler handler);
  // The handler registered for exactly this code (empty when none), so a
  // later set can wrap it.
  Handler handlerOf(uint32_t operation);
  // The handler of proxy requests (kind 0, class 13, tag "RP").
  void onProxy(Handler handler);

  // Drop: the connection is closed without an answer (TCP face).
  enum class Outcome { Answer, Hang, Drop };
  // Administration requests (class 7) go to this handler, before the
  // script's rules and the operation handlers.
  void onAdmin(std::function<Outcome(Block&)> handler);

  // Records the block, applies the script (may end the process) and runs
  // the handler; Hang means the request must never be answered.
  Outcome process(Block& block);

  // Counts function requests and blocks; engineState follows the script.
  void countRequest();
  uint64_t requests() const { return m_requests.load(); }
  // Called with the new count after every countRequest (set before serving).
  void setCountHook(std::function<void(uint64_t)> hook) { m_countHook = std::move(hook); }

  const Config& config() const { return m_config; }
  Script& script() { return m_script; }
  Recorder& recorder() { return m_recorder; }

 private:
  const Config& m_config;
  Script& m_script;
  Recorder& m_recorder;
  std::mutex m_mutex;
  std::map<uint32_t, Handler> m_handlers;
  Handler m_proxy;
  std::function<Outcome(Block&)> m_admin;
  std::atomic<uint64_t> m_requests{0};
  std::function<void(uint64_t)> m_countHook;
};

// Ends the process now: SIGKILL (kill) or _exit(code).
[[noreturn]] void dieNow(bool kill, int code = 3);

// The handler sets of the engine; each lives in a file of its own.
void registerVersionOperations(Engine& engine);
// Proxy requests go to the proxy plug-in's stub peer; the script's
// "proxy <fault>" lines spoil its replies (kProxyFaults names them).
void registerProxyHost(Engine& engine);
bool isProxyRequest(const Block& block);
enum ProxyFault : uint32_t {
  kProxyMagic,       // the reply frame's magic is wrong
  kProxyVersion,     // its version is 2
  kProxyStatus,      // the block's status word is 1
  kProxyFramePast,   // the frame announces 100 bytes more than it holds
  kProxyFrameBig,    // the frame announces more than 64 KB
  kProxyBlockPast,   // the block header announces 100 bytes more than sent
  kProxyBlockBig,    // the block header announces more than 64 KB
  kProxyFaultCount
};
extern const char* const kProxyFaults[kProxyFaultCount];
void registerRecordOperations(Engine& engine);
// Administration requests (adminops.cpp): class byte 7.
void registerAdminOperations(Engine& engine);
bool isAdminRequest(const Block& block);
// Chunk operations, continuous, login and the open answers of the script
// (login-user, below, open-position); wraps the record set's opens.
void registerMoreRecordOperations(Engine& engine);
void registerAllOperations(Engine& engine);

}  // namespace rle

#endif  // QLRLENGINE_ENGINE_H
