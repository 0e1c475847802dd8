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
#include <string_view>
#include <vector>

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

  // Names the files this session's writes are to come to, resolved as
  // write takes them (the text must outlive the session's writes). Where a
  // write makes a folder that is to hold many of them, their names are looked
  // up at once, while it is empty and that costs little: the system then
  // knows each is absent, and linking one in need not search the folder
  // again while holding its lock.
  // Example: session.expect({"/site/out/a.html", "/site/out/b.html"});
  void expect(const std::vector<std::string_view>& targets);

  // As write, but a new file's link into its folder may be left to a queue
  // that at most two threads work at once, whichever come to it: the other
  // threads go on with their work instead of waiting their turn at the
  // folder's lock. kWritten is then the outcome expected (the file written
  // whole, unnamed, with the stamp given); settle() says which writes came
  // out otherwise, by `key`, the caller's name for this write.
  // Example: session.writeQueued(index, target, page, size, error, &stamp);
  //          ... for (const auto& late : session.settle()) ...
  WriteResult writeQueued(std::size_t key, const std::string& target, const char* data,
                          std::size_t size, std::string& error, FileStamp* stamp = nullptr);

  // A queued write that came out otherwise than kWritten with the stamp
  // given: the target was made meanwhile, or the link failed.
  struct Settled {
    std::size_t key = 0;
    WriteResult result = WriteResult::kFailed;
    FileStamp stamp;
    std::string error;
  };

  // Links every file still queued, the calling thread helping, and returns
  // the queued writes that came out otherwise (each once).
  std::vector<Settled> settle();

  // With `flush`, flushes every file written so far to disk; otherwise
  // does nothing. False with `error` set when a file system could not be
  // flushed.
  bool finish(std::string& error);

 private:
  struct Guard;
  struct Links;
  struct Absent;
  // Looks up the expected names of `folder`, which this session made, with
  // the other threads that come to write there.
  void lookUpExpected(const std::string& folder);
  // Makes `folder` unless known; `made`: this session made it.
  bool makeFolder(const std::string& folder, bool& made, std::string& error);
  // write's part for a target that is not linked in new: compared, and
  // replaced when it differs.
  WriteResult writeOver(const std::string& folder, const std::string& target, const char* data,
                        std::size_t size, bool made, std::string& error, FileStamp* stamp);
  // Notes the file written in `folder` for the flush; gives `stamp` `written`.
  WriteResult noteWritten(const std::string& folder, const FileStamp& written, FileStamp* stamp);
  // Links queued files until the queue is empty.
  void linkQueued(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<Guard> guard_;
  std::unique_ptr<Links> links_;
  // The expected names by folder, of the folders that hold many.
  std::map<std::string_view, std::shared_ptr<Absent>, std::less<>> absent_;
  bool flush_;
  std::mutex mutex_;
  std::map<std::string, bool> folders_;           // known to be there: whether made here
  std::map<std::uint64_t, std::string> toFlush_;  // a device written to: a folder on it
};

}  // namespace htmlbuild
