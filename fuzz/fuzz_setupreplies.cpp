// The setup library's request wrappers over replies of the fuzzer's
// choosing: the administration functions are bound to a feed of the input,
// which answers each request with a status and as many bytes as it says.
#include <qlodbcsetup/adminreq.h>
#include <qlodbcsetup/bindings.h>
#include <qlodbcsetup/configdsn.h>
#include <qxcore/qxdialog.h>
#include <strings.h>

#include "dialogs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A cursor over the input that the harness and the answering functions share. Reading past the end
// is no error: byte() then gives 0, and so does status(), which means success. That is why getInfo
// and listDsns test empty() first; a caller that repeats until refused would otherwise never stop.
struct Feed {
  const uint8_t* at = nullptr;
  size_t left = 0;
  bool empty() const { return left == 0; }
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *at++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t dword() { return word() | (static_cast<uint32_t>(word()) << 16); }
  // The statuses that steer the wrappers, or any other.
  uint16_t status() {
    static const uint16_t kSteering[] = {0, 2300, 4086, 7003, 4084};
    // Picks 0 to 199 choose a steering status, 200 to 255 draw two more bytes for a free one. A
    // pick of 7 gives 7 % 5 = 2, so 4086.
    const uint8_t pick = byte();
    return pick < 5 * 40 ? kSteering[pick % 5] : word();
  }
  // A count of bytes, then that many (at most room) into out.
  void fill(void* out, uint32_t room) {
    // Braces evaluate left to right, so left is read after word() has taken its two bytes. With 5
    // bytes left, a drawn count of 10 and a room of 100, 3 bytes are copied; the rest of out stays
    // as the caller had it.
    const size_t count = std::min<size_t>({word(), room, left});
    std::memcpy(out, at, count);
    at += count;
    left -= count;
  }
};

// The bound functions get no pointer to the feed, so they draw from this global in the order the
// library calls them.
Feed g_feed;

DbuStatus getInfo(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t receiveSize, void* receive) {
  if (g_feed.empty()) return 4094;
  const uint16_t status = g_feed.status();
  // Filled whatever the status, so a failing request can leave bytes in the caller's buffer too.
  g_feed.fill(receive, receiveSize);
  return status;
}

DbuStatus setInfo(int32_t, uint16_t, uint16_t, uint32_t, const void*) { return g_feed.status(); }

// The workstation engine always answers, so that the probe never reaches
// for the router.
DbuStatus getVersion(int32_t, uint16_t component, uint16_t, uint32_t size, void* record) {
  // Component 5 draws no status byte, yet its record is still filled from the feed and may be
  // short or untouched despite the success.
  const uint16_t status = component == 5 ? 0 : g_feed.status();
  g_feed.fill(record, size);
  return status;
}

DtError listDsns(int32_t, uint32_t* size, char* buffer, uint32_t) {
  if (g_feed.empty()) return 7004;
  const uint16_t status = g_feed.status();
  // Drawn apart from the bytes delivered and at most 2097151, so the size reported can be far more
  // than was written, or less. It is stored on failure too.
  const uint32_t answered = g_feed.dword() & 0x1FFFFFu;
  // *size is the caller's room here, so the fill must come before it is overwritten with the
  // answer.
  if (status == 0) g_feed.fill(buffer, *size);
  *size = answered;
  return status;
}

DbuStatus stop() { return 0; }
DbuStatus connect(const char*, const char*, const char*, int32_t* handle) {
  *handle = 3;
  return 0;
}
DbuStatus disconnect(int32_t* handle) {
  *handle = -2;
  return 0;
}

// The lists the names go into: an in-memory dialog behind a host that
// forwards to it.
const QXDialogItemTemplate kItems[] = {{105, QX_DLGITEM_COMBO, QX_DLGITEM_SORTED, 0, nullptr},
                                       {158, QX_DLGITEM_LIST, QX_DLGITEM_SORTED, 0, nullptr}};
const QXDialogTemplate kDialog = {1, "names", nullptr, 0, kItems, 2};
intptr_t noProc(QXDialogWindow, uint32_t, uintptr_t, intptr_t) { return 0; }
// Answers at once, so a message raised while a list is filled cannot hold up the run.
int32_t noBox(void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; }
intptr_t forward(void*, QXDialogWindow d, int32_t item, uint32_t op, uintptr_t w, intptr_t l) {
  return QXDialogModelItem(QXDialogModelOf(d), item, op, w, l);
}

