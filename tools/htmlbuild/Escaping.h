// How htmlbuild writes values into a page: each escaped for the HTML
// context it lands in by default (the library's Escaping::contextual), or
// HTML-escaped as mustache and handlebars do, or as they are; and as they
// are for the keys the user names.
#pragma once

#include <htmlbuilder/Template.h>

#include <set>
#include <string>
#include <vector>

namespace htmlbuild {

// Values are escaped by their context when `contextual` is set (by the
// Template), HTML-escaped before they reach the builder when `html` is set,
// except the items and block members named in `raw`; all are written as
// they are when neither is.
struct Escaping {
  bool contextual = true;
  bool html = false;
  std::set<std::string> raw;

  // Whether the value of the item or block member `key` is HTML-escaped
  // before it reaches the builder (--escape html).
  // Example: with html and raw = {"body"}, escapes("title") but not escapes("body").
  bool escapes(const std::string& key) const { return html && raw.count(key) == 0; }

  // The options of the Templates the values are written by: contextual or
  // none, with `raw` and `moreRaw` (the keys the tool fills with HTML it
  // built, such as a layout's "content") as raw keys.
  htmlbuilder::TemplateOptions templateOptions(const std::set<std::string>& moreRaw = {}) const {
    htmlbuilder::TemplateOptions options;
    options.escaping = contextual ? htmlbuilder::Escaping::contextual : htmlbuilder::Escaping::none;
    options.rawKeys.assign(raw.begin(), raw.end());
    options.rawKeys.insert(options.rawKeys.end(), moreRaw.begin(), moreRaw.end());
    return options;
  }
};

}  // namespace htmlbuild
