// The router's settings interface: the router's (7) and the requester's
// (12) settings in the registry, addressed by component and option id.
// A missing value is reported with its default and written back.
#include <qlclient/eventlog.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "router.h"

namespace qlr {

namespace {

enum SettingType : uint32_t { kNone = 0, kRange = 5, kText = 6, kYesNo = 8, kNumber16 = 9 };

// One row per setting. The message id leads to the text that serves as the registry value's name,
// so a row without a text in the bundle cannot be read or written.
struct Setting {
  uint16_t component;
  uint16_t option;
  uint32_t messageId;
  uint32_t type;
  uint32_t value;  // yes/no, the number, the default text's message id, or the range index
};

// Component and option together form the key and must stay unique, since the search stops at the
// first match. Option 1913 appears under both components with different names. The kNone rows make
// their options known without tying them to a registry value.
constexpr Setting kSettings[] = {
    {7, 1905, 6, kYesNo, 1},       {7, 1906, 7, kYesNo, 1},       {7, 1913, 18, kYesNo, 0},
    {7, 1918, 22, kYesNo, 0},      {7, 1919, 23, kText, 25},      {7, 1920, 24, kNumber16, 0},
    {7, 1912, 9, kRange, 0},       {12, 1913, 206, kYesNo, 0},    {12, 1917, 240, kYesNo, 1},
    {12, 1922, 252, kYesNo, 1},    {12, 32768, 0, kNone, 0},      {12, 32769, 0, kNone, 0},
    {7, 32768, 0, kNone, 0},       {7, 32769, 0, kNone, 0},
};

// A kRange row's value is an index into this table. The first two numbers go out in the record as
// they are, and the third is the default.
constexpr uint32_t kRanges[][3] = {{0, 65536, 5}};

// The record for reading holds two such fields, the current text at 6 and the default at 156, and
// 156 + 150 gives the 306 bytes of QLR_SETTINGS_RECORD_SIZE.
constexpr uint32_t kTextField = 150;
constexpr uint32_t kSendMinimum = 4;

// Changed only under the general mutex, but atomic because DBUIsOpen reads it without the lock.
std::atomic<bool> s_open{false};
QXMsgBundle* s_bundle = nullptr;
char s_yes[5] = {};
char s_no[5] = {};
char s_routerKey[128] = {};
char s_requesterKey[128] = {};

// The interface's texts and bundle live from InitDBU to DBUStop; a call
// that uses them holds the general mutex, so a concurrent stop cannot take
// them away in the middle.
class GeneralLock {
 public:
  // The same thread takes this mutex again while holding it, for instance when cifDBUGetInfo calls
  // InitDBU, so it has to be a recursive one.
  GeneralLock() { QXMutexAcquire(g_generalMutex); }
  ~GeneralLock() { QXMutexRelease(g_generalMutex); }
  GeneralLock(const GeneralLock&) = delete;
  GeneralLock& operator=(const GeneralLock&) = delete;
};

const Setting* FindSetting(uint16_t component, uint16_t option) {
  for (const Setting& s : kSettings)
    if (s.component == component && s.option == option) return &s;
  return nullptr;
}

// Everything but 7 falls to the requester, so callers must check the component first.
const char* keyPathOf(uint16_t component) { return component == 7 ? s_routerKey : s_requesterKey; }

// The value name of the row (with the list index for option 1919); false
// when the bundle gives no text.
bool valueName(const Setting& row, const uint8_t* record, char* name, size_t size) {
  // Starts out zeroed, so a lookup that writes nothing shows up as an empty text.
  char text[101] = {};
  xGetMessageText(s_bundle, row.messageId, text, sizeof text);
  if (!text[0]) return false;
  // The list index comes from bytes 4 and 5 of the caller's record; index 3 puts "3" after the
  // text. cifDBUGetInfo passes its receive buffer here, so for this option the caller has to fill
  // in the index there before the call.
  if (row.option == 1919) {
    uint16_t index = 0;
    std::memcpy(&index, record + 4, 2);
    std::snprintf(name, size, "%s%u", text, static_cast<unsigned>(index));
  } else {
    std::snprintf(name, size, "%s", text);
  }
  return true;
}

void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// The first u32 of a caller's record names the size it needs.
void needSize(void* record, uint32_t size) {
  if (record) put32(static_cast<uint8_t*>(record), size);
}

}  // namespace

bool DBUIsOpen() { return s_open; }

int32_t InitDBU() {
  QXMutexAcquire(g_generalMutex);
  // Tested under the mutex, so that two first callers cannot both open the bundle. A bundle that
  // fails to open is not reported: the interface still counts as open and 0 is returned.
  if (!s_open) {
    QLR_TRACE(60, "InitDBU-in");
    s_open = true;
    OpenSysLog();
    if (xOpenMessageBundle(u"ClientResourceBundle", &s_bundle) == 0) {
      xGetMessageText(s_bundle, 14, s_yes, sizeof s_yes);
      xGetMessageText(s_bundle, 15, s_no, sizeof s_no);
    }
    std::snprintf(s_routerKey, sizeof s_routerKey, "SOFTWARE\\%s\\%s\\Version %d\\Settings", "Quillet Software",
                  "Corvane Router", 11);
    std::snprintf(s_requesterKey, sizeof s_requesterKey, "SOFTWARE\\%s\\%s\\Version %d\\Settings",
                  "Quillet Software", "Zelkard Requester", 11);
    QLR_TRACE(60, "InitDBU-out: hCifResourceBundle=%lu",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s_bundle)));
  }
  QXMutexRelease(g_generalMutex);
  return 0;
}

