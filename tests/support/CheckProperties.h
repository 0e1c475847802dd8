// What must hold for the template check of any template file, for the fuzz
// target and the generated-template test:
// - checking the file, its bytes and a Template of it give the same findings, each
//   inside the file (an offset at most its size, a line and column that the
//   file has), none about data;
// - checked against data that has every key and section the template names
//   (values that hold no "[" or "%"), a template with no error or warning
//   builds a page without "[%": every tag was read as its author meant.
#pragma once

#include "support/Render.h"

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

inline bool sameFindings(const std::vector<htmlbuilder::Finding>& a,
                         const std::vector<htmlbuilder::Finding>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].offset != b[i].offset || a[i].line != b[i].line || a[i].column != b[i].column ||
        a[i].code != b[i].code || a[i].message != b[i].message || a[i].severity != b[i].severity)
      return false;
  }
  return true;
}

// Whether every finding lies inside `file`.
inline bool inside(const std::vector<htmlbuilder::Finding>& findings, const std::string& file) {
  const std::size_t lines = static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n') +
                                                     std::count(file.begin(), file.end(), '\r')) +
                            1;
  for (const htmlbuilder::Finding& f : findings) {
    if (f.offset > file.size() || f.line < 1 || f.line > lines || f.column < 1 ||
        f.column > f.offset + 1 || f.code.empty() || f.message.empty())
      return false;
  }
  return true;
}

inline bool clean(const std::vector<htmlbuilder::Finding>& findings) {
  return std::none_of(findings.begin(), findings.end(), [](const htmlbuilder::Finding& f) {
    return f.severity != htmlbuilder::Severity::kNote;
  });
}

// A builder on `path` with every name the template uses: each key, and two
// blocks per section with each of its keys, all with the value "v".
inline void fillCompletely(const htmlbuilder::TemplateKeys& names, HtmlBuilder& builder) {
  for (const std::string& key : names.keys) builder.addItem(cpp::lang::String(key), "v");
  for (const htmlbuilder::SectionKeys& section : names.sections) {
    for (int i = 0; i < 2; ++i) {
      HtmlBlock* block = builder.createHtmlBlock(cpp::lang::String(section.name));
      for (const std::string& key : section.keys) block->addItem(cpp::lang::String(key), "v");
    }
  }
}

// `findings` without those about HTML contexts, which only contextual
// escaping gives (its refusals included).
inline std::vector<htmlbuilder::Finding> withoutContextFindings(
    std::vector<htmlbuilder::Finding> findings) {
  findings.erase(std::remove_if(findings.begin(), findings.end(),
                                [](const htmlbuilder::Finding& f) {
                                  return htmlbuilder::findingKind(f.code) ==
                                         htmlbuilder::FindingKind::kContext;
                                }),
                 findings.end());
  return findings;
}

// Checks the template file at `path`, which holds `file`, with and without
// `data` (may be null). Returns what failed, or an empty string.
inline std::string checkProperties(const std::string& path, const std::string& file,
                                   const HtmlBuilder* data) {
  const cpp::lang::String name(path.c_str());
  const std::vector<htmlbuilder::Finding> plain = htmlbuilder::checkTemplateFile(name);
  if (!inside(plain, file)) return "a finding lies outside the file";
  if (std::any_of(plain.begin(), plain.end(), [](const htmlbuilder::Finding& f) {
        return htmlbuilder::findingKind(f.code) == htmlbuilder::FindingKind::kData ||
               htmlbuilder::findingKind(f.code) == htmlbuilder::FindingKind::kUnusedData;
      }))
    return "a check without data gives a finding about data";
  if (!sameFindings(plain, htmlbuilder::checkTemplateBytes(file.data(), file.size())))
    return "the check of the bytes differs from the check of the file";
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  try {
    if (!sameFindings(plain,
                      htmlbuilder::checkTemplate(htmlbuilder::Template::fromFile(name, options))))
      return "the check of a Template of the file differs from the check of the file";
  } catch (const htmlbuilder::TemplateRefused& refused) {
    // An error of that code, or one before that place: after a tag that drops
    // bytes or a key over a line end the check's reading may part from the load's.
    const bool reported =
        std::any_of(plain.begin(), plain.end(), [&](const htmlbuilder::Finding& f) {
          const bool before =
              f.line < refused.line() || (f.line == refused.line() && f.column <= refused.column());
          return f.severity == htmlbuilder::Severity::kError &&
                 (f.code == refused.code() || before);
        });
    if (!reported) return "a refused template is no error of the check";
  }
  if (!sameFindings(plain, htmlbuilder::checkTemplateFile(name, options)))
    return "the check for contextual escaping differs from the check without options";
  // Without contextual escaping, the same findings but those about contexts.
  options.escaping = htmlbuilder::Escaping::html;
  if (!sameFindings(withoutContextFindings(plain), htmlbuilder::checkTemplateFile(name, options)))
    return "the check for HTML escaping differs from the check without the context findings";
  if (data != nullptr && !inside(htmlbuilder::checkTemplateFile(name, data), file))
    return "a finding against data lies outside the file";

  HtmlBuilder complete(name);
  fillCompletely(htmlbuilder::templateKeysOfFile(name), complete);
  const std::vector<htmlbuilder::Finding> checked = htmlbuilder::checkTemplateFile(name, &complete);
  if (!inside(checked, file)) return "a finding against complete data lies outside the file";
  if (!clean(checked)) return std::string();
  const Page page = build(complete);
  if (!page.ok) return "the build failed";
  if (page.bytes.find("[%") != std::string::npos)
    return "a template the check passed leaves \"[%\" in its page";
  return std::string();
}

}  // namespace testsupport
