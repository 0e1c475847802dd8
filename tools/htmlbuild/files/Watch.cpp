// FileWatcher: inotify watches on the folders of the watched files (a save
// by rename replaces the file, so the file itself cannot be watched), and
// status polling for what inotify cannot watch or when there is no inotify.
#include "htmlbuild/files/Watch.h"

#include "htmlbuild/files/FileStamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the files must be quiet before a change is reported, and how long
// changes are gathered at most.
constexpr milliseconds kQuiet{40};
constexpr milliseconds kGatherAtMost{300};
// How long a file written in place (truncated, then written) is waited for
// to be closed before it is reported all the same.
constexpr milliseconds kWritingAtMost{2000};
// How often polled files are looked at while nothing changes.
constexpr milliseconds kPollInterval{100};

// What tells that a file changed without reading it: its stamp, and the
// time of its last status change.
struct FileStatus {
  bool exists = false;
  FileStamp stamp;
  long long changed = 0;  // status change, nanoseconds

  bool operator==(const FileStatus& other) const {
    return exists == other.exists && stamp == other.stamp && changed == other.changed;
  }
  bool operator!=(const FileStatus& other) const { return !(*this == other); }
};

long long nanoseconds(const timespec& time) {
  return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
}

FileStatus statusOf(const std::string& path) {
  struct stat info {};
  FileStatus status;
  if (stat(path.c_str(), &info) != 0) return status;
  status.exists = true;
  status.stamp = stampFrom(info);
  status.changed = nanoseconds(info.st_ctim);
  return status;
}

// Names editors and tools give their temporary files; their coming and
// going changes no set of pages.
bool isScratchName(const std::string& name) {
  const auto endsWith = [&](const char* tail) {
    const std::string end(tail);
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return name.empty() || name[0] == '.' || name[0] == '#' || endsWith("~") || endsWith(".swp") ||
         endsWith(".swx") || endsWith(".tmp") || name == "4913";
}

// The names in `folder` that are not scratch names; empty when it cannot be
// read.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && !isScratchName(name)) names.insert(name);
  }
  closedir(listing);
  return names;
}

struct FolderStatus {
  FileStatus status;
  std::set<std::string> names;
  // A folder watched whole: the status of each of `names`, since a file
  // written in place leaves its folder's status as it was.
  bool whole = false;
  std::map<std::string, FileStatus> entries;
};

std::map<std::string, FileStatus> entriesOf(const std::string& folder,
                                            const std::set<std::string>& names) {
  std::map<std::string, FileStatus> entries;
  for (const std::string& name : names) entries.emplace(name, statusOf(folder + "/" + name));
  return entries;
}

// A watched file's folder and name, lexically normal: the key inotify's
// events are matched by.
std::pair<std::string, std::string> folderAndName(const std::string& file) {
  const fs::path normal = fs::path(file).lexically_normal();
  std::string folder = normal.parent_path().string();
  return {folder.empty() ? std::string(".") : folder, normal.filename().string()};
}

// `folder` lexically normal and without a trailing separator, as
// folderAndName gives a file's folder.
std::string normalFolder(const std::string& folder) {
  std::string normal = fs::path(folder).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal.empty() ? std::string(".") : normal;
}

}  // namespace

struct FileWatcher::State {
  Method method = Method::kPoll;
  int wakeRead = -1;
  int wakeWrite = -1;
  int notify = -1;  // the inotify descriptor, or -1

  std::map<std::pair<std::string, std::string>, std::string> fileByKey;  // to the name given
  std::map<std::string, std::vector<std::string>> filesInFolder;         // folder to names given
  std::set<std::pair<std::string, std::string>> ignored;                 // the caller's own files
  std::map<std::string, std::string> wholeFolders;  // watched whole: normal to the name given
  std::map<int, std::vector<std::string>> foldersOfWatch;  // two spellings may share a watch
  std::map<std::string, int> watchOfFolder;

