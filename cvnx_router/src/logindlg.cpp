// The login prompt: asks the dialog host for a user name and password
// while an engine refuses the open, and routes the request again with a
// connection string that carries them.
#include "logindlg.h"

#include <qlclient/connstr.h>
#include <qlclient/credentials.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxdialog.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace qlr {

namespace {

// One prompt at a time in the router.
std::mutex s_promptLock;
std::atomic<bool> s_promptOpen{false};

// Pairs a message id with the text textOf falls back on, so the prompt still has labels when the
// bundle or the message is missing.
struct Text {
  uint32_t id;
  const char* builtIn;
};
constexpr Text kCaption{251, "Login to Quillet.SQL Database"};
constexpr Text kMessage{244,
                        "To proceed you must log in to the Quillet.SQL database. Please specify a valid database user "
                        "name and password to log in."};
constexpr Text kUser{245, "&User name:"};
constexpr Text kPassword{246, "Pa&ssword:"};
constexpr Text kHost{247, "Host:"};
constexpr Text kSave{248, "Save User name and Password"};
constexpr Text kOk{249, "OK"};
constexpr Text kCancel{250, "Cancel"};
// This text is a printf format: RunLoginDialog fills %d with the refusal, so 170 ends it with
// "status code 170." A bundle text under this id must likewise take one int.
constexpr Text kRefused{243, "The login attempt failed with Quillet.SQL status code %d."};

// The buffer has one unit more than the input has bytes, for the terminator, and the result is
// capped one below that: "OK" gets 3 units and keeps at most 2. If the conversion fails, each char
// is widened by itself, so the text is not lost.
std::u16string wide(const std::string& narrow) {
  std::u16string out(narrow.size() + 1, u'\0');
  const size_t n = QXAnsiToUnicode(out.data(), narrow.c_str(), out.size());
  if (n == static_cast<size_t>(-1)) return std::u16string(narrow.begin(), narrow.end());
  out.resize(n < out.size() ? n : out.size() - 1);
  return out;
}

// The bundle's text, else the built-in one (`found` says which).
std::string textOf(QXMsgBundle* bundle, const Text& t, bool* found = nullptr) {
  // Zeroed first, so a lookup that writes nothing leaves an empty string and the built-in text is
  // chosen.
  char buffer[1024] = {};
  if (bundle) xGetMessageText(bundle, t.id, buffer, sizeof buffer);
  if (found) *found = buffer[0] != 0;
  return buffer[0] ? buffer : t.builtIn;
}

// Uses explicit_bzero because a compiler may drop a plain memset of memory that is not read again.
void wipe(char* buffer, uint32_t size) {
  if (buffer && size) explicit_bzero(buffer, size);
}

// Raises s_promptOpen for exactly the scope of the dialog call and lowers it on every way out of
// that scope, so the flag is down again while the request is routed.
class PromptOpen {
 public:
  PromptOpen() { s_promptOpen.store(true); }
  ~PromptOpen() { s_promptOpen.store(false); }
  PromptOpen(const PromptOpen&) = delete;
  PromptOpen& operator=(const PromptOpen&) = delete;
};

}  // namespace

