// The encoding-information table and its C exports.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/text/charset/EncInfo.h>

#include "namemap.h"

namespace qx::text::charset {

namespace {

struct PluginAlias {
  const char16_t* alias;
  const char16_t* canonical;
};

// The encodings that codec plug-ins supply.
const STRUCT_QX_ENCINFO s_pluginEncodings[] = {
    {u"CP1250", 1250, 0}, {u"CP1251", 1251, 0}, {u"CP1253", 1253, 0}, {u"CP1254", 1254, 0},
    {u"CP1255", 1255, 0}, {u"CP1256", 1256, 0}, {u"CP1257", 1257, 0}, {u"CP1258", 1258, 0},
    {u"CP737", 737, 0},   {u"CP775", 775, 0},   {u"CP850", 850, 0},   {u"CP852", 852, 0},
    {u"CP855", 855, 0},   {u"CP857", 857, 0},   {u"CP858", 858, 0},   {u"CP862", 862, 0},
    {u"CP866", 866, 0},   {u"CP932", 932, 0},   {u"EUCJP", 20932, 0}, {nullptr, 0, 0},
};

// Both columns are used as map keys without folding, so new entries must be in upper case to match
// the folded names that lookups use. The canonical name must already have a key, or its pair is
// skipped.
const PluginAlias s_pluginAliases[] = {
    {u"EUC-JP", u"EUCJP"},         {u"EUC_JP", u"EUCJP"},         {u"WINDOWS-31J", u"CP932"},
    {u"MS932", u"CP932"},          {u"WINDOWS-1250", u"CP1250"}, {u"WINDOWS-1251", u"CP1251"},
    {u"WINDOWS-1253", u"CP1253"}, {u"WINDOWS-1254", u"CP1254"}, {u"WINDOWS-1255", u"CP1255"},
    {u"WINDOWS-1256", u"CP1256"}, {u"WINDOWS-1257", u"CP1257"}, {u"WINDOWS-1258", u"CP1258"},
    {nullptr, nullptr},
};

// Records must be complete before the first key is added: growing the vector would move them and
// leave the map's pointers dangling.
struct EncodingTable {
  std::vector<STRUCT_QX_ENCINFO> records;
  PointerNameMap<STRUCT_QX_ENCINFO> keys{101};  // into records, which never move once built
};

std::atomic<EncodingTable*> s_table{nullptr};
// Serializes building and freeing. Lookups do not take it; they rely on the atomic pointer.
std::mutex s_tableLock;

// Digits come out lowest first and are inserted at the front: 850 gives "0", then "50", then
// "850". The loop tests at its end so that 0 yields "0" and not an empty string.
std::u16string decimal(uint32_t value) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// Built on demand when start-up has not run.
const EncodingTable* table() {
  // Pairs with the release store in buildEncodingTable(), so a thread that sees the pointer also
  // sees the finished contents.
  EncodingTable* t = s_table.load(std::memory_order_acquire);
  if (t == nullptr) {
    initializeCharsets();
    t = s_table.load(std::memory_order_acquire);
  }
  return t;
}

// Null means no table or no such key. The result points into the table and is valid until
// freeEncodingTable(), which is why the exports copy the record out.
const STRUCT_QX_ENCINFO* find(const std::u16string& key) {
  const EncodingTable* t = table();
  if (t == nullptr) return nullptr;
  return t->keys.get(key);
}

}  // namespace

// Repeated and concurrent calls are harmless: the check under the lock lets one table through, and
// later callers return at once.
void buildEncodingTable() {
  std::lock_guard<std::mutex> guard(s_tableLock);
  if (s_table.load(std::memory_order_relaxed) != nullptr) return;
  auto* t = new EncodingTable();
  try {
    const CodecTableRow* rows = builtinCodecTable();
    for (const CodecTableRow* row = rows; row->name != nullptr; ++row) {
      if (row->aliasOf == nullptr && row->codePage != 0) t->records.push_back({row->name, row->codePage, 0});
    }
    for (const STRUCT_QX_ENCINFO* info = s_pluginEncodings; info->name != nullptr; ++info) {
      t->records.push_back(*info);
    }
    // Built-in records come first and putIfAbsent keeps the earlier entry, so they win over
    // plug-in records with the same name or code page.
    for (const STRUCT_QX_ENCINFO& record : t->records) {
      t->keys.putIfAbsent(upperAscii(record.name), &record);
      // Numbers share the map with names, so looking up the name "1250" finds the same record as
      // code page 1250.
      if (record.codePage != 0) t->keys.putIfAbsent(decimal(record.codePage), &record);
    }
    // Aliases of canonical rows without a code page (such as "A7") find no
    // key and get none.
    for (const CodecTableRow* row = rows; row->name != nullptr; ++row) {
      if (row->aliasOf == nullptr) continue;
      // Keys added earlier in this loop count too, so an alias of another alias resolves if that
      // other row comes first.
      if (const STRUCT_QX_ENCINFO* record = t->keys.get(upperAscii(row->aliasOf))) {
        t->keys.putIfAbsent(upperAscii(row->name), record);
      }
    }
    for (const PluginAlias* pair = s_pluginAliases; pair->alias != nullptr; ++pair) {
      if (const STRUCT_QX_ENCINFO* record = t->keys.get(pair->canonical)) t->keys.putIfAbsent(pair->alias, record);
    }
  } catch (...) {
    // The table has not been published yet, so no reader can hold it, and a later call can start
    // afresh.
    delete t;
    throw;
  }
  s_table.store(t, std::memory_order_release);
}

// Call this when no lookup is running, since readers hold plain pointers into the table without a
// lock. With no table it does nothing.
void freeEncodingTable() {
  std::lock_guard<std::mutex> guard(s_tableLock);
  delete s_table.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace qx::text::charset

using namespace qx::text::charset;

// On input count is the capacity, on output the number of records. A count of 0 with null records
// asks for the size: if there are any records, the needed count comes back with
// QX_E_BUFFER_TOO_SMALL and nothing is copied.
QXRESULT QXEnumerateEncInfo(uint32_t* count, STRUCT_QX_ENCINFO* records) {
  if (count == nullptr || (*count != 0 && records == nullptr)) return E_INVALIDARG;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const EncodingTable* t = table();
    const uint32_t n = t == nullptr ? 0 : static_cast<uint32_t>(t->records.size());
    if (*count < n) {
      *count = n;
      return QX_E_BUFFER_TOO_SMALL;
    }
    for (uint32_t i = 0; i < n; ++i) records[i] = t->records[i];
    *count = n;
    return S_OK;
  });
}

QXRESULT QXGetEncInfoByCodePage(uint32_t codePage, STRUCT_QX_ENCINFO* record) {
  if (record == nullptr) return E_INVALIDARG;
  return qx::callAtBoundary([&]() -> QXRESULT {
    // Goes through the same text keys as names do, so 850 is searched for as "850".
    const STRUCT_QX_ENCINFO* found = find(decimal(codePage));
    if (found == nullptr) return E_FAIL;
    *record = *found;
    return S_OK;
  });
}

// ASCII case does not matter because the name is folded before the search, and aliases return the
// canonical record.
QXRESULT QXGetEncInfoByName(const char16_t* name, STRUCT_QX_ENCINFO* record) {
  if (name == nullptr || record == nullptr) return E_INVALIDARG;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const STRUCT_QX_ENCINFO* found = find(upperAscii(name));
    if (found == nullptr) return E_FAIL;
    *record = *found;
    return S_OK;
  });
}
