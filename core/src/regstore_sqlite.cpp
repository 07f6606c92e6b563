// The registry store: two SQLite files (machine, per user), one connection
// per process and file, every write a transaction in WAL mode so that
// concurrent processes and crashes never leave half a write behind.
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qxregstore.h"
#include "qxutf.h"

namespace qx::core {

namespace {

constexpr uint32_t kMaxKeyName = 255;
constexpr size_t kMaxDepth = 512;
constexpr uint32_t kMaxValueName = 16383;
constexpr int kBusyTimeoutMs = 30000;
constexpr int kJournalRetryMs = 5;

// Tags of the top keys: the 64-bit and 32-bit views of the machine store,
// and the user store's single top.
constexpr char16_t kTag64[] = u"64";
constexpr char16_t kTag32[] = u"32";
constexpr char16_t kTagUser[] = u"U";
constexpr char16_t kClassesPath[] = u"SOFTWARE\\Classes";

uint32_t errorFromSqlite(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return QX_ERROR_SUCCESS;
    case SQLITE_NOMEM:
      return QX_ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return QX_ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return QX_ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return QX_ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      int err = db ? sqlite3_system_errno(db) : 0;
      return err ? winErrorFromErrno(err) : QX_ERROR_ACCESS_DENIED;
    }
    default:
      return QX_ERROR_BADDB;
  }
}

std::vector<std::u16string_view> splitPath(std::u16string_view p) {
  std::vector<std::u16string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find(u'\\', i);
    if (j == std::u16string_view::npos) j = p.size();
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

size_t nameLength(const char16_t* s) { return s ? u16len(s) : 0; }

}  // namespace

