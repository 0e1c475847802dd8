// Refusals: the places where contextual escaping cannot be sure what a
// browser does with a value, so that no escaping of it is safe. A template
// holding one is refused when it is made (Template::fromFile/fromBytes
// throw), the check reports it as an error of the same code, and a page
// that meets one while it renders fails.
//
//   const RefusalCode& code = refusalCode(Refusal::kValueInUrlScheme);
//   code.name;    // "value-in-url-scheme", as the check's finding
//   code.reason;  // why, in a sentence that follows "the placeholder ..."
#pragma once

#include <cstddef>
#include <cstdint>

namespace htmlbuilder_detail {

enum class Refusal : std::uint8_t {
  kNone,
  kValueInNestedSrcdoc,      // "<iframe srcdoc=\"<iframe srcdoc='[%v%]'>\">"
  kValueInUrlScheme,         // "[%s%]:x": a value can make the URL's scheme
  kValueAfterUnsafeScheme,   // "javascript:f('[%v%]')": template text fixed an unsafe scheme
  kValueInResourceOrigin,    // "<script src=\"//[%host%]/a.js\">": a value picks the origin
  kValueBeforeSubstitution,  // "`$[%v%]{": "${" or not, as the value is empty or not
  kValueInRefreshUrl,        // "<meta http-equiv=refresh content=\"0;url=[%v%]\">"
  kValueInReference,         // "&quo[%v%]t;": an empty value lets the text complete "&quot;"
  kPartOutsideData,          // "<div class=[%content%]>": a page's part outside HTML data
  kCount,
};

struct RefusalCode {
  Refusal refusal;
  const char* name;    // the code, as the check's error finding names it
  const char* reason;  // what is wrong with a value there
};

// The table, indexed by Refusal (kNone has an empty name).
const RefusalCode& refusalCode(Refusal refusal) noexcept;

}  // namespace htmlbuilder_detail
