// cpp::io::Path: path helpers on Strings. The separator is '/' (and also
// '\\' on Windows).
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
};

}  // namespace io
}  // namespace cpp
