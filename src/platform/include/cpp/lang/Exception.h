// The platform's exception family. Every failure the platform reports is a
// cpp::lang::Exception carrying a message.
#pragma once

#include <cpp/Export.h>
#include <cpp/lang/String.h>

namespace cpp {
namespace lang {

class CPP_API Exception {
 public:
  Exception();
  explicit Exception(const String& message);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  virtual ~Exception();

  // The failure message. `detail` is reserved; every exception of this
  // library gives the same message whatever is passed.
  // Example: Exception(String("disk full")).getMessage(0) == String("disk full").
  virtual String getMessage(int detail) const;

 private:
  String message_;
};

// Thrown by operations that exist in the interface but are not provided.
class CPP_API NotImplementedException : public Exception {
 public:
  NotImplementedException();
  ~NotImplementedException() override;
};

}  // namespace lang
}  // namespace cpp
