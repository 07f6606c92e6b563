// A dialog host that plays a script: each dialog, message box and folder
// browser the code under test opens takes the next step of the script,
// which must be of that kind (a dialog step for that template). A step
// missing or of another kind fails the test and answers Cancel, so a test
// never waits on a person. Every effect is written to the transcript for
// comparison with a golden one.
#ifndef QXTEST_DIALOGHOST_H
#define QXTEST_DIALOGHOST_H

#include <gtest/gtest.h>
#include <qxcore/qxdialog.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qxtest_text.h"

namespace qxtest {

// Puts a table of static callbacks in place of the real user interface and answers the code under
// test from a queue of prepared steps. The constructor registers the table with its own address as
// context, and each callback that needs the host gets it back from that context. The box, dialog
// and folder callbacks write to the transcript, then take the front step through next(). For a
// dialog, dialogBox builds a model, starts it and hands the step a DialogActions, whose calls
// drive that model and add their own lines to the same transcript. Steps must be queued before the
// code under test opens what they answer.
class ScriptedDialogHost;

// What a dialog step can do to the open dialog; each action is written to
// the transcript.
class DialogActions {
 public:
  // Both pointers are borrowed. dialogBox destroys the model after the step returns, so a step
  // must not keep this object for later.
  DialogActions(ScriptedDialogHost* host, QXDialogModel* model, int32_t id) : m_host(host), m_model(model), m_id(id) {}
  inline void type(int32_t item, const std::string& text);
  // A password typed: the transcript says only that one was given.
  inline void typeSecret(int32_t item, const std::string& text);
  inline void leave(int32_t item);
  inline void click(int32_t item);
  inline void choose(int32_t item, const std::string& text);
  inline void help();
  std::string text(int32_t item) const {
    // Zero-filled because the result of the call is not checked: when nothing is written, the text
    // is empty.
    char buffer[1024] = {};
    QXDialogModelItem(m_model, item, QX_DLGOP_GETTEXT, sizeof buffer, reinterpret_cast<intptr_t>(buffer));
    return buffer;
  }
  bool enabled(int32_t item) const { return QXDialogModelItem(m_model, item, QX_DLGOP_ISENABLED, 0, 0) == 1; }
  bool checked(int32_t item) const { return QXDialogModelItem(m_model, item, QX_DLGOP_GETCHECK, 0, 0) == 1; }
  std::vector<std::string> entries(int32_t item) const {
    std::vector<std::string> out;
    const intptr_t n = QXDialogModelItem(m_model, item, QX_DLGOP_GETCOUNT, 0, 0);
    // A count of zero or below, as from a failed query, gives an empty list.
    for (intptr_t k = 0; k < n; ++k) {
      char buffer[1024] = {};
      // The index takes the first argument here, so the buffer's size travels with its address in
      // a struct, unlike in text().
      QXDialogTextBuffer b{buffer, sizeof buffer};
      QXDialogModelItem(m_model, item, QX_DLGOP_GETITEMTEXT, static_cast<uintptr_t>(k), reinterpret_cast<intptr_t>(&b));
      out.emplace_back(buffer);
    }
    return out;
  }
  int32_t selection(int32_t item) const {
    return static_cast<int32_t>(QXDialogModelItem(m_model, item, QX_DLGOP_GETCURSEL, 0, 0));
  }
  bool ended() const { return QXDialogModelEnded(m_model, nullptr) == 1; }
  int32_t id() const { return m_id; }

 private:
  inline void check(QXRESULT r, const char* what, int32_t item);
  ScriptedDialogHost* m_host;
  QXDialogModel* m_model;
  int32_t m_id;
};

class ScriptedDialogHost {
 public:
  using DialogStep = std::function<void(DialogActions&)>;

