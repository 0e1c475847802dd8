// Atomic replacement: write a temporary file beside the target, then rename
// it over the target. A site build compares before it writes and flushes
// once at the end, and writes a new file as an unnamed one (O_TMPFILE)
// linked in under its name; a single page is flushed before its rename.
#include "htmlbuild/files/AtomicFile.h"

#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/Signals.h"
#include "htmlbuild/files/StandardStreams.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace htmlbuild {

struct WriteSession::Guard {
  WriteGuard signals;
};

// The unnamed files written and waiting for their links, and the threads
// linking them. Files in one folder are linked one after another under
// its lock: with at most two threads at it, one links while the other gets
// its next link ready, and no more threads wait on the lock.
struct WriteSession::Links {
  static constexpr unsigned kLinkers = 2;
  // Each waiting file holds a descriptor: few are kept open at once, an
  // eighth of what the process may open at most.
  std::size_t room = 128;

  struct Queued {
    std::size_t key;
    int fd;
    std::string target;
    std::string folder;
    FileStamp stamp;
  };

  std::mutex mutex;
  std::condition_variable roomLeft;  // the queue has room again
  std::condition_variable done;  // the queue is empty, and no thread links
  std::deque<Queued> queue;
  unsigned linking = 0;
  std::vector<Settled> settled;
};

bool WriteSession::makeFolder(const std::string& folder, bool& made, std::string& error) {
  made = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder.empty()) return true;
    const auto known = folders_.find(folder);
    if (known != folders_.end()) {
      made = known->second;
      if (!made) return true;
    }
  }
  if (made) {
    lookUpExpected(folder);
    return true;
  }
  std::error_code failed;
  made = std::filesystem::create_directories(folder, failed);
  if (failed) {
    std::string shown = folder;
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    error = "cannot make the folder '" + displayPath(shown) + "': " + failed.message();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    made = folders_.emplace(folder, made).first->second;
  }
  if (made) lookUpExpected(folder);
  return true;
}

// The expected names of a folder a session made, looked up once each by
// whichever threads come to write there first.
struct WriteSession::Absent {
  static constexpr unsigned kLookers = 4;  // more contend for the folder's cache
  // A folder of fewer names is small enough to search under its lock.
  static constexpr std::size_t kWorthLooking = 64;

  std::once_flag opened;
  int folder = -1;  // open while the names are looked up
  std::vector<std::string_view> names;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> looking{0};
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::condition_variable finished;

  ~Absent();
};

WriteSession::WriteSession(bool flush) : guard_(new Guard), links_(new Links), flush_(flush) {
#if !defined(_WIN32)
  struct rlimit files {};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    links_->room = std::max<std::size_t>(1, std::min<std::size_t>(links_->room, files.rlim_cur / 8));
  }
#endif
}
WriteSession::~WriteSession() { settle(); }

void WriteSession::expect(const std::vector<std::string_view>& targets) {
  std::map<std::string_view, std::shared_ptr<Absent>> byFolder;
  Absent* last = nullptr;  // the folder of the target before, most often this one's
  std::string_view lastFolder;
  for (const std::string_view target : targets) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string_view::npos) continue;
    const std::string_view folder = target.substr(0, slash + 1);
    if (last == nullptr || folder != lastFolder) {
      std::shared_ptr<Absent>& slot = byFolder[folder];
      if (!slot) slot = std::make_shared<Absent>();
      last = slot.get();
      lastFolder = folder;
    }
    last->names.push_back(target.substr(slash + 1));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [folder, absent] : byFolder) {
    if (absent->names.size() >= Absent::kWorthLooking) absent_.emplace(folder, std::move(absent));
  }
}

#if defined(_WIN32)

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

WriteResult WriteSession::write(const std::string& target, const char* data, std::size_t size,
                                std::string& error, FileStamp* stamp) {
  bool made = false;
  if (!makeFolder(std::filesystem::path(target).parent_path().string(), made, error)) {
    return WriteResult::kFailed;
  }
  std::string old;
  std::string ignored;
  if (readAll(target, old, ignored) && old.size() == size &&
      std::memcmp(old.data(), data, size) == 0) {
    if (stamp != nullptr) stampOf(target, *stamp);
    return WriteResult::kUnchanged;
  }
  if (!replaceFile(target, data, size, error)) return WriteResult::kFailed;
  if (stamp != nullptr) stampOf(target, *stamp);
  return WriteResult::kWritten;
}

