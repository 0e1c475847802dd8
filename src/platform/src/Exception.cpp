// cpp::lang::Exception and NotImplementedException.
#include <cpp/lang/Exception.h>

namespace cpp {
namespace lang {

// Keeps the message it is built with and hands it back from getMessage, whatever detail is passed;
// NotImplementedException only supplies a fixed text of its own.
Exception::Exception() = default;
Exception::Exception(const String& message) : message_(message) {}
Exception::Exception(const Exception& other) = default;
Exception& Exception::operator=(const Exception& other) = default;
Exception::~Exception() = default;

String Exception::getMessage(int /*detail*/) const {
  return message_;
}

NotImplementedException::NotImplementedException() : Exception(String("not implemented")) {}
NotImplementedException::~NotImplementedException() = default;

}  // namespace lang
}  // namespace cpp