// Waits for a running call to let go of the mutex before the bundle goes. A second stop does
// nothing, and the next read or write opens the interface again.
ZLK_STATUS cifDBUStop() {
  QXMutexAcquire(g_generalMutex);
  QLR_TRACE(60, "cifDBUStop-in.");
  if (s_open) {
    s_open = false;
    CloseSysLog();
    xCloseMessageBundle(&s_bundle);
  }
  QLR_TRACE(60, "cifDBUStop-out.");
  QXMutexRelease(g_generalMutex);
  return 0;
}

ZLK_STATUS cifDBUGetInfo(int32_t, uint16_t component, uint16_t option, uint32_t, const void*, uint32_t receiveSize,
                         void* receiveBuffer) {
  if (component != 7 && component != 12) return DBU_WRONG_COMPONENT;
  GeneralLock hold;
  if (!s_open) InitDBU();
  const Setting* row = FindSetting(component, option);
  if (!row) return DBU_UNKNOWN_OPTION;
  // The size is checked after the option, so an unknown option is reported even with a short
  // buffer. A caller can learn the needed size from the first four bytes.
  if (receiveSize < QLR_SETTINGS_RECORD_SIZE || !receiveBuffer) {
    needSize(receiveBuffer, QLR_SETTINGS_RECORD_SIZE);
    return DBU_BUFFER_SMALL;
  }
  auto* record = static_cast<uint8_t*>(receiveBuffer);
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, keyPathOf(component), &key) != 0 || !key) return DBU_KEY_OPEN;

  ZLK_STATUS status = 0;
  char name[128] = {};
  // These options succeed with the record untouched, provided the key opens.
  if (row->type == kNone) {
    status = 0;
  } else if (!valueName(*row, record, name, sizeof name)) {
    status = CVERR_NO_RESOURCES;
  } else {
    switch (row->type) {
      case kYesNo: {
        // Byte 7 carries the default and byte 6 the current value. A stored text other than the
        // yes text reads as 0, and a failed read counts as a missing value.
        record[7] = static_cast<uint8_t>(row->value);
        int16_t equal = 0;
        if (xRegCompareString(key, name, s_yes, &equal) == 0) {
          record[6] = equal ? 1 : 0;
        } else {
          record[6] = static_cast<uint8_t>(row->value);
          xRegSetChoiceString(key, name, s_yes, s_no, static_cast<int16_t>(row->value));
        }
        break;
      }
      case kNumber16: {
        const uint16_t def = static_cast<uint16_t>(row->value);
        std::memcpy(record + 8, &def, 2);
        uint32_t v = 0;
        if (xRegGetDword(key, name, &v) == 0) {
          // Only the low 16 bits are reported: a stored 65537 reads as 1.
          const uint16_t low = static_cast<uint16_t>(v);
          std::memcpy(record + 6, &low, 2);
        } else {
          std::memcpy(record + 6, &def, 2);
          xRegSetDword(key, name, def);
        }
        break;
      }
      case kRange: {
        const uint32_t* range = kRanges[row->value];
        // The current value goes to offset 6, followed by the three range numbers at 10, 14 and
        // 18. A missing value is reported and stored as 5.
        put32(record + 10, range[0]);
        put32(record + 14, range[1]);
        put32(record + 18, range[2]);
        uint32_t v = 0;
        if (xRegGetDword(key, name, &v) == 0) {
          put32(record + 6, v);
        } else {
          put32(record + 6, range[2]);
          xRegSetDword(key, name, range[2]);
        }
        break;
      }
      case kText: {
        char* def = reinterpret_cast<char*>(record + 156);
        std::memset(def, 0, kTextField);
        xGetMessageText(s_bundle, row->value, def, kTextField);
        // Without a default text there is nothing to fall back on, so the call fails before the
        // registry is read.
        if (!def[0]) {
          status = CVERR_NO_RESOURCES;
          break;
        }
        char* current = reinterpret_cast<char*>(record + 6);
        char value[kTextField] = {};
        // One byte less than the field, so the zeroed last byte remains as the terminator. Copying
        // the full field afterwards also clears what the caller had behind a shorter text.
        uint32_t size = kTextField - 1;
        if (xRegGetString(key, name, value, &size) == 0) {
          std::memcpy(current, value, kTextField);
          current[kTextField - 1] = 0;
        } else {
          std::memcpy(current, def, kTextField);
          xRegSetString(key, name, def, QXStrLenA_32(def));
        }
        break;
      }
      default:
        LogClientMessage(QL_EVENTLOG_ERROR, 204, 3016u, "cifDBUGetInfo", static_cast<unsigned long>(row->type),
                         static_cast<unsigned long>(option));
        status = CVERR_INTERNAL;
        break;
    }
  }
  // No case returns from inside the switch, so the key is closed whatever the status.
  xRegCloseKey(key);
  QLR_TRACE(60, "cifDBUGetInfo-out: stat=%hu", status);
  return status;
}

