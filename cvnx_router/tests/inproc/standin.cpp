// libW64NTCVNX.so for the tests: records its ten arguments and the 80-byte
// block of each call, and answers as scripted: with a fixed status, or as
// the record-level test engine does (its records, transaction and script,
// "status-data" lines included), the call carried to it as an extended
// request block; the answer's data and key go to the caller's buffers
// whatever the status, as far as they hold.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine.h"
#include "standin.h"

namespace {

std::mutex s_lock;
StandinCall s_last{};
uint32_t s_calls = 0;
uint16_t s_status = 0;
uint32_t s_dataLengthOut = 0xFFFFFFFFu;
std::vector<uint32_t> s_operations;

// The test engine, once a script asked for it.
rle::Config s_config;
rle::Recorder s_recorder;
std::unique_ptr<rle::Script> s_script;
std::unique_ptr<rle::Engine> s_engine;

void copyText(char* to, const void* from, uint32_t limit) {
  if (!from) return;
  const uint32_t n = limit < 511 ? limit : 511;
  std::memcpy(to, from, n);
  to[n] = 0;
}

// The request block ("N", 7.90 form) of one call, the engine's answer, and
// the answer's data, key and file data back in the caller's buffers.
uint16_t submit(uint32_t operation, uint8_t* pos, void* dataBuffer, uint32_t* dataLength, uint32_t maxData,
                void* keyBuffer, uint32_t* keyLength, uint32_t maxKey, uint32_t keyNumber) {
  using rle::putU16;
  using rle::putU32;
  using rle::getU32;
  const uint32_t base = operation % 100;
  const uint32_t dataIn = dataBuffer && dataLength ? *dataLength : 0;
  uint32_t keyIn = keyBuffer && keyLength ? *keyLength : 0;
  std::string path;
  if (base == 0 || base == 14) {
    // The path's length may leave out its zero: the text, terminated.
    path.assign(static_cast<const char*>(keyBuffer), strnlen(static_cast<const char*>(keyBuffer), keyIn));
    path.push_back('\0');
  }
  std::vector<uint8_t> bytes(88 + keyIn + 1 + dataIn + 70000, 0);
  uint8_t* h = bytes.data();
  putU16(h + 2, rle::kKindN);
  putU16(h + 6, 32);
  putU16(h + 32, 0x0790);
  putU32(h + 36, operation);
  putU32(h + 52, 88);
  putU32(h + 56, keyIn);
  putU32(h + 60, maxKey);
  putU32(h + 64, keyNumber);
  putU32(h + 80, base == 0 || base == 14 || !pos ? 0xFFFFFFFFu : getU32(pos + STANDIN_POS_HANDLE_AT));
  if (!path.empty()) {
    std::memcpy(h + 88, path.data(), path.size());
    keyIn = static_cast<uint32_t>(path.size());
    putU32(h + 56, keyIn);
  } else if (keyIn) {
    std::memcpy(h + 88, keyBuffer, keyIn);
  }
  putU32(h + 40, 88 + keyIn);
  putU32(h + 44, dataIn);
  putU32(h + 48, maxData);
  if (dataIn) std::memcpy(h + 88 + keyIn, dataBuffer, dataIn);
  rle::Block block;
  block.face = 'I';
  block.bytes = h;
  block.capacity = static_cast<uint32_t>(bytes.size());
  block.setLength(88 + keyIn + dataIn);
  if (s_engine->process(block) != rle::Engine::Outcome::Answer) return 3004;
  uint16_t status = rle::getU16(h + 10);

  auto within = [&](uint32_t at, uint32_t n) { return at <= block.length && n <= block.length - at; };
  const uint32_t dataAt = getU32(h + 40), dataOut = getU32(h + 44);
  if (dataLength) {
    const uint32_t room = maxData ? maxData : dataIn;
    const uint32_t n = dataAt && within(dataAt, dataOut) ? (dataOut < room ? dataOut : room) : 0;
    // Data cut to the caller's buffer is answered as an engine does.
    if (status == 0 && n < dataOut && within(dataAt, dataOut)) status = 22;
    if (n && dataBuffer) std::memcpy(dataBuffer, h + dataAt, n);
    *dataLength = n;
  }
  // A key comes back only where the answer put one (the request's own key
  // part stays at 88).
  const uint32_t keyAt = getU32(h + 52), keyOut = getU32(h + 56);
  if (keyLength && keyOut && keyAt && keyAt != 88 && within(keyAt, keyOut)) {
    const uint32_t room = maxKey ? maxKey : keyIn;
    const uint32_t n = keyOut < room ? keyOut : room;
    if (n && keyBuffer) std::memcpy(keyBuffer, h + keyAt, n);
    *keyLength = n;
  }
  // An open or create: the file's data and the engine's handle.
  if (status == 0 && pos && (base == 0 || base == 14)) {
    const uint32_t posAt = getU32(h + 84);
    if (posAt && within(posAt, 43) && rle::getU16(h + posAt) == 43) std::memcpy(pos, h + posAt + 17, 26);
    putU32(pos + STANDIN_POS_HANDLE_AT, getU32(h + 80));
  }
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void standinScript(uint16_t status, uint32_t dataLengthOut) {
  std::lock_guard<std::mutex> hold(s_lock);
  s_status = status;
  s_dataLengthOut = dataLengthOut;
  s_calls = 0;
  s_operations.clear();
  s_engine.reset();
}

extern "C" __attribute__((visibility("default"))) int standinEngine(const char* script) {
  std::lock_guard<std::mutex> hold(s_lock);
  auto parsed = std::make_unique<rle::Script>();
  std::string error;
  if (!parsed->parse(script ? script : "", &error)) return -1;
  s_engine.reset();
  s_script = std::move(parsed);
  s_engine = std::make_unique<rle::Engine>(s_config, *s_script, s_recorder);
  rle::registerVersionOperations(*s_engine);
  rle::registerRecordOperations(*s_engine);
  rle::registerMoreRecordOperations(*s_engine);
  s_calls = 0;
  s_operations.clear();
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t standinCalls(StandinCall* last) {
  std::lock_guard<std::mutex> hold(s_lock);
  if (last) *last = s_last;
  return s_calls;
}

extern "C" __attribute__((visibility("default"))) uint32_t standinOperations(uint32_t* out, uint32_t capacity) {
  std::lock_guard<std::mutex> hold(s_lock);
  for (uint32_t i = 0; i < capacity && i < s_operations.size(); ++i) out[i] = s_operations[i];
  return static_cast<uint32_t>(s_operations.size());
}

extern "C" __attribute__((visibility("default"))) uint16_t cvnxID(uint32_t operation, void* posBlock,
                                                                  void* dataBuffer, uint32_t* dataLength,
                                                                  uint32_t maxData, void* keyBuffer,
                                                                  uint32_t* keyLength, uint32_t maxKey,
                                                                  uint32_t keyNumber, void* extendedId) {
  std::lock_guard<std::mutex> hold(s_lock);
  ++s_calls;
  s_operations.push_back(operation);
  s_last = StandinCall{};
  s_last.operation = operation;
  s_last.posBlock = posBlock;
  s_last.dataBuffer = dataBuffer;
  s_last.dataLength = dataLength ? *dataLength : 0;
  s_last.maxData = maxData;
  s_last.keyBuffer = keyBuffer;
  s_last.keyLength = keyLength ? *keyLength : 0;
  s_last.maxKey = maxKey;
  s_last.keyNumber = keyNumber;
  s_last.extendedId = extendedId;
  if (extendedId) {
    std::memcpy(s_last.block, extendedId, sizeof s_last.block);
    const uint8_t* attrib = nullptr;
    std::memcpy(&attrib, s_last.block + 16, sizeof attrib);
    if (attrib) std::memcpy(s_last.attrib, attrib, sizeof s_last.attrib);
  }
  copyText(s_last.key, keyBuffer, s_last.keyLength);
  copyText(s_last.data, dataBuffer, s_last.dataLength);
  if (s_engine)
    return submit(operation, static_cast<uint8_t*>(posBlock), dataBuffer, dataLength, maxData, keyBuffer, keyLength,
                  maxKey, keyNumber);
  if (dataLength && s_dataLengthOut != 0xFFFFFFFFu) *dataLength = s_dataLengthOut;
  return s_status;
}
