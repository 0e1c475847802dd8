// cpp::system::AppSettings: the application's settings, of which the
// default language is the one this library offers.
//
//   cpp::system::AppSettings::getSettings()->setDefaultLang("de");
//
// The language is "en" until the application sets it.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>
#include <cpp/util/Locale.h>

namespace cpp {
namespace system {

class CPP_API AppSettings {
 public:
  // The settings of the process; never null.
  static AppSettings* getSettings() noexcept;

  // The default language; never null. The Locale stays valid for the life
  // of the process, even after the language is changed.
  const cpp::util::Locale* getDefaultLang() const;
  // Sets the default language by its tag.
  void setDefaultLang(const cpp::lang::String& tag);

  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

 private:
  AppSettings();
  ~AppSettings();
};

}  // namespace system
}  // namespace cpp
