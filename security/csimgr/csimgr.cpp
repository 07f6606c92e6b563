// The security manager component.
#include "csimgr.h"

#include <qlsecurity/CsiResults.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxstring.h>

#include <qx/lang/Exception.h>

#include <cstring>
#include <mutex>
#include <string>

#include "entity.h"
#include "observers.h"
#include "policy.h"
#include "tokens.h"

namespace {

// ---------------------------------------------------------------------------
// Texts and keys.

constexpr size_t kMaxKey = 1024;

// A null pointer gives an empty string, so code that must tell "absent" from "empty" has to test
// the raw pointer first, as columnKey and EnumeratePrincipals do.
std::u16string textOf(const QXWCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

qx::String stringOf(const std::u16string& text) { return qx::String(text.c_str()); }

// Copies by length rather than up to a terminator, so the whole string is taken over even if it
// holds a zero unit.
std::u16string textOf(const qx::String& text) {
  return std::u16string(text.getData(), static_cast<size_t>(text.getLength()));
}

// ---------------------------------------------------------------------------
// The system session: its own mutex, never held around a plug-in call.

// Never destroyed: the library's detach clears it after the static
// objects are gone.
struct SystemSession {
  // Guards `entity`. Whoever compares, sets or clears the system session takes this lock first;
  // calls to authenticators and observers are made after it has been let go.
  std::mutex lock;
  qx::Reference<IQXAuthenticEntity> entity;
};
csimgr::Immortal<SystemSession> g_systemSessionStorage;
// The three references below are only short names for the storage above. They must stay after it
// in this order, because objects in one source file are initialised from top to bottom.
SystemSession& g_systemSession = g_systemSessionStorage.get();
std::mutex& g_systemLock = g_systemSession.lock;
qx::Reference<IQXAuthenticEntity>& g_system = g_systemSession.entity;

// Compares object identity, not the database name: a session counts as the system session only if
// it is the very entity stored in g_system. The test of g_system first keeps a null argument from
// matching an empty slot.
bool isSystemSession(IQXAuthenticEntity* entity) {
  std::lock_guard<std::mutex> guard(g_systemLock);
  return g_system && g_system.get() == entity;
}

// One use of a cached policy, given back unless the login that took it
// succeeds.
class UseHold {
 public:
  // Create it only after csimgr::cacheGet(name, true) has returned. If that call throws, no use
  // was taken and there is none to give back.
  explicit UseHold(const qx::String& name) : m_name(name) {}
  // The release goes through callAtBoundary because a destructor is noexcept: an exception leaving
  // it would end the process, and this one often runs while another exception is already
  // unwinding.
  ~UseHold() {
    if (!m_kept) qx::callAtBoundary([&] { csimgr::cacheRelease(m_name); });
  }
  // Call it once the token is registered. From then on the use belongs to the session, and Logout
  // gives it back with its own cacheRelease.
  void keep() noexcept { m_kept = true; }
  // A copy would give the same single use back twice.
  UseHold(const UseHold&) = delete;
  UseHold& operator=(const UseHold&) = delete;

 private:
  qx::String m_name;
  bool m_kept = false;
};

// What an authenticator returned, without the "password" credential: the
// registered session keeps no password.
qx::Reference<IQXAuthenticEntity> withoutPassword(IQXAuthenticEntity* session) {
  if (session == nullptr) qx::throwResult(E_UNEXPECTED);
  IQXCredential* password = nullptr;
  // A failed lookup and a null credential both mean there is nothing to strip, so the
  // authenticator's own object is returned as it is.
  if (QX_FAILED(session->GetCredential(u"password", &password)) || password == nullptr) {
    return qx::Reference<IQXAuthenticEntity>(session);
  }
  // Only the presence of the credential matters here, so the reference is dropped at once.
  password->Release();
  IQXEntity* clone = nullptr;
  // The password is replaced on a clone, so the object the authenticator handed out is not
  // changed. The clone is then wrapped in a new authentic entity, which becomes the session.
  qx::checkResult(session->Clone(&clone));
  if (clone == nullptr) qx::throwResult(E_UNEXPECTED);
  qx::Reference<IQXEntity> held;
  held.attach(clone);
  qx::checkResult(clone->AddCredential(CQXPassword::none().get()));
  return qx::Reference<IQXAuthenticEntity>(CQXAuthenticEntity::create(clone).get());
}

// Authenticates, tells the observers and registers: the shared tail of the
// three logins.
QXRESULT authenticate(IQXAuthenticator* authenticator, IQXEntity* credentials, int32_t* token) {
  IQXAuthenticEntity* made = nullptr;
  QXRESULT hr = authenticator->Authenticate(credentials, &made);
  qx::Reference<IQXAuthenticEntity> authenticated;
  // Attached before the result is looked at, so an entity handed out together with a failing code
  // is still released.
  authenticated.attach(made);
  qx::Reference<IQXAuthenticEntity> session;
  if (QX_SUCCEEDED(hr)) {
    // An exception while stripping must not skip the observers. It is turned into a result here,
    // and that result then counts as the outcome of the login.
    const QXRESULT stripped = qx::callAtBoundary([&] { session = withoutPassword(authenticated.get()); });
    if (QX_FAILED(stripped)) hr = stripped;
  }
  // Drops the authenticator's entity before observers run, so that this function no longer holds
  // the original that may carry the password.
  authenticated.reset();
  // Observers hear of both outcomes: on success they get the stripped session, on failure the
  // credentials that were offered, each with the final result.
  csimgr::notifyObservers(CSI_EVENT_LOGIN, QX_SUCCEEDED(hr) ? static_cast<IQXEntity*>(session.get()) : credentials,
                          nullptr, hr);
  // Nothing is registered on failure, so `*token` keeps the -1 its caller stored. The callers keep
  // their cache use only when this function returns success.
  if (QX_FAILED(hr)) return hr;
  *token = CTokenManager::instance()->registerEntity(session.get());
  return hr;
}

// ---------------------------------------------------------------------------
// Sessions.

struct Session {
  qx::Reference<IQXAuthenticEntity> entity;
  uint32_t slot = 0;
  qx::Reference<CPolicyMgr> policy;
  // Filled by adminContext in every case, but by checkContext only when it had to replace a stale
  // policy manager. Code working from checkContext cannot count on it.
  qx::String database;
};

// The pointer comes back without a reference of its own, so the caller must keep `object` alive
// until it has stored the policy in a Reference.
CPolicyMgr* policyOf(IQXUnknown* object) {
  CPolicyMgr* policy = CPolicyMgr::from(object);
  if (policy == nullptr) qx::throwResult(CSI_E_NO_CREDENTIAL);
  return policy;
}

// A session of the checks: its policy manager is the one it logged in with,
// or the current one of its database when that one has left the cache.
Session checkContext(IQXAuthenticEntity* entity, bool binding) {
  Session s;
  s.entity = entity;
  qx::Reference<IQXUnknown> object;
  IQXSessionBinding* bound = nullptr;
  // With `binding` set, the entity is first asked for its own session binding, which supplies both
  // slot and policy manager. An entity without that interface falls back to the "PolicyManager"
  // credential, the one LoginToDatabase puts on its copy.
  if (binding && QX_SUCCEEDED(s.entity->QueryInterface(IID_IQXSessionBinding, reinterpret_cast<void**>(&bound))) &&
      bound != nullptr) {
    qx::Reference<IQXSessionBinding> held;
    held.attach(bound);
    qx::checkResult(bound->GetPolicyHandle(&s.slot));
    void* unknown = nullptr;
    qx::checkResult(bound->GetPolicyManagerObject(IID_IQXUnknown, &unknown));
    object.attach(static_cast<IQXUnknown*>(unknown));
  } else {
    CEntity reader(s.entity.get());
    s.slot = reader.getPolicySlot();
    void* unknown = nullptr;
    reader.getCredentialObject(u"PolicyManager", IID_IQXUnknown, &unknown, true);
    object.attach(static_cast<IQXUnknown*>(unknown));
  }
  s.policy = policyOf(object.get());
  // Rights may be checked long after the login, and the policy manager may have left the cache by
  // then. The false passed to cacheGet goes with no release: in this code only calls with true are
  // matched by a UseHold or by Logout.
  if (!s.policy->valid()) {
    s.database = CEntity(s.entity.get()).getDatabaseName();
    s.policy = csimgr::cacheGet(s.database, false);
  }
  return s;
}

// The session, policy slot and authorizer of one rights check. Taken from
// the session's record, with no lock and no reference, while its policy
// manager is current and has made the slot's authorizer; else read from the
// entity as the login left it. The pin keeps the record, and the record its
// policy manager, for the time of the check.
class CheckTarget {
 public:
  // The short path needs three things: a usable record, no binding that the caller wants asked,
  // and a valid policy manager. Even then currentAuthorizer may return null, and the constructor
  // goes on to checkContext.
  CheckTarget(uint32_t token, bool binding) : m_pin(static_cast<int32_t>(token)) {
    if (QX_SUCCEEDED(m_pin->context()) && !(binding && m_pin->bound()) && m_pin->policy()->valid()) {
      m_authorizer = m_pin->policy()->currentAuthorizer(m_pin->slot());
      if (m_authorizer != nullptr) {
        m_slot = m_pin->slot();
        return;
      }
    }
    Session s = checkContext(m_pin->entity(), binding);
    // On this path the authorizer is owned: m_held keeps it alive and m_authorizer is just a view
    // of it. On the short path m_held stays empty and the pin is what keeps the pointer good.
    m_held = s.policy->authorizer(s.slot);
    m_authorizer = m_held.get();
    m_slot = s.slot;
    m_policy = std::move(s.policy);
  }

  uint32_t slot() const noexcept { return m_slot; }
  // Can be called repeatedly on one target. Authorize and AuthorizeColumn do so to try broader
  // keys without resolving the session again.
  QXRESULT check(const QXWCHAR* key, IQXPermissions* requested) const {
    return m_authorizer->CheckAccess(m_pin->entity(), key, requested);
  }

 private:
  // Declared first so that it is destroyed last, after the references below have been released.
  CSessionPin m_pin;
  uint32_t m_slot = 0;
  IQXAuthorizer* m_authorizer = nullptr;
  qx::Reference<IQXAuthorizer> m_held;
  qx::Reference<CPolicyMgr> m_policy;
};

// Upper-cased keys are built in a buffer on the stack: a digit, a line
// feed, at most kMaxKey units of names and separators, the terminator.
struct KeyBuffer {
  // None of the members checks bounds; callers limit the names first. Authorize accepts at most
  // 1023 units, so 2 + 1023 + 1 = 1026 are used. AuthorizeColumn allows table and column 1022
  // together, so 2 + 1022 + 1 separator + 1 terminator = 1026 as well. Both fit in the 1028 here.
  QXWCHAR text[kMaxKey + 4];
  size_t length = 0;
  void add(QXWCHAR c) noexcept { text[length++] = c; }
  void addName(const QXWCHAR* name, size_t count, bool upper) noexcept {
    for (size_t i = 0; i < count; ++i) {
      // Units below u'a' include digits, punctuation and capitals, none of which needs changing,
      // so one comparison settles most identifiers. Each unit in gives exactly one unit out, which
      // is what lets the callers' length checks hold for the upper-cased key too.
      const QXWCHAR c = name[i];
      // ASCII is upper-cased here, the rest by the core's table.
      if (!upper || c < u'a') {
        text[length++] = c;
      } else if (c <= u'z') {
        text[length++] = static_cast<QXWCHAR>(c - (u'a' - u'A'));
      } else {
        // Covers u'{' up to 0x7F, which have no upper case, and everything from 0x80 on, which
        // goes through the table.
        text[length++] = c < 0x80 ? c : QXToUpperW(c);
      }
    }
  }
  // Writes the terminator without counting it in `length`. The key can therefore be cut back and
  // finished again, as AuthorizeColumn does.
  const QXWCHAR* finish() noexcept {
    text[length] = 0;
    return text;
  }
};

// The length of a name, or `limit` when it has at least that many units.
size_t lengthUpTo(const QXWCHAR* name, size_t limit) noexcept {
  // The limit is tested before the unit is read, so no more than `limit` units of an overlong name
  // are touched. A null name has length 0.
  size_t n = 0;
  if (name != nullptr) {
    while (n < limit && name[n] != 0) ++n;
  }
  return n;
}

// A session of administration and policy: the current policy manager of
// its database.
Session adminContext(uint32_t token) {
  // Unlike checkContext, this ignores the policy manager the session logged in with and asks the
  // cache by database name, so administration works on the policy now in force.
  Session s;
  s.entity = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
  CEntity reader(s.entity.get());
  s.database = reader.getDatabaseName();
  s.slot = reader.getPolicySlot();
  s.policy = csimgr::cacheGet(s.database, false);
  return s;
}

// Wraps the body of nearly every interface method. Helpers inside report errors by throwing
// through checkResult and throwResult; callAtBoundary turns that into the returned result. As this
// function is noexcept, an exception that got past it would terminate the process.
template <class Body>
QXRESULT guarded(Body&& body) noexcept {
  return qx::callAtBoundary([&]() -> QXRESULT { return body(); });
}

// Copies a name with its terminator when it fits.
QXRESULT copyName(const qx::String& name, QXWCHAR* buffer, uint32_t length) {
  // The size leaves out the terminator, hence `>=`: a name of 3 units needs a length of 4, and 3
  // is refused. A length of 0 fails even for an empty name. Nothing is written on failure.
  const uint32_t size = static_cast<uint32_t>(name.getLength());
  if (size >= length || buffer == nullptr) return QX_E_BUFFER_TOO_SMALL;
  std::memcpy(buffer, name.getData(), size * sizeof(QXWCHAR));
  buffer[size] = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Enumerations of principals.

constexpr int32_t kKindGroup = 5;
constexpr int32_t kKindUser = 6;

// Walks the principals of an IQXPrincipalAdmin and passes on only those that the mode and filter
// select. Call begin() and see it succeed before handing the object out, since Next works on the
// handle it obtains. The references to admin and session keep both alive as long as the
// enumeration, even if the token is logged out meanwhile.
class CUserEnum : public CEnumBase {
 public:
  CUserEnum(IQXPrincipalAdmin* admin, IQXAuthenticEntity* session, const qx::String& filter, int32_t mode)
      : m_admin(admin), m_session(session), m_filter(filter), m_mode(mode) {}

  QXRESULT begin() { return m_admin->BeginPrincipals(m_session.get(), &m_handle); }

  QXRESULT Next(QXWCHAR* buffer, uint32_t* length, int32_t* kind, int32_t*) override {
    return guarded([&]() -> QXRESULT {
      // Principals that do not qualify are skipped inside one call, so a caller sees only matches.
      // The loop ends with a match, a failing code from NextPrincipal, which is passed on
      // unchanged, or a success without an entity.
      for (;;) {
        IQXEntity* next = nullptr;
        const QXRESULT hr = m_admin->NextPrincipal(m_handle, &next);
        qx::Reference<IQXEntity> principal;
        principal.attach(next);
        if (QX_FAILED(hr)) return hr;
        // Success with no entity would never move on.
        if (!principal) return E_UNEXPECTED;
        IQXIdentity* group = nullptr;
        // A principal counts as a group when it has a "group" identity. The release below tests
        // the pointer rather than the result, so a pointer left by a failed call is released as
        // well.
        const bool isGroup = QX_SUCCEEDED(principal->GetIdentity(u"group", &group)) && group != nullptr;
        if (group != nullptr) group->Release();
        int32_t taken = 0;
        // Mode 1 takes groups and ignores the filter. Mode 0 without a filter takes everything
        // that is not a group. Mode 0 with a filter takes principals whose group name equals it,
        // and reports them as users.
        if (m_mode == 1) {
          if (isGroup) taken = kKindGroup;
        } else if (m_filter.getLength() == 0) {
          if (!isGroup) taken = kKindUser;
        } else if (CEntity(principal.get()).getGroupName(false).equals(m_filter, false)) {
          taken = kKindUser;
        }
        if (taken == 0) continue;
        const qx::String name = CEntity(principal.get()).getUserName(true);
        // `*length` is the capacity on the way in and the size needed on the way out, terminator
        // included. It is set even when the copy fails: a name of 5 units gives 6.
        const uint32_t in = length != nullptr ? *length : 0;
        const QXRESULT copied = copyName(name, buffer, in);
        if (length != nullptr) *length = static_cast<uint32_t>(name.getLength()) + 1;
        if (kind != nullptr) *kind = taken;
        return copied;
      }
    });
  }

  QXRESULT Restart() override {
    // The old handle is closed before a new one overwrites it, as nothing else remembers it.
    m_admin->EndPrincipals(m_handle);
    return m_admin->BeginPrincipals(m_session.get(), &m_handle);
  }

 private:
  qx::Reference<IQXPrincipalAdmin> m_admin;
  uint32_t m_handle = 0xFFFFFFFFu;
  qx::Reference<IQXAuthenticEntity> m_session;
  qx::String m_filter;
  int32_t m_mode;
};

// An enumeration of exactly one item, the group name read when it was created. It needs no session
// or plug-in afterwards.
class CUserGroupEnum : public CEnumBase {
 public:
  explicit CUserGroupEnum(const qx::String& group) : m_group(group) {}

  QXRESULT Next(QXWCHAR* buffer, uint32_t* length, int32_t* kind, int32_t* reserved) override {
    // The exchange tests and clears the flag in one step, so of two threads calling Next at once
    // only one gets the item.
    if (!m_more.exchange(false)) return CSI_E_NO_MORE_ITEMS;
    const QXRESULT hr = copyName(m_group, buffer, length != nullptr ? *length : 0);
    if (kind != nullptr) *kind = kKindGroup;
    if (reserved != nullptr) *reserved = 0;
    return hr;
  }
  QXRESULT Restart() override {
    m_more.store(true);
    return S_OK;
  }

 private:
  qx::String m_group;
  std::atomic<bool> m_more{true};
};

// The column key of the grants and revokes.
std::u16string columnKey(uint32_t kind, const QXWCHAR* table, const QXWCHAR* column) {
  const std::u16string t = textOf(table), c = textOf(column);
  std::u16string key;
  // Two shapes of key: kind 1 with ORDERS and ID gives "1", line feed, "ORDERS", line feed, "ID";
  // otherwise the result is "ORDERS.ID". A table name that itself holds a line feed takes the
  // dotted form, because it could not be told from the separator. The whole key is normalised
  // afterwards, not the parts.
  if (kind == 1 && table != nullptr && column != nullptr && t.find(u'\n') == std::u16string::npos) {
    key = u"1\n" + t + u"\n" + c;
  } else {
    key = t + u"." + c;
  }
  return textOf(csimgr::normaliseName(key.c_str()));
}

qx::Reference<CCsiEntity> userEntity(const Session& s, const QXWCHAR* user) {
  return csimgr::buildEntity4(s.slot, s.database, 0, nullptr, stringOf(textOf(user)));
}

qx::Reference<CCsiEntity> userWithPassword(const Session& s, const QXWCHAR* user, const QXWCHAR* password) {
  return csimgr::buildEntity5(s.slot, s.database, 0, nullptr, stringOf(textOf(user)), password);
}

void addIdentity(CCsiEntity* entity, const QXWCHAR* name, const qx::String& value) {
  qx::Reference<CQXIdentity> identity(new CQXIdentity(qx::String(name), value));
  qx::checkResult(entity->AddIdentity(identity.get()));
}

// Spells out the conversion to the base interface. RevokeRights needs it in a conditional
// expression whose other branch is nullptr.
IQXEntity* asEntity(CCsiEntity* entity) { return entity; }

}  // namespace

// ---------------------------------------------------------------------------

const qx::qcom::InterfaceData* CDBCsiMgr::GetComIntfMap() {
  // The last two interface rows share one offset: a request for ICsiObservable is answered with
  // the ICsiObservable2 base. endRow closes the table and must stay last.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IDBAuth, qx::qcom::interfaceOffset<IDBAuth, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_IDBRightsManager, qx::qcom::interfaceOffset<IDBRightsManager, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_IDBPolicyManager, qx::qcom::interfaceOffset<IDBPolicyManager, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_IQXResettable, qx::qcom::interfaceOffset<IQXResettable, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_IDBNotify, qx::qcom::interfaceOffset<IDBNotify, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_ICsiObservable2, qx::qcom::interfaceOffset<ICsiObservable2, CDBCsiMgr>()),
      qx::qcom::offsetRow(IID_ICsiObservable, qx::qcom::interfaceOffset<ICsiObservable2, CDBCsiMgr>()),
      qx::qcom::endRow()};
  return table;
}

// ---------------------------------------------------------------------------
// IDBAuth

QXRESULT CDBCsiMgr::Login(const QXWCHAR* database, const QXWCHAR* user, const QXWCHAR* password, uint32_t,
                          uint32_t policySlot, uint32_t flags, int32_t* token) {
  // Checked outside `guarded` so that the token can be set to -1 before anything can fail; each
  // error after this point leaves the caller with -1.
  if (token == nullptr) return E_POINTER;
  *token = -1;
  return guarded([&]() -> QXRESULT {
    const qx::String name = csimgr::normaliseName(database);
    if (csimgr::isSystemName(name)) {
      // Stays null unless this very call creates the system session. When one already exists, the
      // login falls through to the ordinary path below.
      qx::Reference<IQXAuthenticEntity> system;
      {
        std::lock_guard<std::mutex> guard(g_systemLock);
        if (!g_system) {
          qx::Reference<CCsiEntity> entity = csimgr::buildEntity1(policySlot, name);
          g_system = CQXAuthenticEntity::create(entity.get()).get();
          system = g_system;
        }
      }
      if (system) {
        qx::Reference<CPolicyMgr> policy;
        const QXRESULT hr = qx::callAtBoundary([&] {
          // The cache work is done after the system lock has been let go. Order matters: take the
          // use, guard it, register the token, and only then keep the use. If registering throws,
          // the guard gives the use back.
          policy = csimgr::cacheGet(name, true);
          UseHold use(name);
          *token = CTokenManager::instance()->registerEntity(system.get());
          use.keep();
        });
        // Takes back the session created above, or later logins would find a system session that
        // has no token. The identity test is needed because the lock was free in between and
        // another thread may have put a different session there.
        if (QX_FAILED(hr)) {
          std::lock_guard<std::mutex> guard(g_systemLock);
          if (g_system.get() == system.get()) g_system.reset();
        }
        return hr;
      }
    }
    // The `true` takes a use of the cached policy, and the next line ties it to this login. If the
    // authenticator cannot be had, the credentials cannot be built or the login is refused,
    // UseHold gives it back.
    qx::Reference<CPolicyMgr> policy = csimgr::cacheGet(name, true);
    UseHold use(name);
    qx::Reference<IQXAuthenticator> authenticator = policy->authenticator(policySlot);
    qx::Reference<CCsiEntity> credentials = csimgr::buildEntity5(policySlot, name, flags, policy->unknown(),
                                                                 stringOf(textOf(user)), password);
    const QXRESULT hr = authenticate(authenticator.get(), asEntity(credentials.get()), token);
    if (QX_SUCCEEDED(hr)) use.keep();
    return hr;
  });
}

// The same sequence as Login, but with a pipe in place of user and password, the policy's pipe
// authenticator, and no separate branch for system names.
QXRESULT CDBCsiMgr::LoginWithPipe(const QXWCHAR* database, uint64_t pipe, uint32_t policySlot, uint32_t flags,
                                  int32_t* token) {
  if (token == nullptr) return E_POINTER;
  *token = -1;
  return guarded([&]() -> QXRESULT {
    const qx::String name = csimgr::normaliseName(database);
    qx::Reference<CPolicyMgr> policy = csimgr::cacheGet(name, true);
    UseHold use(name);
    qx::Reference<IQXAuthenticator> authenticator = policy->pipeAuthenticator(policySlot);
    qx::Reference<CCsiEntity> credentials = csimgr::buildEntity6(policySlot, name, flags, policy->unknown(), pipe);
    const QXRESULT hr = authenticate(authenticator.get(), asEntity(credentials.get()), token);
    if (QX_SUCCEEDED(hr)) use.keep();
    return hr;
  });
}

QXRESULT CDBCsiMgr::LoginToDatabase(const QXWCHAR* database, uint32_t token, uint32_t policySlot, uint32_t,
                                    int32_t* newToken) {
  if (newToken == nullptr) return E_POINTER;
  *newToken = -1;
  return guarded([&]() -> QXRESULT {
    const qx::String name = csimgr::normaliseName(database);
    // The token is resolved before any policy is taken, so an unknown one costs no cache use.
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
    IQXEntity* cloned = nullptr;
    // The new database name and policy manager go onto a clone; the session behind `token` stays
    // registered and usable beside the new one. Both end up with a cache use of their own, and
    // each needs its own Logout.
    qx::checkResult(session->Clone(&cloned));
    if (cloned == nullptr) qx::throwResult(E_UNEXPECTED);
    qx::Reference<IQXEntity> copy;
    copy.attach(cloned);
    qx::Reference<CQXIdentity> dbname(new CQXIdentity(qx::String(u"dbname"), name));
    qx::checkResult(copy->AddIdentity(dbname.get()));
    qx::Reference<CPolicyMgr> policy = csimgr::cacheGet(name, true);
    UseHold use(name);
    qx::Reference<CQXCredential> manager(new CQXCredential(qx::String(u"PolicyManager"), policy->unknown()));
    qx::checkResult(copy->AddCredential(manager.get()));
    qx::Reference<IQXAuthenticator> authenticator = policy->authenticator(policySlot);
    const QXRESULT hr = authenticate(authenticator.get(), copy.get(), newToken);
    if (QX_SUCCEEDED(hr)) use.keep();
    return hr;
  });
}

QXRESULT CDBCsiMgr::Logout(uint32_t token) {
  return guarded([&]() -> QXRESULT {
    // Removing the token comes first, so that it stops resolving before the rest is taken down.
    // The returned reference keeps the entity alive for the steps below.
    qx::Reference<IQXAuthenticEntity> entity = CTokenManager::instance()->remove(static_cast<int32_t>(token));
    {
      std::lock_guard<std::mutex> guard(g_systemLock);
      if (g_system.get() == entity.get()) g_system.reset();
    }
    // Gives back the use that the login kept. The name is read from the session itself, so it is
    // the database the session was opened on.
    csimgr::cacheRelease(CEntity(entity.get()).getDatabaseName());
    csimgr::notifyObservers(CSI_EVENT_LOGOUT, entity.get(), nullptr, S_OK);
    return S_OK;
  });
}

QXRESULT CDBCsiMgr::Authorize(uint32_t token, uint32_t objectKind, const QXWCHAR* objectName, uint32_t rights) {
  return guarded([&]() -> QXRESULT {
    const CheckTarget target(token, false);
    const csimgr::RequestedPermissions held(rights);
    IQXPermissions* requested = held.get();
    // Only slot 2 works with composed keys. For any other slot the authorizer gets the object name
    // exactly as the caller passed it, null included.
    if (target.slot() != 2) return target.check(objectName, requested);
    KeyBuffer key;
    // Kinds 1, 3 and 4 carry their own digit in the key: kind 3 with the name "calc" becomes "3",
    // line feed, "CALC". For other kinds nothing is added and finish() yields an empty key, so the
    // name plays no part.
    if (objectKind == 1 || objectKind == 3 || objectKind == 4) {
      const size_t length = lengthUpTo(objectName, kMaxKey);
      // lengthUpTo returns 1024 for any name that long or longer, so the longest accepted name has
      // 1023 units.
      if (length >= kMaxKey) return QX_E_BUFFER_TOO_SMALL;
      key.add(static_cast<QXWCHAR>(u'0' + objectKind));
      key.add(u'\n');
      key.addName(objectName, length, true);
    }
    QXRESULT hr = target.check(key.finish(), requested);
    // Only kind 1 gets a second, broader check, and only if the first neither granted nor refused
    // for good. The test is against S_OK, so a success code other than S_OK also leads to the
    // second check. A request that includes bit 0x400 has to be settled by the first.
    if (objectKind == 1 && hr != S_OK && hr != CSI_E_FINAL_REFUSAL && (rights & 0x400u) == 0) {
      hr = target.check(u"", requested);
    }
    return hr;
  });
}

QXRESULT CDBCsiMgr::AuthorizeColumn(uint32_t token, uint32_t, const QXWCHAR* table, const QXWCHAR* column,
                                    uint32_t rights) {
  return guarded([&]() -> QXRESULT {
    // `true` makes a session with its own binding answer for its slot and policy manager;
    // Authorize passes false and does not ask for it.
    const CheckTarget target(token, true);
    const csimgr::RequestedPermissions held(rights);
    IQXPermissions* requested = held.get();
    // Lengths are counted up to what could still fit.
    const size_t t = lengthUpTo(table, kMaxKey), c = lengthUpTo(column, kMaxKey);
    // Each length is at most 1024, so the sum cannot overflow. The 2 stands for the digit and the
    // first line feed; the separator before the column and the terminator use the spare room in
    // KeyBuffer.
    if (t + c + 2 > kMaxKey) return QX_E_BUFFER_TOO_SMALL;
    KeyBuffer key;
    key.add(u'1');
    key.add(u'\n');
    // Names are upper-cased for slot 2 alone; the other slots get the same key layout with the
    // caller's spelling.
    const bool upper = target.slot() == 2;
    key.addName(table, t, upper);
    // Remembers where the table part ends, so the broader key can be made by cutting the buffer
    // instead of building it again.
    const size_t tableEnd = key.length;
    if (column != nullptr) {
      key.add(u'\n');
      key.addName(column, c, upper);
    }
    if (!upper) return target.check(key.finish(), requested);
    QXRESULT hr = target.check(key.finish(), requested);
    // For slot 2 the search goes from narrow to broad. ORDERS and ID are first tried as "1", line
    // feed, "ORDERS", line feed, "ID"; then the cut leaves "1", line feed, "ORDERS". A final
    // refusal on the first key ends the search.
    if (hr != S_OK && hr != CSI_E_FINAL_REFUSAL) {
      key.length = tableEnd;
      hr = target.check(key.finish(), requested);
      if (hr != S_OK) hr = target.check(u"", requested);
    }
    return hr;
  });
}

// ---------------------------------------------------------------------------
// IDBRightsManager

QXRESULT CDBCsiMgr::AddUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* password, uint32_t,
                            const QXWCHAR* group) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    qx::Reference<CCsiEntity> principal = userWithPassword(s, user, password);
    // Depends on the pointer alone: a null group adds no identity, while an empty group name is
    // still passed on.
    if (group != nullptr) addIdentity(principal.get(), u"GroupName", qx::String(group));
    return admin->PutPrincipal(s.entity.get(), principal.get());
  });
}

