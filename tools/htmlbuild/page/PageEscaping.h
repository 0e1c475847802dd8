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

// Values are escaped by the Template: for their context when `contextual`
// is set, as HTML text when `html` is set, except the items and block
// members named in `raw`; all are written as they are when neither is.
struct PageEscaping {
  bool contextual = true;
  bool html = false;
  std::set<std::string> raw;
  // Whether the command line gave --escape / --raw: those override what a
  // site's manifest sets (see overriddenBy).
  bool modeGiven = false;
  bool rawGiven = false;

  // Sets the mode from its name, "contextual", "html" or "none"; false (and
  // nothing changed) for any other name. Example: setMode("html") makes html.
  bool setMode(const std::string& mode) {
    if (mode != "contextual" && mode != "html" && mode != "none") return false;
    contextual = mode == "contextual";
    html = mode == "html";
    return true;
  }

  // This escaping (a page's, from its manifest) with the mode and the raw
  // keys of `commandLine` wherever the command line gave them.
  // Example: a page's "escape": "none" under --escape html escapes html.
  PageEscaping overriddenBy(const PageEscaping& commandLine) const {
    PageEscaping result = *this;
    if (commandLine.modeGiven) {
      result.contextual = commandLine.contextual;
      result.html = commandLine.html;
    }
    if (commandLine.rawGiven) result.raw = commandLine.raw;
    return result;
  }

  // The options of the Templates the values are written by: contextual,
  // html or none, with `raw` and `moreRaw` (the keys the tool fills with
  // HTML it built, such as a layout's "content") as raw keys, and with
  // contextual escaping as part keys, which must stand in HTML data.
  htmlbuilder::TemplateOptions templateOptions(const std::set<std::string>& moreRaw = {}) const {
    htmlbuilder::TemplateOptions options;
    options.escaping = contextual ? htmlbuilder::Escaping::contextual
                       : html     ? htmlbuilder::Escaping::html
                                  : htmlbuilder::Escaping::none;
    options.rawKeys.assign(raw.begin(), raw.end());
    options.rawKeys.insert(options.rawKeys.end(), moreRaw.begin(), moreRaw.end());
    // The HTML the tool builds itself must stand in HTML data.
    if (contextual) options.partKeys.assign(moreRaw.begin(), moreRaw.end());
    return options;
  }
};

}  // namespace htmlbuild
