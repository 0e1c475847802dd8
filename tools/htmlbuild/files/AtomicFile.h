// Files that are replaced whole or not at all: a temporary file beside the
// target, then a rename over it. One file at a time (replaceFile, for a
// single page), or many in a WriteSession (a site build: unchanged files
// left alone, new ones linked in from unnamed files, one flush to disk at
// the end).
#pragma once

#include "htmlbuild/files/FileStamp.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace htmlbuild {

// Replaces the file `path` by `size` bytes: they are written to a new file
// in the same folder, flushed to disk, and renamed over `path`. A symbolic
// link is followed (a chain of them too) and the file it names is replaced
// in that file's own folder, the link kept; a dangling link creates its
// target. A file that existed keeps its permissions; a new one gets the
// usual ones (0666 less the umask the process started with). On failure
// `path` is left as it was, the new file is removed, and false is returned
// with `error` set. The new file is also removed when a signal stops the
// process while it is written, and a file size limit is an error (EFBIG),
// not the end of the process. The temporary file's name fits the file
// system's limit whatever the length of `path`'s name. Several threads may
// replace different files at once.
// A FIFO, a device or a terminal is not replaced but written to in place, as
// standard output is, so a failure there may leave part of the page behind.
// Example: replaceFile("site/index.html", page, size, error).
bool replaceFile(const std::string& path, const char* data, std::size_t size, std::string& error);

// Removes from `folder` the temporary files that replaceFile and
// WriteSession make (".NAME.tmp-XXXXXX") and that no process writes any
// more, as a process killed outright leaves them: each writer holds a lock
// (flock) on its temporary until it is renamed or removed, and a file is
// removed only while this call holds that lock itself. Other names are
// never touched; with `of`, only the temporaries of the file of that name.
// Returns how many went; 0 where files are not locked so (Windows).
// Example: removeAbandonedTemporaries("site/out/").
std::size_t removeAbandonedTemporaries(const std::string& folder, const std::string& of = "");

enum class WriteResult { kWritten, kUnchanged, kFailed };

// The writes of one build, from any number of threads. While it lives the
// signal handlers of WriteGuard are installed (once, not per file). Each
// write is atomic as with replaceFile, but not flushed to disk by itself:
// with `flush`, finish() flushes everything once, one sync per file system
// (syncfs, which waits for every process's writes to that file system).
// Example: WriteSession session(true); session.write(target, page, size, error);
//          ... session.finish(error);
class WriteSession {
 public:
  explicit WriteSession(bool flush = false);
  ~WriteSession();
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;

  // Writes `size` bytes to `target`, a path WriteTargets resolved (links
  // are not followed again), making its folder first; a file that holds
  // these bytes already is left alone (kUnchanged: same inode, same time).
  // A new file is written unnamed and linked in whole where the system
  // can (Linux's O_TMPFILE), else as a replacement is.
  // `stamp` (optional) gets the stamp of the file afterwards. kFailed sets
  // `error` and leaves `target` as it was.
  WriteResult write(const std::string& target, const char* data, std::size_t size,
                    std::string& error, FileStamp* stamp = nullptr);

  // With `flush`, flushes every file written so far to disk; otherwise
  // does nothing. False with `error` set when a file system could not be
  // flushed.
  bool finish(std::string& error);

 private:
  struct Guard;
  // Makes `folder` unless known; `made`: this session made it.
  bool makeFolder(const std::string& folder, bool& made, std::string& error);

  std::unique_ptr<Guard> guard_;
  bool flush_;
  std::mutex mutex_;
  std::map<std::string, bool> folders_;           // known to be there: whether made here
  std::map<std::uint64_t, std::string> toFlush_;  // a device written to: a folder on it
};

}  // namespace htmlbuild