QXRESULT CDBCsiMgr::SetUserPassword(uint32_t token, const QXWCHAR* user, const QXWCHAR* password) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    qx::Reference<CCsiEntity> principal = userWithPassword(s, user, password);
    // Sends the same request as AddUser does; this identity is what tells the plug-in that an
    // existing user is meant.
    addIdentity(principal.get(), u"update", qx::String(u"true"));
    return admin->PutPrincipal(s.entity.get(), principal.get());
  });
}

QXRESULT CDBCsiMgr::AlterUser(uint32_t token, const QXWCHAR* user, const QXWCHAR* text, uint32_t flags) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    // Bits 4 and 8 change the meaning of `text`: with either set it is a group name, otherwise the
    // new password. In the group case it is sent as the "GroupName" identity and never as a
    // password. The flags go on to the plug-in unchanged.
    const bool group = (flags & 0xCu) != 0;
    qx::Reference<CCsiEntity> principal = userWithPassword(s, user, group ? u"" : text);
    addIdentity(principal.get(), u"update", qx::String(u"true"));
    if (group) addIdentity(principal.get(), u"GroupName", stringOf(textOf(text)));
    return admin->AlterPrincipal(s.entity.get(), principal.get(), flags);
  });
}

QXRESULT CDBCsiMgr::DropUser(uint32_t token, const QXWCHAR* user) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    qx::Reference<CCsiEntity> principal = userEntity(s, user);
    return admin->RemovePrincipal(s.entity.get(), principal.get());
  });
}

