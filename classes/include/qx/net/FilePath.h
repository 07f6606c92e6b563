// A file path with the machine, the share and the place on that share
// where the file lives: the server and share of a UNC path, or this
// machine for a local one, so that the path can be written in UNC form.
//
// Linux has no drive letters, mapped drives or network providers. A drive
// path ("C:\x") is a local drive of this machine (volume "C$"); a rooted
// or relative path is resolved against the current directory and lives on
// the volume "/" of this machine, with the text after the root as the path
// on it.
#ifndef QX_NET_FILEPATH_H
#define QX_NET_FILEPATH_H

#include <qx/util/FilePath.h>

namespace qx::net {

class QXCLASSES_API FilePath : public util::FilePath {
 public:
  enum MOUNT_TYPE { MOUNT_LOCAL = 0, MOUNT_NETWORK = 1, MOUNT_NFS = 2 };

  // Normalises the text as the base does, then finds server, volume and
  // the path on the volume. qx::InvalidPathException for a malformed path
  // ("No server name specified.", "No volume name specified." and the
  // base's texts), qx::ResultException when the host name or a drive's
  // connection cannot be read.
  explicit FilePath(const String& path);
  FilePath(const FilePath& other);
  // Analyses the path as the constructor from a text does.
  explicit FilePath(const util::FilePath& other);
  FilePath& operator=(const FilePath& other);
  ~FilePath() override;

  bool isLocal() const;
  String getServer() const;
  String getVolume() const;
  MOUNT_TYPE getMountType() const;
  // "\\" server "\" volume "\" path on the volume; qx::InvalidPathException
  // "NFS cannot be represented by UNC" for an NFS path.
  String getUNCPath() const;

 protected:
  // For callers that describe a path themselves. "\\server\volume": server
  // and volume (one trailing ':' removed), else "Invalid UNC syntax.".
  void parseUnc(const String& text);
  // "server:/path": server and the path on the volume (from the '/'), else
  // "Invalid NFS syntax."; volume and mount type stay.
  void parseNfs(const String& text);
  // "server/...": server, and the volume "UNKNOWN", else "Invalid NCP
  // syntax."; the path on the volume and mount type stay.
  void parseNcp(const String& text);
  void setMountType(MOUNT_TYPE type) noexcept { m_mountType = type; }
  String getVolumePath() const { return m_volumePath; }

 private:
  // This machine's name, read once per process.
  static String getHostName();
  void initWin32();
  void initialize();

  String m_server;
  String m_volume;
  String m_volumePath;
  MOUNT_TYPE m_mountType;
};

}  // namespace qx::net

#endif  // QX_NET_FILEPATH_H
