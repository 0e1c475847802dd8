// cpp::io::PathWatch: inotify watches on a file and the folders on its way,
// polled through epoll, on Linux; nothing watched elsewhere.
#include <cpp/io/PathWatch.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#endif

namespace cpp {
namespace io {

#if defined(__linux__)

namespace {

// Counts the forks of this process, so that a child knows its watches are
// its parent's.
std::atomic<unsigned> forkCount{0};

void countFork() {
  forkCount.fetch_add(1, std::memory_order_relaxed);
}

void countForks() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, countFork); });
}

// Events of a folder on the way: an entry made, removed or renamed (the
// next folder, or the file, replaced), or the folder itself gone, moved or
// unmounted. No event of an entry's own inode (IN_ATTRIB, IN_MODIFY): asking
// for one makes the kernel mark every cached entry of the folder, which in a
// folder such as /tmp takes milliseconds; the file's own watch has them.
constexpr std::uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Events of the file: written, cut, its time or attributes set, gone or moved.
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// File systems whose every change passes through this kernel, so that a
// watch sees it (not NFS, SMB, FUSE, ...).
bool isLocal(const char* native) {
  struct statfs info;
  if (::statfs(native, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // F2FS
    case 0x794C7630UL:  // overlayfs
    case 0x2FC12FC1UL:  // ZFS
      return true;
    default:
      return false;
  }
}

}  // namespace

PathWatch::~PathWatch() {
  reset();
}

bool PathWatch::quiet() const noexcept {
  if (live_.load(std::memory_order_acquire) == 0) return true;
  if (forkCount.load(std::memory_order_relaxed) != forks_) return false;
  struct epoll_event event;
  return ::epoll_wait(poller_.load(std::memory_order_acquire), &event, 1, 0) == 0;
}

bool PathWatch::open() {
  if (inotify_ >= 0) return true;
  countForks();
  forks_ = forkCount.load(std::memory_order_relaxed);
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = inotify_;
  bool ready = inotify_ >= 0 && poller >= 0 && ::epoll_ctl(poller, EPOLL_CTL_ADD, inotify_, &event) == 0;
  // The mount table reads as changed (EPOLLPRI) once after every mount or
  // unmount, which no inotify watch reports.
  mounts_ = ready ? ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC) : -1;
  event.events = EPOLLPRI;
  event.data.fd = mounts_;
  ready = ready && mounts_ >= 0 && ::epoll_ctl(poller, EPOLL_CTL_ADD, mounts_, &event) == 0;
  if (poller >= 0) poller_.store(poller, std::memory_order_release);
  if (ready) {
    // The first wait reports the mount table as changed; take that now.
    struct epoll_event events[2];
    ::epoll_wait(poller, events, 2, 0);
    return true;
  }
  reset();
  return false;
}

