// Temporary files tracked in lock-free slots that the signal handler
// sweeps. A thread makes or renames a tracked file only inside a short
// step with the signals blocked and a count of such steps raised; the
// handler first marks the process as stopping, then waits for the count to
// fall to zero, then sweeps. So a file is either seen by the sweep or never
// made: no other thread can make one behind the sweep's back.
#include "htmlbuild/files/Signals.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#endif

namespace htmlbuild {

#if defined(_WIN32)

WriteGuard::WriteGuard() {}
WriteGuard::~WriteGuard() {}
TrackedTemp::~TrackedTemp() {}
int TrackedTemp::create(std::string) {
  return -1;
}
bool TrackedTemp::renameTo(const std::string&) {
  return false;
}
void TrackedTemp::discard() noexcept {}

#else

namespace {

constexpr std::size_t kSlots = 1024;
using Slot = std::atomic<const char*>;
Slot pendingTemps[kSlots];
static_assert(Slot::is_always_lock_free, "the signal handler reads the slots");

// Set by the handler before it sweeps; from then on no file is made.
std::atomic<bool> stopping{false};
// Threads inside a step that makes, renames or untracks a file.
std::atomic<int> stepsInFlight{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the count");

// Only async-signal-safe calls: atomics, unlink, sigaction, raise.
extern "C" void removePendingTemps(int signal) {
  stopping.store(true);
  while (stepsInFlight.load() != 0) {
    // The steps are a few system calls long, on threads that run on.
  }
  for (Slot& slot : pendingTemps) {
    const char* temp = slot.exchange(nullptr);
    if (temp != nullptr) unlink(temp);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // blocked here; delivered when the handler returns
}

// The signals that end the process by default and can be caught. SIGXFSZ
// is not among them: it is ignored instead (see WriteGuard).
const sigset_t& terminatingSignals() {
  static const sigset_t set = [] {
    static const int kSignals[] = {
      SIGHUP,
      SIGINT,
      SIGQUIT,
      SIGILL,
      SIGTRAP,
      SIGABRT,
      SIGBUS,
      SIGFPE,
      SIGUSR1,
      SIGSEGV,
      SIGUSR2,
      SIGPIPE,
      SIGALRM,
      SIGTERM,
      SIGXCPU,
      SIGSYS,
      SIGPROF,
      SIGVTALRM,
#if defined(SIGPOLL)
      SIGPOLL,
#endif
#if defined(SIGSTKFLT)
      SIGSTKFLT,
#endif
#if defined(SIGPWR)
      SIGPWR,
#endif
    };
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kSignals) sigaddset(&signals, signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&signals, signal);
#endif
    return signals;
  }();
  return set;
}

// Runs `step` with the guarded signals blocked in this thread and counted
// as in flight, unless the process is stopping. Returns whether it ran.
template <typename Step>
bool guardedStep(Step step) {
  sigset_t previous;
  const bool blocked = pthread_sigmask(SIG_BLOCK, &terminatingSignals(), &previous) == 0;
  stepsInFlight.fetch_add(1);
  const bool run = !stopping.load();
  if (run) step();
  stepsInFlight.fetch_sub(1);
  if (blocked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!run) errno = EINTR;
  return run;
}

struct Handlers {
  std::mutex mutex;
  unsigned users = 0;
  struct sigaction previous[NSIG] {};
  bool installed[NSIG] = {};

  void install() {
    struct sigaction action {};
    action.sa_handler = removePendingTemps;
    action.sa_mask = terminatingSignals();  // one handler at a time per thread
    for (int signal = 1; signal < NSIG; ++signal) {
      installed[signal] = sigismember(&terminatingSignals(), signal) == 1 &&
                          sigaction(signal, nullptr, &previous[signal]) == 0 &&
                          previous[signal].sa_handler != SIG_IGN &&
                          sigaction(signal, &action, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    installed[SIGXFSZ] = sigaction(SIGXFSZ, &ignore, &previous[SIGXFSZ]) == 0;
  }
  void restore() {
    for (int signal = 1; signal < NSIG; ++signal) {
      if (installed[signal]) sigaction(signal, &previous[signal], nullptr);
      installed[signal] = false;
    }
  }
};

Handlers& handlers() {
  static Handlers shared;
  return shared;
}

}  // namespace

WriteGuard::WriteGuard() {
  Handlers& shared = handlers();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.users++ == 0) shared.install();
}

WriteGuard::~WriteGuard() {
  Handlers& shared = handlers();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (--shared.users == 0) shared.restore();
}

TrackedTemp::~TrackedTemp() {
  discard();
}

int TrackedTemp::create(std::string pattern) {
  discard();
  int fd = -1;
  int reason = 0;
  name_ = std::move(pattern);
  const bool ran = guardedStep([&] {
    fd = mkstemp(&name_[0]);
    reason = errno;
    if (fd < 0) return;
    for (Slot& slot : pendingTemps) {
      const char* free = nullptr;
      if (slot.compare_exchange_strong(free, name_.c_str())) {
        slot_ = &slot;
        return;
      }
    }
  });
  if (!ran) return -1;
  if (fd >= 0 && slot_ == nullptr) {  // more files at once than slots: refuse, do not leave one
    unlink(name_.c_str());
    close(fd);
    errno = EMFILE;
    return -1;
  }
  errno = reason;
  return fd;
}

bool TrackedTemp::renameTo(const std::string& target) {
  bool renamed = false;
  int reason = 0;
  const bool ran = guardedStep([&] {
    renamed = rename(name_.c_str(), target.c_str()) == 0;
    reason = errno;
    if (renamed && slot_ != nullptr) static_cast<Slot*>(slot_)->store(nullptr);
  });
  if (!ran) return false;
  if (renamed) slot_ = nullptr;
  errno = reason;
  return renamed;
}

void TrackedTemp::discard() noexcept {
  if (slot_ == nullptr) return;
  // Outside a guarded step: the handler may unlink it too, which is harmless.
  unlink(name_.c_str());
  static_cast<Slot*>(slot_)->store(nullptr);
  slot_ = nullptr;
}

#endif

}  // namespace htmlbuild
