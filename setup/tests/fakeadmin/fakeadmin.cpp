// A stand-in for the administration library: answers by option id from
// the answers the test queued, and keeps the bytes of every request. An
// option without an answer gets 4084 (not supported), a version of a
// component without one 4083 (not loaded).
#include <qladmin/dtdbnames.h>
#include <qladmin/qladmin.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakeadmin.h"

// Serves administration calls from state that the control functions fill beforehand. An API call
// locks the one mutex and records its arguments before it works out a result, so unanswered calls
// are kept too. Queued answers are used up one per call, while versions and refusals stay in force
// until FakeAdminReset. The helpers record() and next() take no lock: their callers must already
// hold the mutex, which is not recursive.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

struct Answer {
  uint16_t status;
  std::vector<uint8_t> reply;
  // Used by DtListDSNs alone and independent of the reply's length, so a 4-byte reply can claim
  // 65.
  uint32_t size;
};

struct Version {
  uint16_t status;
  uint32_t major;
  // Four bytes without a terminator; a shorter name is padded with zeros.
  char platform[4];
};

struct Recorded {
  FakeAdminRequest request;
  std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::map<uint16_t, std::deque<Answer>> g_answers;
std::map<uint16_t, Version> g_versions;
std::deque<Recorded> g_requests;  // a deque keeps the records where they are
std::map<std::string, uint16_t> g_refused;  // servers whose connections fail

void record(const char* function, uint16_t component, uint16_t option, uint32_t sendSize, const void* bytes,
            uint32_t receiveSize) {
  Recorded r{};
  // The zeroed record and the limit of 15 characters keep the name terminated.
  std::strncpy(r.request.function, function, sizeof r.request.function - 1);
  r.request.component = component;
  r.request.option = option;
  r.request.sendSize = sendSize;
  r.request.receiveSize = receiveSize;
  // Without a buffer the size is still recorded but no bytes are, as for DtListDSNs.
  if (bytes && sendSize) r.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + sendSize);
  g_requests.push_back(std::move(r));
  // Set only after the push, so that it points into the stored vector and not the local one.
  g_requests.back().request.bytes = g_requests.back().bytes.data();
}

// Takes the oldest answer of the option. A drained queue counts as no answer; the last one is not
// repeated.
bool next(uint16_t option, Answer* answer) {
  auto it = g_answers.find(option);
  if (it == g_answers.end() || it->second.empty()) return false;
  *answer = it->second.front();
  it->second.pop_front();
  return true;
}

}  // namespace

FAKE_API void FakeAdminReset() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_answers.clear();
  g_versions.clear();
  g_requests.clear();
  g_refused.clear();
}

FAKE_API void FakeAdminRefuse(const char* server, uint16_t status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // DBUConnect maps a null server to the same key, so a refusal queued for null matches a null
  // connect.
  g_refused[server ? server : ""] = status;
}

FAKE_API void FakeAdminAnswer(uint16_t option, uint16_t status, const void* reply, uint32_t length, uint32_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Answer a{status, {}, size};
  // Copied, so the caller's buffer may go once this returns. A null reply or zero length leaves an
  // answer of status and size alone.
  if (reply && length) a.reply.assign(static_cast<const uint8_t*>(reply), static_cast<const uint8_t*>(reply) + length);
  g_answers[option].push_back(std::move(a));
}

FAKE_API void FakeAdminVersion(uint16_t component, uint16_t status, uint32_t major, const char* platform) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Version v{status, major, {}};
  if (platform) std::memcpy(v.platform, platform, std::min<size_t>(4, std::strlen(platform)));
  // Replaces the component's earlier version, where FakeAdminAnswer would queue behind it.
  g_versions[component] = v;
}

FAKE_API uint32_t FakeAdminRequestCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<uint32_t>(g_requests.size());
}

// The pointer survives later requests but not FakeAdminReset, which destroys the records. An index
// past the end gives null.
FAKE_API const FakeAdminRequest* FakeAdminRequestAt(uint32_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return index < g_requests.size() ? &g_requests[index].request : nullptr;
}

FAKE_API DbuStatus DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                              const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DBUGetInfo", component, option, sendSize, sendBuffer, receiveSize);
  Answer a;
  if (!next(option, &a)) return DBU_OPTION_NOT_SUPPORTED;
  // The reply is copied whatever the status, cut to the caller's buffer: 800 bytes queued for a
  // 100-byte buffer deliver 100. An empty reply leaves the buffer untouched.
  if (!a.reply.empty()) std::memcpy(receiveBuffer, a.reply.data(), std::min<size_t>(a.reply.size(), receiveSize));
  return a.status;
}

FAKE_API DbuStatus DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                              const void* sendBuffer) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DBUSetInfo", component, option, sendSize, sendBuffer, 0);
  Answer a;
  // Draws on the same queue as DBUGetInfo for the option; reply bytes queued with the answer are
  // dropped.
  return next(option, &a) ? a.status : DBU_OPTION_NOT_SUPPORTED;
}

// The parameter hides the helper of the same name, hence the qualified call below.
FAKE_API DbuStatus DBUGetVersion(int32_t session, uint16_t component, uint16_t option, uint32_t size, void* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ::record("DBUGetVersion", component, option, 0, nullptr, size);
  auto it = g_versions.find(component);
  if (it == g_versions.end()) return DBU_COMPONENT_NOT_LOADED;
  // A failing status or a buffer that is too small leaves the record untouched; the queued status
  // is returned either way.
  if (it->second.status == 0 && size >= DBU_VERSION_RECORD_SIZE) {
    DbuVersionRecord v{};
    v.type = 2;
    v.major = it->second.major;
    std::memcpy(v.platform, it->second.platform, 4);
    std::memcpy(record, &v, sizeof v);
  }
  return it->second.status;
}

FAKE_API DbuStatus DBUConnect(const char* server, const char* user, const char* password, int32_t* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The request's bytes are the server name without its terminator, so readers need sendSize. User
  // and password are not kept.
  record("DBUConnect", 0, 0, server ? static_cast<uint32_t>(std::strlen(server)) : 0, server, 0);
  auto refused = g_refused.find(server ? server : "");
  if (refused != g_refused.end()) {
    *handle = -2;
    return refused->second;
  }
  *handle = 3;
  return 0;
}

FAKE_API DbuStatus DBUDisconnect(int32_t* handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DBUDisconnect", 0, 0, 0, nullptr, 0);
  *handle = -2;
  return 0;
}

FAKE_API DbuStatus DBUStart() {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DBUStart", 0, 0, 0, nullptr, 0);
  return 0;
}

FAKE_API DbuStatus DBUStop() {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DBUStop", 0, 0, 0, nullptr, 0);
  return 0;
}

// On entry size is the buffer's capacity, on return the size the test queued. With no answer
// queued it keeps its value.
FAKE_API DtError DtListDSNs(int32_t handle, uint32_t* size, char* buffer, uint32_t listFlag) {
  std::lock_guard<std::mutex> lock(g_mutex);
  record("DtListDSNs", 0, listFlag, *size, nullptr, *size);
  Answer a;
  if (!next(FAKE_ADMIN_LIST_OPTION, &a)) return 7004;
  // Must run before size is overwritten, since the capacity bounds the copy. A failing status
  // changes the size but not the buffer.
  if (a.status == 0) std::memcpy(buffer, a.reply.data(), std::min<size_t>(a.reply.size(), *size));
  *size = a.size;
  return a.status;
}