WriteResult WriteSession::writeQueued(std::size_t, const std::string& target, const char* data,
                                      std::size_t size, std::string& error, FileStamp* stamp) {
  return write(target, data, size, error, stamp);  // nothing is queued here
}

std::vector<WriteSession::Settled> WriteSession::settle() { return {}; }

WriteSession::Absent::~Absent() = default;

void WriteSession::lookUpExpected(const std::string&) {}  // a name is looked up as it is written

bool WriteSession::finish(std::string&) {
  return true;  // each file was flushed as it was written
}

std::size_t removeAbandonedTemporaries(const std::string&, const std::string&) {
  return 0;  // a temporary here is named after the process, and removed with it
}

#else

namespace {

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

// A FIFO, a device or a terminal takes the page as standard output would.
bool isStream(const struct stat& node) {
  return S_ISFIFO(node.st_mode) || S_ISCHR(node.st_mode) || S_ISBLK(node.st_mode);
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

// Whether the regular file `path` holds exactly `size` bytes equal to `data`.
bool holdsBytes(const std::string& path, const char* data, std::size_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      same = same && got == 0 && at == size;
      break;
    }
    const std::size_t count = static_cast<std::size_t>(got);
    if (count > size - at || std::memcmp(buffer, data + at, count) != 0) {
      same = false;
      break;
    }
    at += count;
  }
  close(fd);
  return same;
}

