// A region put in /dev/shm the way another user could: a child process,
// made that user, creates it with a chosen mode and content and (when asked)
// holds the shared lock that every live handle holds, until the test ends.
#ifndef QXTEST_PLANTED_REGION_H
#define QXTEST_PLANTED_REGION_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qxtest {

struct ForeignUser {
  uid_t uid;
  gid_t gid;
};

// The ids of "nobody", when this process may become it (it must be root).
inline bool foreignUser(ForeignUser* user, std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root to plant an object as a second user";
    return false;
  }
  const passwd* pw = getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) {
    *why = "no user \"nobody\" to plant an object as";
    return false;
  }
  *user = ForeignUser{pw->pw_uid, pw->pw_gid};
  return true;
}

class PlantedRegion {
 public:
  static constexpr char kContent[] = "planted by another user";
  static constexpr off_t kSize = 4096;

  // posixName is the "/..." name; user is who creates it (this process's
  // own ids plant one of our own).
  PlantedRegion(const std::string& posixName, ForeignUser user, mode_t mode, bool hold) : m_name(posixName) {
    int ready[2], stay[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(stay, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(stay[1]);
      char status = plant(user, mode, hold);
      (void)!write(ready[1], &status, 1);
      // Keeps its descriptor (and lock) until the test lets go or dies.
      char c;
      while (read(stay[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(stay[0]);
    m_stay = stay[1];
    if (m_pid > 0) {
      pollfd p{ready[0], POLLIN, 0};
      char status = 0;
      if (poll(&p, 1, 10000) == 1 && read(ready[0], &status, 1) == 1) m_status = status;
    }
    close(ready[0]);
  }

  ~PlantedRegion() {
    if (m_stay >= 0) close(m_stay);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    shm_unlink(m_name.c_str());
  }

  // 'R' when planted; what failed otherwise.
  char status() const { return m_status; }

  // Whether the region still has the planted size and content.
  bool intact() const {
    const std::string path = "/dev/shm" + m_name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    char text[sizeof kContent] = {};
    bool same = fstat(fd, &st) == 0 && st.st_size == kSize &&
                pread(fd, text, sizeof text, 0) == static_cast<ssize_t>(sizeof text) &&
                std::string(text) == kContent;
    close(fd);
    return same;
  }

  PlantedRegion(const PlantedRegion&) = delete;
  PlantedRegion& operator=(const PlantedRegion&) = delete;

 private:
  // In the child: nothing here may take a lock another thread held.
  char plant(ForeignUser user, mode_t mode, bool hold) {
    if (user.uid != geteuid()) {
      if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) return 'U';
    }
    umask(0);
    int fd = shm_open(m_name.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0) return 'O';
    if (fchmod(fd, mode) != 0 || ftruncate(fd, kSize) != 0) return 'T';
    if (pwrite(fd, kContent, sizeof kContent, 0) != static_cast<ssize_t>(sizeof kContent)) return 'W';
    if (hold && flock(fd, LOCK_SH) != 0) return 'L';
    return 'R';
  }

  std::string m_name;
  pid_t m_pid = -1;
  int m_stay = -1;
  char m_status = 0;
};

}  // namespace qxtest

#endif
