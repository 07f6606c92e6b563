/*
 * Plays the server side of a wire protocol for tests, including its failures. Script settings
 * choose the negotiated key, the session answers and the point at which a connection breaks, and
 * the recorder keeps what passed. A connection goes through begin, then intercept consumes key
 * exchange and session control blocks, while an ordinary request is opened in place by before and
 * its reply sealed and sent by after. VeltConn carries the key and the current session; the
 * session table behind m_mutex lets a later connection find that session by id and take over its
 * key and counts.
 */
#include "veltface.h"

#include <openssl/blowfish.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace rle {

namespace {

constexpr uint8_t kControlClass = 9;
constexpr uint8_t kKeyExchangeClass = 14;

// send may accept only part of the data, so the loop advances until the count reaches zero.
// MSG_NOSIGNAL makes a closed peer a failed return here instead of a SIGPIPE that would end the
// process.
bool sendAll(int fd, const uint8_t* at, size_t count) {
  while (count) {
    const ssize_t n = send(fd, at, count, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// The length is split between a 16-bit field and one extra byte, so 24 bits are kept. A total of
// 70000 (0x11170) stores 0x1170 in the low field and 1 in the high byte.
void setLength(uint8_t* header, uint32_t total) {
  putU16(header, static_cast<uint16_t>(total));
  header[kHdrLengthHigh] = static_cast<uint8_t>(total >> 16);
}

// Blowfish ECB with PKCS#7 padding, as the client's provider pads.
// The key schedule of the last key this thread used (one connection per
// thread): the schedule costs as much as sealing a few kilobytes.
const BF_KEY& schedule(const std::vector<uint8_t>& key) {
  thread_local std::vector<uint8_t> last;
  thread_local BF_KEY k;
  // The empty test matters because last starts out empty: an empty key would compare equal before
  // k had been filled.
  if (last != key || last.empty()) {
    BF_set_key(&k, static_cast<int>(key.size()), key.data());
    last = key;
  }
  return k;
}

std::vector<uint8_t> seal(const std::vector<uint8_t>& key, const uint8_t* plain, size_t length) {
  const BF_KEY& k = schedule(key);
  // Padding is added even to a full block, so open can always read a pad count from the last byte:
  // 5 bytes get 3 more, 16 bytes get 8 more and become 24.
  const size_t pad = 8 - length % 8;
  std::vector<uint8_t> in(plain, plain + length);
  in.insert(in.end(), pad, static_cast<uint8_t>(pad));
  std::vector<uint8_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 8) BF_ecb_encrypt(in.data() + i, out.data() + i, &k, BF_ENCRYPT);
  return out;
}

// Fails on an empty or uneven length and on a pad count outside 1 to 8. The output is already
// overwritten when the pad check fails, so callers use it only after true.
bool open(const std::vector<uint8_t>& key, const uint8_t* sealed, size_t length, std::vector<uint8_t>* plain) {
  if (length == 0 || length % 8) return false;
  const BF_KEY& k = schedule(key);
  plain->resize(length);
  for (size_t i = 0; i < length; i += 8) BF_ecb_encrypt(sealed + i, plain->data() + i, &k, BF_DECRYPT);
  const uint8_t pad = plain->back();
  if (pad < 1 || pad > 8) return false;
  plain->resize(length - pad);
  return true;
}

uint64_t nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t nowMs() { return nowNs() / 1000000u; }

void putRecord(std::vector<uint8_t>& out, uint32_t tag, uint32_t value) {
  uint8_t r[12];
  putU32(r, tag);
  putU32(r + 4, 4);
  putU32(r + 8, value);
  out.insert(out.end(), r, r + 12);
}

void putEmptyRecord(std::vector<uint8_t>& out, uint32_t tag) {
  uint8_t r[8];
  putU32(r, tag);
  putU32(r + 4, 0);
  out.insert(out.end(), r, r + 8);
}

// Copies the request's header so that fields not overwritten here are echoed to the client. The
// block is 36 bytes of head, the records and four zero bytes: one 12-byte record gives 36 + 12 + 4
// = 52.
std::vector<uint8_t> controlReply(const uint8_t* request, uint16_t command, const std::vector<uint8_t>& records) {
  uint8_t head[36] = {};
  std::memcpy(head, request, kHeaderSize);
  putU32(head + 6, kHeaderSize);
  putU16(head + kHdrStatus, 0);
  head[kHdrClass] = kControlClass;
  putU16(head + 32, 0);
  putU16(head + 34, command);
  const uint32_t total = static_cast<uint32_t>(36 + records.size() + 4);
  setLength(head, total);
  std::vector<uint8_t> out(head, head + 36);
  out.insert(out.end(), records.begin(), records.end());
  out.insert(out.end(), 4, 0);
  return out;
}

// The records of a control request: fn(tag, value, length).
template <typename Fn>
void walk(const uint8_t* block, uint32_t length, Fn fn) {
  uint32_t at = 36;
  while (at + 8 <= length) {
    const uint32_t tag = getU32(block + at);
    if (tag == 0) return;
    const uint32_t size = getU32(block + at + 4);
    // The loop condition keeps this subtraction from wrapping, whereas adding a huge size to at
    // could overflow. In a 52-byte block with one 4-byte value, 4 is within 52 - 36 - 8 = 8; at
    // then becomes 48 and the loop ends.
    if (size > length - at - 8) return;
    fn(tag, block + at + 8, size);
    at += 8 + size;
  }
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> VeltFace::handshakeKey() {
  std::vector<uint8_t> table(56, 0);
  const std::vector<std::string> words = m_engine.script().words("kx-table");
  // The table is used only as exactly 112 hex digits, two for each of 56 bytes; a bad digit stops
  // the parse and leaves the later entries zero.
  if (!words.empty() && words[0].size() == 112) {
    for (size_t i = 0; i < 56; ++i) {
      const int hi = hex(words[0][2 * i]), lo = hex(words[0][2 * i + 1]);
      if (hi < 0 || lo < 0) break;
      table[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  std::vector<uint8_t> key(16);
  // The key is the table's tail read backwards: key[0] is table[55] and key[15] is table[40], so
  // the first 40 entries have no influence.
  for (size_t j = 0; j < 16; ++j) key[j] = table[55 - j];
  return key;
}

void VeltFace::begin(VeltConn& c) {
  const Script& script = m_engine.script();
  if (!script.hasSetting("kx-fixed-key")) return;
  const uint32_t value = script.setting("kx-fixed-key", 0);
  c.key.resize(16);
  // Repeats the four bytes of the setting, lowest first: 0x01020304 gives 04 03 02 01 four times
  // over. With the key set here, before and after encrypt without any key exchange.
  for (size_t i = 0; i < c.key.size(); ++i) c.key[i] = static_cast<uint8_t>(value >> (8 * (i % 4)));
}

// Answers with the request's header plus a token. Relies on intercept having checked that a whole
// header is present. The 28 bytes required after it cover the last field read, at offset 24 from
// the header.
bool VeltFace::keyExchange(VeltConn& c, const uint8_t* block, uint32_t length) {
  Script& script = m_engine.script();
  std::vector<uint8_t> reply(kHeaderSize, 0);
  std::memcpy(reply.data(), block, kHeaderSize);
  putU16(reply.data() + kHdrStatus, 0);
  std::vector<uint8_t> token;
  if (script.hasSetting("kx-header-status")) {
    putU16(reply.data() + kHdrStatus, static_cast<uint16_t>(script.setting("kx-header-status", 5000)));
  } else if (script.hasSetting("kx-refuse") || length < kHeaderSize + 28) {
    token.assign(28, 0);
    putU16(token.data() + 2, static_cast<uint16_t>(script.setting("kx-refuse", 5008)));
  } else {
    const uint8_t* hello = block + kHeaderSize + 4;
    const uint32_t clientMode = getU32(hello + 16);
    const uint32_t clientLevel = getU32(hello + 20);
    const uint32_t mode = script.setting("kx-mode", 2);
    uint32_t level = script.setting("kx-level", 2);
    uint32_t negotiated = 1;
    uint16_t refusal = 0;
    // The first matching case wins. With the default mode 2, a client mode of 0 or 2 ends in plain
    // traffic, and a client mode of 1 negotiates, raising the level if the client asks for more.
    // Script mode 1 refuses client mode 0, and script mode 0 refuses client mode 1.
    if (clientMode == 0 && mode != 1) {
      negotiated = 0;
    } else if ((mode == 0 && clientMode != 1) || (mode == 2 && clientMode == 2)) {
      negotiated = 0;
    } else if (clientMode == 0 && mode == 1) {
      refusal = 5001;
    } else if (mode == 0 && clientMode == 1) {
      refusal = 5000;
    } else if (clientMode == 1 && clientLevel > level) {
      level = clientLevel;
    }
    if (refusal) {
      token.assign(28, 0);
      putU16(token.data() + 2, refusal);
    } else {
      token.assign(28, 0);
      putU16(token.data(), negotiated ? 2 : 1);
      putU32(token.data() + 4, 24);
      putU32(token.data() + 8, 2);
      putU16(token.data() + 12, 1);
      putU32(token.data() + 20, negotiated);
      putU32(token.data() + 24, level);
      if (negotiated) {
        // The level sets the key size, and padding sets the sealed size: 5 or 7 bytes seal to 8,
        // 16 bytes to 24. The length written below counts its own 8-byte head, giving 16 or 32.
        const size_t bytes = level == 1 ? 5 : level == 2 ? 7 : 16;
        std::vector<uint8_t> key(bytes);
        RAND_bytes(key.data(), static_cast<int>(bytes));
        const std::vector<uint8_t> sealed = seal(handshakeKey(), key.data(), key.size());
        uint8_t head[8];
        putU32(head, static_cast<uint32_t>(8 + sealed.size()));
        putU32(head + 4, 12);
        token.insert(token.end(), head, head + 8);
        token.insert(token.end(), sealed.begin(), sealed.end());
        m_engine.recorder().record('K', key.data(), static_cast<uint32_t>(key.size()));
        // The key travels sealed under the handshake key and takes effect for the blocks that
        // follow; this reply is not encrypted with it.
        c.key = key;
      }
    }
  }
  reply.insert(reply.end(), token.begin(), token.end());
  setLength(reply.data(), static_cast<uint32_t>(reply.size()));
  return sendAll(c.fd, reply.data(), reply.size());
}

// Returns true when the block was consumed here and false when the caller must handle it as an
// ordinary one. keep turns false only when sending an answer fails.
bool VeltFace::intercept(VeltConn& c, const uint8_t* block, uint32_t length, bool* keep) {
  *keep = true;
  if (length < kHeaderSize) return false;
  if (block[kHdrClass] == kKeyExchangeClass) {
    m_engine.recorder().record('X', block, length);
    *keep = keyExchange(c, block, length);
    return true;
  }
  if (block[kHdrClass] != kControlClass || length < 36) return false;
  Script& script = m_engine.script();
  const uint16_t command = getU16(block + 34);
  if (command == 6 || (command == 0 && !script.hasSetting("velt-keepalive"))) return false;
  m_engine.recorder().record('T', block, length);
  std::vector<uint8_t> records;
  switch (command) {
    case 0: {  // NewSession
      if (script.hasSetting("velt-refuse")) {
        putRecord(records, 9, script.setting("velt-refuse", 1));
        break;
      }
      auto s = std::make_shared<ServerSession>();
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        s->id = m_nextId++;
        m_sessions[s->id] = s;
      }
      s->key = c.key;
      // The new session continues from the sequence that after stored on the connection while it
      // had no session.
      s->received = s->sent = c.lastSequence;
      c.session = s;
      putRecord(records, 1, 7);
      putRecord(records, 3, s->id);
      putRecord(records, 6, script.setting("velt-keepalive", 0));
      putRecord(records, 7, script.setting("velt-window", 10000));
      putRecord(records, 8, script.setting("velt-timeout", 0));
      if (script.setting("velt-nudge", 0)) putEmptyRecord(records, 13);
      break;
    }
    case 1: {  // EndSession
      if (c.session) {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Only the table's reference goes away; the connection still holds the session, but a
        // later Reconnect with this id is answered with tag 9, value 1.
        m_sessions.erase(c.session->id);
      }
      return true;
    }
    case 3: {  // SendToMe: the last reply again
      if (c.session && !c.session->lastReply.empty()) {
        // lastReply is stored as it went on the wire, already sealed, so it is sent again
        // unchanged, and sent catches up with received.
        c.session->sent = c.session->received;
        *keep = sendAll(c.fd, c.session->lastReply.data(), c.session->lastReply.size());
      }
      return true;
    }
    case 4: {  // KeepAlive
      uint8_t at[8];
      const uint64_t t = nowMs();
      std::memcpy(at, &t, 8);
      m_engine.recorder().record('A', at, 8);
      return true;
    }
    case 2: {  // Reconnect
      uint32_t id = 0;
      walk(block, length, [&](uint32_t tag, const uint8_t* value, uint32_t size) {
        if (tag == 3 && size == 4) id = getU32(value);
      });
      std::shared_ptr<ServerSession> s;
      {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_sessions.find(id);
        if (it != m_sessions.end()) s = it->second;
      }
      if (!s) {
        putRecord(records, 9, 1);
      } else if (s->retries < script.setting("velt-retry", 0)) {
        // The count belongs to the session and is not reset here: with velt-retry at 2, the first
        // two attempts get value 5 and the third reattaches.
        ++s->retries;
        putRecord(records, 9, 5);
      } else {
        c.session = s;
        // The session's key replaces whatever this connection had, so a stored reply can still be
        // opened by the client.
        c.key = s->key;
        putRecord(records, 4, s->received);
        putRecord(records, 5, s->sent);
      }
      break;
    }
    default: return true;
  }
  const std::vector<uint8_t> reply = controlReply(block, command, records);
  *keep = sendAll(c.fd, reply.data(), reply.size());
  return true;
}

// Returns false when the body cannot be opened or a drop-before rule matches. A block of just a
// header is taken as plain even when a key is set.
bool VeltFace::before(VeltConn& c, std::vector<uint8_t>& buffer, uint32_t* length, uint32_t) {
  if (!c.key.empty() && *length > kHeaderSize) {
    m_engine.recorder().record('E', buffer.data(), *length);
    std::vector<uint8_t> plain;
    if (!open(c.key, buffer.data() + kHeaderSize, *length - kHeaderSize, &plain)) return false;
    // Opening in place fits because at least one pad byte is removed: 24 sealed bytes leave 16 to
    // 23. The header length is then rewritten to match the plain block.
    std::memcpy(buffer.data() + kHeaderSize, plain.data(), plain.size());
    *length = static_cast<uint32_t>(kHeaderSize + plain.size());
    setLength(buffer.data(), *length);
  }
  // The operation of the plain request.
  Block b;
  b.bytes = buffer.data();
  b.length = *length;
  Rule rule;
  if (!m_engine.script().take("drop-before", b.operation(), &rule)) return true;
  recordDrop();
  return false;
}

void VeltFace::recordDrop() {
  uint8_t at[8];
  const uint64_t t = nowNs();
  std::memcpy(at, &t, 8);
  m_engine.recorder().record('D', at, 8);
}

// Seals a copy of the reply, leaving the caller's buffer plain, then sends it or breaks at the
// scripted point. False tells the caller that the connection is over.
bool VeltFace::after(VeltConn& c, std::vector<uint8_t>& buffer, uint32_t length, uint32_t op, uint16_t sequence) {
  std::vector<uint8_t> reply(buffer.begin(), buffer.begin() + length);
  if (!c.key.empty() && length > kHeaderSize) {
    const std::vector<uint8_t> sealed = seal(c.key, reply.data() + kHeaderSize, length - kHeaderSize);
    reply.resize(kHeaderSize);
    reply.insert(reply.end(), sealed.begin(), sealed.end());
    setLength(reply.data(), static_cast<uint32_t>(reply.size()));
    m_engine.recorder().record('R', reply.data(), static_cast<uint32_t>(reply.size()));
  }
  if (c.session) {
    // Stored before any drop rule is tried, so a reply that got lost can be fetched by SendToMe
    // after a Reconnect. Until the send succeeds, received is ahead of sent, which is what
    // Reconnect reports.
    c.session->received = sequence;
    c.session->lastReply = reply;
  } else {
    c.lastSequence = sequence;
  }
  Script& script = m_engine.script();
  Rule rule;
  if (script.take("drop-after", op, &rule)) {
    recordDrop();
    return false;
  }
  if (script.take("drop-during", op, &rule)) {
    sendAll(c.fd, reply.data(), reply.size() / 2);
    // Gives the first half time to leave before the connection is dropped.
    usleep(20 * 1000);
    recordDrop();
    return false;
  }
  if (script.take("drop-uncounted", op, &rule)) {
    // An engine that broke after sending the reply but before counting it.
    sendAll(c.fd, reply.data(), reply.size());
    recordDrop();
    return false;
  }
  if (!sendAll(c.fd, reply.data(), reply.size())) return false;
  // Counted only after the whole reply was handed to the socket; drop-idle is tried afterwards, so
  // it breaks a connection whose counts agree.
  if (c.session) c.session->sent = sequence;
  if (!script.take("drop-idle", op, &rule)) return true;
  recordDrop();
  return false;
}

}  // namespace rle