  // Polled: every file and folder with kPoll, what inotify could not watch
  // with kNotify.
  std::map<std::string, FileStatus> polledFiles;
  std::map<std::string, FolderStatus> polledFolders;
  Clock::time_point polledAt{};
  // Events taken so far: a new one restarts the quiet time.
  std::size_t events = 0;
  // Watched files changed in place and not closed yet: reading them now
  // could find them half written (inotify only).
  std::set<std::string> writing;

  ~State() {
    for (int descriptor : {wakeRead, wakeWrite, notify}) {
      if (descriptor >= 0) close(descriptor);
    }
  }

  // The watched files of `folder` (a normal name), as given.
  const std::vector<std::string>& filesOf(const std::string& folder) const {
    static const std::vector<std::string> kNone;
    const auto files = filesInFolder.find(folder);
    return files == filesInFolder.end() ? kNone : files->second;
  }

  bool isWhole(const std::string& folder) const { return wholeFolders.count(folder) != 0; }

  void pollFolder(const std::string& folder) {
    if (polledFolders.count(folder) != 0) return;
    FolderStatus status{statusOf(folder), namesIn(folder), isWhole(folder), {}};
    if (status.whole) status.entries = entriesOf(folder, lessIgnored(folder, status.names));
    polledFolders.emplace(folder, std::move(status));
    for (const std::string& file : filesOf(folder)) polledFiles.emplace(file, statusOf(file));
  }

  // A file (watched, or in a folder watched whole) changed in place is
  // being written until it is closed, removed or replaced.
  void noteWriting(const std::string& file, uint32_t mask) {
#if defined(__linux__)
    if ((mask & IN_MODIFY) != 0) writing.insert(file);
    if ((mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)) != 0) {
      writing.erase(file);
    }
#else
    (void)file;
    (void)mask;
#endif
  }

  // Whether inotify watches `folder` now.
  bool addWatch(const std::string& folder) {
#if defined(__linux__)
    constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                 IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR;
    const int watch = inotify_add_watch(notify, folder.c_str(), kEvents);
    if (watch >= 0) {
      foldersOfWatch[watch].push_back(folder);
      watchOfFolder[folder] = watch;
      return true;
    }
#else
    (void)folder;
#endif
    return false;  // missing, unreadable, or past the system's limit of watches
  }

  // Every file of `folder` changed, and so did the folder, which is polled
  // from now on: its watch is gone.
  void lostFolder(const std::string& folder, Changes& changes) {
    watchOfFolder.erase(folder);
    for (const std::string& file : filesOf(folder)) changes.files.insert(file);
    if (filesInFolder.count(folder) != 0) changes.folderChanged = true;
    const auto whole = wholeFolders.find(folder);
    if (whole != wholeFolders.end()) changes.folders.insert(whole->second);
    pollFolder(folder);
  }

  void readEvents(Changes& changes) {
#if defined(__linux__)
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = read(notify, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: all read
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        takeEvent(*event, event->len > 0 ? std::string(event->name) : std::string(), changes);
      }
    }
#else
    (void)changes;
#endif
  }

#if defined(__linux__)
  void takeEvent(const inotify_event& event, const std::string& name, Changes& changes) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {  // events were lost: anything may have changed
      ++events;
      for (const auto& entry : fileByKey) changes.files.insert(entry.second);
      changes.folderChanged = true;
      return;
    }
    const auto folders = foldersOfWatch.find(event.wd);
    if (folders == foldersOfWatch.end()) return;
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      ++events;
      const std::vector<std::string> lost = folders->second;
      if ((event.mask & IN_IGNORED) != 0) foldersOfWatch.erase(folders);
      for (const std::string& folder : lost) lostFolder(folder, changes);
      return;
    }
    constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    for (const std::string& folder : folders->second) {
      const auto file = fileByKey.find({folder, name});
      const bool watched = file != fileByKey.end();
      if (watched) {
        changes.files.insert(file->second);
        ++events;
        noteWriting(file->second, event.mask);
      }
      if (isScratchName(name) || ignored.count({folder, name}) != 0) continue;
      const auto whole = wholeFolders.find(folder);
      if (whole != wholeFolders.end()) {
        changes.folders.insert(whole->second);
        ++events;
        noteWriting(folder + "/" + name, event.mask);
      }
      if (!watched && (event.mask & kEntryEvents) != 0 && filesInFolder.count(folder) != 0) {
        changes.folderChanged = true;
        ++events;
      }
    }
  }
