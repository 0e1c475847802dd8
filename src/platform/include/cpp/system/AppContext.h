// AppContext: the application's context, which names its data directory.
//
// There is none until the application installs one:
//
//   AppContext::install(cpp::lang::String("/usr/share/myapp"));
//   ...
//   AppContext::uninstall();
//
// Install and uninstall at start-up and shut-down, while no other thread
// uses the context.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

class CPP_API AppContext {
 public:
  // The installed context, or null when there is none.
  static AppContext* getInstance() noexcept;
  // Installs a context whose data directory is `dataPath`, replacing any
  // earlier one.
  static void install(const cpp::lang::String& dataPath);
  // Removes the installed context; getInstance() is null afterwards.
  static void uninstall() noexcept;

  cpp::lang::String getDataPath() const;

  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

 private:
  explicit AppContext(const cpp::lang::String& dataPath);
  ~AppContext();

  cpp::lang::String dataPath_;
};
