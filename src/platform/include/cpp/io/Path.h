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
  // An empty directory gives `name`; an absolute `name` is kept as is.
  static cpp::lang::String combine(const cpp::lang::String& directory,
                                   const cpp::lang::String& name);
};

}  // namespace io
}  // namespace cpp
