// How htmlbuild writes values into a page: HTML-escaped by default, as
// mustache and handlebars do, or as they are for the keys the user names.
#pragma once

#include <set>
#include <string>

namespace htmlbuild {

// Values are HTML-escaped when `html` is set, except the items and block
// members named in `raw`; all are written as they are when it is not.
struct Escaping {
  bool html = true;
  std::set<std::string> raw;

  // Whether the value of the item or block member `key` is escaped.
  // Example: with raw = {"body"}, escapes("title") but not escapes("body").
  bool escapes(const std::string& key) const { return html && raw.count(key) == 0; }
};

}  // namespace htmlbuild
