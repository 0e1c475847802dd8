// cpp::global::IResourceLoader: the application's source of localized
// resource strings, installed once for the process.
//
//   class MyLoader : public cpp::global::IResourceLoader {
//    public:
//     cpp::lang::String getString(unsigned id) const override { ... }
//   };
//   static MyLoader loader;
//   cpp::global::setResourceLoader(&loader);
//
// Until one is installed, a built-in loader answers: id 204 (a build failed
// for a reason the platform does not describe) has an English text, every
// other id the empty string.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace global {

class CPP_API IResourceLoader {
 public:
  virtual ~IResourceLoader();
  virtual cpp::lang::String getString(unsigned id) const = 0;
};

// The resource id of the message for a failure that is not an Exception.
constexpr unsigned kUnexpectedFailureId = 204;

// The installed loader, or the built-in one; never null.
CPP_API IResourceLoader* getResourceLoader() noexcept;
// Installs `loader` (not owned; it must outlive its use). Null restores the
// built-in loader.
CPP_API void setResourceLoader(IResourceLoader* loader) noexcept;

}  // namespace global
}  // namespace cpp
