// Fakes of the outside security plug-ins: five classes by ProgID that
// record every call and answer from a script (see csifake.h).
#include <sys/socket.h>

#include <qlsecurity/ICsiObservable.h>
#include <qlsecurity/IQXCsiPlugins.h>
#include <qxcore/qxmodule.h>

#include <qx/qcom/PluginEntry.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "csifake.h"
#include "entity.h"
#include "qxtest_text.h"

namespace {

// ---------------------------------------------------------------------------
// The script and the log.

std::string utf8(const std::u16string& text) { return qxtest::ascii(text); }
std::string utf8(const qx::String& text) { return qxtest::ascii(qxtest::text(text)); }
using qxtest::wide;

// A user the fake knows, from a "user" script line or from PutPrincipal. An empty group means the
// user has none, and Authenticate then adds no GroupName identity to the session.
struct User {
  std::string password;
  std::string group;
};

// All scripted answers and everything recorded, shared by every fake object in the process. Each
// reader and writer takes lock, which is not recursive, so a method must let go of it before it
// calls record, scripted or listed, as these lock again.
struct State {
  std::mutex lock;
  std::vector<std::string> log;
  // Keyed by ProgID and slot number alone. The interface is not part of the key, so one entry
  // answers for every method of that class that uses the same slot number.
  std::map<std::pair<std::string, int>, QXRESULT> results;
  std::map<std::pair<std::string, uint32_t>, int32_t> policies;
  std::map<std::string, User> users;
  std::set<std::string> groups;
  // Pairs of ProgID and interface name, such as {"Quillet.CSI.DdfSecurity", "IQXAuthorizer"}.
  // answerFace looks here before it hands out an interface.
  std::set<std::pair<std::string, std::string>> denied;
  std::set<std::string> noDbName;
  std::set<std::string> reenter;
  std::map<std::string, uint32_t> binding;  // ProgID to the slot its sessions' binding gives
  bool nullPrincipal = false;
  bool editRights = false;
  std::map<std::string, uint32_t> rights;  // "<type>|<name>|<principal>" to mask
  // Handle to the names still to be returned. NextPrincipal takes them from the front, so an
  // enumeration read to its end stays here as an empty list until EndPrincipals removes it.
  std::map<uint32_t, std::vector<std::string>> enumerations;
  uint32_t nextEnumeration = 1;
};

// A function-local static is built on first use. This matters because scriptFromEnvironment fills
// it from a constructor function that can run before this file's ordinary static initialisation.
State& state() {
  static State s;
  return s;
}

// Set by "quiet": authenticators and authorizers answer S_OK at once and
// record nothing (for the benchmarks).
std::atomic<bool> g_quiet{false};

// Appends one finished line to the log. The lock is held over the file write too, so lines from
// several threads keep the same order in memory and in the file, and do not mix.
void record(const std::string& line) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().log.push_back(line);
  // For a process that cannot be asked: every line appended to a file.
  if (const char* path = std::getenv("QXTEST_CSIFAKE_LOG"); path != nullptr && *path != 0) {
    // Opened for appending and closed again for each line, so a line is handed to the system at
    // once and survives if the process ends abruptly later.
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

// A scripted answer of (ProgID, slot), or `otherwise`.
QXRESULT scripted(const char* progId, int slot, QXRESULT otherwise = S_OK) {
  std::lock_guard<std::mutex> guard(state().lock);
  // Only an exact match of ProgID and slot counts. Without one the call gets the default, so an
  // unscripted fake succeeds.
  auto it = state().results.find({progId, slot});
  return it == state().results.end() ? otherwise : it->second;
}

// The set must be one of the members of state(). It is passed by reference without the lock and
// only looked at once the lock is held here.
bool listed(const std::set<std::string>& set, const char* progId) {
  std::lock_guard<std::mutex> guard(state().lock);
  return set.count(progId) != 0;
}

// Reads one command per line, its words split at white space, so no name or password may contain a
// blank. New lines add to what is already scripted: a repeated key in a map takes the last value,
// and a repeated name in a set changes nothing. Blank lines and unknown verbs are skipped.
void runScript(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  // Held for the whole text, so a call on another thread sees the state under this lock either
  // before the script or after it, not half of it.
  std::lock_guard<std::mutex> guard(state().lock);
  State& s = state();
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "result") {
      std::string progId, code;
      int slot = 0;
      words >> progId >> slot >> code;
      // The code is written in hexadecimal, the slot in decimal. "result Quillet.CSI.DdfSecurity 7
      // 80004005" makes ReadStoredPolicy of that class answer 0x80004005.
      s.results[{progId, slot}] = static_cast<QXRESULT>(std::stoul(code, nullptr, 16));
    } else if (verb == "policy") {
      std::string db;
      uint32_t kind = 0;
      int32_t value = 0;
      words >> db >> kind >> value;
      s.policies[{db, kind}] = value;
    } else if (verb == "user") {
      std::string name, password, group;
      words >> name >> password >> group;
      // A lone "-" stands for no group, because an empty word cannot be written in a line split at
      // blanks.
      if (group == "-") group.clear();
      s.users[name] = User{password, group};
    } else if (verb == "group") {
      std::string name;
      words >> name;
      s.groups.insert(name);
    } else if (verb == "deny") {
      std::string progId, face;
      words >> progId >> face;
      s.denied.insert({progId, face});
    } else if (verb == "nodbname") {
      std::string progId;
      words >> progId;
      s.noDbName.insert(progId);
    } else if (verb == "quiet") {
      // There is no verb to turn this off again; only the "clear" command does. The flag is an
      // atomic outside State so that the quiet paths need not take the lock.
      g_quiet.store(true);
    } else if (verb == "binding") {
      std::string progId;
      uint32_t slot = 0;
      words >> progId >> slot;
      s.binding[progId] = slot;
    } else if (verb == "nullprincipal") {
      s.nullPrincipal = true;
    } else if (verb == "editrights") {
      s.editRights = true;
    } else if (verb == "reenter") {
      std::string progId;
      words >> progId;
      s.reenter.insert(progId);
    }
  }
}

