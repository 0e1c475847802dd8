// The signal handling around htmlbuild's writes: a temporary file is never
// left behind by a signal that ends the process, and a file size limit is a
// write error, not the end of the process. POSIX only; on Windows these do
// nothing.
#pragma once

#include <string>

namespace htmlbuild {

// While any guard lives (in any thread), the signals that end the process
// by default (SIGTERM, SIGINT, SIGHUP and the others that can be caught)
// first remove every temporary file a TrackedTemp holds, then end the
// process as they would have; SIGXFSZ is ignored, so that a write past the
// file size limit fails with EFBIG. Signals the caller ignores stay
// ignored. The first guard installs the handlers, the last one puts back
// what was there: hold one for a whole build, not one per file.
// Example: const WriteGuard guard; ... write files ...
class WriteGuard {
 public:
  WriteGuard();
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
};

// A temporary file that a signal removes: created, written by the caller,
// then renamed over its target or removed. Needs a live WriteGuard. Each
// thread may hold one at a time; up to 1024 threads at once.
// Once a signal has begun to end the process, no temporary file is made or
// renamed any more (create and renameTo fail with EINTR), so none can
// appear after the handler swept them.
// Example: TrackedTemp temp; int fd = temp.create("out/.a.tmp-XXXXXX");
//          ... write fd, close it ...; temp.renameTo("out/a.html");
class TrackedTemp {
 public:
  TrackedTemp() = default;
  ~TrackedTemp();  // removes the file unless it was renamed
  TrackedTemp(const TrackedTemp&) = delete;
  TrackedTemp& operator=(const TrackedTemp&) = delete;

  // Makes the file from `pattern`, whose last six bytes are XXXXXX (as
  // mkstemp), and tracks it. Returns its descriptor, or -1 with errno set.
  int create(std::string pattern);
  // Renames the file to `target`: afterwards it is no longer tracked.
  // Returns false with errno set (the file is still tracked then).
  bool renameTo(const std::string& target);
  // Removes the file now and stops tracking it.
  void discard() noexcept;
  // The file's name.
  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  void* slot_ = nullptr;  // the slot the signal handler reads
};

}  // namespace htmlbuild