char16_t regFoldChar(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

std::u16string regFold(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = regFoldChar(c);
  return r;
}

// ---------------------------------------------------------------------------

class QX_HIDDEN CQXRegStore {
 public:
  CQXRegStore() = default;
  ~CQXRegStore() {
    for (auto& [sql, st] : m_stmts) sqlite3_finalize(st);
    if (m_db) sqlite3_close(m_db);
  }
  CQXRegStore(const CQXRegStore&) = delete;
  CQXRegStore& operator=(const CQXRegStore&) = delete;

  uint32_t open(const std::string& file, bool machine);

  // A prepared statement, reset and unbound when the guard goes.
  class Stmt {
   public:
    Stmt(CQXRegStore& s, const char* sql) : m_st(s.prepare(sql)) {}
    ~Stmt() {
      if (m_st) {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
      }
    }
    explicit operator bool() const { return m_st != nullptr; }
    sqlite3_stmt* get() const { return m_st; }
    void bindInt(int i, int64_t v) { sqlite3_bind_int64(m_st, i, v); }
    void bindText(int i, std::u16string_view s) {
      // A zero-length blob, not NULL, for the empty name.
      static const char16_t empty = 0;
      sqlite3_bind_blob(m_st, i, s.empty() ? &empty : s.data(), int(s.size() * 2),
                        SQLITE_TRANSIENT);
    }
    void bindBytes(int i, const void* p, uint32_t n) {
      static const char empty = 0;
      sqlite3_bind_blob64(m_st, i, n ? p : &empty, n, SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(m_st); }
    int64_t colInt(int i) { return sqlite3_column_int64(m_st, i); }
    std::u16string_view colText(int i) {
      const void* p = sqlite3_column_blob(m_st, i);
      int n = sqlite3_column_bytes(m_st, i);
      return p ? std::u16string_view(static_cast<const char16_t*>(p), size_t(n) / 2)
               : std::u16string_view();
    }
    const void* colBlob(int i, uint32_t* n) {
      const void* p = sqlite3_column_blob(m_st, i);
      *n = uint32_t(sqlite3_column_bytes(m_st, i));
      return p;
    }

   private:
    sqlite3_stmt* m_st;
  };

  uint32_t fail(int rc) { return errorFromSqlite(m_db, rc); }

  uint32_t exec(const char* sql) {
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : fail(rc);
  }

  // Write transactions, nested by counting: only the outermost one talks
  // to SQLite. The store mutex stays held from begin to end.
  uint32_t beginWrite() {
    m_mutex.lock();
    if (m_depth++ == 0) {
      // Writers of all processes take turns; SQLite's busy time-out stays
      // the guard against writers outside the queue.
      if (m_queue && !m_queue->acquire(kBusyTimeoutMs)) {
        --m_depth;
        m_mutex.unlock();
        return QX_ERROR_BUSY;
      }
      uint32_t e = exec("BEGIN IMMEDIATE");
      if (e) {
        if (m_queue) m_queue->release();
        --m_depth;
        m_mutex.unlock();
        return e;
      }
      m_failed = false;
    }
    return 0;
  }
  uint32_t endWrite(bool commit) {
    uint32_t e = 0;
    if (!commit) m_failed = true;
    if (--m_depth == 0) {
      if (m_failed) {
        exec("ROLLBACK");
        // Part of the work failed: none of it is kept, and saying so.
        if (commit) e = QX_ERROR_INVALID_FUNCTION;
      } else {
        e = exec("COMMIT");
        if (e) exec("ROLLBACK");
      }
      if (m_queue) m_queue->release();
    }
    m_mutex.unlock();
    return e;
  }

  std::recursive_mutex& mutex() { return m_mutex; }

  // At process exit: the writers' queue is left, so that its region goes
  // with the last process that holds it (a store of its own per test would
  // otherwise leave one in /dev/shm for every process). Writes after this
  // take their turns through SQLite alone. A thread still inside a write
  // keeps the queue.
  void leaveQueue() {
    std::unique_lock<std::recursive_mutex> hold(m_mutex, std::try_to_lock);
    if (hold.owns_lock() && m_depth == 0) m_queue.reset();
  }

  // Top keys never go away (they cannot be deleted), so their rows are
  // looked up once.
  uint32_t topKey(const std::u16string& tag, int64_t* id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = m_tops.find(tag);
    if (it != m_tops.end()) {
      *id = it->second;
      return 0;
    }
    if (uint32_t e = findKey(tag, id)) return e;
    if (*id) m_tops.emplace(tag, *id);
    return 0;
  }

  // Row of a key by its folded full path; 0 when absent.
  uint32_t findKey(const std::u16string& upath, int64_t* id) {
    Stmt s(*this, "SELECT id FROM qx_keys WHERE upath=?1");
    if (!s) return fail(sqlite3_errcode(m_db));
    s.bindText(1, upath);
    int rc = s.step();
    if (rc == SQLITE_ROW) {
      *id = s.colInt(0);
      return 0;
    }
    *id = 0;
    return rc == SQLITE_DONE ? 0 : fail(rc);
  }

  uint32_t keyExists(int64_t id, bool* exists) {
    Stmt s(*this, "SELECT 1 FROM qx_keys WHERE id=?1");
    if (!s) return fail(sqlite3_errcode(m_db));
    s.bindInt(1, id);
    int rc = s.step();
    *exists = rc == SQLITE_ROW;
    return (rc == SQLITE_ROW || rc == SQLITE_DONE) ? 0 : fail(rc);
  }

  uint32_t insertKey(int64_t parent, std::u16string_view name, const std::u16string& upath,
                     int64_t* id) {
    Stmt s(*this, "INSERT INTO qx_keys(parent,name,uname,upath) VALUES(?1,?2,?3,?4)");
    if (!s) return fail(sqlite3_errcode(m_db));
    s.bindInt(1, parent);
    s.bindText(2, name);
    s.bindText(3, regFold(name));
    s.bindText(4, upath);
    int rc = s.step();
    if (rc != SQLITE_DONE) return fail(rc);
    *id = sqlite3_last_insert_rowid(m_db);
    return 0;
  }

  uint32_t ensureTop(const char16_t* tag) {
    int64_t id = 0;
    std::u16string t(tag);
    if (uint32_t e = findKey(t, &id)) return e;
    if (id) return 0;
    return insertKey(0, t, t, &id);
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    auto it = m_stmts.find(sql);
    if (it != m_stmts.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
      return nullptr;
    m_stmts.emplace(sql, st);
    return st;
  }

  sqlite3* m_db = nullptr;
  std::unique_ptr<CQXRegWriteQueue> m_queue;
  std::unordered_map<std::u16string, int64_t> m_tops;
  std::recursive_mutex m_mutex;
  int m_depth = 0;
  bool m_failed = false;
  std::unordered_map<const char*, sqlite3_stmt*> m_stmts;
};

namespace {

// Creates a file for the store with no access for anyone else; tightens an
// existing one we own (a store may hold credentials).
uint32_t prepareFile(const std::string& path, bool mustCreate) {
  UniqueFd fd(retryEintr([&] {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mustCreate ? O_CREAT : 0), 0600);
  }));
  if (!fd) {
    if (!mustCreate && errno == ENOENT) return 0;
    return winErrorFromErrno(errno, mustCreate ? ErrnoContext::Create : ErrnoContext::Common);
  }
  struct stat st;
  if (fstat(fd.get(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(fd.get(), 0600);
  return 0;
}

// mkdir -p; directories this makes are 0700.
uint32_t makeDirs(const std::string& dir) {
  if (dir.empty()) return QX_ERROR_PATH_NOT_FOUND;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? 0 : QX_ERROR_PATH_NOT_FOUND;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (uint32_t e = makeDirs(dir.substr(0, slash))) return e;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return winErrorFromErrno(errno, ErrnoContext::Create);
  return 0;
}

std::string userDir() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') {
      base = home;
    } else {
      struct passwd pw, *res = nullptr;
      char buf[4096];
      if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        base = res->pw_dir;
    }
    if (base.empty()) return std::string();
    base += "/.config";
  }
  return base + "/quillet";
}

constexpr char kMachineFile[] = "machine.qxreg";
constexpr char kUserFile[] = "user.qxreg";
constexpr char kMachineDir[] = "/var/lib/quillet";

// Where a store lives; also makes its directory.
uint32_t storePath(bool user, std::string* out) {
  const char* env = getenv("QX_REGISTRY_DIR");
  if (env && *env) {
    std::string dir(env);
    if (uint32_t e = makeDirs(dir)) return e;
    *out = dir + "/" + (user ? kUserFile : kMachineFile);
    return 0;
  }
  if (!user) {
    // The shared machine store when this process may write it; otherwise a
    // private one beside the user store (never a world-readable fallback).
    std::string file = std::string(kMachineDir) + "/" + kMachineFile;
    mkdir(kMachineDir, 0700);
    if (access(file.c_str(), R_OK | W_OK) == 0 ||
        (access(file.c_str(), F_OK) != 0 && access(kMachineDir, W_OK | X_OK) == 0)) {
      *out = file;
      return 0;
    }
  }
  std::string dir = userDir();
  if (dir.empty()) return QX_ERROR_PATH_NOT_FOUND;
  if (uint32_t e = makeDirs(dir)) return e;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077))
    chmod(dir.c_str(), 0700);
  *out = dir + "/" + (user ? kUserFile : kMachineFile);
  return 0;
}

}  // namespace