// ---------------------------------------------------------------------------
// What a call is logged with.

std::string identityText(IQXEntity* entity, const char16_t* name) {
  // A null entity, a failed lookup and a missing identity all give the empty text, so callers
  // cannot tell them from an identity whose value is empty. describe therefore checks for presence
  // itself.
  IQXIdentity* identity = nullptr;
  if (entity == nullptr || QX_FAILED(entity->GetIdentity(name, &identity)) || identity == nullptr) return "";
  qx::Reference<IQXIdentity> held;
  // attach takes over the reference that GetIdentity returned, without adding one, so it is
  // released on every way out.
  held.attach(identity);
  std::string value;
  // value is assigned only once the whole text has been read and converted. If that fails inside
  // the lambda it stays empty, and the log shows an empty field.
  qx::callAtBoundary([&] { value = utf8(csimgr::readText(64, [&](IQXCharBuffer* b) { return identity->GetValue(b); })); });
  return value;
}

// Tells only whether the credential is there. Its reference is given back at once and its content
// is not read.
bool hasCredential(IQXEntity* entity, const char16_t* name) {
  IQXCredential* credential = nullptr;
  if (entity == nullptr || QX_FAILED(entity->GetCredential(name, &credential)) || credential == nullptr) return false;
  credential->Release();
  return true;
}

// The entity's identities and credential names, never a credential's value.
std::string describe(IQXEntity* entity) {
  // A typical result is "dbname=SALES;username=ann;credentials=password,". Tests compare this
  // text, so the order of the names and the trailing separators are part of the format.
  if (entity == nullptr) return "entity=null";
  std::string out;
  for (const char16_t* name : {u"dbname", u"username", u"GroupName"}) {
    IQXIdentity* identity = nullptr;
    // An identity that exists but is empty is shown as "username=;", while one that is missing
    // leaves no trace at all. The test for presence keeps the two apart.
    if (QX_SUCCEEDED(entity->GetIdentity(name, &identity)) && identity != nullptr) {
      identity->Release();
      out += utf8(std::u16string(name)) + "=" + identityText(entity, name) + ";";
    }
  }
  out += "credentials=";
  for (const char16_t* name :
       {u"password", u"PolicyHandle", u"CsiLogin", u"PolicyManager", u"LoginFlags", u"NamedPipeHandle"}) {
    if (hasCredential(entity, name)) out += utf8(std::u16string(name)) + ",";
  }
  return out;
}

// Upper case, without prefix or padding: 2048 gives "800". Eight digits and the terminator fit
// well within the 16 characters.
std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "%X", value);
  return text;
}

std::string maskOf(IQXPermissions* rights) {
  // A null set is shown as the word "null", so that it differs from an existing set without
  // rights, which shows as "0".
  if (rights == nullptr) return "null";
  uint32_t mask = 0;
  const QXRESULT hr = qx::callAtBoundary([&] { mask = csimgr::maskFromPermissions(rights); });
  return QX_FAILED(hr) ? "bad" : hex(mask);
}

// One log line: line feeds inside keys are shown as \n.
std::string line(const char* progId, int slot, const std::string& fields) {
  std::string shown;
  // The log is handed out as one text with a line feed after each entry. A raw line feed in a key
  // would split its entry in two, so it is written as a backslash and an n.
  for (char c : fields) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
  return std::string(progId) + "|" + std::to_string(slot) + "|" + shown;
}

// The password credential's text, for the scripted users' check only.
std::string passwordOf(IQXEntity* entity) {
  // Stays null when the entity has no such credential or the lookup fails. The result is then the
  // empty text, the same as for an empty password.
  IQXCharBuffer* buffer = nullptr;
  std::string text;
  qx::callAtBoundary([&] {
    CEntity(entity).getCredentialObject(u"password", IID_IQXCharBuffer, reinterpret_cast<void**>(&buffer), false);
  });
  if (buffer != nullptr) {
    // The text is built from pointer and length, so it does not depend on a terminator. It is
    // copied before the buffer is released.
    text = utf8(std::u16string(buffer->GetData(), static_cast<size_t>(buffer->GetLength())));
    buffer->Release();
  }
  return text;
}

// ---------------------------------------------------------------------------
// One enumeration value.

class CFakePolicyEnum : public qx::Object, public IDBEnumeration {
 public:
  // Holds the single value that Next hands out once. ReadStoredPolicy makes a new object for each
  // call, so callers do not share a position.
  explicit CFakePolicyEnum(int32_t value) noexcept : m_value(value) {}
  CSI_UNKNOWN_METHODS(CFakePolicyEnum);
  QXRESULT Next(QXWCHAR*, uint32_t*, int32_t* value, int32_t* reserved) override {
    // The first call gives the value and each later one reports the end, until Restart. At the end
    // the out parameters are left untouched.
    if (!m_more) return CSI_E_NO_MORE_ITEMS;
    m_more = false;
    // Both outs are written, as a plug-in may: the caller gives real ones.
    *value = m_value;
    *reserved = 0;
    return S_OK;
  }
  QXRESULT Restart() override {
    m_more = true;
    return S_OK;
  }