// Loops over prompt, connection string and route until the status is neither 170 nor 171. The lock
// is held for the whole loop, routing included, so a second caller waits until the first login is
// settled.
int32_t RunLoginDialog(ZlkOpRequest* request, ClientInfo* client, char* user, uint32_t userSize, char* password,
                       uint32_t passwordSize, const char* filePath, const char* existing, char* uri,
                       uint32_t uriSize, const char* server, LoginRouteFn route, ZLK_STATUS* status) {
  std::lock_guard<std::mutex> one(s_promptLock);
  QXMsgBundle* bundle = nullptr;
  xOpenMessageBundle(u"ClientResourceBundle", &bundle);
  const std::u16string caption = wide(textOf(bundle, kCaption));
  const std::u16string message = wide(textOf(bundle, kMessage));
  const std::u16string userLabel = wide(textOf(bundle, kUser));
  const std::u16string passwordLabel = wide(textOf(bundle, kPassword));
  const std::u16string hostLabel = wide(textOf(bundle, kHost));
  const std::u16string saveLabel = wide(textOf(bundle, kSave));
  const std::u16string okLabel = wide(textOf(bundle, kOk));
  const std::u16string cancelLabel = wide(textOf(bundle, kCancel));
  const std::string hostName = server ? server : "";
  const std::u16string host = qxcore::utf8ToUtf16(hostName);
  int32_t result = E_FAIL;
  for (;;) {
    wipe(user, userSize);
    wipe(password, passwordSize);
    QXLoginPrompt prompt{};
    prompt.caption = caption.c_str();
    prompt.message = message.c_str();
    prompt.userLabel = userLabel.c_str();
    prompt.passwordLabel = passwordLabel.c_str();
    prompt.hostLabel = hostLabel.c_str();
    prompt.saveLabel = saveLabel.c_str();
    prompt.okLabel = okLabel.c_str();
    prompt.cancelLabel = cancelLabel.c_str();
    prompt.host = host.c_str();
    // The dialog gets the caller's own buffers, which is why each pass and the cancel path wipe
    // them.
    prompt.user = user;
    prompt.userSize = userSize;
    prompt.password = password;
    prompt.passwordSize = passwordSize;
    int32_t answer = QX_IDCANCEL;
    {
      PromptOpen open;
      answer = QXDialogLoginPrompt(&prompt);
    }
    // The router may have stopped while the prompt was open: the caller
    // then keeps the refusal, the process goes on.
    if (answer != QX_IDOK || g_status.routerState.load() != kRunning) {
      wipe(user, userSize);
      wipe(password, passwordSize);
      break;
    }
    // Must run before GenerateURI, which clears both buffers. A checked box with an empty user
    // name neither stores nor removes anything.
    if (prompt.save && user[0]) {
      xSetServerCredentials(hostName.c_str(), u"UTF-8", user, password, 0);
    } else if (!prompt.save) {
      xRemoveServerCredentials(hostName.c_str(), u"UTF-8", 0);
    }
    // Set anew on each pass, because GenerateURI takes the size by pointer and may change it.
    uint32_t size = uriSize;
    // GenerateURI wipes both buffers once the string holds them.
    if (GenerateURI(user, password, hostName.c_str(), filePath, nullptr, nullptr, existing, uri, &size) != 0) {
      wipe(uri, uriSize);
      continue;
    }
    const ZLK_STATUS routed = route(request, client, uri);
    wipe(uri, uriSize);
    if (routed == 170 || routed == 171) {
      const std::string format = textOf(bundle, kRefused);
      char text[1100] = {};
      std::snprintf(text, sizeof text, format.c_str(), static_cast<int>(routed));
      const std::string boxCaption = bundle ? textOf(bundle, kCaption) : std::string();
      QXDialogMessageBox(wide(boxCaption).c_str(), wide(text).c_str(), QX_MB_OK | QX_MB_ICONERROR);
      continue;
    }
    // Any status other than 170 and 171 ends the loop, errors too. A result of 0 therefore means
    // the request was routed, not that the login succeeded.
    if (status) *status = routed;
    result = 0;
    break;
  }
  // The string held the password, enciphered but enough to log in with.
  wipe(uri, uriSize);
  xCloseMessageBundle(&bundle);
  return result;
}

bool LoginPromptOpen() { return s_promptOpen.load(); }

// Reads the atomic flag and does not take s_promptLock: the prompting thread holds that lock until
// its dialog ends, so waiting for it here would block the very call meant to end the dialog.
void CancelOpenLoginPrompt() {
  if (s_promptOpen.load()) QXDialogCancelLoginPrompt();
}

}  // namespace qlr
