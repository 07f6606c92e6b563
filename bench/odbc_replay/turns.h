// A recorded session of the driver with the SQL test engine, as the fetch
// benchmark's recorder writes it and its replay server serves it: turns of
// the client's messages (their procedure numbers) and the bytes the engine
// answered them with.
#ifndef QX_BENCH_ODBC_TURNS_H
#define QX_BENCH_ODBC_TURNS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qxreplay {

// The 255-byte hello, handshake tokens (a 4-byte length first), then plain frames (16-byte header, the frame length
// at 4, the message behind it with its procedure at 4) or "QXEC" frames.
constexpr size_t kHello = 255;
constexpr uint32_t kHelloUnit = 0xFFFFFFFFu;  // the procedure noted for the hello
constexpr uint32_t kTokenUnit = 0xFFFFFFFEu;  // and for a handshake token
constexpr uint32_t kPlainMagic = 666000666u;

struct Turn {
  std::vector<uint32_t> procedures;  // of the client's messages this turn answers
  std::vector<uint8_t> reply;
};

inline uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Cuts what the driver sends into its messages.
class ClientUnits {
 public:
  // Appends bytes; the procedures of the messages they completed go to out.
  // False when the bytes break the framing.
  bool feed(const uint8_t* p, size_t n, std::vector<uint32_t>* out) {
    m_pending.insert(m_pending.end(), p, p + n);
    size_t at = 0;
    bool ok = true;
    for (;;) {
      const uint8_t* u = m_pending.data() + at;
      const size_t left = m_pending.size() - at;
      size_t need = 0;
      uint32_t procedure = kHelloUnit;
      if (!m_helloSeen) {
        need = kHello;
      } else if (left >= 8 && std::memcmp(u, "QXEC", 4) == 0) {
        need = 8 + size_t{be32(u + 4)};
        procedure = 0;  // encrypted: not readable here
      } else if (left >= 4 && be32(u) != kPlainMagic) {
        need = 4 + size_t{be32(u)};  // a handshake token behind its length
        procedure = kTokenUnit;
        if (need > 4 + 1024) {
          ok = false;
          break;
        }
      } else if (left >= 24) {
        need = be32(u + 4);
        if (need < 24) {
          ok = false;
          break;
        }
        procedure = be32(u + 20);
      } else {
        break;
      }
      if (left < need) break;
      at += need;
      m_helloSeen = true;
      out->push_back(procedure);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
  }

 private:
  std::vector<uint8_t> m_pending;
  bool m_helloSeen = false;
};

inline bool writeTurns(const std::string& path, const std::vector<Turn>& turns) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  bool ok = std::fwrite("QXREPLAY1", 1, 9, f) == 9;
  auto put = [&](uint32_t v) { ok = ok && std::fwrite(&v, sizeof v, 1, f) == 1; };
  put(static_cast<uint32_t>(turns.size()));
  for (const Turn& t : turns) {
    put(static_cast<uint32_t>(t.procedures.size()));
    for (uint32_t p : t.procedures) put(p);
    put(static_cast<uint32_t>(t.reply.size()));
    ok = ok && std::fwrite(t.reply.data(), 1, t.reply.size(), f) == t.reply.size();
  }
  return std::fclose(f) == 0 && ok;
}

inline bool readTurns(const std::string& path, std::vector<Turn>* turns) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  char magic[9];
  bool ok = std::fread(magic, 1, 9, f) == 9 && std::memcmp(magic, "QXREPLAY1", 9) == 0;
  auto get = [&]() {
    uint32_t v = 0;
    ok = ok && std::fread(&v, sizeof v, 1, f) == 1;
    return v;
  };
  const uint32_t n = get();
  for (uint32_t i = 0; ok && i < n; ++i) {
    Turn t;
    t.procedures.resize(get());
    for (uint32_t& p : t.procedures) p = get();
    t.reply.resize(get());
    ok = ok && std::fread(t.reply.data(), 1, t.reply.size(), f) == t.reply.size();
    turns->push_back(std::move(t));
  }
  std::fclose(f);
  return ok;
}

}  // namespace qxreplay

#endif  // QX_BENCH_ODBC_TURNS_H
