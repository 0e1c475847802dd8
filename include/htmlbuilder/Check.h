// Template checks: what the renderer will do with each doubtful spot of a
// template, told before a page is built.
//
// The template language never fails on a malformed tag: each case has a
// fixed outcome (copied, dropped, cut at the end of a 65,536-byte piece).
// A check runs the renderer's own tokenizer over the template, read as a
// build reads it, and lists every spot where that outcome is probably not
// what the author meant. Given the page's data (a builder), it also lists
// the keys and sections the data lacks, and the data the template never
// uses, each with the nearest name on the other side ("did you mean").
//
//   HtmlBuilder data("page.html");
//   data.addItem("title", "Posts");
//   for (const htmlbuilder::Finding& f : htmlbuilder::checkTemplateFile("page.html", &data)) {
//     std::printf("page.html:%llu:%llu: %s: %s [%s]\n", (unsigned long long)f.line,
//                 (unsigned long long)f.column, htmlbuilder::severityName(f.severity),
//                 f.message.c_str(), f.code.c_str());
//   }
//
// Positions. `offset` counts bytes from the start of the file, the
// byte-order mark included (for a check of bytes, from the first byte
// given). `line` and `column` count from 1. A line ends at LF, at CRLF (one
// line end) and at a lone CR. `column` counts characters, not bytes: every
// byte that does not continue a UTF-8 sequence (0x80-0xBF) starts one, so a
// multi-byte character is one column, and so is a byte such as 0xFF. A
// byte-order mark is no column.
//
// Escaping. The findings about HTML contexts (filtered-placeholder,
// placeholder-after-backslash, section-changes-context, ends-inside-markup;
// findingKind tells them) concern contextual escaping only: a check given
// TemplateOptions, and checkTemplate, which follows the options its
// Template was made with, make them only under Escaping::contextual, and
// say nothing of a raw key's place.
// The calls without options check as for Escaping::contextual without raw
// keys.
//
// Without data, a check takes every placeholder for one whose key has no
// item, so that every tag of the template is looked at; with data, it takes
// each as the renderer does for that data.
//
// A check reads the template and, when given, the builder; it changes
// neither, and shares nothing with other calls (any number may run at once
// on different builders, or on one builder that no thread changes).
#pragma once

#include <htmlbuilder/Export.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder {

enum class Severity {
  kError,    // the page will plainly differ from what was meant
  kWarning,  // probably a mistake
  kNote,     // worth knowing; the page is likely what was meant
};

// "error", "warning" or "note"; "note" for a value a later release adds.
// Example: severityName(Severity::kWarning) is "warning".
HTMLBUILDER_API const char* severityName(Severity severity) noexcept;

// One doubtful spot of a template.
struct Finding {
  std::size_t offset = 0;  // bytes from the start of the file (see Positions)
  // 64 bits each, so that a file of more than 4 GiB is located right.
  std::uint64_t line = 1;
  std::uint64_t column = 1;  // characters from the line start
  Severity severity = Severity::kNote;
  // A stable name for the kind of finding, e.g. "unclosed-tag"; the list is
  // in docs/language.md, "Template mistakes".
  std::string code;
  // What the renderer will do here, in UTF-8, on one line; names from the
  // template are quoted with control bytes escaped (\n, \r, \t, \xHH).
  std::string message;
};

// What a finding's code tells of. The language reference lists each code
// (docs/language.md, "Template mistakes").
enum class FindingKind {
  kTemplate,    // the template's own bytes: a malformed tag, a blank in a key, ...
  kData,        // with data only: a key or section the data lacks (missing-item, ...)
  kUnusedData,  // with data only: data the template never uses (unused-item,
                // unused-section, unused-block-item)
  kContext,     // an HTML context, under Escaping::contextual only: the findings
                // about contexts and the refusals (filtered-placeholder,
                // value-in-url-scheme, ...)
};

// The kind of the findings whose code is `code`; kTemplate for a name that
// no finding has.
// Example: findingKind("unused-section") is FindingKind::kUnusedData;
// findingKind("ends-inside-markup") is FindingKind::kContext.
HTMLBUILDER_API FindingKind findingKind(const std::string& code) noexcept;

// The names a template uses: what an application must provide. Names are
// the template's own bytes, each listed once, in the order of first use.
struct SectionKeys {
  std::string name;               // the section's block name
  std::vector<std::string> keys;  // the keys of its body (all sections of that name)
};
struct TemplateKeys {
  std::vector<std::string> keys;  // top-level placeholder keys
  std::vector<SectionKeys> sections;
};