// Whatever the server sends, no name in a list may break odbc.ini.
void checkList(QXDialogModel* model, int32_t list) {
  const intptr_t n = QXDialogModelItem(model, list, QX_DLGOP_GETCOUNT, 0, 0);
  for (intptr_t k = 0; k < n; ++k) {
    // Cleared for each item, so a text that is not delivered reads as empty.
    char text[600] = {};
    QXDialogTextBuffer b{text, sizeof text};
    QXDialogModelItem(model, list, QX_DLGOP_GETITEMTEXT, static_cast<uintptr_t>(k), reinterpret_cast<intptr_t>(&b));
    for (const char* p = text; *p; ++p) {
      // Where char is signed, a byte from 0x80 up would be negative and count as a control
      // character; the cast lets it pass.
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F || c == '[' || c == ']') __builtin_trap();
    }
    if (list == 105 && strcasestr(text, "quilletsysdb")) __builtin_trap();
  }
}

void fillLists(bool engine) {
  QXDialogHost host{};
  host.size = sizeof host;
  host.messageBox = noBox;
  host.itemMessage = forward;
  QXDialogSetHost(&host);
  qlsetup::SetupBlock block{};
  qlsetup::SetupState& s = qlsetup::CurrentSetup();
  // The block and the host live in this stack frame, but the setup state and the host setting
  // outlast it. Restoring the one and clearing the other before returning keeps the next input
  // from following dangling pointers.
  const qlsetup::SetupState before = s;
  s.block = &block;
  s.handle = 3;
  s.component = 25;
  QXDialogModel* model = nullptr;
  if (QX_SUCCEEDED(QXDialogModelCreate(&kDialog, noProc, nullptr, &model))) {
    const QXDialogWindow d = QXDialogModelWindow(model);
    if (engine) {
      qlsetup::FillEngineDSNList(d);
      checkList(model, 158);
    } else {
      qlsetup::FillDatabaseList(d, 105);
      checkList(model, 105);
    }
    QXDialogModelDestroy(model);
  }
  s = before;
  QXDialogSetHost(nullptr);
}

// One byte gives the length, 0 to longest, then one byte each letter. With longest 30, a length
// byte of 33 gives 33 % 31 = 2 letters.
std::string text(Feed* feed, size_t longest) {
  std::string s;
  const size_t length = feed->byte() % (longest + 1);
  for (size_t i = 0; i < length; ++i) s.push_back(static_cast<char>('A' + feed->byte() % 26));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const qlsetup::AdminFunctions functions = {getInfo, setInfo, getVersion, connect, disconnect,
                                                     nullptr, stop,    listDsns};
  qlsetup::AdminBindFunctions(&functions);
  g_feed = Feed{data, size};
  const int32_t handle = 3;
  const uint16_t component = 25;
  // The first byte picks the wrapper, and what follows supplies both its arguments and the
  // replies. An empty input draws 0 and lands in case 0.
  switch (g_feed.byte() % 9) {
    case 7:
      fillLists(false);
      break;
    case 8:
      fillLists(true);
      break;
    case 0: {
      uint16_t count = 0;
      qlsetup::CountDatabaseNames(handle, component, &count);
      break;
    }
    case 1: {
      // Room for 0 to 7 name fields. It goes in by address, so the split below works with the
      // value the call leaves there.
      uint32_t room = (g_feed.byte() % 8) * qlsetup::kNameField;
      std::string names(room, '\0');
      if (qlsetup::GetDatabaseNames(handle, component, &room, names.data()) == 0) {
        qlsetup::SplitDatabaseNames(names.data(), room);
      }
      break;
    }
    case 2: {
      const std::string name = text(&g_feed, 30);
      qlsetup::DatabaseFlags flags{};
      uint16_t dictionaryLength = static_cast<uint16_t>(g_feed.word() % 300);
      uint16_t dataLength = static_cast<uint16_t>(g_feed.word() % 600);
      // Each buffer is exactly as long as the length passed with it, at most 299 and 599 bytes,
      // and either may be empty.
      std::string dictionary(dictionaryLength, '\0'), data(dataLength, '\0');
      qlsetup::GetDatabaseInfo(handle, component, name.c_str(), &flags, &dictionaryLength, dictionary.data(),
                               &dataLength, data.data());
      break;
    }
    case 3: {
      uint16_t count = 0, needed = 0;
      qlsetup::CountEngineDSNs(handle, component, &count, &needed, 1);
      break;
    }
    case 4: {
      std::string list;
      qlsetup::ListEngineDSNs(handle, component, g_feed.byte(), &list, 0);
      break;
    }
    case 5: {
      const std::string name = text(&g_feed, 40);
      uint16_t mode = 0;
      std::string description, database, openMode;
      qlsetup::GetEngineDSN(handle, component, &mode, name.c_str(), &description, &database, &openMode);
      break;
    }
    default:
      qlsetup::ProbeEngine(nullptr, handle);
      break;
  }
  qlsetup::AdminBindFunctions(nullptr);
  return 0;
}
