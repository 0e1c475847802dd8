// Reading the data and writing the page, with the file replaced atomically:
// a temporary file beside it, then a rename.
#include "htmlbuild/Output.h"

#include <cpp/io/Path.h>
#include <cpp/text/UTF8Conversion.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#endif

namespace htmlbuild {

cpp::lang::String nativePath(const std::string& name) {
  return cpp::io::Path::fromNative(name.data(), static_cast<unsigned>(name.size()));
}

std::string displayPath(const std::string& name) {
  const cpp::lang::String shown = cpp::io::Path::toDisplay(nativePath(name));
  const cpp::text::UTF8Conversion conversion;
  std::string bytes(conversion.getCharCount(shown), '\0');
  bytes.resize(conversion.toChar(shown, &bytes[0], static_cast<unsigned>(bytes.size())));
  return bytes;
}

void useBinaryStandardStreams() {
#if defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool readAll(const std::string& path, std::string& bytes, std::string& error) {
  const bool standardInput = path == "-";
  std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, count);
  const bool failed = std::ferror(file) != 0;
  const int reason = errno;
  if (!standardInput) std::fclose(file);
  if (failed) error = std::strerror(reason);
  return !failed;
}

#if defined(_WIN32)

bool writeStandardOutput(const char* data, std::size_t size, std::string& error) {
  errno = 0;
  const bool written = std::fwrite(data, 1, size, stdout) == size;
  if (std::fflush(stdout) == 0 && written) return true;
  error = errno != 0 ? std::strerror(errno) : "write error";
  return false;
}

namespace {

std::string lastError() {
  char text[512] = {0};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string temp;
  for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    handle = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt > 100)) {
      error = "cannot create '" + temp + "': " + lastError();
      return false;
    }
  }
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    const DWORD part = static_cast<DWORD>(size - done > 1u << 30 ? 1u << 30 : size - done);
    DWORD wrote = 0;
    ok = WriteFile(handle, data + done, part, &wrote, nullptr) != 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(handle) != 0;
  if (!ok) error = "cannot write '" + temp + "': " + lastError();
  CloseHandle(handle);
  if (ok && MoveFileExA(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = "cannot replace '" + path + "': " + lastError();
    ok = false;
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

#else

namespace {

// The temporary files being written, for the signal handler to remove:
// several threads may replace files at once. A slot is free when null.
constexpr std::size_t kPendingSlots = 1024;
std::atomic<const char*> pendingTemps[kPendingSlots];
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads the slots");

// Removes the temporary files, then lets the signal do what it would have
// done. Only async-signal-safe calls.
extern "C" void removePendingTemps(int signal) {
  for (std::atomic<const char*>& slot : pendingTemps) {
    const char* temp = slot.exchange(nullptr);
    if (temp != nullptr) unlink(temp);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // blocked here; delivered when the handler returns
}

// A setting of the whole process (a signal's handler) that every thread
// writing a file needs while it writes: the first of them makes it, the last
// one puts back what was there before.
class SharedSetting {
 public:
  template <typename Make>
  void enter(Make make) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_++ == 0) make();
  }
  template <typename Undo>
  void leave(Undo undo) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--users_ == 0) undo();
  }

 private:
  std::mutex mutex_;
  unsigned users_ = 0;
};

// The signals that end the process by default and can be caught. SIGXFSZ
// is not among them: it is ignored instead, so that a file size limit makes
// the write fail with EFBIG, which is reported.
sigset_t terminatingSignals() {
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
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
#endif
  return set;
}

// Ignores SIGXFSZ while it lives (while any such object lives, in any
// thread), so that a write past the file size limit fails with EFBIG, to be
// reported, instead of ending the process.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    state().users.enter([] {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      state().installed = sigaction(SIGXFSZ, &ignore, &state().previous) == 0;
    });
  }
  ~FileSizeSignalIgnored() {
    state().users.leave([] {
      if (state().installed) sigaction(SIGXFSZ, &state().previous, nullptr);
    });
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct State {
    SharedSetting users;
    struct sigaction previous {};
    bool installed = false;
  };
  static State& state() {
    static State shared;
    return shared;
  }
};