// Checks the template file at `path`, read as buildHtml reads it (one open,
// the byte-order mark dropped, pieces of 65,536 bytes after it). With
// `data`, also checks the template against its items and blocks. Findings
// come in the order of their offsets. Throws cpp::lang::Exception, with the
// message buildHtml's error page would carry, when the file cannot be
// opened or read; std::bad_alloc when memory fails.
// Example: a file holding "<p>[%name%</p>" gives one error at 1:4,
// "missing-bracket", whose message names the swallowed byte '<'.
HTMLBUILDER_API std::vector<Finding> checkTemplateFile(const cpp::lang::String& path,
                                                       const HtmlBuilder* data = nullptr);

// checkTemplateFile for a template made with `options` (see Escaping).
// Example: a file holding "<[%t%]>" gives "filtered-placeholder" under
// Escaping::contextual, and no finding under Escaping::none or ::html.
HTMLBUILDER_API std::vector<Finding> checkTemplateFile(const cpp::lang::String& path,
                                                       const TemplateOptions& options,
                                                       const HtmlBuilder* data = nullptr);

// checkTemplateFile for the `size` bytes at `bytes`, taken as the whole
// content of a template file. Throws only std::bad_alloc.
// Example: checkTemplateBytes("[% title %]", 11) gives one warning,
// "blank-in-key".
HTMLBUILDER_API std::vector<Finding> checkTemplateBytes(const char* bytes, std::size_t size,
                                                        const HtmlBuilder* data = nullptr);

// checkTemplateBytes for a template made with `options` (see Escaping).
// Example: checkTemplateBytes("<[%t%]>", 7, options) gives one warning,
// "filtered-placeholder", when options.escaping is Escaping::contextual and
// "t" is not among options.rawKeys; else none.
HTMLBUILDER_API std::vector<Finding> checkTemplateBytes(const char* bytes, std::size_t size,
                                                        const TemplateOptions& options,
                                                        const HtmlBuilder* data = nullptr);

// checkTemplateFile for a Template, as it was read when it was made (its
// file is not read again) and with the options it was made with (see
// Escaping). Offsets count its byte-order mark, as for the file. Throws only
// std::bad_alloc; a moved-from Template has no findings. It knows the
// Template's part keys too (TemplateOptions::partKeys): one outside HTML
// data is an error, "part-outside-data".
// Example: checkTemplate(Template::fromBytes("[% title %]", 11)) gives one
// warning, "blank-in-key", as checkTemplateBytes does for those bytes.
HTMLBUILDER_API std::vector<Finding> checkTemplate(const Template& page,
                                                   const HtmlBuilder* data = nullptr);

// What a check against data looks at besides the template's own mistakes.
// It grows as TemplateOptions does: the constructor records the header's
// version, and the library reads a member only from options that have it.
struct CheckOptions {
 private:
  std::uint32_t version_;  // first, where every release finds it

 public:
  // The version of this header: 1, unusedData.
  static constexpr std::uint32_t kVersion = 1;

  CheckOptions() noexcept : version_(kVersion) {}

  // The version the caller was built with; the library reads by it.
  std::uint32_t version() const noexcept { return version_; }

  // Report the data the template never uses ("unused-item",
  // "unused-section", "unused-block-item"). A page made of several
  // templates (a layout, partials) leaves it off: what one of them leaves
  // unused another may show.
  bool unusedData = true;
  // A later version's members go here, after all of the versions before.
};

// checkTemplate with `options`. Example: with options.unusedData false,
// checkTemplate(Template::fromBytes("x", 1), &data, options) says nothing of
// data's items.
HTMLBUILDER_API std::vector<Finding> checkTemplate(const Template& page, const HtmlBuilder* data,
                                                   const CheckOptions& options);

// The keys and sections the template file at `path` uses, read as
// checkTemplateFile reads it (and throwing as it does).
// Example: "[%t%][%%block=rows%]\n[%n%]\n[%%end%]\n" gives keys {"t"} and
// the section "rows" with keys {"n"}.
HTMLBUILDER_API TemplateKeys templateKeysOfFile(const cpp::lang::String& path);

// templateKeysOfFile for the `size` bytes at `bytes`.
HTMLBUILDER_API TemplateKeys templateKeysOfBytes(const char* bytes, std::size_t size);

// templateKeysOfFile for a Template, as it was read when it was made.
HTMLBUILDER_API TemplateKeys templateKeysOf(const Template& page);

}  // namespace htmlbuilder
