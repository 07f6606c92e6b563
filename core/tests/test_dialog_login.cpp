// The dialog host's login prompt: the default host asks nobody, an
// installed host answers, an older host's record is still taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qxcore/qxdialog.h>
#include <unistd.h>

#include <cstring>

namespace {

// Passed to the host callbacks as their context pointer: prompt reads the scripted answers from it
// and writes back the call count and the host text it was shown, so an instance must outlive its
// installation as host.
struct Script {
  int32_t answer = QX_IDOK;
  const char* user = "u1";
  const char* password = "pw";
  int32_t save = 1;
  int calls = 0;
  int cancels = 0;
  const QXWCHAR* host = nullptr;
};

int32_t box(void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; }

int32_t prompt(void* context, QXLoginPrompt* p) {
  auto* s = static_cast<Script*>(context);
  ++s->calls;
  s->host = p->host;
  // A host that writes past the end of the texts it was given.
  std::memset(p->user, 'x', p->userSize);
  // No size check here, so a scripted user name may have at most seven characters to fit the eight
  // bytes of Buffers::user with its 0.
  std::memcpy(p->user, s->user, std::strlen(s->user) + 1);
  std::memset(p->password, 'y', p->passwordSize);
  // With the defaults and a size of 4 the buffer ends as 'p', 'w', 0, 'y', so a 0 in the last byte
  // has to come from outside this callback.
  if (std::strlen(s->password) < p->passwordSize) std::memcpy(p->password, s->password, std::strlen(s->password) + 1);
  p->save = s->save;
  return s->answer;
}

void cancel(void* context) { ++static_cast<Script*>(context)->cancels; }

// Starts with non-zero, unterminated texts and save set, so clearing by the call shows. p points
// into the object's own arrays; a copy would still refer to the original's.
struct Buffers {
  char user[8];
  char password[4];
  QXLoginPrompt p{};
  Buffers() {
    std::memset(user, 'u', sizeof user);
    std::memset(password, 'p', sizeof password);
    p.host = u"srv";
    p.user = user;
    p.userSize = sizeof user;
    p.password = password;
    p.passwordSize = sizeof password;
    p.save = 1;
  }
};

}  // namespace

TEST(QxDialogLogin, DefaultHostAsksNobody) {
  // The installed host outlasts a test, so the default is put back first here, and the tests that
  // install one reset it at their end.
  ASSERT_EQ(QXDialogSetHost(nullptr), QX_S_OK);
  Buffers b;
  EXPECT_EQ(QXDialogLoginPrompt(&b.p), QX_IDCANCEL);
  for (char c : b.user) EXPECT_EQ(c, 0);
  for (char c : b.password) EXPECT_EQ(c, 0);
  EXPECT_EQ(b.p.save, 0);
  QXDialogCancelLoginPrompt();
  EXPECT_EQ(QXDialogLoginPrompt(nullptr), QX_IDCANCEL);
}

TEST(QxDialogLogin, InstalledHostAnswers) {
  Script script;
  QXDialogHost host{sizeof(QXDialogHost), &script, &box, &prompt, &cancel};
  ASSERT_EQ(QXDialogSetHost(&host), QX_S_OK);
  Buffers b;
  EXPECT_EQ(QXDialogLoginPrompt(&b.p), QX_IDOK);
  EXPECT_STREQ(b.user, "u1");
  // Too long for its buffer: cut and terminated, nothing written past it.
  EXPECT_EQ(b.password[sizeof b.password - 1], 0);
  EXPECT_EQ(b.p.save, 1);
  // Compares pointers, not text: the callback must see the caller's own host string.
  EXPECT_EQ(script.host, b.p.host);
  QXDialogCancelLoginPrompt();
  EXPECT_EQ(script.cancels, 1);

  // Cancel clears whatever the host left.
  script.answer = QX_IDCANCEL;
  // Fresh buffers, because the callback still writes "u1" and save = 1 before it answers cancel;
  // the zeros below therefore prove clearing after it returned.
  Buffers c;
  EXPECT_EQ(QXDialogLoginPrompt(&c.p), QX_IDCANCEL);
  for (char ch : c.user) EXPECT_EQ(ch, 0);
  EXPECT_EQ(c.p.save, 0);
  QXDialogSetHost(nullptr);
}

TEST(QxDialogLogin, OlderHostRecordIsTaken) {
  struct OldHost {
    uint32_t size;
    void* context;
    int32_t (*messageBox)(void*, const QXWCHAR*, const QXWCHAR*, uint32_t);
  } old{QX_DIALOG_HOST_SIZE_V1, nullptr, &box};
  static_assert(sizeof(OldHost) == QX_DIALOG_HOST_SIZE_V1, "the first host record");
  // The object ends after messageBox, so the size field is what must keep the call from reading
  // the later callbacks.
  ASSERT_EQ(QXDialogSetHost(reinterpret_cast<const QXDialogHost*>(&old)), QX_S_OK);
  EXPECT_EQ(QXDialogMessageBox(u"c", u"t", QX_MB_OKCANCEL), QX_IDOK);
  Buffers b;
  EXPECT_EQ(QXDialogLoginPrompt(&b.p), QX_IDCANCEL);
  QXDialogCancelLoginPrompt();
  // Five bytes cannot even hold the first record, so the size is refused although a callback is
  // set.
  QXDialogHost bad{5, nullptr, &box, nullptr, nullptr};
  EXPECT_EQ(QXDialogSetHost(&bad), QX_E_INVALIDARG);
  QXDialogSetHost(nullptr);
}

TEST(QxDialogLogin, TerminalHostWithoutTerminalCancels) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  // With a terminal the prompt could wait for a person, so the test runs only where the open
  // fails.
  if (fd >= 0) {
    ::close(fd);
    GTEST_SKIP() << "a controlling terminal is attached";
  }
  ASSERT_EQ(QXDialogSetHost(QXDialogTerminalHost()), QX_S_OK);
  Buffers b;
  EXPECT_EQ(QXDialogLoginPrompt(&b.p), QX_IDCANCEL);
  EXPECT_EQ(QXDialogMessageBox(u"c", u"t", QX_MB_YESNO), QX_IDNO);
  QXDialogSetHost(nullptr);
}