// Starts writing the file's bytes to disk, without waiting for them. A
// file system that places a file's blocks when it is renamed over another
// one (ext4) does it then while the folder is locked; started here, it
// happens before, in parallel with the other threads.
void startWriteBack(int fd) {
#if defined(__linux__)
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

#if defined(NAME_MAX)
constexpr std::size_t kNameMax = NAME_MAX;
#else
constexpr std::size_t kNameMax = 255;
#endif

// ".NAME.tmp-XXXXXX" beside `target`, NAME cut so that the whole fits a
// file name's limit.
std::string temporaryPattern(const std::string& target) {
  static const char kSuffix[] = ".tmp-XXXXXX";
  const std::size_t slash = target.rfind('/');
  const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t room = kNameMax - 1 - (sizeof kSuffix - 1);
  return target.substr(0, nameAt) + "." + target.substr(nameAt, room) + kSuffix;
}

// Whether `name` is one that temporaryPattern makes: ".NAME.tmp-" and six
// letters or digits, as mkstemp fills them in.
bool isTemporaryName(const char* name) {
  static const char kTag[] = ".tmp-";
  const std::size_t length = std::strlen(name);
  const std::size_t tag = sizeof kTag - 1;
  if (length < 1 + 1 + tag + 6 || name[0] != '.') return false;
  if (std::memcmp(name + length - 6 - tag, kTag, tag) != 0) return false;
  for (const char* at = name + length - 6; *at != '\0'; ++at) {
    const bool alphanumeric = (*at >= 'a' && *at <= 'z') || (*at >= 'A' && *at <= 'Z') ||
                              (*at >= '0' && *at <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

// Whether the temporary file `fd`, named `name`, is now locked by this
// process and still under that name: from then on removeAbandonedTemporaries
// leaves it alone. False when a sweep removed it before the lock was taken.
bool holdTemporary(int fd, const std::string& name) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return true;  // no locks here: nothing sweeps what it cannot lock either
  }
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The lock on a temporary file, kept until the file is renamed or removed
// (a descriptor of its own: the file's is closed before the rename, to see
// its errors).
class TemporaryLock {
 public:
  TemporaryLock() = default;
  ~TemporaryLock() {
    if (fd_ >= 0) close(fd_);
  }
  TemporaryLock(const TemporaryLock&) = delete;
  TemporaryLock& operator=(const TemporaryLock&) = delete;
  void keep(int fd) { fd_ = dup(fd); }

 private:
  int fd_ = -1;
};

// Writes the bytes to a new file beside `target` and renames it over
// `target`; `existing` is the status of the file it replaces, if any.
bool replaceAtomically(const std::string& target, const char* data, std::size_t size,
                       bool flushFile, const struct stat* existing, FileStamp& stamp,
                       std::string& error) {
  TrackedTemp temp;
  TemporaryLock lock;  // released first, then temp removes the file if it is still there
  int fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fd = temp.create(temporaryPattern(target));
    if (fd < 0 || holdTemporary(fd, temp.name())) break;
    close(fd);  // swept before it was held: another name
    fd = -1;
  }
  if (fd >= 0) lock.keep(fd);
  if (fd < 0) {
    const std::size_t slash = target.rfind('/');
    error =
        failure("create a file in", slash == std::string::npos ? "." : target.substr(0, slash + 1));
    return false;
  }
  const mode_t mode = existing != nullptr && S_ISREG(existing->st_mode) ? existing->st_mode & 07777
                                                                        : 0666 & ~processUmask;
  bool ok = true;
  struct stat written {};
  if (fchmod(fd, mode) != 0) {
    error = failure("set the permissions of", target);
    ok = false;
  } else if (!writeAll(fd, data, size) || (flushFile && fsync(fd) != 0) ||
             fstat(fd, &written) != 0) {
    error = failure("write", target);
    ok = false;
  }
  if (ok && !flushFile && existing != nullptr) startWriteBack(fd);
  if (close(fd) != 0 && ok) {
    error = failure("write", target);
    ok = false;
  }
  if (ok && !temp.renameTo(target)) {
    error = failure("replace", target);
    ok = false;
  }
  if (ok) stamp = stampFrom(written);
  return ok;  // on failure, temp's destructor removes the file
}

enum class LinkOutcome { kLinked, kNotLinked, kFailed };

// Writes the bytes to a new unnamed file in `folder` ("" for the current
// one), for linkUnnamed to link as `target`; returns its descriptor, or -1
// with `outcome` kNotLinked when this cannot be done here (a file system
// or kernel without unnamed files) or kFailed with `error` set. `stamp`
// gets the file's stamp. The file is readable through the descriptor, so
// that its bytes can be had again.
int writeUnnamed(const std::string& folder, const std::string& target, const char* data,
                 std::size_t size, FileStamp& stamp, LinkOutcome& outcome, std::string& error) {
  outcome = LinkOutcome::kNotLinked;
#if !defined(O_TMPFILE)
  static_cast<void>(folder), static_cast<void>(target), static_cast<void>(data);
  static_cast<void>(size), static_cast<void>(stamp), static_cast<void>(error);
  return -1;
#else
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                      0666 & ~processUmask);
  if (fd < 0) return -1;
  // The mode the umask gives, as a named temporary gets; a folder's default
  // ACL may have given another, and fchmod mends it.
  const mode_t mode = 0666 & ~processUmask;
  struct stat written {};
  if (!writeAll(fd, data, size) || fstat(fd, &written) != 0 ||
      ((written.st_mode & 07777) != mode && fchmod(fd, mode) != 0)) {
    error = failure("write", target);
    close(fd);
    outcome = LinkOutcome::kFailed;
    return -1;
  }
  stamp = stampFrom(written);
  outcome = LinkOutcome::kLinked;
  return fd;
#endif
}

// Whether linking by the descriptor itself (AT_EMPTY_PATH, which takes a
// capability most processes lack) was refused: then by its /proc name.
std::atomic<bool> linkByDescriptorRefused{false};

// Links the unnamed file `fd` as `target`, which does not exist; errno
// set when it cannot be.
bool linkUnnamed(int fd, const std::string& target) {
#if defined(AT_EMPTY_PATH)
  bool refused = false;
  if (!linkByDescriptorRefused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EPERM && errno != ENOENT) return false;
    refused = true;  // or the folder is gone: the /proc name tells which
  }
#endif
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return false;
  }
#if defined(AT_EMPTY_PATH)
  if (refused) linkByDescriptorRefused.store(true, std::memory_order_relaxed);
#endif
  return true;
}

// Closes the unnamed file `fd` once linkUnnamed linked it (`linked`) or
// not: kFailed, `target` removed again and `error` set, when the close
// reports a failed write.
LinkOutcome closeUnnamed(int fd, bool linked, const std::string& target, std::string& error) {
  const int reason = errno;
  if (close(fd) != 0 && linked) {
    error = failure("write", target);
    unlink(target.c_str());  // it was not there before
    return LinkOutcome::kFailed;
  }
  errno = reason;
  return linked ? LinkOutcome::kLinked : LinkOutcome::kNotLinked;
}

// Writes the bytes to an unnamed file in `folder` ("" for the current one)
// and links it as `target`, which does not exist: the folder is changed
// once, and no part of the file is ever visible under a name. kNotLinked
// when this cannot be done here (a file system or kernel without unnamed
// files, no /proc, the target made meanwhile): nothing was made, and the
// caller writes a named temporary instead. kFailed sets `error`.
LinkOutcome linkNewFile(const std::string& folder, const std::string& target, const char* data,
                        std::size_t size, FileStamp& stamp, std::string& error) {
  LinkOutcome outcome = LinkOutcome::kNotLinked;
  const int fd = writeUnnamed(folder, target, data, size, stamp, outcome, error);
  if (fd < 0) return outcome;
  return closeUnnamed(fd, linkUnnamed(fd, target), target, error);
}