ZLK_STATUS cifDBUSetInfo(int32_t, uint16_t component, uint16_t option, int32_t sendSize, const void* sendBuffer) {
  if (component != 7 && component != 12) return DBU_WRONG_COMPONENT;
  // Accepted and ignored, without opening the interface or looking at the buffer.
  if (option == 32768 || option == 32769) return 0;
  GeneralLock hold;
  if (!s_open) InitDBU();
  const Setting* row = FindSetting(component, option);
  if (!row) return DBU_UNKNOWN_OPTION;
  // A negative size is no size: refused like a short one.
  if (sendSize < static_cast<int32_t>(kSendMinimum) || !sendBuffer) {
    needSize(const_cast<void*>(sendBuffer), kSendMinimum);
    return DBU_BUFFER_SMALL;
  }
  const auto* record = static_cast<const uint8_t*>(sendBuffer);
  const auto size = static_cast<uint32_t>(sendSize);
  // Fields past the send size are never read.
  uint32_t needed = kSendMinimum;
  // In a record for writing the value begins at offset 8, not at 6 as in one for reading. A yes/no
  // needs 8 + 1 bytes, a number 8 + 2, a range value 8 + 4, and a text at least its terminator.
  // Nine bytes also cover the list index at offset 4.
  switch (row->type) {
    case kYesNo: needed = 9; break;
    case kNumber16: needed = 10; break;
    case kRange: needed = 12; break;
    case kText: needed = 9; break;
    default: break;
  }
  if (size < needed) {
    needSize(const_cast<void*>(sendBuffer), needed);
    return DBU_BUFFER_SMALL;
  }
  // The text must end inside the given size, otherwise the length count below would run past the
  // caller's buffer.
  if (row->type == kText && !std::memchr(record + 8, 0, size - 8)) return DBU_BUFFER_SMALL;

  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, keyPathOf(component), &key) != 0 || !key) return DBU_KEY_OPEN;
  int32_t status = 0;
  char name[128] = {};
  if (row->type == kNone) {
    status = 0;
  } else if (!valueName(*row, record, name, sizeof name)) {
    status = CVERR_NO_RESOURCES;
  } else {
    switch (row->type) {
      case kRange: {
        uint32_t v;
        std::memcpy(&v, record + 8, 4);
        status = xRegSetDword(key, name, v);
        break;
      }
      case kText: {
        const char* text = reinterpret_cast<const char*>(record + 8);
        status = xRegSetString(key, name, text, QXStrLenA_32(text));
        break;
      }
      case kYesNo: {
        // Only 1 means yes; any other byte is stored as no.
        const uint8_t v = record[8];
        if (component == 7 && option == 1918) {
          // Switching the setting from on to off also drops the remembered list, both the router's
          // marks and the registry values. The old setting is needed for this test, so the new one
          // is stored afterwards.
          if (g_config.gatewayDurability == 1 && v == 0) {
            MarkServNotRunningStale();
            ClearServNotRunningList();
          }
          // The running router follows the new value at once, even if the registry write below
          // fails.
          g_config.gatewayDurability = v == 1 ? 1 : 0;
        }
        status = xRegSetChoiceString(key, name, s_yes, s_no, v == 1 ? 1 : 0);
        break;
      }
      case kNumber16: {
        uint16_t v;
        std::memcpy(&v, record + 8, 2);
        status = xRegSetDword(key, name, v);
        break;
      }
      default:
        LogClientMessage(QL_EVENTLOG_ERROR, 204, 3016u, "cifDBUSetInfo", static_cast<unsigned long>(row->type),
                         static_cast<unsigned long>(option));
        status = CVERR_INTERNAL;
        break;
    }
  }
  xRegCloseKey(key);
  QLR_TRACE(60, "cifDBUSetInfo-out: stat=%hu", static_cast<uint16_t>(status));
  return static_cast<ZLK_STATUS>(status);
}

