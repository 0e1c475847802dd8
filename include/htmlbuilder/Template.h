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

#include <cpp/lang/Exception.h>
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
  // The version of this header: 1, escaping and rawKeys; 2, partKeys.
  static constexpr std::uint32_t kVersion = 2;

  TemplateOptions() noexcept : version_(kVersion) {}

  // The version the caller was built with; the library reads by it. Inline,
  // a pure accessor no release can change.
  std::uint32_t version() const noexcept { return version_; }

  Escaping escaping = Escaping::none;
  // The keys (UTF-8) whose values are written as they are, escaping or not.
  std::vector<std::string> rawKeys;
  // Raw keys too, whose values are HTML that a template of its own made
  // from HTML data (a layout's content, a partial). With Escaping::contextual
  // each of their placeholders must stand in HTML data as well, or the
  // template is refused (part-outside-data): the page goes on after such a
  // value from where the value's own template ended.
  // Example: options.partKeys = {"content"} for "<main>[%content%]</main>".
  // Version 2.
  std::vector<std::string> partKeys;
  // A later version's members go here, after all of the versions before.
};

// What Template::fromFile and fromBytes throw for a template that
// Escaping::contextual refuses: one with a placeholder where no escaping of
// a value is safe (docs/security.md, "Refused templates"). A
// cpp::lang::Exception, as for a file that cannot be read, whose message
// names the reason, the line and the column.
// Example: fromBytes("<a href=\"[%s%]:[%w%]\">", 22, contextualOptions) throws one
// whose code() is "value-in-url-scheme", line() 1 and column() 15.
class HTMLBUILDER_API TemplateRefused : public cpp::lang::Exception {
 public:
  TemplateRefused(const cpp::lang::String& message, std::string code, std::uint64_t line,
                  std::uint64_t column);
  TemplateRefused(const TemplateRefused& other);
  TemplateRefused& operator=(const TemplateRefused& other);
  ~TemplateRefused() override;

  // The check's error code of the refusal, e.g. "value-in-url-scheme".
  const std::string& code() const noexcept { return code_; }
  // Where, counted as the check counts (from 1; 0 when no place is named).
  std::uint64_t line() const noexcept { return line_; }
  std::uint64_t column() const noexcept { return column_; }

 private:
  std::string code_;
  std::uint64_t line_;
  std::uint64_t column_;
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
  // A template with a place where no escaping of a value is safe is refused:
  // both throw TemplateRefused (fromBytes then throws it too).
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

  // With Escaping::contextual, what the template's text ends inside, in the
  // check's words ("a tag", "an attribute value", "a comment", "a script",
  // "a style element", "an element's raw text"), or null when it ends in
  // HTML data (and without contextual escaping). A page written into
  // another page as HTML (a layout's content) must end in data: the context
  // of what follows it is taken from there.
  // Example: fromBytes("<img alt=\"", 10, contextualOptions).endsInside() is
  // "an attribute value".
  const char* endsInside() const noexcept;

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