// The `size` bytes of the file `fd`, read back.
bool readBack(int fd, std::size_t size, std::string& bytes) {
  bytes.resize(size);
  for (std::size_t at = 0; at < size;) {
    const ssize_t got = pread(fd, &bytes[at], size - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error) {
  const WriteGuard guard;
  std::string target;
  WriteTargets targets;
  if (!targets.resolve(path, target)) {
    error = failure("follow the links of", path);
    return false;
  }
  struct stat node {};
  const bool exists = stat(target.c_str(), &node) == 0;
  if (exists && isStream(node)) return writeThrough(target, data, size, error);
  FileStamp stamp;
  return replaceAtomically(target, data, size, true, exists ? &node : nullptr, stamp, error);
}

WriteResult WriteSession::noteWritten(const std::string& folder, const FileStamp& written,
                                      FileStamp* stamp) {
  if (stamp != nullptr) *stamp = written;
  std::lock_guard<std::mutex> lock(mutex_);
  toFlush_.emplace(written.device, folder.empty() ? std::string(".") : folder);
  return WriteResult::kWritten;
}

WriteResult WriteSession::write(const std::string& target, const char* data, std::size_t size,
                                std::string& error, FileStamp* stamp) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  bool made = false;
  if (!makeFolder(folder, made, error)) return WriteResult::kFailed;
  // In a folder this session made, a target is new unless this session
  // wrote it: linking fails then, and the file is compared as any other.
  if (made) {
    FileStamp written;
    const LinkOutcome linked = linkNewFile(folder, target, data, size, written, error);
    if (linked == LinkOutcome::kFailed) return WriteResult::kFailed;
    if (linked == LinkOutcome::kLinked) return noteWritten(folder, written, stamp);
  }
  return writeOver(folder, target, data, size, made, error, stamp);
}

WriteResult WriteSession::writeOver(const std::string& folder, const std::string& target,
                                    const char* data, std::size_t size, bool made,
                                    std::string& error, FileStamp* stamp) {
  struct stat node {};
  const bool exists = stat(target.c_str(), &node) == 0;
  if (exists && isStream(node)) {
    return writeThrough(target, data, size, error) ? WriteResult::kWritten : WriteResult::kFailed;
  }
  if (exists && S_ISREG(node.st_mode) && static_cast<std::uint64_t>(node.st_size) == size &&
      holdsBytes(target, data, size)) {
    if (stamp != nullptr) *stamp = stampFrom(node);
    return WriteResult::kUnchanged;
  }
  FileStamp written;
  LinkOutcome linked = LinkOutcome::kNotLinked;
  if (!exists && !made) linked = linkNewFile(folder, target, data, size, written, error);
  if (linked == LinkOutcome::kFailed) return WriteResult::kFailed;
  if (linked == LinkOutcome::kNotLinked &&
      !replaceAtomically(target, data, size, false, exists ? &node : nullptr, written, error)) {
    return WriteResult::kFailed;
  }
  return noteWritten(folder, written, stamp);
}

WriteResult WriteSession::writeQueued(std::size_t key, const std::string& target,
                                      const char* data, std::size_t size, std::string& error,
                                      FileStamp* stamp) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  bool made = false;
  if (!makeFolder(folder, made, error)) return WriteResult::kFailed;
  if (!made) return writeOver(folder, target, data, size, made, error, stamp);
  FileStamp written;
  LinkOutcome outcome = LinkOutcome::kNotLinked;
  const int fd = writeUnnamed(folder, target, data, size, written, outcome, error);
  if (outcome == LinkOutcome::kFailed) return WriteResult::kFailed;
  if (fd < 0) return writeOver(folder, target, data, size, made, error, stamp);
  std::unique_lock<std::mutex> lock(links_->mutex);
  if (links_->queue.size() >= links_->room) {
    links_->roomLeft.wait(lock, [&] { return links_->queue.size() <= links_->room / 2; });
  }
  links_->queue.push_back(Links::Queued{key, fd, target, folder, written});
  if (links_->linking < Links::kLinkers) linkQueued(lock);
  lock.unlock();
  return noteWritten(folder, written, stamp);
}