 private:
  int32_t m_value;
  bool m_more = true;
};

const qx::qcom::InterfaceData* CFakePolicyEnum::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IDBEnumeration, qx::qcom::interfaceOffset<IDBEnumeration, CFakePolicyEnum>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// ---------------------------------------------------------------------------
// A session that answers IQXSessionBinding: its policy manager is the one of
// its credentials, its policy slot the scripted one.

class CFakeBoundSession : public qx::Object, public IQXAuthenticEntity, public IQXSessionBinding {
 public:
  // Wraps a finished session and keeps a reference to it. Reads of identities and credentials are
  // passed on to it, additions are refused, and the two binding methods are answered here.
  CFakeBoundSession(IQXAuthenticEntity* held, uint32_t slot) noexcept : m_held(held), m_slot(slot) {}
  CSI_UNKNOWN_METHODS(CFakeBoundSession);
  QXRESULT AddIdentity(IQXIdentity*) override { return CSI_E_READ_ONLY; }
  QXRESULT GetIdentity(const QXWCHAR* name, IQXIdentity** out) override { return m_held->GetIdentity(name, out); }
  QXRESULT AddCredential(IQXCredential*) override { return CSI_E_READ_ONLY; }
  QXRESULT GetCredential(const QXWCHAR* name, IQXCredential** out) override {
    return m_held->GetCredential(name, out);
  }
  // The copy is made by the held session, not by this class, so the clone does not come wrapped in
  // a CFakeBoundSession.
  QXRESULT Clone(IQXEntity** out) override { return m_held->Clone(out); }

  QXRESULT GetPolicyManagerObject(QXREFIID iid, void** out) override {
    *out = nullptr;
    // Written without line() and with "binding" in the place of a ProgID, since the session does
    // not know which plug-in made it.
    record("binding|3|manager");
    // The manager is looked up among the held session's credentials on each call. Authenticate
    // must therefore copy PolicyManager into a bound session, or this method returns the lookup's
    // error.
    IQXCredential* manager = nullptr;
    const QXRESULT hr = m_held->GetCredential(u"PolicyManager", &manager);
    if (QX_FAILED(hr)) return hr;
    qx::Reference<IQXCredential> held;
    held.attach(manager);
    return manager->GetObject(iid, out);
  }
  QXRESULT GetPolicyHandle(uint32_t* slot) override {
    record("binding|4|slot=" + std::to_string(m_slot));
    *slot = m_slot;
    return S_OK;
  }

 private:
  qx::Reference<IQXAuthenticEntity> m_held;
  uint32_t m_slot;
};

const qx::qcom::InterfaceData* CFakeBoundSession::GetComIntfMap() {
  // One offset serves both the session interface and its base IQXEntity, because the base is
  // reached through the same subobject. Only IQXSessionBinding lies at an offset of its own.
  static const uintptr_t face = qx::qcom::interfaceOffset<IQXAuthenticEntity, CFakeBoundSession>();
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXAuthenticEntity, face), qx::qcom::offsetRow(IID_IQXEntity, face),
      qx::qcom::offsetRow(IID_IQXSessionBinding, qx::qcom::interfaceOffset<IQXSessionBinding, CFakeBoundSession>()),
      qx::qcom::chainRow<qx::Object>(), qx::qcom::endRow()};
  return table;
}

// ---------------------------------------------------------------------------
// The plug-in classes: one body, five faces chosen by each class's table.

