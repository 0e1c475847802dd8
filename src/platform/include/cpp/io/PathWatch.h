// cpp::io::PathWatch: tells a caller that asks about the same files again
// and again whether any of them may have changed, with one cheap system
// call in place of a status call per file. On Linux it watches (inotify)
// each file and every folder on its way, so that a write, a rename over the
// path or of a folder on the way, a removal or a mount is queued before the
// call that made it returns. Where it cannot watch a path (another system,
// a relative path, a symbolic link or "." or ".." on the way, a file system
// that may change from elsewhere, no watches left) watch() returns 0 and the
// caller asks for the status every time.
//
//   cpp::io::PathWatch watch;
//   // Watch first, then ask for the status, then trust it while quiet:
//   const cpp::io::PathWatch::Id id = watch.watch("/srv/t/page.html", &page);
//   ... read page's status ...
//   if (!watch.quiet()) watch.drain(onChange, &context);  // unwatches nothing itself
//
// quiet() may be called on any thread at any time. Every other call is the
// caller's to serialize (under its own lock), and a caller that wants an
// event to be seen calls quiet() before it takes that lock, and drain() under
// it: an event queued before quiet() began is then drained before the lock
// is released to it. A forked child watches anew (its first drain reports
// every path changed) and leaves its parent's watches alone.
#pragma once

#include <cpp/Export.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

namespace cpp {
namespace io {

class CPP_API PathWatch {
 public:
  using Id = unsigned long long;  // 0: not watched; never reused
  // Called by drain() with the tag of each path that may have changed.
  using OnChange = void (*)(void* context, void* tag);

  PathWatch() = default;
  ~PathWatch();
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Whether no event has come since the last drain (true, with no system
  // call, while nothing is watched). Any thread.
  bool quiet() const noexcept;

  // Starts watching the file named `native` (the system's form, as
  // FileStatusProbe::native gives it) and the folders on its way; drain()
  // reports `tag` when one of them changes. 0 where it cannot be watched,
  // or when memory fails.
  Id watch(const std::string& native, void* tag) noexcept;

  // Stops watching `id` (0, or an id already unwatched: nothing happens).
  void unwatch(Id id) noexcept;

  // Reads every event that has come, and calls onChange(context, tag) once
  // for each watched path that it may concern, which stays watched until
  // the caller unwatches it.
  void drain(OnChange onChange, void* context);

 private:
  struct Use {
    Id id;
    std::string name;  // the entry of a folder that the path goes on to; "": the file itself
  };
  struct Watched {
    void* tag;
    std::vector<int> handles;
  };
  // One inotify watch. A folder's is kept when no path uses it any more (a
  // spare), as a folder's first watch walks the folder's cached entries,
  // which in a folder such as /tmp takes long.
  struct Handle {
    std::vector<Use> uses;
    bool folder = false;
    bool gone = false;  // removed by the system (IN_IGNORED)
  };

  Id watchPath(const std::string& native, void* tag);
  bool open();
  void reset() noexcept;

  int inotify_ = -1;
  std::atomic<int> poller_{-1};  // epoll over the inotify queue and the mount table
  int mounts_ = -1;
  std::atomic<unsigned> forks_{0};  // the process's fork count when the watches were made
  std::atomic<std::size_t> live_{0};
  Id lastId_ = 0;
  void release(int handle) noexcept;
  void dropSpares() noexcept;

  std::unordered_map<int, Handle> byHandle_;
  std::size_t spares_ = 0;
  std::unordered_map<Id, Watched> byId_;
};

}  // namespace io
}  // namespace cpp