uint32_t CQXRegStore::open(const std::string& file, bool machine) {
  if (uint32_t e = prepareFile(file, true)) return e;
  // The queue is named after the file itself, however the path was spelt.
  if (char* real = realpath(file.c_str(), nullptr)) {
    m_queue = CQXRegWriteQueue::open(std::string("QXRegistryWriters:") + real);
    free(real);
  }
  prepareFile(file + "-wal", false);
  prepareFile(file + "-shm", false);
  int rc = sqlite3_open_v2(file.c_str(), &m_db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return fail(rc);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // WAL: readers never wait for the writer, and a killed writer's partial
  // transaction is simply not in the log. FULL: a commit survives power loss.
  // Turning a new file to WAL takes its lock without the busy handler (it
  // could deadlock), so a second process opening the same new file at that
  // moment is told "locked" at once: wait for it here instead.
  for (int waited = 0;;) {
    int jr = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (jr == SQLITE_OK) break;
    if ((jr & 0xff) != SQLITE_BUSY || waited >= kBusyTimeoutMs) return fail(jr);
    usleep(kJournalRetryMs * 1000);
    waited += kJournalRetryMs;
  }
  if (uint32_t e = exec("PRAGMA synchronous=FULL")) return e;
  if (uint32_t e = beginWrite()) return e;
  uint32_t e = exec(
      "CREATE TABLE IF NOT EXISTS qx_keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
      " name BLOB NOT NULL, uname BLOB NOT NULL, upath BLOB NOT NULL UNIQUE);"
      "CREATE UNIQUE INDEX IF NOT EXISTS qx_keys_child ON qx_keys(parent, uname);"
      "CREATE TABLE IF NOT EXISTS qx_values("
      " key INTEGER NOT NULL, uname BLOB NOT NULL, name BLOB NOT NULL,"
      " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, uname));"
      "CREATE INDEX IF NOT EXISTS qx_values_key ON qx_values(key);");
  if (!e) {
    if (machine) {
      e = ensureTop(kTag64);
      if (!e) e = ensureTop(kTag32);
    } else {
      e = ensureTop(kTagUser);
    }
  }
  uint32_t c = endWrite(e == 0);
  if (e) return e;
  if (c) return c;
  if (machine) {
    // The classes root of each view is that view's SOFTWARE\Classes.
    for (const char16_t* tag : {kTag64, kTag32}) {
      CQXRegKeyRef top, classes;
      // The store is not shared yet: a non-owning pointer is enough here.
      top.store = std::shared_ptr<CQXRegStore>(this, [](CQXRegStore*) {});
      top.upath = tag;
      if (uint32_t e2 = findKey(top.upath, &top.id)) return e2;
      if (uint32_t e2 = regCreateKey(top, kClassesPath, classes)) return e2;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The process's connections.

namespace {

struct StoreSet {
  bool haveEnv = false;
  std::string env;
  pid_t pid = 0;
  std::shared_ptr<CQXRegStore> stores[2];  // machine, user
};

std::mutex g_storeLock;
// Never destroyed: registry calls made while the process shuts down must
// still find it, and the connections close with the process.
StoreSet* g_stores = nullptr;

struct QueuesLeftAtExit {
  ~QueuesLeftAtExit() {
    std::lock_guard<std::mutex> lock(g_storeLock);
    if (!g_stores || g_stores->pid != getpid()) return;
    for (auto& s : g_stores->stores)
      if (s) s->leaveQueue();
  }
} g_queuesLeftAtExit;

uint32_t acquireStore(bool user, std::shared_ptr<CQXRegStore>& out) {
  std::lock_guard<std::mutex> lock(g_storeLock);
  if (!g_stores) g_stores = new StoreSet;
  const char* env = getenv("QX_REGISTRY_DIR");
  bool haveEnv = env != nullptr;
  pid_t pid = getpid();
  if (g_stores->pid != pid) {
    // A forked child must not use its parent's connections (their locks
    // belong to the parent); nor may it close them. Drop them unclosed.
    if (g_stores->pid != 0)
      for (auto& s : g_stores->stores)
        if (s) new std::shared_ptr<CQXRegStore>(std::move(s));
    for (auto& s : g_stores->stores) s.reset();
    g_stores->pid = pid;
  }
  if (haveEnv != g_stores->haveEnv || (haveEnv && g_stores->env != env)) {
    // Another directory: the next calls go to the stores there; open keys
    // keep the old connections until they close.
    for (auto& s : g_stores->stores) s.reset();
    g_stores->haveEnv = haveEnv;
    g_stores->env = haveEnv ? env : "";
  }
  auto& slot = g_stores->stores[user ? 1 : 0];
  if (!slot) {
    std::string file;
    if (uint32_t e = storePath(user, &file)) return e;
    auto s = std::make_shared<CQXRegStore>();
    if (uint32_t e = s->open(file, !user)) return e;
    slot = std::move(s);
  }
  out = slot;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

CQXRegWriteScope::CQXRegWriteScope(const std::shared_ptr<CQXRegStore>& store) : m_store(store) {
  m_status = m_store->beginWrite();
  if (m_status) m_done = true;
}

CQXRegWriteScope::~CQXRegWriteScope() {
  if (!m_done) m_store->endWrite(false);
}

uint32_t CQXRegWriteScope::commit() {
  if (m_done) return m_status;
  m_done = true;
  return m_store->endWrite(true);
}

uint32_t regOpenRoot(int32_t root, CQXRegKeyRef& out) {
  CQXRegKeyRef top;
  const char16_t* sub = nullptr;
  if (uint32_t e = regOpenView(root, top, &sub)) return e;
  if (!sub) {
    out = std::move(top);
    return 0;
  }
  uint32_t e = regOpenKey(top, sub, out);
  // Should the classes key have been deleted, the root comes back empty.
  if (e == QX_ERROR_FILE_NOT_FOUND) e = regCreateKey(top, sub, out);
  return e;
}

uint32_t regOpenView(int32_t root, CQXRegKeyRef& out, const char16_t** prefix) {
  bool user = root == QX_HKEY_USER;
  const char16_t* tag;
  const char16_t* sub = nullptr;
  switch (root) {
    case QX_HKEY_CLASSES_32: tag = kTag32; sub = kClassesPath; break;
    case QX_HKEY_CONFIG_32: tag = kTag32; break;
    case QX_HKEY_USER: tag = kTagUser; break;
    case QX_HKEY_CLASSES_64: tag = kTag64; sub = kClassesPath; break;
    case QX_HKEY_CONFIG_64: tag = kTag64; break;
    default: return QX_ERROR_INVALID_HANDLE;
  }
  CQXRegKeyRef top;
  if (uint32_t e = acquireStore(user, top.store)) return e;
  top.upath = tag;
  if (uint32_t e = top.store->topKey(top.upath, &top.id)) return e;
  if (!top.id) return QX_ERROR_BADDB;
  out = std::move(top);
  *prefix = sub;
  return 0;
}

uint32_t regOpenKey(const CQXRegKeyRef& parent, std::u16string_view subPath, CQXRegKeyRef& out) {
  if (!parent.store) return QX_ERROR_INVALID_HANDLE;
  std::u16string upath = parent.upath;
  for (auto part : splitPath(subPath)) {
    upath += u'\\';
    upath += regFold(part);
  }
  int64_t id = parent.id;
  std::lock_guard<std::recursive_mutex> lock(parent.store->mutex());
  if (upath.size() != parent.upath.size()) {
    if (uint32_t e = parent.store->findKey(upath, &id)) return e;
    if (!id) return QX_ERROR_FILE_NOT_FOUND;
  } else {
    bool exists = false;
    if (uint32_t e = parent.store->keyExists(id, &exists)) return e;
    if (!exists) return QX_ERROR_KEY_DELETED;
  }
  out.store = parent.store;
  out.id = id;
  out.upath = std::move(upath);
  return 0;
}

uint32_t regCheckNewPath(const CQXRegKeyRef& parent, std::u16string_view subPath) {
  // The parent's level: its backslashes below the top's tag.
  size_t depth = size_t(std::count(parent.upath.begin(), parent.upath.end(), u'\\'));
  size_t i = 0;
  while (i <= subPath.size()) {
    size_t j = subPath.find(u'\\', i);
    if (j == std::u16string_view::npos) j = subPath.size();
    if (j > i) {
      if (j - i > kMaxKeyName || ++depth > kMaxDepth) return QX_ERROR_INVALID_PARAMETER;
    }
    i = j + 1;
  }
  return 0;
}

uint32_t regCreateKey(const CQXRegKeyRef& parent, std::u16string_view subPath, CQXRegKeyRef& out) {
  if (!parent.store) return QX_ERROR_INVALID_HANDLE;
  if (uint32_t e = regCheckNewPath(parent, subPath)) return e;
  auto parts = splitPath(subPath);
  CQXRegStore& s = *parent.store;
  CQXRegWriteScope scope(parent.store);
  if (scope.status()) return scope.status();
  bool exists = false;
  if (uint32_t e = s.keyExists(parent.id, &exists)) return e;
  if (!exists) return QX_ERROR_KEY_DELETED;
  int64_t id = parent.id;
  std::u16string upath = parent.upath;
  for (auto part : parts) {
    upath += u'\\';
    upath += regFold(part);
    int64_t child = 0;
    if (uint32_t e = s.findKey(upath, &child)) return e;
    if (!child)
      if (uint32_t e = s.insertKey(id, part, upath, &child)) return e;
    id = child;
  }
  if (uint32_t e = scope.commit()) return e;
  out.store = parent.store;
  out.id = id;
  out.upath = std::move(upath);
  return 0;
}

uint32_t regDeleteKey(const CQXRegKeyRef& parent, std::u16string_view subPath) {
  CQXRegKeyRef key;
  if (uint32_t e = regOpenKey(parent, subPath, key)) return e;
  CQXRegStore& s = *key.store;
  CQXRegWriteScope scope(key.store);
  if (scope.status()) return scope.status();
  {
    CQXRegStore::Stmt q(s, "SELECT parent FROM qx_keys WHERE id=?1");
    if (!q) return s.fail(SQLITE_ERROR);
    q.bindInt(1, key.id);
    int rc = q.step();
    if (rc == SQLITE_DONE) return QX_ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return s.fail(rc);
    if (q.colInt(0) == 0) return QX_ERROR_ACCESS_DENIED;  // a top key
  }
  {
    CQXRegStore::Stmt q(s, "SELECT 1 FROM qx_keys WHERE parent=?1 LIMIT 1");
    if (!q) return s.fail(SQLITE_ERROR);
    q.bindInt(1, key.id);
    int rc = q.step();
    if (rc == SQLITE_ROW) return QX_ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return s.fail(rc);
  }
  for (const char* sql : {"DELETE FROM qx_values WHERE key=?1", "DELETE FROM qx_keys WHERE id=?1"}) {
    CQXRegStore::Stmt d(s, sql);
    if (!d) return s.fail(SQLITE_ERROR);
    d.bindInt(1, key.id);
    int rc = d.step();
    if (rc != SQLITE_DONE) return s.fail(rc);
  }
  return scope.commit();
}

uint32_t regDeleteTree(const CQXRegKeyRef& parent, std::u16string_view subPath) {
  CQXRegKeyRef key;
  if (uint32_t e = regOpenKey(parent, subPath, key)) return e;
  CQXRegStore& s = *key.store;
  {
    // Refused before the write lock is even asked for.
    std::lock_guard<std::recursive_mutex> lock(s.mutex());
    CQXRegStore::Stmt q(s, "SELECT parent FROM qx_keys WHERE id=?1");
    if (!q) return s.fail(SQLITE_ERROR);
    q.bindInt(1, key.id);
    int rc = q.step();
    if (rc == SQLITE_DONE) return QX_ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return s.fail(rc);
    if (q.colInt(0) == 0) return QX_ERROR_ACCESS_DENIED;
  }
  CQXRegWriteScope scope(key.store);
  if (scope.status()) return scope.status();
  // Everything below is every path that starts with "key\": one range of
  // the path index, however deep the tree. The end of the range is the
  // prefix with its last byte raised by one (that byte is never 0xff: the
  // backslash's bytes are 0x5c and 0x00 in either order).
  std::u16string low = key.upath + u'\\';
  std::string high(reinterpret_cast<const char*>(low.data()), low.size() * 2);
  high.back() = char(high.back() + 1);
  for (const char* sql :
       {"DELETE FROM qx_values WHERE key IN (SELECT id FROM qx_keys WHERE upath>=?1 AND upath<?2)",
        "DELETE FROM qx_keys WHERE upath>=?1 AND upath<?2"}) {
    CQXRegStore::Stmt d(s, sql);
    if (!d) return s.fail(SQLITE_ERROR);
    d.bindText(1, low);
    d.bindBytes(2, high.data(), uint32_t(high.size()));
    int rc = d.step();
    if (rc != SQLITE_DONE) return s.fail(rc);
  }
  if (uint32_t e = regDeleteKey(parent, subPath)) return e;
  return scope.commit();
}

namespace {
// The value row of a statement whose parameters are bound: type, data.
uint32_t answerValue(CQXRegStore& s, CQXRegStore::Stmt& q, uint32_t* type, void* data,
                     uint32_t* size) {
  int rc = q.step();
  if (rc == SQLITE_DONE) return QX_ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return s.fail(rc);
  if (type) *type = uint32_t(q.colInt(0));
  uint32_t n;
  const void* p = q.colBlob(1, &n);
  if (!data) {
    if (size) *size = n;
    return 0;
  }
  if (*size < n) {
    *size = n;
    return QX_ERROR_MORE_DATA;
  }
  if (n) memcpy(data, p, n);
  *size = n;
  return 0;
}

std::u16string foldedName(const char16_t* name) {
  return regFold(std::u16string_view(name ? name : u"", nameLength(name)));
}
}  // namespace

uint32_t regQueryValue(const CQXRegKeyRef& key, const char16_t* name, uint32_t* type, void* data,
                       uint32_t* size) {
  if (!key.store) return QX_ERROR_INVALID_HANDLE;
  if (data && !size) return QX_ERROR_INVALID_PARAMETER;
  CQXRegStore& s = *key.store;
  std::lock_guard<std::recursive_mutex> lock(s.mutex());
  CQXRegStore::Stmt q(s, "SELECT type, data FROM qx_values WHERE key=?1 AND uname=?2");
  if (!q) return s.fail(SQLITE_ERROR);
  q.bindInt(1, key.id);
  q.bindText(2, foldedName(name));
  return answerValue(s, q, type, data, size);
}

uint32_t regQueryValueAt(const CQXRegKeyRef& parent, std::u16string_view subPath,
                         const char16_t* name, uint32_t* type, void* data, uint32_t* size) {
  if (!parent.store) return QX_ERROR_INVALID_HANDLE;
  if (data && !size) return QX_ERROR_INVALID_PARAMETER;
  std::u16string upath = parent.upath;
  for (auto part : splitPath(subPath)) {
    upath += u'\\';
    upath += regFold(part);
  }
  CQXRegStore& s = *parent.store;
  std::lock_guard<std::recursive_mutex> lock(s.mutex());
  // Key and value in one statement: one snapshot, one round of WAL locking.
  CQXRegStore::Stmt q(s,
                      "SELECT v.type, v.data FROM qx_keys k JOIN qx_values v ON v.key=k.id "
                      "WHERE k.upath=?1 AND v.uname=?2");
  if (!q) return s.fail(SQLITE_ERROR);
  q.bindText(1, upath);
  q.bindText(2, foldedName(name));
  return answerValue(s, q, type, data, size);
}

uint32_t regQueryValueAll(const CQXRegKeyRef& parent, std::u16string_view subPath,
                          const char16_t* name, uint32_t* type, std::string& out) {
  if (!parent.store) return QX_ERROR_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> lock(parent.store->mutex());
  uint32_t n = 0;
  if (uint32_t e = regQueryValueAt(parent, subPath, name, type, nullptr, &n)) return e;
  out.resize(n);
  return regQueryValueAt(parent, subPath, name, type, out.data(), &n);
}

uint32_t regSetValue(const CQXRegKeyRef& key, const char16_t* name, uint32_t type, const void* data,
                     uint32_t size) {
  if (!key.store) return QX_ERROR_INVALID_HANDLE;
  if (!data && size) return QX_ERROR_INVALID_PARAMETER;
  size_t nlen = nameLength(name);
  if (nlen > kMaxValueName) return QX_ERROR_INVALID_PARAMETER;
  std::u16string_view nm(name ? name : u"", nlen);
  CQXRegStore& s = *key.store;
  CQXRegWriteScope scope(key.store);
  if (scope.status()) return scope.status();
  bool exists = false;
  if (uint32_t e = s.keyExists(key.id, &exists)) return e;
  if (!exists) return QX_ERROR_KEY_DELETED;
  {
    // An existing value keeps its place in the enumeration and its name's case.
    CQXRegStore::Stmt q(s,
                        "INSERT INTO qx_values(key,uname,name,type,data) VALUES(?1,?2,?3,?4,?5) "
                        "ON CONFLICT(key,uname) DO UPDATE SET type=excluded.type, data=excluded.data");
    if (!q) return s.fail(SQLITE_ERROR);
    q.bindInt(1, key.id);
    q.bindText(2, regFold(nm));
    q.bindText(3, nm);
    q.bindInt(4, type);
    q.bindBytes(5, data, size);
    int rc = q.step();
    if (rc != SQLITE_DONE) return s.fail(rc);
  }
  return scope.commit();
}

uint32_t regDeleteValue(const CQXRegKeyRef& key, const char16_t* name) {
  if (!key.store) return QX_ERROR_INVALID_HANDLE;
  CQXRegStore& s = *key.store;
  CQXRegWriteScope scope(key.store);
  if (scope.status()) return scope.status();
  {
    CQXRegStore::Stmt q(s, "DELETE FROM qx_values WHERE key=?1 AND uname=?2");
    if (!q) return s.fail(SQLITE_ERROR);
    q.bindInt(1, key.id);
    q.bindText(2, foldedName(name));
    int rc = q.step();
    if (rc != SQLITE_DONE) return s.fail(rc);
    if (sqlite3_changes(sqlite3_db_handle(q.get())) == 0) return QX_ERROR_FILE_NOT_FOUND;
  }
  return scope.commit();
}

namespace {
// Copies a name with its terminator when it fits.
uint32_t putName(std::u16string_view nm, char16_t* name, uint32_t* nameLen) {
  if (!name || !nameLen) return QX_ERROR_INVALID_PARAMETER;
  if (*nameLen <= nm.size()) {
    *nameLen = uint32_t(nm.size() + 1);
    return QX_ERROR_MORE_DATA;
  }
  if (!nm.empty()) memcpy(name, nm.data(), nm.size() * 2);
  name[nm.size()] = 0;
  *nameLen = uint32_t(nm.size());
  return 0;
}
}  // namespace

uint32_t regEnumKey(const CQXRegKeyRef& key, uint32_t index, char16_t* name, uint32_t* nameLen) {
  if (!key.store) return QX_ERROR_INVALID_HANDLE;
  CQXRegStore& s = *key.store;
  std::lock_guard<std::recursive_mutex> lock(s.mutex());
  CQXRegStore::Stmt q(s, "SELECT name FROM qx_keys WHERE parent=?1 ORDER BY uname LIMIT 1 OFFSET ?2");
  if (!q) return s.fail(SQLITE_ERROR);
  q.bindInt(1, key.id);
  q.bindInt(2, index);
  int rc = q.step();
  if (rc == SQLITE_DONE) return QX_ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return s.fail(rc);
  return putName(q.colText(0), name, nameLen);
}

uint32_t regEnumValue(const CQXRegKeyRef& key, uint32_t index, char16_t* name, uint32_t* nameLen,
                      uint32_t* type, void* data, uint32_t* size) {
  if (!key.store) return QX_ERROR_INVALID_HANDLE;
  if (data && !size) return QX_ERROR_INVALID_PARAMETER;
  CQXRegStore& s = *key.store;
  std::lock_guard<std::recursive_mutex> lock(s.mutex());
  CQXRegStore::Stmt q(s,
                      "SELECT name, type, data FROM qx_values WHERE key=?1 ORDER BY rowid "
                      "LIMIT 1 OFFSET ?2");
  if (!q) return s.fail(SQLITE_ERROR);
  q.bindInt(1, key.id);
  q.bindInt(2, index);
  int rc = q.step();
  if (rc == SQLITE_DONE) return QX_ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return s.fail(rc);
  uint32_t e = putName(q.colText(0), name, nameLen);
  if (type) *type = uint32_t(q.colInt(1));
  uint32_t n;
  const void* p = q.colBlob(2, &n);
  if (size) {
    if (data && e == 0) {
      if (*size < n) e = QX_ERROR_MORE_DATA;
      else if (n) memcpy(data, p, n);
    }
    *size = n;
  }
  return e;
}

}  // namespace qx::core
