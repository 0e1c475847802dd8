// htmlbuilder::Template: a template read and tokenized once, rendered any
// number of times, from any number of threads at once.
//
//   const htmlbuilder::Template page =
//       htmlbuilder::Template::fromFile("/srv/templates/files.html");
//   HtmlBuilder builder("/srv/templates/files.html");  // items and blocks
//   builder.addItem("title", "My files");
//   int length = 0;
//   bool ok = false;
//   char* html = page.render(builder, &length, &ok);
//   ... use html[0, length) ...
//   std::free(html);
//
// Rendering gives byte for byte the page, length and flag that
// builder.buildHtml() gives for a file holding the same bytes: the
// byte-order mark (UTF-8, or either UTF-16 mark) is dropped, tags are
// recognised within pieces of 65,536 bytes counted after the mark, and
// every rule of the template language applies unchanged. Only the reading
// differs: a Template never looks at its file again (TemplateCache does).
//
// A Template copies the bytes it is given (or reads) into storage of its
// own and shares them with nobody; it is immutable once made. It holds the
// bytes once, plus a compact program (64-bit sizes): 20 bytes per text run
// and per tag, at the top level and inside section bodies alike, about 550
// bytes per section (its name, made once, and its body's table of keys),
// about 100 bytes per distinct key of the top level or of a body (the key,
// made once, and its slots in a table of keys), and 12 bytes per 65,536
// bytes. A render allocates one pointer per distinct key of a scope that
// has more than 64; renderTo into a string large enough allocates nothing else.
#pragma once

#include <htmlbuilder/Export.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace htmlbuilder_detail {
struct CompiledTemplate;
struct TemplateAccess;
}  // namespace htmlbuilder_detail

namespace htmlbuilder {

// How a Template escapes the values it writes (docs/security.md).
enum class Escaping {
  none,        // as they are, as buildHtml writes them
  html,        // each value as HTML text, as escapeHtml makes it (the five
               // entities only: a CR stays a CR, as the tool's --escape html)
  contextual,  // each value for the HTML context it lands in
};

// How a Template is made.
// Example: TemplateOptions options;
//          options.escaping = Escaping::contextual;
//          options.rawKeys = {"body"};  // "body" holds HTML already
//
// Options can grow without breaking programs built with this header: the
// constructor records the header's version, a later release appends its
// members after the ones below and raises kVersion, and the library reads a
// member only from options whose version() has it (the rest take their
// defaults). So set members by name; the library never copies the struct
// whole.
struct TemplateOptions {
 private:
  std::uint32_t version_;  // first, where every release finds it

 public:
  // The version of this header: 1, escaping and rawKeys.
  static constexpr std::uint32_t kVersion = 1;

  TemplateOptions() noexcept : version_(kVersion) {}

  // The version the caller was built with; the library reads by it. Inline,
  // a pure accessor no release can change.
  std::uint32_t version() const noexcept { return version_; }

  Escaping escaping = Escaping::none;
  // The keys (UTF-8) whose values are written as they are, escaping or not.
  std::vector<std::string> rawKeys;
  // A later version's members go here, after all of the versions before.
};

class HTMLBUILDER_API Template {
 public:
  // Reads the template at `path` as buildHtml does (a fresh open, reads of
  // 65,536 bytes until the size it had when opened is read). Throws
  // cpp::lang::Exception, with the message buildHtml's error page would
  // carry, when the file cannot be opened or read; std::bad_alloc when
  // memory fails (std::length_error for more bytes than memory can address).
  // Example: Template::fromFile("missing.html") throws an Exception whose
  // getMessage(0) is "cannot open 'missing.html': No such file or directory".
  static Template fromFile(const cpp::lang::String& path);

  // A template of the `size` bytes at `data` (a byte-order mark first is
  // dropped), copied. Throws only std::bad_alloc.
  // Example: Template::fromBytes("<b>[%t%]</b>", 12).
  static Template fromBytes(const char* data, std::size_t size);