QXRESULT CDBCsiMgr::AddGroup(uint32_t token, const QXWCHAR* group) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    // Built without a user name, so "GroupName" is the only thing that says which principal this
    // is.
    qx::Reference<CCsiEntity> principal = csimgr::buildEntity1(s.slot, s.database);
    addIdentity(principal.get(), u"GroupName", stringOf(textOf(group)));
    return admin->PutPrincipal(s.entity.get(), principal.get());
  });
}

QXRESULT CDBCsiMgr::GetRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                              int32_t* rights) {
  if (rights == nullptr) return E_POINTER;
  *rights = 0;
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXObjectRights> store = s.policy->objectRights(s.slot);
    qx::Reference<CCsiEntity> principal = userEntity(s, user);
    const std::u16string name = textOf(csimgr::normaliseName(objectName));
    IQXPermissions* read = nullptr;
    const QXRESULT hr = store->ReadRights(s.entity.get(), principal.get(), name.c_str(), objectType, &read);
    qx::Reference<IQXPermissions> held;
    // Attached before the result is tested, so permissions returned with a failing code are
    // released too. A success without permissions leaves the 0 stored at the top.
    held.attach(read);
    if (QX_FAILED(hr)) return hr;
    if (held) *rights = static_cast<int32_t>(csimgr::maskFromPermissions(held.get()));
    return hr;
  });
}

