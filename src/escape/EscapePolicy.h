// How a template escapes its values: the one place that decides, for each
// placeholder, whether its value is written as it is, as HTML text, or as
// the context tracker's context says. The renderer (live and on the
// program's steps) and the template check both ask it.
//
//   const EscapePolicy policy = EscapePolicy::of(options);
//   ContextTracker tracker;
//   tracker.text("<a href=\"", 9);
//   const Escape escape = policy.escapeFor(tracker, key, keyEnd);  // a URL, unless key is raw
#pragma once

#include "escape/HtmlContext.h"

#include <htmlbuilder/Template.h>

#include <string>
#include <vector>

namespace htmlbuilder_detail {

// A caller's TemplateOptions as this release reads them: each member its
// version() has, the later ones at their defaults. The only copy the
// library makes of a caller's options (a copy of the struct whole would
// read past one built with an older header).
// Example: options of version 1 give a copy with their escaping and rawKeys
// (partKeys empty); of version 2, with partKeys too.
htmlbuilder::TemplateOptions readOptions(const htmlbuilder::TemplateOptions& options);

// How a template escapes its values, made from its options.
struct EscapePolicy {
  bool contextual = false;           // else each value is HTML text, or as it is
  bool escapes = false;              // false: every value is written as it is
  std::vector<std::string> rawKeys;   // UTF-8 keys written as they are
  std::vector<std::string> partKeys;  // raw keys of HTML made from HTML data

  // The policy a template made with `options` follows.
  static EscapePolicy of(const htmlbuilder::TemplateOptions& options);

  // Whether the key [first, last) of a template is a raw key (a part's included).
  bool isRaw(const char* first, const char* last) const noexcept;
  // Whether it is a part's key, contextual escaping on, and `context` is not
  // HTML data, where a part must stand.
  bool partOutsideData(const char* first, const char* last,
                       const HtmlContext& context) const noexcept;
  // How the value of the placeholder with key [first, last) is written
  // where `tracker` stands: raw, HTML text, or as the tracker's context
  // says (which then moves it past the value, raw key or not).
  Escape escapeFor(ContextTracker& tracker, const char* first, const char* last) const noexcept;
};

}  // namespace htmlbuilder_detail