#endif

  void scanPolled(Changes& changes) {
    for (auto& [file, status] : polledFiles) {
      const FileStatus now = statusOf(file);
      if (now != status) {
        status = now;
        changes.files.insert(file);
        ++events;
      }
    }
    for (auto& [folder, status] : polledFolders) {
      const FileStatus now = statusOf(folder);
      if (now == status.status && !status.whole) continue;
      status.status = now;
      std::set<std::string> names = namesIn(folder);
      if (filesInFolder.count(folder) != 0 &&
          othersThanWatched(folder, names) != othersThanWatched(folder, status.names)) {
        changes.folderChanged = true;
        ++events;
      }
      if (status.whole) {
        std::map<std::string, FileStatus> entries = entriesOf(folder, lessIgnored(folder, names));
        if (entries != status.entries) {
          changes.folders.insert(wholeFolders.at(folder));
          ++events;
        }
        status.entries = std::move(entries);
      }
      status.names = std::move(names);
    }
    polledAt = Clock::now();
  }

  // `names` of `folder` less the caller's own files' names.
  std::set<std::string> lessIgnored(const std::string& folder, std::set<std::string> names) const {
    for (auto name = names.begin(); name != names.end();) {
      name = ignored.count({folder, *name}) != 0 ? names.erase(name) : std::next(name);
    }
    return names;
  }

  // `names` of `folder` less the watched and the caller's own files' names.
  std::set<std::string> othersThanWatched(const std::string& folder, std::set<std::string> names) {
    for (const std::string& file : filesOf(folder)) names.erase(folderAndName(file).second);
    return lessIgnored(folder, std::move(names));
  }

  bool drainWake() {
    char bytes[64];
    bool woken = false;
    while (read(wakeRead, bytes, sizeof bytes) > 0) woken = true;
    return woken;
  }
};

FileWatcher::FileWatcher(Method preferred) : state_(std::make_unique<State>()) {
  int ends[2];
  if (pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  state_->wakeRead = ends[0];
  state_->wakeWrite = ends[1];
  for (int end : ends) {
    fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    fcntl(end, F_SETFD, FD_CLOEXEC);
  }
#if defined(__linux__)
  if (preferred == Method::kNotify) {
    state_->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state_->notify >= 0) state_->method = Method::kNotify;
  }
#else
  (void)preferred;
#endif
}

FileWatcher::~FileWatcher() = default;

const char* FileWatcher::methodName() const {
  return state_->method == Method::kNotify ? "inotify" : "polling";
}