QXRESULT CDBCsiMgr::GrantRights(uint32_t token, const QXWCHAR* user, uint32_t objectType, const QXWCHAR* objectName,
                                uint32_t rights) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXObjectRights> store = s.policy->objectRights(s.slot);
    qx::Reference<CCsiPermissions> granted = csimgr::permissionsFromMask(rights);
    qx::Reference<CCsiEntity> principal;
    // In this branch the arguments change roles: `objectName` becomes the database of the entity,
    // and `user` goes where Login passes the password.
    if (s.database.equals(u"<SYSTEM>", -1, false)) {
      // On the system session the object is a database, and the grant sets
      // up its master user.
      principal = csimgr::buildEntity5(s.slot, stringOf(textOf(objectName)), 0, nullptr, qx::String(u"Master"), user);
    } else {
      principal = userEntity(s, user);
    }
    const std::u16string name = textOf(csimgr::normaliseName(objectName));
    return store->StoreRights(s.entity.get(), principal.get(), name.c_str(), objectType, granted.get());
  });
}

QXRESULT CDBCsiMgr::RevokeRights(uint32_t token, const QXWCHAR* user, uint32_t objectType,
                                 const QXWCHAR* objectName) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXObjectRights> store = s.policy->objectRights(s.slot);
    qx::Reference<CCsiEntity> principal;
    // A null user is passed on as a null principal instead of an entity with an empty name, so the
    // store can tell "no user given" apart. Null permissions are what make this StoreRights call a
    // revoke.
    if (user != nullptr) principal = userEntity(s, user);
    const std::u16string name = textOf(csimgr::normaliseName(objectName));
    return store->StoreRights(s.entity.get(), principal ? asEntity(principal.get()) : nullptr, name.c_str(),
                              objectType, nullptr);
  });
}

