// Feeds arbitrary rows to the registry store's readers of values and key
// names: the rows are written into the store's file over a connection of
// the target's own, as another process would write them (any storage class
// in any column, names of odd byte lengths or none), and read back through
// the flat registry functions with buffers of sizes the input chooses.
// Nothing may be written past a buffer, a name read is terminated within
// its buffer, and a size answered with success fits the buffer.
#include <qxcore/qxregistry.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

sqlite3* g_db = nullptr;
int64_t g_key = 0;
char g_dir[] = "/tmp/qxfuzzregXXXXXX";

// The store's folder goes with the run.
void removeStore() {
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((std::string(g_dir) + "/user.qxreg" + suffix).c_str());
  rmdir(g_dir);
}
const char16_t kKey[] = u"Fuzz";

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t byte() { return size ? (--size, *data++) : 0; }
  uint32_t word() { return byte() | (uint32_t{byte()} << 8); }
  std::string bytes(size_t n) {
    if (n > size) n = size;
    std::string out(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return out;
  }
};

void exec(const char* sql) {
  if (sqlite3_exec(g_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) abort();
}

// The store's folding of a name: ASCII letters to capitals, unit by unit.
std::string folded(const std::string& name) {
  std::string out = name;
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const uint16_t c = static_cast<uint8_t>(out[i]) | (static_cast<uint8_t>(out[i + 1]) << 8);
    if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
  }
  return out;
}