  ScriptedDialogHost() {
    QXDialogHost h{};
    h.size = sizeof h;
    h.context = this;
    // The name is overloaded; the type of the field picks the static callback, not the method that
    // queues a step.
    h.messageBox = &box;
    h.dialogBox = &dialogBox;
    h.itemMessage = &itemMessage;
    h.endDialog = &endDialog;
    h.setCursor = &setCursor;
    h.windowRect = &windowRect;
    h.moveWindow = &moveWindow;
    h.browseFolder = &browse;
    EXPECT_EQ(QXDialogSetHost(&h), QX_S_OK);
  }
  ~ScriptedDialogHost() {
    QXDialogSetHost(nullptr);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // queue.
    EXPECT_TRUE(m_steps.empty()) << "script steps left over, the next one for: " << m_steps.front().what;
  }
  // The registered context is this object's address, and a copy's destructor would unregister the
  // host while the first still needs it.
  ScriptedDialogHost(const ScriptedDialogHost&) = delete;
  ScriptedDialogHost& operator=(const ScriptedDialogHost&) = delete;

  // The dialog of the template; the step's actions, then the dialog must
  // have been ended by its procedure.
  void dialog(int32_t id, DialogStep step) { m_steps.push_back({Kind::kDialog, id, 0, {}, std::move(step), "dialog " + std::to_string(id)}); }
  // The next message box, answered with the button.
  void box(int32_t answer) { m_steps.push_back({Kind::kBox, 0, answer, {}, {}, "box"}); }
  // The folder browser: QX_IDOK with the path, or another answer.
  void folder(int32_t answer, const std::string& path = {}) {
    m_steps.push_back({Kind::kFolder, 0, answer, path, {}, "folder"});
  }

  void note(const std::string& line) { m_transcript.push_back(line); }
  const std::vector<std::string>& transcript() const { return m_transcript; }
  std::string joined() const {
    std::string out;
    for (const std::string& l : m_transcript) out += l + "\n";
    return out;
  }
  // Queued steps stay; only the lines so far are dropped.
  void clear() { m_transcript.clear(); }

 private:
  enum class Kind { kDialog, kBox, kFolder };
  // Boxes and folder browsers carry id 0, which their callbacks also pass to next(); only dialogs
  // are told apart by id.
  struct Step {
    Kind kind;
    int32_t id;
    int32_t answer;
    std::string path;
    DialogStep run;
    std::string what;
  };

  static ScriptedDialogHost* self(void* c) { return static_cast<ScriptedDialogHost*>(c); }

  bool next(Kind kind, int32_t id, const std::string& what, Step* step) {
    // A step that does not match stays at the front. With a box step queued, a folder browser is
    // cancelled and the box step still waits for the next message box; if none comes, the
    // destructor reports it.
    if (m_steps.empty() || m_steps.front().kind != kind || m_steps.front().id != id) {
      ADD_FAILURE() << "the script has no step for " << what
                    << (m_steps.empty() ? std::string(" (script ended)") : ", it expects " + m_steps.front().what);
      note("UNSCRIPTED " + what);
      return false;
    }
    *step = std::move(m_steps.front());
    // Removed before it runs, so a box or dialog opened by the step's own actions finds the step
    // after it at the front.
    m_steps.pop_front();
    return true;
  }

  static int32_t box(void* c, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
    ScriptedDialogHost* h = self(c);
    char s[16];
    std::snprintf(s, sizeof s, "0x%x", style);
    h->note("box [" + narrow(caption ? caption : u"") + "] style " + s + ": " + narrow(text ? text : u""));
    Step step;
    if (!h->next(Kind::kBox, 0, "a message box", &step)) return QX_IDCANCEL;
    h->note("  answer " + std::to_string(step.answer));
    return step.answer;
  }

  static intptr_t dialogBox(void* c, const QXDialogTemplate* t, QXDialogProc proc, intptr_t init, QXDialogWindow owner) {
    ScriptedDialogHost* h = self(c);
    h->note("dialog " + std::to_string(t->id) + " \"" + (t->title ? t->title : "") + "\" opens");
    Step step;
    if (!h->next(Kind::kDialog, t->id, "dialog " + std::to_string(t->id), &step)) return QX_IDCANCEL;
    QXDialogModel* model = nullptr;
    EXPECT_EQ(QXDialogModelCreate(t, proc, owner, &model), QX_S_OK);
    if (!model) return QX_IDCANCEL;
    QXDialogModelStart(model, init);
    DialogActions actions(h, model, t->id);
    // Starting the model may already end the dialog; its actions are then skipped. An empty
    // function is skipped too, since calling one throws.
    if (!QXDialogModelEnded(model, nullptr) && step.run) step.run(actions);
    intptr_t result = QX_IDCANCEL;
    // Without an end there is no result to pass on, so the caller gets Cancel and the model is
    // destroyed all the same.
    if (!QXDialogModelEnded(model, &result)) {
      ADD_FAILURE() << "dialog " << t->id << " still open at the end of its step";
      result = QX_IDCANCEL;
    }
    h->note("dialog " + std::to_string(t->id) + " ends " + std::to_string(result));
    QXDialogModelDestroy(model);
    return result;
  }

