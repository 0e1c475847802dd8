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

// The table, indexed by Refusal (kNone has an empty name): the one place
// a refusal's code is spelt; the check's codes take theirs from it.
inline constexpr RefusalCode kRefusalCodes[static_cast<std::size_t>(Refusal::kCount)] = {
    {Refusal::kNone, "", ""},
    {Refusal::kValueInNestedSrcdoc, "value-in-nested-srcdoc",
     "is in an iframe's srcdoc inside another srcdoc: the tracker follows one inner document, "
     "not a document inside that one"},
    {Refusal::kValueInUrlScheme, "value-in-url-scheme",
     "makes part of a URL's scheme (template text gives the \":\" after it): no check of the "
     "value alone can tell which scheme the URL gets"},
    {Refusal::kValueAfterUnsafeScheme, "value-after-unsafe-scheme",
     "is in a URL whose template text fixes a scheme other than http, https, mailto or tel "
     "(such as javascript:): a value there is code or content no escaping makes safe"},
    {Refusal::kValueInResourceOrigin, "value-in-resource-origin",
     "is in the host of a URL that loads a script, a frame, a style sheet or an object: a "
     "value would choose where the page loads code from"},
    {Refusal::kValueBeforeSubstitution, "value-before-substitution",
     "stands between a \"$\" and a \"{\" in a JavaScript template literal: an empty value "
     "would make them start a substitution, which runs as code"},
    {Refusal::kValueInRefreshUrl, "value-in-refresh-url",
     "is in the URL of a meta refresh (\"0;url=...\") before template text fixes its scheme: "
     "the browser takes \"url=\", a quote and the scheme from the whole content"},
    {Refusal::kValueInReference, "value-in-reference",
     "stands inside a character reference that template text goes on with (\"&quo[%v%]t;\"): "
     "an empty value lets the text complete the reference, which the browser decodes"},
    {Refusal::kPartOutsideData, "part-outside-data",
     "is HTML made by a template of its own from HTML data (a layout's content, a partial), "
     "but stands inside a tag, an attribute, a comment, a script or a style: its values were "
     "escaped for data"},
};

// Whether each entry sits at its refusal's index, so that refusalCode() finds it.
constexpr bool inRefusalOrder() {
  for (std::size_t i = 0; i < static_cast<std::size_t>(Refusal::kCount); ++i) {
    if (static_cast<std::size_t>(kRefusalCodes[i].refusal) != i) return false;
  }
  return true;
}
static_assert(inRefusalOrder(), "kRefusalCodes lists the refusals in the order of Refusal");

constexpr const RefusalCode& refusalCode(Refusal refusal) noexcept {
  return kRefusalCodes[static_cast<std::size_t>(refusal)];
}

}  // namespace htmlbuilder_detail
