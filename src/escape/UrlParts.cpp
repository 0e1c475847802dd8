// The attributes whose value is a URL.
#include "escape/HtmlContext.h"

#include <cstring>
#include <initializer_list>

#include "escape/ContextStates.h"

namespace htmlbuilder_detail {

using namespace tracker;

namespace tracker {

namespace {

constexpr const char* kUrlAttributes[] = {
    "href",   "src",      "action",      "formaction", "poster",   "cite",
    "data",   "srcset",   "imagesrcset", "background", "codebase", "manifest",
    "icon",   "longdesc", "usemap",      "ping",       "profile",  "lowsrc",
    "dynsrc", "archive",  "classid",     "xlink:href",
};

}  // namespace

bool isUrlAttribute(const char* name, std::uint8_t length) noexcept {
  for (const char* url : kUrlAttributes) {
    const std::size_t n = std::strlen(url);
    if (n == length && std::memcmp(name, url, n) == 0) return true;
  }
  return false;
}

bool isForeignUrlAttribute(const char* name, std::uint8_t length) noexcept {
  // SVG's animation attributes set another attribute, an href among them.
  for (const char* url : {"from", "to", "by", "values"}) {
    const std::size_t n = std::strlen(url);
    if (n == length && std::memcmp(name, url, n) == 0) return true;
  }
  return false;
}

}  // namespace tracker

}  // namespace htmlbuilder_detail