  // The model is found from the window and not from the host, so with nested dialogs each message
  // reaches its own.
  static intptr_t itemMessage(void*, QXDialogWindow d, int32_t item, uint32_t op, uintptr_t w, intptr_t l) {
    QXDialogModel* m = QXDialogModelOf(d);
    return m ? QXDialogModelItem(m, item, op, w, l) : QX_DLG_ERR;
  }
  static void endDialog(void*, QXDialogWindow d, intptr_t result) {
    if (QXDialogModel* m = QXDialogModelOf(d)) QXDialogModelEnd(m, result);
  }
  static void setCursor(void*, uint32_t) {}
  // Fixed sizes keep results the same on every machine: centring a 300 by 200 window in 1024 by
  // 768 gives 362, 284, which moveWindow then ignores.
  static int32_t windowRect(void*, QXDialogWindow w, QXRect* r) {
    *r = w ? QXRect{0, 0, 300, 200} : QXRect{0, 0, 1024, 768};
    return 1;
  }
  static void moveWindow(void*, QXDialogWindow, int32_t, int32_t) {}
  static int32_t browse(void* c, const char* title, char* path, uint32_t size) {
    ScriptedDialogHost* h = self(c);
    h->note(std::string("folder browser \"") + (title ? title : "") + "\"");
    Step step;
    if (!h->next(Kind::kFolder, 0, "the folder browser", &step)) return QX_IDCANCEL;
    // The caller's buffer is written only on QX_IDOK, cut to size - 1 characters and terminated.
    // The transcript shows the path uncut.
    if (step.answer == QX_IDOK) std::snprintf(path, size, "%s", step.path.c_str());
    h->note("  answer " + std::to_string(step.answer) + (step.answer == QX_IDOK ? " " + step.path : ""));
    return step.answer;
  }

  friend class DialogActions;
  std::deque<Step> m_steps;
  std::vector<std::string> m_transcript;
};

inline void DialogActions::check(QXRESULT r, const char* what, int32_t item) {
  // EXPECT and not ASSERT: the step goes on after a refused action, and dialogBox still reaches
  // its cleanup.
  EXPECT_EQ(r, QX_S_OK) << what << " on item " << item << " of dialog " << m_id;
}
inline void DialogActions::type(int32_t item, const std::string& text) {
  m_host->note("  type " + std::to_string(item) + " \"" + text + "\"");
  check(QXDialogModelType(m_model, item, text.c_str()), "typing", item);
}
inline void DialogActions::typeSecret(int32_t item, const std::string& text) {
  m_host->note("  type " + std::to_string(item) + " (password given)");
  // The failure message names only the item and the dialog, so the password does not show there
  // either.
  check(QXDialogModelType(m_model, item, text.c_str()), "typing", item);
}
inline void DialogActions::leave(int32_t item) {
  m_host->note("  leave " + std::to_string(item));
  check(QXDialogModelLeave(m_model, item), "leaving", item);
}
inline void DialogActions::click(int32_t item) {
  // Noted before the click is made, so whatever the click opens is listed below it.
  m_host->note("  click " + std::to_string(item));
  check(QXDialogModelClick(m_model, item), "a click", item);
}
inline void DialogActions::choose(int32_t item, const std::string& text) {
  m_host->note("  choose " + std::to_string(item) + " \"" + text + "\"");
  check(QXDialogModelChoose(m_model, item, text.c_str()), "choosing", item);
}
inline void DialogActions::help() {
  m_host->note("  help");
  // Help belongs to no item; the 0 only fills the failure message.
  check(QXDialogModelHelp(m_model), "help", 0);
}

}  // namespace qxtest

#endif  // QXTEST_DIALOGHOST_H
