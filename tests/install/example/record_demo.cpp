// The record-level road from an application's side, through the installed
// router (libqlrouter) and communications layer (libqlnet): the settings
// into the registry store, then open, insert, read back and close over the
// local channel to the engine of this machine and over TCP with wire
// encryption. Every step prints its status; the exit status is 0 only when
// every step gave 0 and every record read back as it went in.
//
//   record_demo <folder> <tcp port> <handshake key table, 112 hex digits>
//
// <folder> takes the trace file COMM.TRC, the event log folder and the
// local data file. The engine's TCP face listens on 127.0.0.1:<tcp port>;
// it and this program share the handshake key table.
#include <qlrouter/qlrouter.h>
#include <qxcore.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server_table.h"

namespace {

const char16_t kDiagnosticsKey[] = u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics";
const char16_t kEventLogKey[] = u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings";
const char16_t kNetKey[] = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";
const char16_t kSecurityKey[] = u"SOFTWARE\\Quillet Software\\Security";

// A loopback name that is not one of this machine's names: the router
// sends its paths to the layer, whose address table names the engine's
// TCP face. Being numeric, it is never looked up by a name service.
const char kServer[] = "127.0.0.2";

constexpr uint16_t kOpen = 0, kClose = 1, kInsert = 2, kGetEqual = 5, kGetNext = 6;
constexpr size_t kRecordLength = 100;

int g_failures = 0;

// One line per step: what it did, and its status (0 is success).
void step(const std::string& what, long status, const std::string& detail = std::string()) {
  std::printf("  %-44s status %ld%s%s\n", what.c_str(), status, detail.empty() ? "" : "  ", detail.c_str());
  std::fflush(stdout);
  if (status != 0) ++g_failures;
}

// Text of the command line (the ANSI code page) as the registry's wide text.
std::u16string wide(const std::string& text) {
  const size_t length = QXAnsiToUnicode(nullptr, text.c_str(), 0);
  if (length == static_cast<size_t>(-1)) return std::u16string(text.begin(), text.end());
  std::u16string out(length + 1, u'\0');
  QXAnsiToUnicode(out.data(), text.c_str(), out.size());
  out.resize(length);
  return out;
}

long setString(const char16_t* key, const char16_t* name, const std::string& value) {
  const std::u16string w = wide(value);
  return static_cast<long>(QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, QX_REG_TYPE_STRING, w.c_str(),
                                              static_cast<QXDWORD>((w.size() + 1) * sizeof(char16_t))));
}

long setDword(const char16_t* key, const char16_t* name, uint32_t value) {
  return static_cast<long>(QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, QX_REG_TYPE_DWORD, &value, 4));
}

bool parseHex(const std::string& text, std::vector<uint8_t>* out) {
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    const std::string two = text.substr(i, 2);
    const unsigned long b = std::strtoul(two.c_str(), &end, 16);
    if (*end != 0) return false;
    out->push_back(static_cast<uint8_t>(b));
  }
  return true;
}

std::string record(const char* key, const char* text) {
  std::string r = std::string(key) + " " + text;
  r.resize(kRecordLength, '.');
  return r;
}

// The record's text without the padding.
std::string shown(const std::string& r) {
  const size_t end = r.find_last_not_of('.');
  return "\"" + (end == std::string::npos ? std::string() : r.substr(0, end + 1)) + "\"";
}

