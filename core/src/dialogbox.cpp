// Modal dialogs through the installed host, and the in-memory dialog that
// hosts without a toolkit (and the tests) show.
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "qxdialog_internal.h"

// Forwards modal dialog calls to a copy of the installed host, with a quiet fallback where the
// host lacks the function, and also provides a dialog that lives purely in memory. The in-memory
// model is created from a template and started with QX_WM_INITDIALOG. After that,
// QXDialogModelItem serves the program's reads and changes, while the Type, Leave, Click, Choose
// and Help calls act as the person at the screen. Those actions update the item first and then
// call the dialog procedure synchronously, so the procedure sees the new state. Ending a model
// only records its result; destroying it is a separate step.
QXCORE_API intptr_t QXDialogBox(const QXDialogTemplate* dialog, QXDialogProc procedure, intptr_t init,
                                QXDialogWindow owner) {
  const QXDialogHost host = QXDialogCurrentHost();
  if (!dialog || !procedure) return QX_DLG_ERR;
  if (!host.dialogBox) {
    QXTrace(u"Dialog %d not shown: no dialog host is installed; answered Cancel.\n", dialog->id);
    return QX_IDCANCEL;
  }
  // No lock is held here, so the dialog procedure can call QXDialogEnd or QXDialogItem, which take
  // the host lock themselves, while the dialog is still open.
  return host.dialogBox(host.context, dialog, procedure, init, owner);
}

QXCORE_API void QXDialogEnd(QXDialogWindow dialog, intptr_t result) {
  const QXDialogHost host = QXDialogCurrentHost();
  if (host.endDialog) host.endDialog(host.context, dialog, result);
}

QXCORE_API intptr_t QXDialogItem(QXDialogWindow dialog, int32_t item, uint32_t op, uintptr_t w, intptr_t l) {
  const QXDialogHost host = QXDialogCurrentHost();
  if (!host.itemMessage) return QX_DLG_ERR;
  return host.itemMessage(host.context, dialog, item, op, w, l);
}

QXCORE_API void QXDialogSetCursor(uint32_t cursor) {
  const QXDialogHost host = QXDialogCurrentHost();
  if (host.setCursor) host.setCursor(host.context, cursor);
}

// Centres window over owner, or over the desktop when owner is null or its rectangle cannot be
// read. Nothing moves if the host cannot measure or move windows.
QXCORE_API void QXDialogCenter(QXDialogWindow window, QXDialogWindow owner) {
  const QXDialogHost host = QXDialogCurrentHost();
  if (!host.windowRect || !host.moveWindow) return;
  QXRect self{}, desk{}, over{};
  // A null window asks the host for the desktop rectangle.
  if (!host.windowRect(host.context, window, &self) || !host.windowRect(host.context, nullptr, &desk)) return;
  if (!owner || !host.windowRect(host.context, owner, &over)) over = desk;
  const int32_t width = self.right - self.left;
  const int32_t height = self.bottom - self.top;
  // Half of the spare width goes on each side: an owner from 100 to 500 and a window 200 wide give
  // 100 + (400 - 200) / 2 = 200.
  int32_t left = over.left + ((over.right - over.left) - width) / 2;
  int32_t top = over.top + ((over.bottom - over.top) - height) / 2;
  // Kept inside the work area: the right and bottom edges first, so a
  // window larger than the desktop shows its top left corner.
  left = std::max(desk.left, std::min(left, desk.right - width));
  // With a desktop from 0 to 600 and a height of 700, min gives at most -100 and max brings it
  // back to 0.
  top = std::max(desk.top, std::min(top, desk.bottom - height));
  host.moveWindow(host.context, window, left, top);
}

QXCORE_API int32_t QXDialogBrowseFolder(const char* title, char* path, uint32_t size) {
  // Emptied before any check, so a cancelled call does not leave an old path behind.
  if (path && size) path[0] = 0;
  const QXDialogHost host = QXDialogCurrentHost();
  if (!host.browseFolder || !path || size == 0) return QX_IDCANCEL;
  const int32_t answer = host.browseFolder(host.context, title, path, size);
  // Ends the path within its buffer whatever the host wrote, even when the answer is not OK.
  path[size - 1] = 0;
  return answer;
}

// ---------------------------------------------------------------------------
// The in-memory dialog.