QXRESULT CDBCsiMgr::GetColumnRights(uint32_t token, const QXWCHAR* user, uint32_t, const QXWCHAR* table,
                                    const QXWCHAR* column, int32_t* rights) {
  if (rights == nullptr) return E_POINTER;
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXColumnRights> store = s.policy->columnRights(s.slot);
    qx::Reference<CCsiEntity> principal = userEntity(s, user);
    const std::u16string key = columnKey(2, table, column);
    IQXPermissions* read = nullptr;
    const QXRESULT hr = store->ReadRights(s.entity.get(), principal.get(), key.c_str(), &read);
    qx::Reference<IQXPermissions> held;
    held.attach(read);
    if (QX_FAILED(hr)) return hr;
    if (held) *rights = static_cast<int32_t>(csimgr::maskFromPermissions(held.get()));
    return hr;
  });
}

QXRESULT CDBCsiMgr::GrantColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                                      const QXWCHAR* column, uint32_t rights) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXColumnRights> store = s.policy->columnRights(s.slot);
    qx::Reference<CCsiEntity> principal = userEntity(s, user);
    qx::Reference<CCsiPermissions> granted = csimgr::permissionsFromMask(rights);
    // The kind shapes the key, so a revoke reaches this entry only if it is called with the same
    // kind, table and column.
    const std::u16string key = columnKey(kind, table, column);
    return store->StoreRights(s.entity.get(), principal.get(), key.c_str(), granted.get());
  });
}