// Closes this process's copies; in a forked child the parent's watches and
// epoll set, shared with it, stay as they are (close, never remove).
void PathWatch::reset() noexcept {
  for (int* fd : {&inotify_, &mounts_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  const int poller = poller_.exchange(-1);
  if (poller >= 0) ::close(poller);
  byHandle_.clear();
  spares_ = 0;
  byId_.clear();
  live_.store(0, std::memory_order_release);
}

PathWatch::Id PathWatch::watch(const std::string& native, void* tag) noexcept {
  try {
    return watchPath(native, tag);
  } catch (const std::bad_alloc&) {
    return 0;  // watchPath has let go of what it had made
  }
}

PathWatch::Id PathWatch::watchPath(const std::string& native, void* tag) {
  if (native.empty() || native[0] != '/') return 0;
  // A forked child watches nothing until its next drain has let go of its
  // parent's watches.
  if (inotify_ >= 0 && forks_ != forkCount.load(std::memory_order_relaxed)) return 0;
  if (!open()) return 0;
  // The folders from the root down, then the file: a folder replaced after
  // its parent is watched shows in the parent's events.
  std::vector<std::pair<std::string, std::string>> steps;  // (what to watch, the entry next)
  std::size_t at = 0;
  while (at < native.size()) {
    while (at < native.size() && native[at] == '/') ++at;
    const std::size_t end = std::min(native.find('/', at), native.size());
    if (end == at) break;
    const std::string name = native.substr(at, end - at);
    if (name == "." || name == "..") return 0;
    steps.emplace_back(at == 1 ? std::string("/") : native.substr(0, at - 1), name);
    at = end;
  }
  if (steps.empty() || native.back() == '/') return 0;
  steps.emplace_back(native, std::string());
  const Id id = ++lastId_;
  Watched& watched = byId_[id];
  watched.tag = tag;
  live_.fetch_add(1, std::memory_order_release);
  bool ok = true;
  try {
    watched.handles.reserve(steps.size());
    for (const auto& step : steps) {
      const bool isFile = step.second.empty();
      // A symbolic link on the way is refused (IN_ONLYDIR with IN_DONT_FOLLOW).
      const std::uint32_t mask =
          IN_MASK_ADD | IN_DONT_FOLLOW | (isFile ? kFileEvents : kFolderEvents | IN_ONLYDIR);
      const int handle = ::inotify_add_watch(inotify_, step.first.c_str(), mask);
      if (handle < 0) {
        ok = false;
        break;
      }
      watched.handles.push_back(handle);
      const bool known = byHandle_.count(handle) != 0;
      try {
        Handle& made = byHandle_[handle];
        made.uses.push_back(Use{id, step.second});
        if (known && made.uses.size() == 1 && made.folder) --spares_;
        made.folder = made.folder || !isFile;
      } catch (const std::bad_alloc&) {
        if (!known && byHandle_.count(handle) == 0) ::inotify_rm_watch(inotify_, handle);
        throw;
      }
      if (!isLocal(step.first.c_str())) {
        ok = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    unwatch(id);
    throw;
  }
  struct stat file;
  if (ok && (::lstat(native.c_str(), &file) != 0 || S_ISLNK(file.st_mode))) ok = false;
  if (!ok) {
    unwatch(id);
    return 0;
  }
  return id;
}

void PathWatch::unwatch(Id id) noexcept {
  const auto found = byId_.find(id);
  if (found == byId_.end()) return;
  for (const int handle : found->second.handles) {
    const auto made = byHandle_.find(handle);
    if (made == byHandle_.end()) continue;
    auto& uses = made->second.uses;
    uses.erase(std::remove_if(uses.begin(), uses.end(), [id](const Use& use) { return use.id == id; }),
               uses.end());
    if (uses.empty()) release(handle);
  }
  byId_.erase(found);
  live_.fetch_sub(1, std::memory_order_release);
}

// A watch no path uses: a file's goes, a folder's stays as a spare, up to
// a bound.
void PathWatch::release(int handle) noexcept {
  const auto made = byHandle_.find(handle);
  if (made->second.folder && !made->second.gone) {
    constexpr std::size_t kMaxSpares = 64;
    if (++spares_ > kMaxSpares) dropSpares();
    return;
  }
  if (!made->second.gone) ::inotify_rm_watch(inotify_, handle);
  byHandle_.erase(made);
}

void PathWatch::dropSpares() noexcept {
  for (auto made = byHandle_.begin(); made != byHandle_.end();) {
    if (!made->second.uses.empty()) {
      ++made;
      continue;
    }
    if (!made->second.gone) ::inotify_rm_watch(inotify_, made->first);
    made = byHandle_.erase(made);
  }
  spares_ = 0;
}

void PathWatch::drain(OnChange onChange, void* context) {
  if (inotify_ < 0) return;
  std::vector<Id> changed;
  bool everything = forks_ != forkCount.load(std::memory_order_relaxed);
  if (!everything) {
    struct epoll_event events[2];
    const int n = ::epoll_wait(poller_.load(std::memory_order_relaxed), events, 2, 0);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == mounts_) everything = true;
    }
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
      if (got <= 0) break;  // EAGAIN: all read
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) everything = true;
        const auto made = byHandle_.find(event->wd);
        if (made == byHandle_.end()) continue;
        if ((event->mask & IN_IGNORED) != 0) {
          made->second.gone = true;
          if (made->second.uses.empty()) {
            if (made->second.folder) --spares_;
            byHandle_.erase(made);
            continue;
          }
        }
        if (everything) continue;
        const bool aboutItself = event->len == 0 || event->name[0] == '\0';
        for (const Use& use : made->second.uses) {
          if (aboutItself || use.name.empty() || use.name == event->name) changed.push_back(use.id);
        }
      }
    }
  }
  std::vector<void*> tags;
  if (everything) {
    for (const auto& watched : byId_) tags.push_back(watched.second.tag);
    if (forks_ != forkCount.load(std::memory_order_relaxed)) {
      // A forked child: its watches are its parent's. Watch anew.
      reset();
      forks_ = forkCount.load(std::memory_order_relaxed);
    }
  } else {
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const Id id : changed) {
      const auto found = byId_.find(id);
      if (found != byId_.end()) tags.push_back(found->second.tag);
    }
  }
  for (void* tag : tags) onChange(context, tag);
}

#else

PathWatch::~PathWatch() = default;

bool PathWatch::quiet() const noexcept {
  return true;
}

PathWatch::Id PathWatch::watch(const std::string&, void*) noexcept {
  return 0;
}

PathWatch::Id PathWatch::watchPath(const std::string&, void*) {
  return 0;
}

void PathWatch::unwatch(Id) noexcept {}

void PathWatch::drain(OnChange, void*) {}

bool PathWatch::open() {
  return false;
}

void PathWatch::reset() noexcept {}

#endif

}  // namespace io
}  // namespace cpp
