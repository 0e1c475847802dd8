// cpp::io::Path: path helpers on Strings. The separator is '/' (and also
// '\\' on Windows).
//
// POSIX names are bytes, and not every name is UTF-8. fromNative makes a
// path String that keeps every byte: a byte that is not part of valid UTF-8
// becomes the lone unit U+DC80..U+DCFF (0xDC00 plus the byte), and opening
// the path turns that unit back into the byte. Such a name is shown in
// messages with each kept byte written as \xNN (toDisplay).
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace io {

class CPP_API Path {
 public:
  Path() = delete;

  // The last component of `path`: Path::getFileName("/srv/t/a.html") is
  // "a.html"; a path ending with a separator gives "".
  static cpp::lang::String getFileName(const cpp::lang::String& path);
  // `directory` and `name` joined by one separator:
  // Path::combine("/srv/data", "x.template") is "/srv/data/x.template".
  // An empty directory gives `name`; an absolute `name` is kept as is:
  // Path::combine("/srv/data", "/etc/x.template") is "/etc/x.template".
  // Absolute is a name that starts with '/', and on Windows also one that
  // starts with a backslash (\x, \\server\share\x) or with a drive letter and
  // a colon (C:\x, C:/x, and C:x, a name on drive C: that no directory can
  // go before).
  static cpp::lang::String combine(const cpp::lang::String& directory,
                                   const cpp::lang::String& name);

  // The path String of `count` bytes of a file name as the system gives it
  // (a command-line argument, a directory entry). Strict UTF-8 decodes as
  // String does; every other byte becomes 0xDC00 plus the byte.
  // Example: Path::fromNative("lat\xE9.html", 9) holds 'l' 'a' 't' 0xDCE9
  // '.' 'h' 't' 'm' 'l', and opens the file whose name has the byte E9.
  // Windows names are UTF-16: there the bytes are taken the same way, and a
  // kept byte's unit reaches the system as that unit.
  static cpp::lang::String fromNative(const char* bytes, unsigned count);
  // fromNative of a NUL-terminated name.
  static cpp::lang::String fromNative(const char* bytes);
  // `path` for a message: each byte that fromNative kept is written as
  // \xNN (two upper-case hex digits), the rest is left as it is.
  // Example: Path::toDisplay(Path::fromNative("lat\xE9")) is "lat\\xE9".
  static cpp::lang::String toDisplay(const cpp::lang::String& path);
};

}  // namespace io
}  // namespace cpp