// One column's value in the storage class the input picks.
void bindAny(sqlite3_stmt* st, int column, uint8_t kind, Input& in) {
  switch (kind % 5) {
    case 0: sqlite3_bind_null(st, column); break;
    case 1: sqlite3_bind_int64(st, column, static_cast<int64_t>(static_cast<int32_t>(in.word() | (in.word() << 16)))); break;
    case 2: sqlite3_bind_double(st, column, static_cast<double>(static_cast<int16_t>(in.word())) / 7.0); break;
    case 3: {
      const std::string text = in.bytes(in.byte());
      sqlite3_bind_text(st, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const std::string blob = in.bytes(in.word() % 20000);
      sqlite3_bind_blob(st, column, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

void bindBlob(sqlite3_stmt* st, int column, const std::string& blob) {
  sqlite3_bind_blob(st, column, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
}

std::u16string asName(const std::string& raw) {
  std::u16string name(raw.size() / 2, u'\0');
  if (!name.empty()) std::memcpy(name.data(), raw.data(), name.size() * 2);
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}

void checkName(const QXWCHAR* name, QXDWORD capacity, QXDWORD length) {
  if (length >= capacity || name[length] != 0) abort();
}

void readValues(Input& in, size_t rows) {
  QXRegEnumHandle en = QX_INVALID_HANDLE;
  if (QXRegistryOpenValueEnum(QX_HKEY_USER, kKey, &en) != QX_S_OK) abort();
  for (size_t i = 0; i < rows + 1; ++i) {
    const QXDWORD nameCap = in.byte() % 300 + 1;
    const QXDWORD dataCap = in.word() % 24000;
    std::unique_ptr<QXWCHAR[]> name(new QXWCHAR[nameCap]);
    std::unique_ptr<uint8_t[]> data(new uint8_t[dataCap ? dataCap : 1]);
    QXDWORD nameLen = nameCap;
    QXDWORD size = dataCap;
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
    const bool withData = dataCap != 0;
    if (QXRegistryEnumNextValue(en, name.get(), &nameLen, &type, withData ? data.get() : nullptr, &size) ==
        QX_S_OK) {
      checkName(name.get(), nameCap, nameLen);
      if (withData && size > dataCap) abort();
    }
  }
  QXRegistryCloseEnum(en);
}

void readValue(const std::u16string& name, Input& in) {
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  QXDWORD size = 0;
  if (QXRegistryGetValue(QX_HKEY_USER, kKey, name.c_str(), &type, nullptr, &size) != QX_S_OK) return;
  // The size asked for, less, or more, as the input says.
  const QXDWORD cap = (in.byte() & 3) == 0 && size ? size - 1 : size + (in.byte() & 7);
  std::unique_ptr<uint8_t[]> data(new uint8_t[cap ? cap : 1]);
  QXDWORD got = cap;
  if (QXRegistryGetValue(QX_HKEY_USER, kKey, name.c_str(), &type, data.get(), &got) == QX_S_OK && got > cap)
    abort();
}

void readKeys(Input& in, size_t rows) {
  QXRegEnumHandle en = QX_INVALID_HANDLE;
  if (QXRegistryOpenKeyEnum(QX_HKEY_USER, kKey, &en) != QX_S_OK) abort();
  for (size_t i = 0; i < rows + 1; ++i) {
    const QXDWORD cap = in.byte() % 300 + 1;
    std::unique_ptr<QXWCHAR[]> name(new QXWCHAR[cap]);
    QXDWORD length = cap;
    if (QXRegistryEnumNextKey(en, name.get(), &length) == QX_S_OK) checkName(name.get(), cap, length);
  }
  QXRegistryCloseEnum(en);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!mkdtemp(g_dir)) abort();
  atexit(removeStore);
  setenv("QX_REGISTRY_DIR", g_dir, 1);
  const std::string file = std::string(g_dir) + "/user.qxreg";
  // The file is made first, as another writer may have made it: the same
  // tables without the NOT NULL the store's own writes keep to.
  if (sqlite3_open(file.c_str(), &g_db) != SQLITE_OK) abort();
  exec("PRAGMA journal_mode=WAL");
  exec("CREATE TABLE qx_keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name BLOB, uname BLOB,"
       " upath BLOB UNIQUE);"
       "CREATE TABLE qx_values(key INTEGER, uname BLOB, name BLOB, type INTEGER, data BLOB, UNIQUE(key, uname));");
  const char16_t seed[] = u"seed";
  if (QXRegistrySetValue(QX_HKEY_USER, kKey, u"seed", QX_REG_TYPE_STRING, seed, sizeof seed) != QX_S_OK) abort();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(g_db, "SELECT id FROM qx_keys WHERE name=?1", -1, &st, nullptr) != SQLITE_OK) abort();
  sqlite3_bind_blob(st, 1, kKey, 8, SQLITE_STATIC);
  if (sqlite3_step(st) != SQLITE_ROW) abort();
  g_key = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  exec("PRAGMA synchronous=OFF");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 100000) return 0;
  Input in{bytes, size};
  const size_t rows = in.byte() % 12;
  std::vector<std::u16string> names;
  exec("BEGIN");
  sqlite3_stmt* value = nullptr;
  sqlite3_stmt* key = nullptr;
  sqlite3_prepare_v2(g_db, "INSERT OR IGNORE INTO qx_values(key, name, uname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)", -1,
                     &value, nullptr);
  sqlite3_prepare_v2(g_db, "INSERT OR IGNORE INTO qx_keys(parent, name, uname, upath) VALUES(?1, ?2, ?3, ?4)", -1,
                     &key, nullptr);
  for (size_t i = 0; i < rows; ++i) {
    const uint8_t flags = in.byte();
    const std::string name = in.bytes(in.byte() % 64);
    // The folded name the lookups use, or bytes of the writer's own.
    const std::string uname = flags & 0x40 ? in.bytes(in.byte() % 64) : folded(name);
    sqlite3_stmt* st = flags & 1 ? key : value;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    sqlite3_bind_int64(st, 1, g_key);
    if (flags & 0x80) sqlite3_bind_null(st, 2);
    else bindBlob(st, 2, name);
    bindBlob(st, 3, uname);
    if (flags & 1) {
      const char16_t top[] = u"U\\FUZZ\\";
      bindBlob(st, 4, std::string(reinterpret_cast<const char*>(top), 14) + uname);
    } else {
      // The storage classes of the type and of the data.
      const uint8_t classes = in.byte();
      bindAny(st, 4, classes, in);
      bindAny(st, 5, classes >> 4, in);
      names.push_back(asName(name));
    }
    sqlite3_step(st);
  }
  sqlite3_finalize(value);
  sqlite3_finalize(key);
  exec("COMMIT");

  readValues(in, rows);
  for (const std::u16string& name : names) readValue(name, in);
  readKeys(in, rows);

  sqlite3_stmt* clear = nullptr;
  sqlite3_prepare_v2(g_db, "DELETE FROM qx_values WHERE key=?1 AND NOT (name=?2 AND type=1)", -1, &clear, nullptr);
  sqlite3_bind_int64(clear, 1, g_key);
  sqlite3_bind_blob(clear, 2, u"seed", 8, SQLITE_STATIC);
  sqlite3_step(clear);
  sqlite3_finalize(clear);
  sqlite3_prepare_v2(g_db, "DELETE FROM qx_keys WHERE parent=?1", -1, &clear, nullptr);
  sqlite3_bind_int64(clear, 1, g_key);
  sqlite3_step(clear);
  sqlite3_finalize(clear);
  return 0;
}
