// The reconnection timer: one thread that sends the keep-alive of every
// resumable session whose interval has passed since its last activity,
// and reconnects a session whose keep-alive fails.
//
// Lock order: session lock, list mutex. The thread never waits for a
// session lock while it holds the list mutex: it only tries it, and a busy
// session is in a call anyway. The thread clears its own handle under the
// list mutex as it ends, so the next registration or kick starts a new
// one; the last removal ends and joins it.
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/session.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kDay = 86400000u;
constexpr uint32_t kForever = 0xFFFFFFFFu;

struct Timer {
  std::mutex list;  // the list mutex
  std::condition_variable wake;
  std::vector<LnaSession*> sessions;
  uint32_t registered = 0;
  uint32_t longest = 0;
  bool kicked = false;
  bool stop = false;
  bool alive = false;
  uint32_t waitMs = kForever;
  std::thread thread;
  std::atomic<uint32_t> starts{0};
};

Timer& timer() {
  static Timer* t = new Timer;  // outlives every static destructor
  return *t;
}

std::once_flag g_initOnce;
std::atomic<uint32_t> g_enabled{0};

uint32_t tick();

void threadMain() {
  Timer& t = timer();
  std::unique_lock<std::mutex> hold(t.list);
  for (;;) {
    auto ready = [&] { return t.stop || t.kicked; };
    if (!ready()) {
      if (t.waitMs == kForever) t.wake.wait(hold, ready);
      else t.wake.wait_for(hold, std::chrono::milliseconds(t.waitMs), ready);
    }
    if (t.stop) break;
    t.kicked = false;
    hold.unlock();
    const uint32_t next = tick();
    hold.lock();
    if (t.stop) break;
    if (next == 0 && !t.kicked) break;  // nothing to wait for: idle
    t.waitMs = next == 0 ? kForever : next;
  }
  t.alive = false;
}

// With the list mutex held; a thread that is ending is joined first.
void ensureThread(std::unique_lock<std::mutex>& hold) {
  Timer& t = timer();
  if (t.alive && !t.stop) return;
  if (t.thread.joinable()) {
    std::thread old = std::move(t.thread);
    t.stop = true;
    t.wake.notify_all();
    hold.unlock();
    if (old.get_id() != std::this_thread::get_id()) old.join();
    else old.detach();
    hold.lock();
    if (t.alive && !t.stop) return;
  }
  t.stop = false;
  t.kicked = true;
  t.waitMs = kForever;
  t.alive = true;
  try {
    t.thread = std::thread(threadMain);
    t.starts.fetch_add(1);
  } catch (...) {
    t.alive = false;
  }
}

void removeLocked(Timer& t, LnaSession* s, bool* emptied) {
  *emptied = false;
  auto it = std::find(t.sessions.begin(), t.sessions.end(), s);
  if (it == t.sessions.end()) return;
  t.sessions.erase(it);
  if (t.registered > 0 && --t.registered == 0) {
    t.stop = true;
    t.wake.notify_all();
    *emptied = true;
  }
}