namespace {

// Set when a model is constructed, tested by QXDialogModelOf and zeroed by QXDialogModelDestroy.
constexpr uint32_t kMagic = 0x51584447u;  // "QXDG"

// One control: a copy of its template record and the state that changes while the dialog runs. A
// limit of 0 means unlimited, and current is -1 when no entry is selected.
struct Item {
  QXDialogItemTemplate t;
  std::string text;
  uint32_t limit = 0;
  bool enabled = true;
  bool checked = false;
  std::vector<std::string> entries;
  // Runs parallel to entries: each insert, erase or clear must be done on both, since one index is
  // used for the two.
  std::vector<bool> selected;  // multiple selection
  int32_t current = -1;
};

}  // namespace

// The state of one in-memory dialog; its address doubles as the window handle. Items are copied
// from the template, while dialog itself is kept as a pointer. result has meaning only once ended
// is true.
struct QXDialogModel {
  uint32_t magic = kMagic;
  const QXDialogTemplate* dialog = nullptr;
  QXDialogProc procedure = nullptr;
  QXDialogWindow owner = nullptr;
  std::vector<Item> items;
  bool ended = false;
  intptr_t result = 0;
};

namespace {

// Returns the first item with this id, so a later duplicate is never reached, or null. The pointer
// stays valid while the model lives, because items does not grow after creation.
Item* find(QXDialogModel* m, int32_t id) {
  for (Item& i : m->items)
    if (i.t.id == id) return &i;
  return nullptr;
}

bool isList(const Item& i) { return i.t.itemClass == QX_DLGITEM_COMBO || i.t.itemClass == QX_DLGITEM_LIST; }
bool isMulti(const Item& i) { return i.t.itemClass == QX_DLGITEM_LIST && (i.t.flags & QX_DLGITEM_MULTISEL); }

intptr_t send(QXDialogModel* m, uint32_t message, uintptr_t w, intptr_t l) {
  return m->procedure(static_cast<QXDialogWindow>(m), message, w, l);
}

// Packs the notification code above the low 16 bits of the id: code 2 and id 5 give 0x20005. The
// id is cut to 16 bits so that a negative or large one cannot spill into the code.
void command(QXDialogModel* m, int32_t id, uint32_t code) {
  send(m, QX_WM_COMMAND, (static_cast<uintptr_t>(code) << 16) | static_cast<uint16_t>(id), 0);
}

// An edit's limit counts characters, not bytes.
std::string limited(const std::string& text, uint32_t limit) {
  if (limit == 0) return text;
  size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and do not start a character. With limit 2,
    // the bytes 61 C3 A9 62 stop before 62, so the two-byte character stays whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) break;
      ++chars;
    }
  }
  return text.substr(0, i);
}

// Copies what fits and always terminates; the result counts bytes without the terminator. "hello"
// into a buffer of 4 gives "hel" and returns 3.
size_t copyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

// Stores the text before notifying, so a handler for QX_EN_CHANGE reads the new value. Null text
// is stored as empty, and items other than edits send nothing.
void setText(QXDialogModel* m, Item& i, const char* text, bool notify) {
  i.text = text ? text : "";
  if (i.t.itemClass == QX_DLGITEM_EDIT) {
    // Only a person is held to the limit; a program's text goes in whole.
    if (notify) command(m, i.t.id, QX_EN_CHANGE);
  }
}

intptr_t addString(Item& i, const char* text) {
  std::string s = text ? text : "";
  size_t at = i.entries.size();
  // Sorted lists compare without regard to case and insert after equal entries: adding "BETA" to
  // "Alpha", "beta" returns index 2. Unsorted lists append.
  if (i.t.flags & QX_DLGITEM_SORTED) {
    at = 0;
    while (at < i.entries.size() && strcasecmp(i.entries[at].c_str(), s.c_str()) <= 0) ++at;
  }
  i.entries.insert(i.entries.begin() + static_cast<ptrdiff_t>(at), s);
  i.selected.insert(i.selected.begin() + static_cast<ptrdiff_t>(at), false);
  // Keeps the selection on the same entry: with current at 1, an insert at 0 moves it to 2.
  if (i.current >= static_cast<int32_t>(at)) ++i.current;
  return static_cast<intptr_t>(at);
}

}  // namespace

