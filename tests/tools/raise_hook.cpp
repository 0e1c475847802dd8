// A preloaded stand-in for fsync that raises the signal named by
// HTMLBUILD_RAISE_AT_FSYNC first, so a test can stop htmlbuild at the moment
// its temporary file is written but not yet renamed.
//
//   LD_PRELOAD=libhtmlbuild_raise_hook.so HTMLBUILD_RAISE_AT_FSYNC=15 htmlbuild -o out.html t.html
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (const char* signal = std::getenv("HTMLBUILD_RAISE_AT_FSYNC")) raise(std::atoi(signal));
  return real(fd);
}
