/*
 * Splits a path into server, volume and path within the volume, so that network and local paths
 * can be described alike and written in UNC form. Construction does all the parsing: initialize
 * sends a UNC path through parseUnc and anything else through initWin32, then rejects a result
 * without a server or volume. The getters only return the stored parts. Local paths use the host
 * name as server, which is fetched once per process and shared by all objects.
 */
#include <qx/net/FilePath.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxmem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>
#include <qx/sync/LockObject.h>

#include <atomic>

namespace qx::net {

namespace {

[[noreturn]] void invalid(const char16_t* message) { throw InvalidPathException(String(message)); }

// Written once under the global lock and not changed afterwards, which is why getHostName can read
// it without locking.
QXWCHAR s_hostName[QX_MAX_PATH + 1];
std::atomic<bool> s_hostNameFilled{false};

}  // namespace

FilePath::FilePath(const String& path) : util::FilePath(path), m_mountType(MOUNT_LOCAL) { initialize(); }

// Copies the parsed parts as they are, whereas construction from the base class has to parse the
// path anew.
FilePath::FilePath(const FilePath& other)
    : util::FilePath(other), m_server(other.m_server), m_volume(other.m_volume),
      m_volumePath(other.m_volumePath), m_mountType(other.m_mountType) {}

FilePath::FilePath(const util::FilePath& other) : util::FilePath(other), m_mountType(MOUNT_LOCAL) {
  initialize();
}

FilePath& FilePath::operator=(const FilePath& other) {
  util::FilePath::operator=(other);
  m_server = other.m_server;
  m_volume = other.m_volume;
  m_volumePath = other.m_volumePath;
  m_mountType = other.m_mountType;
  return *this;
}

FilePath::~FilePath() = default;

bool FilePath::isLocal() const { return m_mountType == MOUNT_LOCAL; }

String FilePath::getServer() const { return m_server; }

String FilePath::getVolume() const { return m_volume; }

FilePath::MOUNT_TYPE FilePath::getMountType() const { return m_mountType; }

String FilePath::getUNCPath() const {
  // The other mount types are joined from the stored parts, with one delimiter between each.
  if (m_mountType == MOUNT_NFS) invalid(u"NFS cannot be represented by UNC");
  String unc(s_UNCLead);
  unc.append(m_server);
  unc.append(dirDelim);
  unc.append(m_volume);
  unc.append(dirDelim);
  unc.append(m_volumePath);
  return unc;
}

String FilePath::getHostName() {
  // The acquire load pairs with the release store below, so a thread that sees the flag also sees
  // the full name. The second test, under the lock, stops a thread that waited from filling the
  // buffer again.
  if (!s_hostNameFilled.load(std::memory_order_acquire)) {
    sync::LockGuard guard(globalLock());
    if (!s_hostNameFilled.load(std::memory_order_relaxed)) {
      checkResult(QXGetHostName(s_hostName, QX_MAX_PATH));
      s_hostName[QX_MAX_PATH] = 0;
      s_hostNameFilled.store(true, std::memory_order_release);
    }
  }
  return String(s_hostName);
}

// After a two-character lead, srv, a delimiter and vol: give server srv and volume vol; a colon at
// the end of the volume is dropped.
void FilePath::parseUnc(const String& text) {
  if (!text.startsWith(String(s_UNCLead))) invalid(u"Invalid UNC syntax.");
  const int32_t slash = text.indexOf(dirDelim, 2);
  if (slash < 0) invalid(u"Invalid UNC syntax.");
  m_server = text.substring(2, slash);
  m_volume = text.substring(slash + 1);
  const int32_t n = m_volume.getLength();
  if (n > 0 && m_volume.getCharAt(n - 1) == u':') m_volume = m_volume.substring(0, n - 1);
}

void FilePath::parseNfs(const String& text) {
  const int32_t at = text.indexOf(u":/", 2, 0);
  if (at < 0) invalid(u"Invalid NFS syntax.");
  // For host:/export/a the server is host and the path is /export/a, which keeps its leading
  // slash.
  m_server = text.substring(0, at);
  m_volumePath = text.substring(at + 1);
}

void FilePath::parseNcp(const String& text) {
  const int32_t at = text.indexOf(u'/');
  if (at < 0) invalid(u"Invalid NCP syntax.");
  m_server = text.substring(0, at);
  m_volume = String(u"UNKNOWN");
}

void FilePath::initWin32() {
  const String path = toString();
  const int32_t root = getRootLength();
  if (root >= 2) {
    // A drive: its own text, as the current directory of Linux knows none.
    // Linux maps no drive to a share: every drive is one of this machine.
    m_mountType = MOUNT_LOCAL;
    m_server = getHostName();
    m_volume = getDrive();
    // Replaces the colon, so drive C: becomes volume C$, the way Windows names its administrative
    // shares.
    m_volume.setCharAt(1, u'$');
    m_volumePath = path.substring(root);
    return;
  }
  // Rooted or relative: the full Linux path, on the volume "/" of this
  // machine.
  const String canonical = getCanonicalPath();
  m_mountType = MOUNT_LOCAL;
  m_server = getHostName();
  m_volume = String(u"/");
  // The canonical path starts with the slash that already stands as the volume, so /home/x is
  // stored as home/x. A relative path is resolved here, once, at construction.
  m_volumePath = canonical.substring(1);
}

void FilePath::initialize() {
  if (isUNCPath()) {
    parseUnc(getDrive());
    m_volumePath = toString().substring(getRootLength());
    m_mountType = MOUNT_NETWORK;
  } else {
    initWin32();
  }
  // Catches a UNC path whose server or volume part is empty.
  if (m_server.getLength() == 0) invalid(u"No server name specified.");
  if (m_volume.getLength() == 0 && m_mountType != MOUNT_NFS) invalid(u"No volume name specified.");
}

}  // namespace qx::net
