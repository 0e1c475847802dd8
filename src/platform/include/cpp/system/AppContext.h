// AppContext: the application's context, which names its data directory.
//
// There is none until the application installs one:
//
//   AppContext::install(cpp::lang::String("/usr/share/myapp"));
//   ...
//   AppContext::uninstall();
//
// A context may be replaced while other threads use it: a thread that
// holds it through getShared keeps it alive, however often it is replaced
// meanwhile. The pointer getInstance gives is valid only until the next
// install or uninstall.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

#include <memory>

class CPP_API AppContext {
 public:
  // The installed context, or null when there is none; valid until the
  // next install or uninstall.
  static AppContext* getInstance() noexcept;
  // The installed context, or null, kept alive for as long as the caller
  // holds it, whatever install or uninstall do meanwhile.
  // Example: if (auto context = AppContext::getShared()) path = context->getDataPath();
  static std::shared_ptr<const AppContext> getShared();
  // Installs a context whose data directory is `dataPath`, replacing any
  // earlier one (which goes once no thread holds it through getShared).
  static void install(const cpp::lang::String& dataPath);
  // Removes the installed context; getInstance() and getShared() are null
  // afterwards.
  static void uninstall() noexcept;

  cpp::lang::String getDataPath() const;

  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

 private:
  explicit AppContext(const cpp::lang::String& dataPath);
  ~AppContext();

  cpp::lang::String dataPath_;
};