  // As the overloads above, with values escaped as `options` say. With
  // Escaping::contextual, each value is escaped for the context a browser's
  // HTML tokenizer is in where it lands: element text, an attribute value
  // (a URL's scheme checked), a script string, a style string, ... and each
  // repetition of a section for the context it starts in (docs/security.md).
  // Example: Template::fromBytes("<a href=\"[%u%]\">", 16, options) with
  // u = "javascript:alert(1)" renders <a href="about:invalid#htmlbuilder">.
  static Template fromFile(const cpp::lang::String& path, const TemplateOptions& options);
  static Template fromBytes(const char* data, std::size_t size, const TemplateOptions& options);

  // Moving leaves `other` empty: it renders as a template without bytes.
  Template(Template&& other) noexcept;
  Template& operator=(Template&& other) noexcept;
  Template(const Template&) = delete;
  Template& operator=(const Template&) = delete;
  ~Template();

  // The page for `builder`'s items and blocks (its template path is not
  // read): a NUL-terminated byte string from malloc, which the caller
  // releases with free. `outLength` (optional) receives its length without
  // the NUL; `outOk` (optional) is set to true, or to false when rendering
  // failed (memory, a page longer than an int can count), and the page is
  // then the error page, as buildHtml gives it, for the template's path
  // (the builder's path for a template made from bytes). Never throws for
  // those; only a failure while the error page itself is made reaches the
  // caller, as with buildHtml.
  char* render(const HtmlBuilder& builder, int* outLength, bool* outOk) const;

  // Renders as render() does, except that a failed render writes no error page: it returns null and
  // stores the failure's reason (UTF-8: the message the error page would carry, e.g. "the page is
  // longer than ...") in *outReason (optional). On success returns the page exactly as render()
  // does and leaves *outReason alone. Only a failure to store the reason reaches the caller
  // (std::bad_alloc). Example:
  //   std::string reason;
  //   char* html = page.tryRender(builder, &length, &reason);
  //   if (html == nullptr) std::cerr << "cannot render: " << reason << "\n";
  char* tryRender(const HtmlBuilder& builder, int* outLength, std::string* outReason) const;

  // Renders as render() does into `page`, whose contents it replaces and
  // whose capacity it reuses: the way to render in a server, one string per
  // thread kept from request to request, so that a page of a size seen
  // before costs no allocation. Returns render()'s ok flag; on false, `page`
  // holds the error page render() would have returned. Throws what render()
  // throws. Example:
  //   std::string page;  // kept across requests
  //   if (!tmpl.renderTo(builder, page)) log("error page sent");
  //   send(page.data(), page.size());
  bool renderTo(const HtmlBuilder& builder, std::string& page) const;

  // The template's bytes after the byte-order mark.
  std::size_t size() const noexcept;

 private:
  friend struct htmlbuilder_detail::TemplateAccess;  // the template checks read the bytes
  explicit Template(htmlbuilder_detail::CompiledTemplate* compiled) noexcept;

  htmlbuilder_detail::CompiledTemplate* compiled_;  // null once moved from
};

// The error page that buildHtml, Template::render and TemplateCache::render
// give for a build of `templatePath` that failed with `reason` (UTF-8, e.g.
// the reason tryRender or Template::fromFile's exception gave): with an
// application context installed, its localized error template filled with
// the HTML-escaped reason; without one (or when `templatePath` names the
// error template itself), the bare reason. Reads no file but the error
// template, so a caller that already knows why a build failed needs no
// second build to get its page. A NUL-terminated byte string from malloc,
// which the caller releases with free; `outLength` (optional) receives its
// length without the NUL. Throws only what making the error page throws
// (std::bad_alloc), as buildHtml does. Example:
//   std::string reason;
//   char* html = page.tryRender(builder, &length, &reason);
//   if (html == nullptr) html = htmlbuilder::renderErrorPage(path, reason, &length);
HTMLBUILDER_API char* renderErrorPage(const cpp::lang::String& templatePath,
                                      const std::string& reason, int* outLength);

}  // namespace htmlbuilder
