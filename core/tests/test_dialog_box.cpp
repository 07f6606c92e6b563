// Modal dialogs: the default host answers Cancel at once, an installed host
// shows the template, and the in-memory dialog keeps the Win32 behaviour
// procedures count on.
#include <gtest/gtest.h>
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>

#include <string>
#include <vector>

namespace {

// Item 10 takes at most 4 characters and item 17 at most 2, digits only. Items 14 and 15 form one
// radio group, 13 starts checked and 16 starts disabled; the expected values below depend on these
// settings.
const QXDialogItemTemplate kItems[] = {
    {10, QX_DLGITEM_EDIT, 0, 4, ""},
    {11, QX_DLGITEM_COMBO, QX_DLGITEM_SORTED, 0, nullptr},
    {12, QX_DLGITEM_LIST, QX_DLGITEM_MULTISEL, 0, nullptr},
    {13, QX_DLGITEM_CHECKBOX, QX_DLGITEM_CHECKED, 0, "&Check"},
    {14, QX_DLGITEM_RADIO, 0, 0, "A"},
    {15, QX_DLGITEM_RADIO, QX_DLGITEM_CHECKED, 0, "B"},
    {16, QX_DLGITEM_BUTTON, QX_DLGITEM_DISABLED, 0, "OK"},
    {17, QX_DLGITEM_EDIT, QX_DLGITEM_NUMBER, 2, ""},
};
const QXDialogTemplate kTemplate = {900, "Test", "MS Sans Serif", 8, kItems, sizeof kItems / sizeof kItems[0]};

// Shared by the tests and filled by proc, so a test clears it before the steps it wants to
// compare.
std::vector<std::string> g_seen;

// Logs what it receives and returns 1 for the messages it handles, 0 otherwise. The init entry is
// pushed before the text is set, so the notification which that causes lands after it in the log.
intptr_t proc(QXDialogWindow d, uint32_t message, uintptr_t w, intptr_t l) {
  if (message == QX_WM_INITDIALOG) {
    g_seen.push_back("init " + std::to_string(l));
    // A text set by the program notifies, a selection does not.
    QXDialogModelItem(QXDialogModelOf(d), 10, QX_DLGOP_SETTEXT, 0, reinterpret_cast<intptr_t>("set"));
    return 1;
  }
  if (message == QX_WM_COMMAND) {
    g_seen.push_back("command " + std::to_string(QX_COMMAND_ID(w)) + " " + std::to_string(QX_COMMAND_CODE(w)));
    // Button 16 ends the dialog with result 7, which the model test reads back.
    if (QX_COMMAND_ID(w) == 16) QXDialogModelEnd(QXDialogModelOf(d), 7);
    return 1;
  }
  if (message == QX_WM_HELP) g_seen.push_back("help");
  return 0;
}

// Saves the casts: the last argument is passed as a pointer and travels as an integer.
intptr_t item(QXDialogModel* m, int32_t id, uint32_t op, uintptr_t w = 0, const void* l = nullptr) {
  return QXDialogModelItem(m, id, op, w, reinterpret_cast<intptr_t>(l));
}

// The buffer starts zeroed, so a call that writes nothing reads as an empty string.
std::string text(QXDialogModel* m, int32_t id) {
  char b[64] = {};
  item(m, id, QX_DLGOP_GETTEXT, sizeof b, b);
  return b;
}

std::vector<std::string> traces;
// Narrows each UTF-16 unit to one char, which keeps ASCII text only; that is enough for the words
// searched for.
void sink(void*, const QXWCHAR* line) {
  std::string s;
  for (; *line; ++line) s += static_cast<char>(*line);
  traces.push_back(s);
}

}  // namespace

TEST(QxDialogBox, DefaultHostAnswersCancelAndTraces) {
  ASSERT_EQ(QXDialogSetHost(nullptr), QX_S_OK);
  traces.clear();
  QXTraceSetSink(sink, nullptr);
  g_seen.clear();
  EXPECT_EQ(QXDialogBox(&kTemplate, proc, 5, nullptr), QX_IDCANCEL);
  QXTraceSetSink(nullptr, nullptr);
  EXPECT_TRUE(g_seen.empty()) << "the procedure runs only in a shown dialog";
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.back().find("Dialog 900 not shown"), std::string::npos) << traces.back();
  // Starts non-empty, so the check below can see that Cancel empties the path.
  char path[8] = "x";
  EXPECT_EQ(QXDialogBrowseFolder("t", path, sizeof path), QX_IDCANCEL);
  EXPECT_STREQ(path, "");
}