class CFakeSecurity : public qx::ComObject,
                      public IQXAuthenticator,
                      public IQXAuthorizer,
                      public IDBPolicyManager,
                      public IQXPrincipalAdmin,
                      public IQXObjectRights,
                      public IQXColumnRights,
                      public IQXResettable,
                      public IDBNotify {
 public:
  // Names the class in every log line and selects its scripted answers, so the shared method
  // bodies can behave differently for each class. It must equal the text used in the script,
  // letter for letter.
  virtual const char* progId() const = 0;

  // IQXAuthenticator
  QXRESULT Authenticate(IQXEntity* credentials, IQXAuthenticEntity** session) override {
    *session = nullptr;
    // The quick path makes a session straight from the credentials. It skips the log, the scripted
    // result, the user check, the re-entry and the binding.
    if (g_quiet.load(std::memory_order_relaxed)) {
      return qx::callAtBoundary([&] { *session = CQXAuthenticEntity::create(credentials).detach(); });
    }
    std::string fields = describe(credentials);
    const bool pipe = std::strcmp(progId(), "Quillet.CSI.Authenticator.NamedPipe") == 0;
    if (pipe) fields += ";" + peerOf(credentials);
    // Slot 3 is also the number of CheckAccess, AlterPrincipal, both StoreRights, Reset and
    // NotifyChanged. For a class that answers several of these interfaces, a result scripted for
    // slot 3 applies to all of them.
    QXRESULT hr = scripted(progId(), 3);
    // A scripted failure wins, and the user is then not checked, so the line has no "checked"
    // field. The named pipe class takes no part in the check; it logs the peer instead.
    if (QX_SUCCEEDED(hr) && !pipe) {
      // A scripted success code (1, say) stays the answer of a good user.
      const QXRESULT checked = checkUser(credentials);
      if (QX_FAILED(checked)) hr = checked;
      fields += QX_SUCCEEDED(checked) ? ";checked=ok" : ";checked=refused";
    }
    // Run before record, so the lines of the inner login stand ahead of the line of the outer one.
    // No lock may be held here, because the inner login can come back into these fakes and take it
    // again.
    if (listed(state().reenter, progId())) fields += ";reentered=" + hex(static_cast<uint32_t>(reenter()));
    record(line(progId(), 3, fields));
    // The call is logged before this return, so a refused login shows up in the log too. The
    // session stays null, as set at the start.
    if (QX_FAILED(hr)) return hr;
    return qx::callAtBoundary([&] {
      qx::Reference<CQXAuthenticEntity> made;
      if (listed(state().noDbName, progId())) {
        // With "nodbname" the session is built from a fresh entity holding only the username
        // "nobody". Nothing of the caller's credentials gets into it, neither the database name
        // nor the policy manager.
        qx::Reference<CCsiEntity> bare(new CCsiEntity());
        qx::Reference<CQXIdentity> user(new CQXIdentity(qx::String(u"username"), qx::String(u"nobody")));
        qx::checkResult(bare->AddIdentity(user.get()));
        made = CQXAuthenticEntity::create(bare.get());
      } else {
        // A scripted user's session carries the user's group.
        std::string group;
        {
          std::lock_guard<std::mutex> guard(state().lock);
          auto it = state().users.find(identityText(credentials, u"username"));
          if (it != state().users.end()) group = it->second.group;
        }
        // The group is added to a copy, so the entity the caller handed in is not changed by the
        // login.
        IQXEntity* clone = nullptr;
        qx::checkResult(credentials->Clone(&clone));
        qx::Reference<IQXEntity> copy;
        copy.attach(clone);
        if (!group.empty()) {
          qx::Reference<CQXIdentity> grp(new CQXIdentity(qx::String(u"GroupName"), qx::String(wide(group).c_str())));
          qx::checkResult(copy->AddIdentity(grp.get()));
        }
        made = CQXAuthenticEntity::create(copy.get());
      }
      uint32_t boundSlot = 0;
      // Kept apart from boundSlot because 0 is a slot that can be scripted and so cannot stand for
      // "not bound".
      bool bound = false;
      {
        std::lock_guard<std::mutex> guard(state().lock);
        auto it = state().binding.find(progId());
        if (it != state().binding.end()) {
          bound = true;
          boundSlot = it->second;
        }
      }
      if (bound) {
        // A bound session keeps no password: the manager would otherwise
        // register a copy without it, which is not bound.
        qx::Reference<CCsiEntity> bare(new CCsiEntity());
        // Only what is present is carried over; a missing identity is passed by without an error.
        // The same holds for the credentials below.
        for (const char16_t* name : {u"dbname", u"username", u"GroupName"}) {
          IQXIdentity* identity = nullptr;
          if (QX_SUCCEEDED(made->GetIdentity(name, &identity)) && identity != nullptr) {
            qx::Reference<IQXIdentity> kept;
            kept.attach(identity);
            qx::checkResult(bare->AddIdentity(identity));
          }
        }
        // Each credential a bound session keeps is named here; password and NamedPipeHandle are
        // left out. PolicyManager is needed by GetPolicyManagerObject.
        for (const char16_t* name : {u"PolicyHandle", u"PolicyManager", u"LoginFlags", u"CsiLogin"}) {
          IQXCredential* credential = nullptr;
          if (QX_SUCCEEDED(made->GetCredential(name, &credential)) && credential != nullptr) {
            qx::Reference<IQXCredential> kept;
            kept.attach(credential);
            qx::checkResult(bare->AddCredential(credential));
          }
        }
        made = CQXAuthenticEntity::create(bare.get());
        qx::Reference<CFakeBoundSession> wrapped(new CFakeBoundSession(made.get(), boundSlot));
        // The local reference gives up its count when the lambda ends. This extra one belongs to
        // the caller, who gets the pointer through session.
        wrapped->AddRef();
        *session = wrapped.get();
        return hr;
      }
      *session = made.detach();
      // Returns hr and not plain S_OK, so a scripted success code such as 1 reaches the caller
      // together with a valid session.
      return hr;
    });
  }

  // IQXAuthorizer
  QXRESULT CheckAccess(IQXAuthenticEntity* session, const QXWCHAR* key, IQXPermissions* requested) override {
    // In quiet mode access is granted without looking at the key or the rights, and even a
    // scripted refusal is not consulted.
    if (g_quiet.load(std::memory_order_relaxed)) return S_OK;
    std::string fields =
        describe(session) + ";key=" + (key ? utf8(std::u16string(key)) : "null") + ";rights=" + maskOf(requested);
    bool edit = false;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      edit = state().editRights;
    }
    if (edit) {
      // Grants 0x800 and takes 0x1 away, then reads the set back.
      const QXRESULT set = requested->SetPermission(0x800, QX_TRUE16);
      const QXRESULT cleared = requested->SetPermission(0x1, QX_FALSE16);
      // The edits are made on the caller's own object, so the caller sees them afterwards. If a
      // request of 0x1 is edited and both calls return S_OK, the line ends in
      // "rights=1;edit=0,0;edited=800".
      fields += ";edit=" + hex(static_cast<uint32_t>(set)) + "," + hex(static_cast<uint32_t>(cleared)) +
                ";edited=" + maskOf(requested);
    }
    record(line(progId(), 3, fields));
    // The rights have no influence on the answer: access is granted unless a result is scripted
    // for slot 3.
    return scripted(progId(), 3);
  }

  // IDBPolicyManager: slot 7 alone.
  QXRESULT SetPolicy(uint32_t, uint32_t, uint32_t, uint32_t) override { return QX_E_NOT_SUPPORTED; }
  QXRESULT Method2(uint32_t, uint32_t, uint32_t) override { return QX_E_NOT_SUPPORTED; }
  QXRESULT GetPolicy(uint32_t, uint32_t, IDBEnumeration**) override { return QX_E_NOT_SUPPORTED; }
  QXRESULT GetDatabasePolicy(uint32_t, const QXWCHAR*, uint32_t, IDBEnumeration**) override {
    return QX_E_NOT_SUPPORTED;
  }
  QXRESULT ReadStoredPolicy(IQXUnknown* entity, uint32_t kind, IDBEnumeration** out) override {
    *out = nullptr;
    qx::Reference<IQXEntity> asEntity;
    if (entity != nullptr) {
      IQXEntity* e = nullptr;
      // The caller passes a plain IQXUnknown, so the entity interface has to be asked for. With
      // null or an object that lacks it, asEntity stays empty, the line shows "entity=null" and
      // the database name is empty.
      if (QX_SUCCEEDED(entity->QueryInterface(IID_IQXEntity, reinterpret_cast<void**>(&e)))) asEntity.attach(e);
    }
    const std::string db = identityText(asEntity.get(), u"dbname");
    record(line(progId(), 7, describe(asEntity.get()) + ";kind=" + std::to_string(kind)));
    const QXRESULT hr = scripted(progId(), 7);
    if (QX_FAILED(hr)) return hr;
    // A policy that is not scripted reads as 0 and is not an error. After "policy SALES 2 5", kind
    // 2 of SALES gives 5, while kind 3 gives 0. The database name must match exactly, case
    // included.
    int32_t value = 0;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      auto it = state().policies.find({db, kind});
      if (it != state().policies.end()) value = it->second;
    }
    return qx::callAtBoundary([&] {
      CFakePolicyEnum* e = new CFakePolicyEnum(value);
      // The count taken here is the caller's; no local reference holds the object.
      e->AddRef();
      *out = e;
    });
  }
  QXRESULT Reserved8() override { return QX_E_NOT_SUPPORTED; }

  // IQXPrincipalAdmin
  QXRESULT AlterPrincipal(IQXAuthenticEntity* session, IQXEntity* principal, uint32_t flags) override {
    // Only logged and answered from the script. Unlike PutPrincipal and RemovePrincipal, this
    // leaves the table of users as it is.
    record(line(progId(), 3, describe(principal) + ";flags=" + hex(flags)));
    return scripted(progId(), 3);
  }
  // Adds the user or replaces one of the same name, both password and group. Since checkUser
  // accepts everyone while the table is empty, the first principal put here also switches the
  // check on.
  QXRESULT PutPrincipal(IQXAuthenticEntity* session, IQXEntity* principal) override {
    record(line(progId(), 4, describe(principal)));
    const QXRESULT hr = scripted(progId(), 4);
    if (QX_SUCCEEDED(hr)) {
      const std::string name = identityText(principal, u"username");
      // The entity is read before the lock is taken, so no call into the caller's object happens
      // under it. The password goes into the table but not into the log line, which names only the
      // credential.
      User user{passwordOf(principal), identityText(principal, u"GroupName")};
      std::lock_guard<std::mutex> guard(state().lock);
      state().users[name] = user;
    }
    return hr;
  }
  QXRESULT RemovePrincipal(IQXAuthenticEntity* session, IQXEntity* principal) override {
    record(line(progId(), 5, describe(principal)));
    const QXRESULT hr = scripted(progId(), 5);
    if (QX_SUCCEEDED(hr)) {
      const std::string name = identityText(principal, u"username");
      std::lock_guard<std::mutex> guard(state().lock);
      // Removing an unknown name succeeds as well. Once the last user is gone, checkUser lets
      // everyone in again.
      state().users.erase(name);
    }
    return hr;
  }
  QXRESULT BeginPrincipals(IQXAuthenticEntity* session, uint32_t* handle) override {
    *handle = 0xFFFFFFFFu;
    record(line(progId(), 6, describe(session)));
    const QXRESULT hr = scripted(progId(), 6);
    if (QX_FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(state().lock);
    // The names are copied, so users and groups added later do not appear in an enumeration
    // already begun. They come in sorted order, users first, because both containers are ordered.
    std::vector<std::string> names;
    for (const auto& user : state().users) names.push_back(user.first);
    // Groups after the users, marked by a leading '@'.
    for (const std::string& group : state().groups) names.push_back("@" + group);
    *handle = state().nextEnumeration++;
    state().enumerations[*handle] = names;
    return S_OK;
  }
  QXRESULT NextPrincipal(uint32_t handle, IQXEntity** principal) override {
    *principal = nullptr;
    record(line(progId(), 7, "handle=" + std::to_string(handle)));
    std::string name, group;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      // Tested before the handle, so with "nullprincipal" every call returns S_OK and a null
      // principal, whatever the handle, and the end is not reported.
      if (state().nullPrincipal) return S_OK;
      auto it = state().enumerations.find(handle);
      if (it == state().enumerations.end()) return E_INVALIDARG;
      if (it->second.empty()) return CSI_E_NO_MORE_ITEMS;
      name = it->second.front();
      it->second.erase(it->second.begin());
      // The '@' put there by BeginPrincipals tells groups from users, so a user's name must not
      // begin with it. From here on, an empty name means that the entry is a group.
      if (!name.empty() && name[0] == '@') {
        group = name.substr(1);
        name.clear();
      } else {
        group = state().users[name].group;
      }
    }
    // A user carries "username" and "GroupName"; a group carries its name
    // as "username", "group" and "GroupName".
    return qx::callAtBoundary([&] {
      qx::Reference<CCsiEntity> entity(new CCsiEntity());
      const std::string shown = name.empty() ? group : name;
      qx::Reference<CQXIdentity> user(new CQXIdentity(qx::String(u"username"), qx::String(wide(shown).c_str())));
      qx::checkResult(entity->AddIdentity(user.get()));
      if (name.empty()) {
        qx::Reference<CQXIdentity> marker(new CQXIdentity(qx::String(u"group"), qx::String(wide(group).c_str())));
        qx::checkResult(entity->AddIdentity(marker.get()));
      }
      qx::Reference<CQXIdentity> grp(new CQXIdentity(qx::String(u"GroupName"), qx::String(wide(group).c_str())));
      qx::checkResult(entity->AddIdentity(grp.get()));
      *principal = entity.detach();
    });
  }
  // Needed even after NextPrincipal has reported the end, since that leaves the empty list in the
  // table. A second call for the same handle gives E_INVALIDARG.
  QXRESULT EndPrincipals(uint32_t handle) override {
    record(line(progId(), 8, "handle=" + std::to_string(handle)));
    std::lock_guard<std::mutex> guard(state().lock);
    return state().enumerations.erase(handle) != 0 ? S_OK : E_INVALIDARG;
  }

  // IQXObjectRights
  QXRESULT StoreRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name, uint32_t objectType,
                       IQXPermissions* rights) override {
    // The type number becomes the first part of the key, so the same name can hold separate rights
    // for each type: type 3, ORDERS and ann give "3|ORDERS|ann".
    return store("object", 3, principal, name, std::to_string(objectType), rights);
  }
  QXRESULT ReadRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name, uint32_t objectType,
                      IQXPermissions** rights) override {
    return read("object", 4, principal, name, std::to_string(objectType), rights);
  }

  // IQXColumnRights
  QXRESULT StoreRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                       IQXPermissions* rights) override {
    // Column rights share the table of the object rights. The word "column" stands where those
    // have a number, so the two kinds of key cannot meet.
    return store("column", 3, principal, name, "column", rights);
  }
  QXRESULT ReadRights(IQXAuthenticEntity* session, IQXEntity* principal, const QXWCHAR* name,
                      IQXPermissions** rights) override {
    return read("column", 4, principal, name, "column", rights);
  }

  // IQXResettable
  QXRESULT Reset() override {
    record(line(progId(), 3, "reset"));
    return scripted(progId(), 3);
  }

  // IDBNotify
  QXRESULT NotifyChanged(const QXWCHAR* database) override {
    record(line(progId(), 3, "changed=" + (database ? utf8(std::u16string(database)) : "null")));
    return scripted(progId(), 3);
  }

  // Common body of the two StoreRights methods; face only labels the log line. The call is logged
  // first, and a scripted failure leaves the stored rights unchanged.
  QXRESULT store(const char* face, int slot, IQXEntity* principal, const QXWCHAR* name, const std::string& type,
                 IQXPermissions* rights) {
    const std::string key = type + "|" + (name ? utf8(std::u16string(name)) : "") + "|" +
                            identityText(principal, u"username");
    const std::string mask = maskOf(rights);
    record(line(progId(), slot, std::string(face) + ";" + key + ";rights=" + mask));
    const QXRESULT hr = scripted(progId(), slot);
    if (QX_FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(state().lock);
    // A null set removes the entry, after which read answers E_FAIL for that key. A set without
    // rights is different: it is stored as mask 0 and can be read back.
    if (rights == nullptr) {
      state().rights.erase(key);
    } else {
      state().rights[key] = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
    }
    return S_OK;
  }

  // Common body of the two ReadRights methods. It must build its key just as store does, or stored
  // rights are not found again. On success the caller gets a new permission object and owns it.
  QXRESULT read(const char* face, int slot, IQXEntity* principal, const QXWCHAR* name, const std::string& type,
                IQXPermissions** rights) {
    *rights = nullptr;
    const std::string key = type + "|" + (name ? utf8(std::u16string(name)) : "") + "|" +
                            identityText(principal, u"username");
    record(line(progId(), slot, std::string(face) + ";" + key));
    const QXRESULT hr = scripted(progId(), slot);
    if (QX_FAILED(hr)) return hr;
    uint32_t mask = 0;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      auto it = state().rights.find(key);
      // Nothing stored is reported as an error, not as an empty set, and rights stays null.
      if (it == state().rights.end()) return E_FAIL;
      mask = it->second;
    }
    return qx::callAtBoundary([&] { *rights = csimgr::permissionsFromMask(mask).detach(); });
  }

 private:
  QXRESULT checkUser(IQXEntity* credentials) {
    const std::string name = identityText(credentials, u"username");
    std::string expected;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      // Without any users the check is off, so a test that scripts none can log in under any name.
      // With at least one, an unknown name is refused just like a wrong password.
      if (state().users.empty()) return S_OK;
      auto it = state().users.find(name);
      if (it == state().users.end()) return E_ACCESSDENIED;
      expected = it->second.password;
    }
    // The text is compared here and never kept.
    return passwordOf(credentials) == expected ? S_OK : E_ACCESSDENIED;
  }

  // The peer's credentials of the socket handed in as the pipe handle.
  static std::string peerOf(IQXEntity* credentials) {
    uint64_t handle = 0;
    IQXHandle* pipe = nullptr;
    qx::callAtBoundary([&] {
      CEntity(credentials).getCredentialObject(u"NamedPipeHandle", IID_IQXHandle, reinterpret_cast<void**>(&pipe),
                                               false);
    });
    // Without a handle among the credentials the log says so and the login goes on; the peer text
    // does not affect the answer.
    if (pipe == nullptr) return "peer=none";
    pipe->GetHandle(&handle);
    pipe->Release();
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // The kernel supplies process and user number of the other end of a Unix socket, so they do
    // not depend on what the peer sent. The result looks like "peer=4321,1000", process first.
    if (getsockopt(static_cast<int>(handle), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return "peer=error";
    return "peer=" + std::to_string(peer.pid) + "," + std::to_string(peer.uid);
  }

  // Logs into the manager from inside Authenticate.
  static QXRESULT reenter() {
    // The manager is created through its ProgID, as any outside caller would do it. The result
    // returned is that of the creation or the login, and Authenticate logs it in hexadecimal.
    IDBAuth* auth = nullptr;
    QXRESULT hr = QXComCreateObjectByProgID(u"Quillet.DatabaseCSIManager", nullptr, IID_IDBAuth,
                                            reinterpret_cast<void**>(&auth));
    if (QX_FAILED(hr)) return hr;
    int32_t token = -1;
    hr = auth->Login(u"REENTERED", u"inner", u"", 0, 0, 0, &token);
    // Only a successful login has a token to give back. The logout keeps the inner session from
    // staying open after the test's own login.
    if (QX_SUCCEEDED(hr)) auth->Logout(static_cast<uint32_t>(token));
    auth->Release();
    return hr;
  }
};


// Has no general body, so an interface used with faceRow needs its own CSI_FAKE_FACE line. The
// macro turns the interface's name into text, which is exactly the word a "deny" line must use.
template <class Face>
const char* faceName();
#define CSI_FAKE_FACE(Face) \
  template <>               \
  const char* faceName<Face>() { return #Face; }
CSI_FAKE_FACE(IQXAuthenticator)
CSI_FAKE_FACE(IQXAuthorizer)
CSI_FAKE_FACE(IDBPolicyManager)
CSI_FAKE_FACE(IQXPrincipalAdmin)
CSI_FAKE_FACE(IQXObjectRights)
CSI_FAKE_FACE(IQXColumnRights)
CSI_FAKE_FACE(IQXResettable)
CSI_FAKE_FACE(IDBNotify)

// The answer of one face, unless the script denies it.
template <class T, class Face>
QXRESULT answerFace(qx::ComObject* object, QXREFIID, void** out, uint32_t) {
  // The cast is unchecked, so T must be the class whose table holds this row. faceRow is given the
  // class by name for that reason.
  T* self = static_cast<T*>(object);
  {
    std::lock_guard<std::mutex> guard(state().lock);
    if (state().denied.count({self->progId(), faceName<Face>()}) != 0) return E_NOINTERFACE;
  }
  // The conversion selects the right base subobject. With several interfaces in one object their
  // addresses differ, so out must receive this pointer and not self.
  Face* face = self;
  face->AddRef();
  *out = face;
  return S_OK;
}

// The row keeps the address of iid, not a copy, so the identifier must live as long as the static
// table that holds the row.
template <class T, class Face>
qx::qcom::InterfaceData faceRow(const QXIID& iid) {
  return qx::qcom::callbackRow(&iid, &answerFace<T, Face>);
}

// Defines a class that adds only its names to CFakeSecurity. Putting u"" before the text joins
// both into one wide literal, so the narrow and the wide ProgID come from the same argument.
// GetComIntfMap is only declared here, and each class needs its own definition below.
#define CSI_FAKE_CLASS(Name, ProgIdText)                                                \
  class Name : public CFakeSecurity {                                                   \
   public:                                                                              \
    const char* progId() const override { return ProgIdText; }                          \
    static const QXWCHAR* GetComProgID() noexcept { return u"" ProgIdText; }            \
    static const QXWCHAR* GetComDescription() noexcept { return u"Fake " ProgIdText; }  \
    static const QXWCHAR* GetComObjectVersion() noexcept { return u"1"; }               \
    static const qx::qcom::InterfaceData* GetComIntfMap();                              \
  }

CSI_FAKE_CLASS(CFakeHsvr, "Quillet.CSI.Authenticator.HSVR");
CSI_FAKE_CLASS(CFakeWorkgroup, "Quillet.CSI.Authenticator.Workgroup");
CSI_FAKE_CLASS(CFakeNamedPipe, "Quillet.CSI.Authenticator.NamedPipe");
CSI_FAKE_CLASS(CFakeFileRights, "Quillet.CSI.Authorizor.FileRights");
CSI_FAKE_CLASS(CFakeDdfSecurity, "Quillet.CSI.DdfSecurity");

// The class inherits every interface of CFakeSecurity, but its own rows offer only this one. The
// table, not the inheritance, decides what a plug-in appears to support.
const qx::qcom::InterfaceData* CFakeHsvr::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CFakeHsvr, IQXAuthenticator>(IID_IQXAuthenticator),
                                                  qx::qcom::endRow()};
  return table;
}