QXCORE_API QXRESULT QXDialogModelCreate(const QXDialogTemplate* dialog, QXDialogProc procedure,
                                        QXDialogWindow owner, QXDialogModel** model) {
  if (!model) return QX_E_POINTER;
  *model = nullptr;
  // A template without items may leave its item pointer null.
  if (!dialog || !procedure || (dialog->itemCount && !dialog->items)) return QX_E_INVALIDARG;
  auto* m = new (std::nothrow) QXDialogModel();
  if (!m) return QX_E_OUTOFMEMORY;
  m->dialog = dialog;
  m->procedure = procedure;
  m->owner = owner;
  // Each item starts from its template's text, limit and flags. No message is sent yet; that waits
  // for QXDialogModelStart.
  for (uint32_t n = 0; n < dialog->itemCount; ++n) {
    Item i;
    i.t = dialog->items[n];
    i.limit = i.t.limit;
    i.enabled = (i.t.flags & QX_DLGITEM_DISABLED) == 0;
    i.checked = (i.t.flags & QX_DLGITEM_CHECKED) != 0;
    if (i.t.itemClass == QX_DLGITEM_EDIT) i.text = i.t.text ? i.t.text : "";
    else i.text = i.t.text ? i.t.text : "";
    m->items.push_back(std::move(i));
  }
  *model = m;
  return QX_S_OK;
}

QXCORE_API void QXDialogModelDestroy(QXDialogModel* model) {
  if (!model) return;
  model->magic = 0;
  // A password typed into the dialog does not outlive it in free memory.
  for (Item& i : model->items)
    if (i.t.flags & QX_DLGITEM_PASSWORD) explicit_bzero(i.text.data(), i.text.size());
  delete model;
}

QXCORE_API QXDialogWindow QXDialogModelWindow(QXDialogModel* model) { return static_cast<QXDialogWindow>(model); }

// Gives null for a null handle or one whose magic does not match. The test reads through the
// handle, so it must point at readable memory.
QXCORE_API QXDialogModel* QXDialogModelOf(QXDialogWindow window) {
  auto* m = static_cast<QXDialogModel*>(window);
  return m && m->magic == kMagic ? m : nullptr;
}

// Sends the first message, with init as its last argument, and returns the procedure's answer.
// Items must exist by then, as the procedure may fill them here.
QXCORE_API intptr_t QXDialogModelStart(QXDialogModel* model, intptr_t init) {
  if (!model) return 0;
  return send(model, QX_WM_INITDIALOG, 0, init);
}

// The first result wins and later calls are ignored. The model stays usable for reading the result
// and must still be destroyed.
QXCORE_API void QXDialogModelEnd(QXDialogModel* model, intptr_t result) {
  if (!model || model->ended) return;
  model->ended = true;
  model->result = result;
}

// Returns 0 and leaves result untouched while the dialog is still open.
QXCORE_API int32_t QXDialogModelEnded(QXDialogModel* model, intptr_t* result) {
  if (!model || !model->ended) return 0;
  if (result) *result = model->result;
  return 1;
}