QXRESULT CDBCsiMgr::RevokeColumnRights(uint32_t token, const QXWCHAR* user, uint32_t kind, const QXWCHAR* table,
                                       const QXWCHAR* column) {
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXColumnRights> store = s.policy->columnRights(s.slot);
    qx::Reference<CCsiEntity> principal = userEntity(s, user);
    const std::u16string key = columnKey(kind, table, column);
    return store->StoreRights(s.entity.get(), principal.get(), key.c_str(), nullptr);
  });
}

QXRESULT CDBCsiMgr::EnumeratePrincipals(uint32_t token, const QXWCHAR* group, uint16_t listUsers,
                                        IDBEnumeration** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The accepted combinations are: listUsers 0 with a group lists groups, whatever the group name
  // is; listUsers set with a null or empty group lists all users; listUsers set with a group name
  // lists the users in that group.
  if (group == nullptr && listUsers == 0) return E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    qx::Reference<IQXPrincipalAdmin> admin = s.policy->principalAdmin(s.slot);
    qx::Reference<CUserEnum> made(
        new CUserEnum(admin.get(), s.entity.get(), stringOf(textOf(group)), listUsers == 0 ? 1 : 0));
    // The enumeration is started before it is handed out. If that fails, the Reference destroys it
    // and the caller keeps the null stored above.
    const QXRESULT hr = made->begin();
    if (QX_FAILED(hr)) return hr;
    *out = made.detach();
    return hr;
  });
}