const qx::qcom::InterfaceData* CFakeWorkgroup::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CFakeWorkgroup, IQXAuthenticator>(IID_IQXAuthenticator),
                                                  faceRow<CFakeWorkgroup, IQXAuthorizer>(IID_IQXAuthorizer),
                                                  qx::qcom::endRow()};
  return table;
}

const qx::qcom::InterfaceData* CFakeNamedPipe::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CFakeNamedPipe, IQXAuthenticator>(IID_IQXAuthenticator),
                                                  qx::qcom::endRow()};
  return table;
}

const qx::qcom::InterfaceData* CFakeFileRights::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CFakeFileRights, IQXAuthorizer>(IID_IQXAuthorizer),
                                                  qx::qcom::endRow()};
  return table;
}

// The one class whose table has a row for each of the eight interfaces. A test can take single
// ones away again with "deny".
const qx::qcom::InterfaceData* CFakeDdfSecurity::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      faceRow<CFakeDdfSecurity, IQXAuthenticator>(IID_IQXAuthenticator),
      faceRow<CFakeDdfSecurity, IQXAuthorizer>(IID_IQXAuthorizer),
      faceRow<CFakeDdfSecurity, IDBPolicyManager>(IID_IDBPolicyManager),
      faceRow<CFakeDdfSecurity, IQXPrincipalAdmin>(IID_IQXPrincipalAdmin),
      faceRow<CFakeDdfSecurity, IQXObjectRights>(IID_IQXObjectRights),
      faceRow<CFakeDdfSecurity, IQXColumnRights>(IID_IQXColumnRights),
      faceRow<CFakeDdfSecurity, IQXResettable>(IID_IQXResettable),
      faceRow<CFakeDdfSecurity, IDBNotify>(IID_IDBNotify),
      qx::qcom::endRow()};
  return table;
}

