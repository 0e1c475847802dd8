// The interposed read() behind ReadHook.h. The executable's own read() is
// found before the C library's, also by the platform library; it forwards to
// the next one after it. This file includes no header that declares read().
#include "faults/ReadHook.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace testsupport {
namespace readhook {

namespace {

struct Arming {
  bool active = false;
  dev_t device = 0;
  ino_t inode = 0;
  int countdown = 0;
  std::function<void()> action;
  bool ran = false;
};

std::mutex mutex;
Arming arming;
std::atomic<bool> anyArmed{false};

// The action to run before this read, if it is the chosen one.
std::function<void()> due(int fd, unsigned long count) {
  if (!anyArmed.load() || count != kPiece) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  if (!arming.active || info.st_dev != arming.device || info.st_ino != arming.inode) return nullptr;
  if (--arming.countdown != 0) return nullptr;
  arming.active = false;
  anyArmed.store(false);
  arming.ran = true;
  return std::move(arming.action);
}

}  // namespace

void arm(const std::string& path, int nth, std::function<void()> action) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) std::abort();
  std::lock_guard<std::mutex> lock(mutex);
  arming = Arming{true, info.st_dev, info.st_ino, nth, std::move(action), false};
  anyArmed.store(true);
}

bool disarm() {
  std::lock_guard<std::mutex> lock(mutex);
  arming.active = false;
  anyArmed.store(false);
  return arming.ran;
}

}  // namespace readhook
}  // namespace testsupport

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  if (const std::function<void()> action = testsupport::readhook::due(fd, count)) action();
  return next(fd, buffer, count);
}