QXRESULT CDBCsiMgr::GetUserName(uint32_t token, QXWCHAR* buffer, uint32_t length) {
  return guarded([&]() -> QXRESULT {
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
    return copyName(CEntity(session.get()).getUserName(true), buffer, length);
  });
}

QXRESULT CDBCsiMgr::EnumerateUserGroups(uint32_t token, IDBEnumeration** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return guarded([&]() -> QXRESULT {
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
    const qx::String group = CEntity(session.get()).getGroupName(false);
    if (group.getLength() == 0) return CSI_E_NO_GROUP;
    CUserGroupEnum* made = new CUserGroupEnum(group);
    // The caller receives this one reference and must release it.
    made->AddRef();
    *out = made;
    return S_OK;
  });
}

// ---------------------------------------------------------------------------
// IDBPolicyManager, IQXResettable, IDBNotify

QXRESULT CDBCsiMgr::SetPolicy(uint32_t token, uint32_t kind, uint32_t, uint32_t value) {
  return guarded([&]() -> QXRESULT {
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
    CEntity reader(session.get());
    const qx::String database = reader.getDatabaseName();
    const uint32_t slot = reader.getPolicySlot();
    // On the system session the value is an override set on the cache, not on one database's
    // policy, so it returns before any policy manager is fetched.
    if (isSystemSession(session.get())) {
      if (kind != 0) return CSI_E_SYSTEM_POLICY_KIND;
      // The override is OR-ed into authentication values: only 0 and 1
      // leave them inside the table.
      if (value > 1) return CSI_E_BAD_POLICY;
      csimgr::cacheSetOverride(value);
      return S_OK;
    }
    // Changing a policy needs every right. Kind 0 with a null name gives an empty key on slot 2
    // and a null name on the others, so no particular object is asked about.
    const QXRESULT allowed = Authorize(token, 0, nullptr, 0xFFFFFFFFu);
    if (QX_FAILED(allowed)) return allowed;
    qx::Reference<CPolicyMgr> policy = csimgr::cacheGet(database, false);
    if (kind == 0) {
      policy->setAuthentication(slot, value);
    } else if (kind == 1) {
      policy->setAuthorization(slot, value);
    }
    return S_OK;
  });
}