// Removes the count and as many list values as it names. cifDBUSetInfo calls this with the general
// mutex already held and its own key open, so this function opens and closes a separate handle.
ZLK_STATUS ClearServNotRunningList() {
  GeneralLock hold;
  if (!s_open) InitDBU();
  const Setting* count = FindSetting(7, 1920);
  const Setting* list = FindSetting(7, 1919);
  if (!count || !list) return DBU_UNKNOWN_OPTION;
  XREGKEY key = nullptr;
  if (xRegOpenKey(QX_HKEY_CONFIG_64, s_routerKey, &key) != 0 || !key) return DBU_KEY_OPEN;
  char countName[101] = {};
  char listName[101] = {};
  xGetMessageText(s_bundle, count->messageId, countName, sizeof countName);
  xGetMessageText(s_bundle, list->messageId, listName, sizeof listName);
  if (!countName[0] || !listName[0]) {
    xRegCloseKey(key);
    return CVERR_NO_RESOURCES;
  }
  uint32_t n = 0;
  // Without a readable count no list values are deleted, since the count is the only guide to how
  // many there are.
  if (xRegGetDword(key, countName, &n) != 0) n = 0;
  xRegDeleteValue(key, countName);
  for (uint32_t i = 0; i < n; ++i) {
    char name[128];
    // The name has to be built just as valueName builds it, or the values would not be found. With
    // a count of 3 the suffixes run from 0 to 2. A text of 100 characters, ten digits and the
    // terminator fit in 128 bytes.
    std::snprintf(name, sizeof name, "%s%u", listName, static_cast<unsigned>(i));
    xRegDeleteValue(key, name);
  }
  xRegCloseKey(key);
  return 0;
}

}  // namespace qlr

using namespace qlr;

// Needs neither the mutex nor an open interface, as the answer is constant. The record is four
// 32-bit numbers and four characters without a terminator, 20 bytes in all.
QLROUTER_API ZLK_STATUS DBUGetVersion(int32_t, uint16_t component, uint16_t, uint32_t size, void* record) {
  if (component != 7 && component != 12) return DBU_WRONG_COMPONENT;
  if (size < 20 || !record) {
    needSize(record, 20);
    return DBU_BUFFER_SMALL;
  }
  auto* r = static_cast<uint8_t*>(record);
  put32(r, 1);
  put32(r + 4, 11);
  put32(r + 8, 30);
  put32(r + 12, 41);
  std::memcpy(r + 16, "W32X", 4);
  QLR_TRACE(60, "DBUGetVersion-out.  target=%s", component == 7 ? "router" : "requester");
  return 0;
}

QLROUTER_API ZLK_STATUS DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                   const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer) {
  return cifDBUGetInfo(session, component, option, sendSize, sendBuffer, receiveSize, receiveBuffer);
}

QLROUTER_API ZLK_STATUS DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                   const void* sendBuffer) {
  // A size above 0x7FFFFFFF turns negative in this cast and is then refused as too small.
  return cifDBUSetInfo(session, component, option, static_cast<int32_t>(sendSize), sendBuffer);
}

QLROUTER_API ZLK_STATUS DBUStop(void) { return cifDBUStop(); }