// One pass over the sessions; the next wait in ms, 0 for none.
uint32_t tick() {
  Timer& t = timer();
  for (;;) {
    LnaSession* due = nullptr;
    uint32_t next = 0;
    {
      std::lock_guard<std::mutex> hold(t.list);
      if (t.stop || t.sessions.empty()) return 0;
      const uint32_t now = LnaClockMs();
      for (LnaSession* s : t.sessions) {
        const uint32_t interval = s->keepAliveInterval.load();
        if (interval == 0) continue;
        const int32_t remaining = AutoReconnectRemaining(s->lastActivity.load(), interval, now);
        if (remaining < 1) {
          if (s->state.load() == kStateReceived && QXMutexTryAcquire(s->lock) == 0) {
            due = s;
            break;
          }
          // Busy in a call: looked at again one interval on.
          next = next == 0 ? interval : std::min(next, interval);
        } else {
          const uint32_t r = static_cast<uint32_t>(remaining);
          next = next == 0 ? r : std::min(next, r);
        }
      }
    }
    if (due == nullptr) return next;
    // The session lock is held: a closer waits for it before freeing.
    const uint32_t interval = due->keepAliveInterval.load();
    const bool stillDue = AutoReconnectRemaining(due->lastActivity.load(), interval, LnaClockMs()) < 1;
    if (stillDue && interval != 0 && !t.stop && due->state.load() == kStateReceived) {
      due->state = kStateSending;
      if (_rpcLnaReconnectSP(due, lnawire::kKindKeepAlive) != 0 && !t.stop) {
        if (!LnaSessionReconnect(due, 1)) {
          std::lock_guard<std::mutex> hold(t.list);
          bool emptied = false;
          removeLocked(t, due, &emptied);
        }
      }
      due->state = kStateReceived;
    }
    QXMutexRelease(due->lock);
  }
}

}  // namespace

int32_t AutoReconnectRemaining(uint32_t lastActivity, uint32_t interval, uint32_t now) {
  int64_t remaining = static_cast<int64_t>(lastActivity) + interval - now;
  if (now < lastActivity) remaining -= kDay;
  return static_cast<int32_t>(remaining);
}

void AutoReconnectInit() {
  std::call_once(g_initOnce, [] {
    char path[kMessageArea + 8] = "";
    char section[kMessageArea] = "";
    LoadMessageString(20214, path, kMessageArea);
    if (path[0] != 0) std::strcat(path, "11");
    LoadMessageString(20215, section, sizeof section);
    char value[32] = "";
    ReadConfigValue(path, section, "Enable AutoReconnect", "NO", value, sizeof value);
    g_enabled = strcasecmp(value, "YES") == 0 ? 1 : 0;
  });
}

void AutoReconnectTerm() {
  Timer& t = timer();
  std::thread old;
  {
    std::lock_guard<std::mutex> hold(t.list);
    t.stop = true;
    t.wake.notify_all();
    old = std::move(t.thread);
    t.sessions.clear();
    t.registered = 0;
  }
  if (old.joinable()) old.join();
}

uint32_t AutoReconnectEnabled() {
  AutoReconnectInit();
  return g_enabled.load();
}

int32_t AutoReconnectAddSession(LnaSession* s) {
  if (s == nullptr) return -17;
  Timer& t = timer();
  std::unique_lock<std::mutex> hold(t.list);
  t.sessions.push_back(s);
  t.longest = std::max(t.longest, s->keepAliveInterval.load());
  if (AutoReconnectEnabled()) ++t.registered;
  else s->resumable = 0;
  if (s->resumable != 1) return -18;
  ensureThread(hold);
  t.kicked = true;
  t.wake.notify_all();
  return 0;
}

int32_t AutoReconnectRemoveSession(LnaSession* s) {
  if (s == nullptr) return -17;
  Timer& t = timer();
  std::thread old;
  {
    std::lock_guard<std::mutex> hold(t.list);
    if (std::find(t.sessions.begin(), t.sessions.end(), s) == t.sessions.end()) return -17;
    bool emptied = false;
    removeLocked(t, s, &emptied);
    if (emptied) old = std::move(t.thread);
  }
  if (old.joinable()) {
    if (old.get_id() == std::this_thread::get_id()) old.detach();
    else old.join();
  }
  return 0;
}

void AutoReconnectKick() {
  Timer& t = timer();
  std::unique_lock<std::mutex> hold(t.list);
  if (t.registered == 0) return;
  ensureThread(hold);
  t.kicked = true;
  t.wake.notify_all();
}

int32_t AutoReconnectThreadRunning() {
  Timer& t = timer();
  std::lock_guard<std::mutex> hold(t.list);
  return t.alive ? 1 : 0;
}

uint32_t AutoReconnectThreadStarts() { return timer().starts.load(); }