QXRESULT CDBCsiMgr::GetPolicy(uint32_t token, uint32_t kind, IDBEnumeration** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return guarded([&]() -> QXRESULT {
    Session s = adminContext(token);
    *out = csimgr::newPolicyEnum(s.policy.get(), s.slot, kind);
    return S_OK;
  });
}

QXRESULT CDBCsiMgr::GetDatabasePolicy(uint32_t token, const QXWCHAR* database, uint32_t kind, IDBEnumeration** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return guarded([&]() -> QXRESULT {
    qx::Reference<IQXAuthenticEntity> session = CTokenManager::instance()->lookUp(static_cast<int32_t>(token));
    CEntity reader(session.get());
    // Both tests must pass: the session has to name the system database and also be the entity
    // held in g_system. A second session on that database, opened through an authenticator, is
    // turned away.
    if (!reader.getDatabaseName().equals(u"<SYSTEM>", -1, true) || !isSystemSession(session.get())) {
      return CSI_E_NOT_SYSTEM;
    }
    // The slot comes from the system session, while the policy manager belongs to the database
    // asked about.
    const uint32_t slot = reader.getPolicySlot();
    qx::Reference<CPolicyMgr> policy = csimgr::cacheGet(csimgr::normaliseName(database), false);
    *out = csimgr::newPolicyEnum(policy.get(), slot, kind);
    return S_OK;
  });
}

QXRESULT CDBCsiMgr::Reset() {
  // Every step has its own boundary and its result is dropped, so a failure in one does not stop
  // the next. The method returns S_OK in any case, also when the dictionary component cannot be
  // created.
  qx::callAtBoundary([] { csimgr::cacheFlush(); });
  qx::callAtBoundary([] { CTokenManager::drop(); });
  qx::callAtBoundary([] { csimgr::dropObservers(); });
  IQXResettable* dictionary = nullptr;
  if (QX_SUCCEEDED(QXComCreateObjectByProgID(CSI_PROGID_DDFSECURITY, nullptr, IID_IQXResettable,
                                             reinterpret_cast<void**>(&dictionary))) &&
      dictionary != nullptr) {
    dictionary->Reset();
    dictionary->Release();
  }
  return S_OK;
}

QXRESULT CDBCsiMgr::NotifyChanged(const QXWCHAR* database) {
  return guarded([&]() -> QXRESULT {
    // This component's own cache is invalidated first, so that happens even if the dictionary
    // cannot be reached. Unlike in Reset, a failure to create the dictionary is reported to the
    // caller.
    csimgr::cacheInvalidate(database);
    IDBNotify* dictionary = nullptr;
    qx::checkResult(QXComCreateObjectByProgID(CSI_PROGID_DDFSECURITY, nullptr, IID_IDBNotify,
                                              reinterpret_cast<void**>(&dictionary)));
    qx::Reference<IDBNotify> held;
    held.attach(dictionary);
    return dictionary->NotifyChanged(database);
  });
}

QXRESULT CDBCsiMgr::AddObserver(IQXUnknown* observer) { return csimgr::addObserver(observer); }

QXRESULT CDBCsiMgr::RemoveObserver(IQXUnknown* observer) { return csimgr::removeObserver(observer); }

namespace csimgr {

void endManager() {
  qx::callAtBoundary([] { cacheFlush(); });
  CTokenManager::drop();
  releaseRequestedPermissions();
  // Taken last, so the cache, the tokens and the shared permissions are released without holding
  // this lock. The storage is never destroyed, so the reset here is what releases the last system
  // session.
  std::lock_guard<std::mutex> guard(g_systemLock);
  g_system.reset();
}

}  // namespace csimgr
