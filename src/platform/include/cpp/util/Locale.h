// cpp::util::Locale: a language, named by its tag ("en", "de", "pt_BR").
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace util {

class CPP_API Locale {
 public:
  explicit Locale(const cpp::lang::String& tag);
  const cpp::lang::String& getTag() const noexcept { return tag_; }

 private:
  cpp::lang::String tag_;
};

// The localized name of a resource file: name + "_" + tag + "." + type, with
// no directory part: every '/' and '\\' in it becomes '_'. Example:
//   const Locale english("en");
//   getLocalFileName("builderr", "template", &english)  // "builderr_en.template"
// and with Locale("x/y") it is "builderr_x_y.template".
CPP_API cpp::lang::String getLocalFileName(const cpp::lang::String& name,
                                           const cpp::lang::String& type, const Locale* locale);

}  // namespace util
}  // namespace cpp