// Carries out one operation on one item; what w and l mean depends on op. A null model, an unknown
// id or an unknown op gives QX_DLG_ERR. Unlike the calls that play the person, it also changes
// disabled and read-only items.
QXCORE_API intptr_t QXDialogModelItem(QXDialogModel* m, int32_t id, uint32_t op, uintptr_t w, intptr_t l) {
  if (!m) return QX_DLG_ERR;
  Item* p = find(m, id);
  if (!p) return QX_DLG_ERR;
  Item& i = *p;
  const auto count = static_cast<int32_t>(i.entries.size());
  // The index travels in an unsigned argument; the signed cast brings a -1 back so the range
  // checks can see it.
  const auto index = static_cast<int32_t>(static_cast<intptr_t>(w));
  switch (op) {
    case QX_DLGOP_SETTEXT:
      setText(m, i, reinterpret_cast<const char*>(l), true);
      return 1;
    case QX_DLGOP_GETTEXT: {
      // A drop-down list's text is its selected entry.
      if (i.t.itemClass == QX_DLGITEM_COMBO)
        return static_cast<intptr_t>(
            copyOut(i.current >= 0 ? i.entries[static_cast<size_t>(i.current)] : std::string(),
                    reinterpret_cast<char*>(l), w));
      return static_cast<intptr_t>(copyOut(i.text, reinterpret_cast<char*>(l), w));
    }
    case QX_DLGOP_SETLIMIT:
      // Text already present is not shortened; the new limit applies to the next
      // QXDialogModelType.
      i.limit = static_cast<uint32_t>(w);
      return 1;
    case QX_DLGOP_ENABLE:
      i.enabled = w != 0;
      return 1;
    case QX_DLGOP_ISENABLED:
      return i.enabled ? 1 : 0;
    case QX_DLGOP_SETCHECK:
      i.checked = w != 0;
      return 1;
    case QX_DLGOP_GETCHECK:
      return i.checked ? 1 : 0;
    case QX_DLGOP_ADDSTRING:
      return isList(i) ? addString(i, reinterpret_cast<const char*>(l)) : QX_DLG_ERR;
    case QX_DLGOP_DELETESTRING:
      if (!isList(i) || index < 0 || index >= count) return QX_DLG_ERR;
      i.entries.erase(i.entries.begin() + index);
      i.selected.erase(i.selected.begin() + index);
      // Deleting the selected entry clears the selection, and deleting an earlier one shifts it:
      // with current at 3, removing entry 1 leaves 2. The return value is the number of entries
      // left.
      if (i.current == index) i.current = -1;
      else if (i.current > index) --i.current;
      return count - 1;
    case QX_DLGOP_RESET:
      i.entries.clear();
      i.selected.clear();
      i.current = -1;
      return 1;
    case QX_DLGOP_GETCOUNT:
      return isList(i) ? count : QX_DLG_ERR;
    case QX_DLGOP_GETITEMTEXT: {
      auto* b = reinterpret_cast<QXDialogTextBuffer*>(l);
      if (!isList(i) || index < 0 || index >= count || !b) return QX_DLG_ERR;
      return static_cast<intptr_t>(copyOut(i.entries[static_cast<size_t>(index)], b->text, b->size));
    }
    case QX_DLGOP_SETCURSEL:
      // A negative index is allowed and clears the selection. No message is sent, in contrast to
      // QXDialogModelChoose.
      if (!isList(i) || index >= count) return QX_DLG_ERR;
      i.current = index < 0 ? -1 : index;
      return i.current;
    case QX_DLGOP_GETCURSEL:
      return isList(i) ? i.current : QX_DLG_ERR;
    case QX_DLGOP_FINDPREFIX: {
      const char* prefix = reinterpret_cast<const char*>(l);
      // The comparison ignores case: "pr" in "Paris", "Prague" returns 1. A null or empty prefix
      // matches the first entry, if there is one.
      const size_t n = prefix ? std::strlen(prefix) : 0;
      for (int32_t k = 0; k < count; ++k)
        if (i.entries[static_cast<size_t>(k)].size() >= n &&
            strncasecmp(i.entries[static_cast<size_t>(k)].c_str(), prefix ? prefix : "", n) == 0)
          return k;
      return QX_DLG_ERR;
    }
    case QX_DLGOP_GETSELITEMS: {
      auto* out = reinterpret_cast<int32_t*>(l);
      // Writes at most w indices, capped at QX_DLG_MAXSELECTED, and returns how many were found
      // within that cap. With a null l it only counts. A single-selection list reports its current
      // entry.
      const size_t most = std::min<size_t>(w, QX_DLG_MAXSELECTED);
      size_t n = 0;
      for (int32_t k = 0; k < count && n < most; ++k)
        if (isMulti(i) ? i.selected[static_cast<size_t>(k)] : k == i.current) {
          if (out) out[n] = k;
          ++n;
        }
      return static_cast<intptr_t>(n);
    }
    case QX_DLGOP_SETSEL:
      // Here l is the entry and w the new state; a negative l applies w to all entries. current is
      // left alone.
      if (!isMulti(i) || l >= count) return QX_DLG_ERR;
      for (int32_t k = 0; k < count; ++k)
        if (l < 0 || k == l) i.selected[static_cast<size_t>(k)] = w != 0;
      return 1;
    // Nothing is drawn in memory, so these are accepted without effect.
    case QX_DLGOP_SELECTTEXT:
    case QX_DLGOP_SETEXTENT:
      return 1;
    default:
      return QX_DLG_ERR;
  }
}