TEST(QxDialogBox, OlderHostRecordsAreTakenWithoutDialogs) {
  // Has the layout of a shorter host record. The size member tells how much may be read; going
  // past it would run off the end of this object.
  struct Old {
    uint32_t size;
    void* context;
    int32_t (*messageBox)(void*, const QXWCHAR*, const QXWCHAR*, uint32_t);
    void* login;
    void* cancel;
  } old{QX_DIALOG_HOST_SIZE_V2, nullptr, [](void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; },
        nullptr, nullptr};
  // The cast below holds only while this struct has exactly the older record's size.
  static_assert(sizeof(Old) == QX_DIALOG_HOST_SIZE_V2);
  ASSERT_EQ(QXDialogSetHost(reinterpret_cast<const QXDialogHost*>(&old)), QX_S_OK);
  EXPECT_EQ(QXDialogBox(&kTemplate, proc, 0, nullptr), QX_IDCANCEL);
  EXPECT_EQ(QXDialogItem(nullptr, 10, QX_DLGOP_GETCOUNT, 0, 0), QX_DLG_ERR);
  QXDialogSetHost(nullptr);
}

TEST(QxDialogBox, ModelKeepsTheWin32Notifications) {
  QXDialogModel* m = nullptr;
  ASSERT_EQ(QXDialogModelCreate(&kTemplate, proc, nullptr, &m), QX_S_OK);
  g_seen.clear();
  // Start runs the procedure with 42 as the init value, and the procedure sets the text of item
  // 10, so one call leaves two entries.
  QXDialogModelStart(m, 42);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"init 42", "command 10 768"}));
  g_seen.clear();
  item(m, 11, QX_DLGOP_ADDSTRING, 0, "x");
  item(m, 11, QX_DLGOP_SETCURSEL, 0);
  EXPECT_TRUE(g_seen.empty()) << "a selection set by the program does not notify";
  EXPECT_EQ(QXDialogModelChoose(m, 11, "x"), QX_S_OK);
  // The typed text replaces "set" from the init step and is cut from six characters to four. The
  // log below shows one notification for the whole text, not one per character.
  EXPECT_EQ(QXDialogModelType(m, 10, "abcdef"), QX_S_OK);
  EXPECT_EQ(text(m, 10), "abcd") << "a person is held to the limit";
  // Letters go before the limit counts: "1a2b3" becomes "123", then "12". Cutting first would
  // leave "1a" and so just "1".
  EXPECT_EQ(QXDialogModelType(m, 17, "1a2b3"), QX_S_OK);
  EXPECT_EQ(text(m, 17), "12") << "a number-only edit takes digits";
  EXPECT_EQ(QXDialogModelLeave(m, 10), QX_S_OK);
  // Item 13 starts checked, so this click clears it.
  EXPECT_EQ(QXDialogModelClick(m, 13), QX_S_OK);
  EXPECT_EQ(item(m, 13, QX_DLGOP_GETCHECK), 0);
  EXPECT_EQ(QXDialogModelClick(m, 14), QX_S_OK);
  EXPECT_EQ(item(m, 14, QX_DLGOP_GETCHECK), 1);
  EXPECT_EQ(item(m, 15, QX_DLGOP_GETCHECK), 0) << "the other radio button of the group is cleared";
  EXPECT_EQ(QXDialogModelHelp(m), QX_S_OK);
  // The second number follows the action: 1 for a choice in the combo, 768 for changed text, 512
  // for leaving the field and 0 for a click.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"command 11 1", "command 10 768", "command 17 768", "command 10 512",
                                              "command 13 0", "command 14 0", "help"}));
  EXPECT_EQ(QXDialogModelClick(m, 16), QX_E_ACCESSDENIED) << "a disabled button takes no click";
  item(m, 16, QX_DLGOP_ENABLE, 1);
  intptr_t result = 0;
  EXPECT_EQ(QXDialogModelEnded(m, &result), 0);
  EXPECT_EQ(QXDialogModelClick(m, 16), QX_S_OK);
  EXPECT_EQ(QXDialogModelEnded(m, &result), 1);
  EXPECT_EQ(result, 7);
  QXDialogModelDestroy(m);
}