// {6C1E0A01-5A7B-4C2E-9D10-2F3A4B5C6D01} and the four after it.
constexpr QXCLSID kHsvrClsid = {0x6C1E0A01, 0x5A7B, 0x4C2E, {0x9D, 0x10, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D, 0x01}};
constexpr QXCLSID kWorkgroupClsid = {0x6C1E0A02, 0x5A7B, 0x4C2E, {0x9D, 0x10, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D, 0x02}};
constexpr QXCLSID kNamedPipeClsid = {0x6C1E0A03, 0x5A7B, 0x4C2E, {0x9D, 0x10, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D, 0x03}};
constexpr QXCLSID kFileRightsClsid = {0x6C1E0A04, 0x5A7B, 0x4C2E, {0x9D, 0x10, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D, 0x04}};
constexpr QXCLSID kDdfSecurityClsid = {0x6C1E0A05, 0x5A7B, 0x4C2E, {0x9D, 0x10, 0x2F, 0x3A, 0x4B, 0x5C, 0x6D, 0x05}};

// Ties each class to its identifier. The closing entry marks the end of the table and must stay
// last.
qx::qcom::ClassData s_classTable[] = {
    qx::qcom::classEntry<CFakeHsvr>(kHsvrClsid),
    qx::qcom::classEntry<CFakeWorkgroup>(kWorkgroupClsid),
    qx::qcom::classEntry<CFakeNamedPipe>(kNamedPipeClsid),
    qx::qcom::classEntry<CFakeFileRights>(kFileRightsClsid),
    qx::qcom::classEntry<CFakeDdfSecurity>(kDdfSecurityClsid),
    qx::qcom::classEntryEnd()};