// Acts as a person typing: replaces the edit's whole text and sends QX_EN_CHANGE, even if the text
// is the same as before.
QXCORE_API QXRESULT QXDialogModelType(QXDialogModel* m, int32_t id, const char* text) {
  Item* i = m ? find(m, id) : nullptr;
  if (!i || i->t.itemClass != QX_DLGITEM_EDIT) return QX_E_INVALIDARG;
  if (!i->enabled || (i->t.flags & QX_DLGITEM_READONLY)) return QX_E_ACCESSDENIED;
  std::string typed = text ? text : "";
  // Digits are filtered before the limit is applied, so rejected characters do not use it up:
  // "a1b2" with limit 2 gives "12", not "1".
  if (i->t.flags & QX_DLGITEM_NUMBER)
    typed.erase(std::remove_if(typed.begin(), typed.end(), [](char c) { return c < '0' || c > '9'; }), typed.end());
  i->text = limited(typed, i->limit);
  command(m, id, QX_EN_CHANGE);
  return QX_S_OK;
}

// Sends the loss of focus without changing the text, so a procedure can check the field as it
// would when a person moves on.
QXCORE_API QXRESULT QXDialogModelLeave(QXDialogModel* m, int32_t id) {
  Item* i = m ? find(m, id) : nullptr;
  if (!i || i->t.itemClass != QX_DLGITEM_EDIT) return QX_E_INVALIDARG;
  command(m, id, QX_EN_KILLFOCUS);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXDialogModelClick(QXDialogModel* m, int32_t id) {
  Item* i = m ? find(m, id) : nullptr;
  if (!i) return QX_E_INVALIDARG;
  const uint32_t c = i->t.itemClass;
  if (c != QX_DLGITEM_BUTTON && c != QX_DLGITEM_CHECKBOX && c != QX_DLGITEM_RADIO) return QX_E_INVALIDARG;
  if (!i->enabled) return QX_E_ACCESSDENIED;
  // The state changes before QX_BN_CLICKED goes out, so the handler reads the new check mark.
  if (c == QX_DLGITEM_CHECKBOX) i->checked = !i->checked;
  if (c == QX_DLGITEM_RADIO) {
    // The radio buttons next to it form its group.
    const size_t at = static_cast<size_t>(i - m->items.data());
    // Both ends widen until an item of another class or the end of the list. For edit, radio,
    // radio, radio, button, a click on index 2 gives the group 1 to 3, and only 2 stays checked.
    size_t first = at, last = at;
    while (first > 0 && m->items[first - 1].t.itemClass == QX_DLGITEM_RADIO) --first;
    while (last + 1 < m->items.size() && m->items[last + 1].t.itemClass == QX_DLGITEM_RADIO) ++last;
    for (size_t k = first; k <= last; ++k) m->items[k].checked = k == at;
  }
  command(m, id, QX_BN_CLICKED);
  return QX_S_OK;
}

// Picks an entry by its exact text, case included, and the first one if there are duplicates. Text
// that is not in the list is refused with no change and no message.
QXCORE_API QXRESULT QXDialogModelChoose(QXDialogModel* m, int32_t id, const char* text) {
  Item* i = m ? find(m, id) : nullptr;
  if (!i || !isList(*i) || !text) return QX_E_INVALIDARG;
  if (!i->enabled) return QX_E_ACCESSDENIED;
  const auto at = std::find(i->entries.begin(), i->entries.end(), std::string(text));
  if (at == i->entries.end()) return QX_E_INVALIDARG;
  const auto index = static_cast<int32_t>(at - i->entries.begin());
  // Adds to the entries already selected instead of replacing them.
  if (isMulti(*i)) i->selected[static_cast<size_t>(index)] = true;
  i->current = index;
  // Drop-down lists and plain lists send this same code.
  command(m, id, QX_CBN_SELCHANGE);
  return QX_S_OK;
}

// Asks for help as a person would; the procedure's answer is ignored.
QXCORE_API QXRESULT QXDialogModelHelp(QXDialogModel* m) {
  if (!m) return QX_E_INVALIDARG;
  send(m, QX_WM_HELP, 0, 0);
  return QX_S_OK;
}