TEST(QxDialogBox, ListsSortWithoutCaseAndFindPrefixes) {
  QXDialogModel* m = nullptr;
  ASSERT_EQ(QXDialogModelCreate(&kTemplate, proc, nullptr, &m), QX_S_OK);
  for (const char* s : {"sales", "DEMODATA", "Beta", "alpha"}) item(m, 11, QX_DLGOP_ADDSTRING, 0, s);
  std::vector<std::string> order;
  for (int k = 0; k < item(m, 11, QX_DLGOP_GETCOUNT); ++k) {
    char b[32];
    // The argument that carries a buffer size for GETTEXT carries the index here, so pointer and
    // size travel together in a record.
    QXDialogTextBuffer t{b, sizeof b};
    item(m, 11, QX_DLGOP_GETITEMTEXT, static_cast<uintptr_t>(k), &t);
    order.emplace_back(b);
  }
  // Plain byte order would put "Beta" and "DEMODATA" before "alpha".
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Beta", "DEMODATA", "sales"}));
  struct Case {
    const char* prefix;
    intptr_t index;
  } cases[] = {{"demo", 2}, {"", 0}, {"SALES", 3}, {"salesx", -1}, {"b", 1}};
  // The empty prefix matches the first entry, and "salesx" finds nothing because it is longer than
  // the entry it resembles.
  for (const Case& c : cases) EXPECT_EQ(item(m, 11, QX_DLGOP_FINDPREFIX, 0, c.prefix), c.index) << c.prefix;
  EXPECT_EQ(text(m, 11), "") << "no entry chosen";
  item(m, 11, QX_DLGOP_SETCURSEL, 2);
  EXPECT_EQ(text(m, 11), "DEMODATA");
  // Deleting returns the number of entries left, 3 of 4. "DEMODATA" moves from index 2 to 1 and
  // stays selected.
  EXPECT_EQ(item(m, 11, QX_DLGOP_DELETESTRING, 0), 3);
  EXPECT_EQ(item(m, 11, QX_DLGOP_GETCURSEL), 1) << "the selection follows its entry";
  // Multiple selection, at most 512 reported.
  for (int k = 0; k < 600; ++k) item(m, 12, QX_DLGOP_ADDSTRING, 0, std::to_string(k).c_str());
  // Index -1 selects all 600 entries at once.
  item(m, 12, QX_DLGOP_SETSEL, 1, reinterpret_cast<const void*>(intptr_t{-1}));
  // Room for all 600, so the 512 reported is the limit of the call and not of this buffer.
  std::vector<int32_t> picked(600);
  EXPECT_EQ(item(m, 12, QX_DLGOP_GETSELITEMS, 600, picked.data()), 512);
  QXDialogModelDestroy(m);
}

TEST(QxDialogBox, CentreStaysInsideTheDesktop) {
  struct Rects {
    QXRect desk, owner, self, moved;
  };
  // Static, so that the callbacks can reach it without a capture and still convert to function
  // pointers.
  static Rects r;
  QXDialogHost h{};
  h.size = sizeof h;
  // Never asked here, but a host without this callback is refused.
  h.messageBox = [](void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return QX_IDOK; };
  // A null window stands for the desktop, handle 1 for the dialog and any other for the owner.
  h.windowRect = [](void*, QXDialogWindow w, QXRect* out) -> int32_t {
    *out = !w ? r.desk : w == reinterpret_cast<QXDialogWindow>(1) ? r.self : r.owner;
    return 1;
  };
  h.moveWindow = [](void*, QXDialogWindow, int32_t x, int32_t y) { r.moved = QXRect{x, y, 0, 0}; };
  ASSERT_EQ(QXDialogSetHost(&h), QX_S_OK);
  // The dialog is 200 by 100. The first owner's centre is (300, 250), which gives (200, 200). The
  // second would give (900, 700), but the limits are 1024 - 200 = 824 and 768 - 100 = 668. The
  // third would give (-250, -200) and is raised to 0.
  struct Case {
    QXRect owner;
    int32_t left, top;
  } cases[] = {
      {{100, 100, 500, 400}, 200, 200},   // over the owner
      {{900, 700, 1100, 800}, 824, 668},  // kept inside on the right and bottom
      {{-300, -300, 0, 0}, 0, 0},         // and on the left and top
  };
  for (const Case& c : cases) {
    r = Rects{{0, 0, 1024, 768}, c.owner, {0, 0, 200, 100}, {}};
    QXDialogCenter(reinterpret_cast<QXDialogWindow>(1), reinterpret_cast<QXDialogWindow>(2));
    EXPECT_EQ(r.moved.left, c.left);
    EXPECT_EQ(r.moved.top, c.top);
  }
  QXDialogSetHost(nullptr);
}