// Holds back the guarded signals while it lives, so that a step and the
// tracking of its result happen as one.
class SignalBlock {
 public:
  explicit SignalBlock(const sigset_t& signals) {
    blocked_ = pthread_sigmask(SIG_BLOCK, &signals, &previous_) == 0;
  }
  ~SignalBlock() {
    if (blocked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

// While any guard lives, a signal that stops the process first removes the
// tracked temporary files. Signals the caller ignores stay ignored.
class TempFileGuard {
 public:
  TempFileGuard() : signals_(terminatingSignals()) {
    handlers().users.enter([this] { handlers().install(signals_); });
  }
  ~TempFileGuard() {
    track(nullptr);
    handlers().users.leave([] { handlers().restore(); });
  }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  // The signals the guard catches, for a SignalBlock.
  const sigset_t& signals() const noexcept { return signals_; }
  // `temp` must stay valid while the guard lives; null stops tracking. With
  // every slot taken (more than kPendingSlots files written at once), `temp`
  // is not tracked.
  void track(const char* temp) noexcept {
    if (slot_ != nullptr) slot_->store(nullptr);
    slot_ = nullptr;
    if (temp == nullptr) return;
    for (std::atomic<const char*>& slot : pendingTemps) {
      const char* free = nullptr;
      if (slot.compare_exchange_strong(free, temp)) {
        slot_ = &slot;
        return;
      }
    }
  }

 private:
  static constexpr int kSlots = NSIG;  // every signal number is below this

  struct Handlers {
    SharedSetting users;
    struct sigaction previous[kSlots] {};
    bool installed[kSlots] = {};

    void install(const sigset_t& signals) {
      struct sigaction action {};
      action.sa_handler = removePendingTemps;
      action.sa_mask = signals;  // one handler at a time
      for (int signal = 1; signal < kSlots; ++signal) {
        installed[signal] = sigismember(&signals, signal) == 1 &&
                            sigaction(signal, nullptr, &previous[signal]) == 0 &&
                            previous[signal].sa_handler != SIG_IGN &&
                            sigaction(signal, &action, nullptr) == 0;
      }
    }
    void restore() {
      for (int signal = 1; signal < kSlots; ++signal) {
        if (installed[signal]) sigaction(signal, &previous[signal], nullptr);
      }
    }
  };
  static Handlers& handlers() {
    static Handlers shared;
    return shared;
  }

  sigset_t signals_;
  std::atomic<const char*>* slot_ = nullptr;
};

std::string failure(const char* action, const std::string& path) {
  const int reason = errno;
  return std::string("cannot ") + action + " '" + displayPath(path) + "': " + std::strerror(reason);
}

// The umask, read once before main: reading it means setting it for a
// moment, which would race with threads that create files.
const mode_t processUmask = [] {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

// Permissions for the page: those of the file it replaces, or those a newly
// created file would get.
mode_t pageMode(const std::string& path) {
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  return 0666 & ~processUmask;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The target of the symbolic link `path`; false when it cannot be read.
bool readLink(const std::string& path, std::string& target) {
  for (std::size_t room = 256;; room *= 2) {
    target.assign(room, '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], room);
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < room) {
      target.resize(static_cast<std::size_t>(length));
      return true;
    }
  }
}

// The file a write to `path` lands in: symbolic links followed, a relative
// link target taken from the link's own folder. A path that does not exist
// (a dangling link's target too) is its own answer. False with errno set
// (ELOOP) for a chain too long to be anything but a loop.
bool resolveLinks(std::string& path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat node {};
    std::string target;
    if (lstat(path.c_str(), &node) != 0 || !S_ISLNK(node.st_mode)) return true;
    if (!readLink(path, target)) return true;  // gone meanwhile: the open reports it
    const std::size_t slash = path.rfind('/');
    if (target[0] != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = target;
  }
  errno = ELOOP;
  return false;
}

// A FIFO, a device or a terminal takes the page as standard output would.
bool isStream(const std::string& path) {
  struct stat node {};
  return stat(path.c_str(), &node) == 0 &&
         (S_ISFIFO(node.st_mode) || S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode));
}

// Writes the page through to the stream at `path`, in place.
bool writeThrough(const std::string& path, const char* data, std::size_t size, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = failure("open", path);
    return false;
  }
  bool ok = writeAll(fd, data, size);
  if (!ok) error = failure("write", path);
  if (close(fd) != 0 && ok) {
    error = failure("write", path);
    ok = false;
  }
  return ok;
}

// Writes the page to a new file beside `path` and renames it over `path`.
bool replaceAtomically(const std::string& path, const char* data, std::size_t size,
                       std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "." + name + ".tmp-XXXXXX";

  TempFileGuard guard;
  int fd = -1;
  {
    const SignalBlock block(guard.signals());
    fd = mkstemp(&temp[0]);
    if (fd >= 0) guard.track(temp.c_str());
  }
  if (fd < 0) {
    error = failure("create a file in", folder.empty() ? "." : folder);
    return false;
  }
  bool ok = true;
  if (fchmod(fd, pageMode(path)) != 0) {
    error = failure("set the permissions of", path);
    ok = false;
  } else if (!writeAll(fd, data, size) || fsync(fd) != 0) {
    error = failure("write", path);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    error = failure("write", path);
    ok = false;
  }
  const SignalBlock block(guard.signals());
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    error = failure("replace", path);
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  guard.track(nullptr);
  return ok;
}

}  // namespace

bool writeStandardOutput(const char* data, std::size_t size, std::string& error) {
  // Straight to the descriptor: nothing stays buffered, so after a failure
  // no later flush adds bytes behind the part that was written.
  const FileSizeSignalIgnored sizeLimit;
  errno = 0;
  if (std::fflush(stdout) != 0 || !writeAll(STDOUT_FILENO, data, size)) {
    error = errno != 0 ? std::strerror(errno) : "write error";
    return false;
  }
  return true;
}

bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error) {
  const FileSizeSignalIgnored sizeLimit;
  std::string target = path;
  if (!resolveLinks(target)) {
    error = failure("follow the links of", path);
    return false;
  }
  if (isStream(target)) return writeThrough(target, data, size, error);
  return replaceAtomically(target, data, size, error);
}

#endif

}  // namespace htmlbuild