// A process that cannot be scripted through the hook (an engine) gets its
// script from the environment.
__attribute__((constructor(300))) void scriptFromEnvironment() {
  // Runs while the module is being loaded, so the script is in force before the first plug-in
  // object is made.
  if (const char* text = std::getenv("QXTEST_CSIFAKE_SCRIPT"); text != nullptr) runScript(text);
}

}  // namespace

QX_PLUGIN_MODULE(s_classTable);

// The hook through which a test in the same process scripts the fakes and reads their log. Returns
// 0 for "clear" and "script", the size needed for "log", and -1 for a null or unknown command.
extern "C" QX_EXPORT int32_t CsiFakeControl(const char* command, char* out, int32_t outSize) {
  if (command == nullptr) return -1;
  const std::string text(command);
  // Every script setting has to be reset here, so a new member of State needs a line of its own.
  // The script from the environment is not run again, and a log file already written is left
  // alone.
  if (text == "clear") {
    std::lock_guard<std::mutex> guard(state().lock);
    State& s = state();
    s.log.clear();
    s.results.clear();
    s.policies.clear();
    s.users.clear();
    s.groups.clear();
    s.denied.clear();
    s.noDbName.clear();
    s.reenter.clear();
    s.binding.clear();
    s.nullPrincipal = false;
    s.editRights = false;
    g_quiet.store(false);
    s.rights.clear();
    // nextEnumeration is not set back. A handle from before the clear is then answered with
    // E_INVALIDARG instead of meeting a new enumeration with the same number.
    s.enumerations.clear();
    return 0;
  }
  // The command word must be followed at once by a line feed; the seven characters "script" and
  // line feed are cut off and the rest is the script. Earlier settings stay, so a test that wants
  // a fresh start sends "clear" first.
  if (text.rfind("script\n", 0) == 0) {
    runScript(text.substr(7));
    return 0;
  }
  if (text == "log") {
    std::string all;
    {
      std::lock_guard<std::mutex> guard(state().lock);
      for (const std::string& l : state().log) all += l + "\n";
    }
    if (out != nullptr && outSize > 0) {
      // One byte is kept back for the terminator. With "a|3|x" as the only entry and outSize 4,
      // the caller gets "a|3".
      const size_t n = std::min(all.size(), static_cast<size_t>(outSize - 1));
      std::memcpy(out, all.data(), n);
      out[n] = 0;
    }
    // The full size with terminator, even if less was copied: 7 for that same entry, with its line
    // feed. A caller can ask with a null buffer first, and a result above outSize means the text
    // was cut. Reading does not empty the log.
    return static_cast<int32_t>(all.size() + 1);
  }
  return -1;
}