void FileWatcher::watch(const std::vector<std::string>& files,
                        const std::vector<std::string>& ignored,
                        const std::vector<std::string>& folders) {
  State& state = *state_;
  state.fileByKey.clear();
  state.filesInFolder.clear();
  state.ignored.clear();
  state.wholeFolders.clear();
  for (const std::string& file : ignored) state.ignored.insert(folderAndName(file));
  for (const std::string& folder : folders)
    state.wholeFolders.emplace(normalFolder(folder), folder);
  for (const std::string& file : files) {
    const auto key = folderAndName(file);
    state.fileByKey.emplace(key, file);
    state.filesInFolder[key.first].push_back(file);
  }

  // Polled entries that stay keep their status, so that a change made
  // since the last wait is still seen.
  const std::map<std::string, FileStatus> filesBefore = std::move(state.polledFiles);
  const std::map<std::string, FolderStatus> foldersBefore = std::move(state.polledFolders);
  state.polledFiles.clear();
  state.polledFolders.clear();
  const auto poll = [&](const std::string& folder) {
    const auto old = foldersBefore.find(folder);
    if (old == foldersBefore.end() || old->second.whole != state.isWhole(folder)) {
      state.pollFolder(folder);
      return;
    }
    state.polledFolders.emplace(folder, old->second);
    for (const std::string& file : state.filesOf(folder)) {
      const auto status = filesBefore.find(file);
      state.polledFiles.emplace(file,
                                status != filesBefore.end() ? status->second : statusOf(file));
    }
  };

  if (state.method == Method::kNotify) dropWatchesNotNeeded();
  std::set<std::string> watched;
  for (const auto& entry : state.filesInFolder) watched.insert(entry.first);
  for (const auto& entry : state.wholeFolders) watched.insert(entry.first);
  for (const std::string& folder : watched) {
    if (state.method == Method::kNotify &&
        (state.watchOfFolder.count(folder) != 0 || state.addWatch(folder))) {
      continue;
    }
    poll(folder);
  }
}

void FileWatcher::dropWatchesNotNeeded() {
#if defined(__linux__)
  State& state = *state_;
  for (auto watch = state.watchOfFolder.begin(); watch != state.watchOfFolder.end();) {
    if (state.filesInFolder.count(watch->first) != 0 || state.isWhole(watch->first)) {
      ++watch;
      continue;
    }
    std::vector<std::string>& sharing = state.foldersOfWatch[watch->second];
    sharing.erase(std::remove(sharing.begin(), sharing.end(), watch->first), sharing.end());
    if (sharing.empty()) {
      inotify_rm_watch(state.notify, watch->second);
      state.foldersOfWatch.erase(watch->second);
    }
    watch = state.watchOfFolder.erase(watch);
  }
#endif
}

FileWatcher::Changes FileWatcher::wait(milliseconds timeout) {
  State& state = *state_;
  Changes changes;
  const Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point firstChange{};
  Clock::time_point lastChange{};
  std::size_t seen = state.events;

  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool gathering = !changes.empty();
    const bool quiet = now - lastChange >= kQuiet && state.writing.empty();
    const milliseconds atMost = state.writing.empty() ? kGatherAtMost : kWritingAtMost;
    if (gathering && (quiet || now - firstChange >= atMost)) break;
    if (!gathering && now >= deadline) break;

    Clock::time_point until = !gathering              ? deadline
                              : state.writing.empty() ? lastChange + kQuiet
                                                      : firstChange + kWritingAtMost;
    const bool polling = !state.polledFiles.empty() || !state.polledFolders.empty();
    if (polling) until = std::min(until, state.polledAt + (gathering ? kQuiet : kPollInterval));
    const auto wait = std::chrono::duration_cast<milliseconds>(until - now).count();

    pollfd waiting[2] = {{state.wakeRead, POLLIN, 0}, {state.notify, POLLIN, 0}};
    const nfds_t count = state.notify >= 0 ? 2 : 1;
    if (poll(waiting, count, static_cast<int>(std::max<long long>(wait, 0) + 1)) < 0 &&
        errno != EINTR) {
      break;
    }
    if ((waiting[0].revents & POLLIN) != 0 && state.drainWake()) break;
    if (count == 2 && (waiting[1].revents & POLLIN) != 0) state.readEvents(changes);
    if (polling && Clock::now() >= state.polledAt + (gathering ? kQuiet : kPollInterval)) {
      state.scanPolled(changes);
    }

    if (state.events != seen && !changes.empty()) {
      lastChange = Clock::now();
      if (!gathering) firstChange = lastChange;
    }
    seen = state.events;
  }
  state.writing.clear();  // reported: a later close is a change of its own
  return changes;
}

void FileWatcher::wake() {
  const char byte = 1;
  // A full pipe already wakes the waiter.
  [[maybe_unused]] const ssize_t written = write(state_->wakeWrite, &byte, 1);
}

}  // namespace htmlbuild