// Open, three inserts, a get-equal and a get-next that read two of them
// back, and the close, on one file.
void roundTrip(const std::string& path) {
  uint8_t pos[128] = {};
  std::string key = path;
  key.push_back('\0');
  uint16_t length = 0;
  ZLK_STATUS status = ZLKCALL(kOpen, pos, nullptr, &length, key.data(), static_cast<uint8_t>(key.size()), 0);
  step("open " + path, status);
  if (status != 0) return;

  const std::vector<std::string> records = {record("K001", "apples, 12 boxes"), record("K002", "pears, 7 boxes"),
                                            record("K003", "plums, 30 boxes")};
  for (const std::string& r : records) {
    std::string data = r;
    char keyBuffer[255] = {};
    length = static_cast<uint16_t>(data.size());
    status = ZLKCALL(kInsert, pos, data.data(), &length, keyBuffer, sizeof keyBuffer, 0);
    step("insert " + shown(r), status);
  }

  // Reads a record by the operation and checks it against what went in.
  auto readBack = [&](uint16_t operation, const std::string& label, const char* wantedKey, const std::string& expected) {
    char data[256] = {};
    char keyBuffer[255] = {};
    if (wantedKey) std::memcpy(keyBuffer, wantedKey, std::strlen(wantedKey));
    length = sizeof data;
    status = ZLKCALL(operation, pos, data, &length, keyBuffer, sizeof keyBuffer, 0);
    const std::string got(data, length < sizeof data ? length : sizeof data);
    step(label, status, status == 0 ? "-> " + shown(got) : std::string());
    if (status == 0 && got != expected) {
      std::printf("  %-44s read back %s, inserted %s\n", "", shown(got).c_str(), shown(expected).c_str());
      ++g_failures;
    }
  };
  readBack(kGetEqual, "get equal K002", "K002", records[1]);
  readBack(kGetNext, "get next", nullptr, records[2]);

  status = ZLKCALL(kClose, pos, nullptr, &length, nullptr, 0, 0);
  step("close", status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: record_demo <folder> <tcp port> <handshake key table, 112 hex digits>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int port = std::atoi(argv[2]);
  std::vector<uint8_t> handshake;
  if (port <= 0 || port > 65535 || !parseHex(argv[3], &handshake) || handshake.size() != 56) {
    std::fprintf(stderr, "record_demo: a TCP port and 56 bytes of handshake key table, please\n");
    return 2;
  }

  // The components read their settings once, when they start: all of them
  // go into the store before the first call.
  std::printf("settings (the registry store of QX_REGISTRY_DIR)\n");
  step("trace file " + folder + "/COMM.TRC",
       setString(kDiagnosticsKey, u"Trace File", folder + "/COMM.TRC") |
           setString(kDiagnosticsKey, u"Trace Level", "warning") |
           setString(kDiagnosticsKey, u"Trace Modules", "all"));
  step("event log folder " + folder + "/log", setString(kEventLogKey, u"EventLogDirectory", folder + "/log"));
  step("TCP/IP only, connect time-out 15 s",
       setString(kNetKey, u"Supported protocols", "TCPIP") | setDword(kNetKey, u"TCP connect timeout", 15));
  step("wire encryption ALWAYS, level 3 (128 bits)",
       setString(kSecurityKey, u"Wire Encryption", "ALWAYS") | setString(kSecurityKey, u"Wire Encryption Level", "3"));
  step("handshake key table (the engine's)",
       static_cast<long>(QXRegistrySetValue(QX_HKEY_CONFIG_64, kSecurityKey, u"Handshake Key Table",
                                            QX_REG_TYPE_BINARY, handshake.data(), static_cast<QXDWORD>(handshake.size()))));

  std::printf("\nlocal channel: the engine of this machine (session buffer and request slots)\n");
  roundTrip(folder + "/data/orders.dat");

  // The address goes into the table of the layer that the router loads:
  // one copy in the process, started until the end.
  std::printf("\nTCP with wire encryption: server %s is 127.0.0.1 port %d in the layer's address table\n", kServer,
              port);
  const uint32_t layer = startServerTable(kServer, static_cast<uint16_t>(port));
  step(std::string("start the layer, address of ") + kServer, static_cast<long>(layer));
  roundTrip(std::string("\\\\") + kServer + "\\DEMO\\orders.dat");

  std::printf("\nthe end\n");
  step("stop the router", WZLKDSTOP());
  if (layer == 0) step("stop the communications layer", static_cast<long>(endServerTable()));
  QXComFlushFactoryCache();
  std::printf("\n%s\n", g_failures == 0 ? "every step gave 0" : "some steps failed");
  return g_failures == 0 ? 0 : 1;
}