void WriteSession::linkQueued(std::unique_lock<std::mutex>& lock) {
  Links& links = *links_;
  ++links.linking;
  while (!links.queue.empty()) {
    Links::Queued next = std::move(links.queue.front());
    links.queue.pop_front();
    // The writers waiting for room woken once, when half of it is free.
    const bool halfFree = links.queue.size() == links.room / 2;
    lock.unlock();
    if (halfFree) links.roomLeft.notify_all();
    Settled late;
    late.key = next.key;
    const bool linked = linkUnnamed(next.fd, next.target);
    std::string bytes;
    // Made meanwhile (or no link to be had): the bytes written as write
    // writes over a file, read back first.
    const bool readable = linked || readBack(next.fd, next.stamp.size, bytes);
    const LinkOutcome outcome = closeUnnamed(next.fd, linked, next.target, late.error);
    if (outcome == LinkOutcome::kNotLinked) {
      if (readable) {
        late.result = writeOver(next.folder, next.target, bytes.data(), bytes.size(), true,
                                late.error, &late.stamp);
      } else {
        late.error = failure("write", next.target);
      }
    }
    lock.lock();
    if (outcome != LinkOutcome::kLinked) links.settled.push_back(std::move(late));
  }
  if (--links.linking == 0) links.done.notify_all();
}

WriteSession::Absent::~Absent() {
  if (folder >= 0) close(folder);
}

void WriteSession::lookUpExpected(const std::string& folder) {
  std::shared_ptr<Absent> absent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = absent_.find(folder);
    if (found == absent_.end()) return;
    absent = found->second;
  }
  if (absent->done.load(std::memory_order_acquire)) return;
  std::call_once(absent->opened, [&] {
    absent->folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (absent->folder < 0) absent->next = absent->names.size();  // none looked up
  });
  if (absent->looking.fetch_add(1) < Absent::kLookers) {
    // Each name ends its target's text, so it ends in a null.
    struct stat node {};
    for (std::size_t at = absent->next++; at < absent->names.size(); at = absent->next++) {
      fstatat(absent->folder, absent->names[at].data(), &node, AT_SYMLINK_NOFOLLOW);
    }
  }
  // Enough threads at it, or done: this one waits for the last.
  std::unique_lock<std::mutex> lock(absent->mutex);
  if (--absent->looking == 0 && !absent->done) {
    // Each looker took names until none were left: none is at the folder now.
    if (absent->folder >= 0) close(absent->folder);
    absent->folder = -1;
    absent->done = true;
    absent->finished.notify_all();
  }
  absent->finished.wait(lock, [&] { return absent->done.load(); });
}

std::vector<WriteSession::Settled> WriteSession::settle() {
  std::unique_lock<std::mutex> lock(links_->mutex);
  if (links_->linking < Links::kLinkers && !links_->queue.empty()) linkQueued(lock);
  links_->done.wait(lock, [&] { return links_->linking == 0 && links_->queue.empty(); });
  std::vector<Settled> settled;
  settled.swap(links_->settled);
  return settled;
}

std::size_t removeAbandonedTemporaries(const std::string& folder, const std::string& of) {
  DIR* entries = opendir(folder.empty() ? "." : folder.c_str());
  if (entries == nullptr) return 0;
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::size_t removed = 0;
  while (const struct dirent* entry = readdir(entries)) {
    if (!isTemporaryName(entry->d_name)) continue;
    // NAME, as temporaryPattern may have cut it, is the start of `of`'s.
    const std::size_t nameLength = std::strlen(entry->d_name) - 1 - (sizeof ".tmp-XXXXXX" - 1);
    if (!of.empty() && of.compare(0, nameLength, entry->d_name + 1, nameLength) != 0) continue;
    const std::string path = prefix + entry->d_name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // Removed under the lock, so a writer that takes it next sees the name gone.
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && unlink(path.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(entries);
  return removed;
}

bool WriteSession::finish(std::string& error) {
  std::map<std::uint64_t, std::string> devices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    devices.swap(toFlush_);
  }
  if (!flush_) return true;
  bool ok = true;
  for (const auto& [device, folder] : devices) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(__linux__)
    const bool flushed = fd >= 0 && syncfs(fd) == 0;
#else
    const bool flushed = fd >= 0 && fsync(fd) == 0;
    if (flushed) sync();
#endif
    if (!flushed && ok) {
      error = failure("flush to disk the files written in", folder);
      ok = false;
    }
    if (fd >= 0) close(fd);
  }
  return ok;
}

#endif

}  // namespace htmlbuild
