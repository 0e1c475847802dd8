// HTML escaping of item values: text made safe for element content and for
// attribute values in double or single quotes.
//
// Five characters are replaced by entities: & by &amp;, < by &lt;, > by
// &gt;, " by &quot; and ' by &#39;. Everything else stays as it is.
//
//   builder.addItem("name", htmlbuilder::escapeHtml(fileName));
//   // "<script>" becomes "&lt;script&gt;", "C++ & more" "C++ &amp; more"
//
// What this is NOT for. The result is safe only as element text, as in
// <td>[%name%]</td>, or inside a quoted attribute value, as in
// <a title="[%name%]">. It does not make text safe:
//   - in a URL (href="[%url%]" still takes "javascript:..."; check the
//     scheme and percent-encode instead);
//   - inside <script> or <style> elements, or in on...="" event handler and
//     style="" attributes, which are script and CSS, not HTML text;
//   - in an unquoted attribute value (<td class=[%c%]>), where a blank or a
//     backquote ends the value;
//   - in an HTML comment, or as a tag or attribute name.
// Escape once: escaping an escaped text again shows its entities as text.
#pragma once

#include <htmlbuilder/Export.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <stdexcept>  // what the functions below throw
#include <string>
#include <string_view>

namespace htmlbuilder {

// The escaped form of `text`, code unit by code unit. Units other than the
// five (non-ASCII text, surrogate pairs, unpaired surrogates) are kept as
// they are. The result uses the allocator of `text`. A text without any of
// the five costs one copy.
// Example: escapeHtml("<b>\"Tom\" & 'Ann'</b>") is
// "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Ann&#39;&lt;/b&gt;".
// Throws std::length_error when the result would pass 0xFFFFFFFF units, and
// std::bad_alloc when memory runs out.
HTMLBUILDER_API cpp::lang::String escapeHtml(const cpp::lang::String& text);

// Writes the escaped form of the `length` bytes at `text` to `out` and
// returns its size in bytes. The bytes are taken as UTF-8, but need not be
// valid: no byte of a multi-byte sequence is one of the five, so every byte
// other than those five is copied unchanged. When the result does not fit
// `capacity`, the size it needs is returned (SIZE_MAX when that does not fit
// a size_t), so a result above `capacity` means "call again with more
// room"; `out` then holds no usable text. Writes nothing past the result,
// nor past `capacity`. `text` may be null when `length` is 0, and `out` when
// `capacity` is 0.
// Example: escapeHtmlUtf8("a<b", 3, buffer, 8) writes "a&lt;b" and returns 6;
// with a capacity of 4 it returns 6 as well.
HTMLBUILDER_API std::size_t escapeHtmlUtf8(const char* text, std::size_t length, char* out,
                                           std::size_t capacity) noexcept;

// The escaped form of UTF-8 `text` as a std::string.
// Example: escapeHtmlUtf8("Tom & Jerry") == "Tom &amp; Jerry".
// Throws std::length_error or std::bad_alloc as std::string does.
HTMLBUILDER_API std::string escapeHtmlUtf8(std::string_view text);

// The escapers of the other contexts, for a buildHtml caller (a Template
// made with Escaping::contextual applies them by itself). Each takes text
// (a String, or UTF-8 bytes, invalid ones read as U+FFFD) and throws only
// std::bad_alloc and std::length_error.

// The content of a JavaScript string literal, between its quotes, of any
// kind ('...', "...", `...`): every character other than letters, digits,
// blanks and harmless signs becomes a \uXXXX escape, which JSON reads too,
// so the result also fits a JSON string in <script type="application/json">.
// Quotes, backslashes, "$", "<", ">", "&", "=", "/", line breaks (U+2028 and
// U+2029 included) and unpaired surrogates are among those escaped, so the
// result ends no string, no template literal, no <script> element and no
// attribute value. Letters past ASCII stay as they are. The string reads
// back exactly as `text`.
// Example: escapeJsString("it's </script>") is "it\u0027s \u003C\u002Fscript\u003E";
// <script>var name = "[%name%]";</script> then takes it safely.
HTMLBUILDER_API cpp::lang::String escapeJsString(const cpp::lang::String& text);
HTMLBUILDER_API std::string escapeJsStringUtf8(std::string_view text);

// `text` percent-encoded as a URL component (a query parameter's name or
// value, a path segment): every byte of its UTF-8 form other than letters,
// digits, "-", ".", "_" and "~" becomes %XX, as encodeURIComponent does.
// Example: escapeUrlComponent("a b&c=d") is "a%20b%26c%3Dd", for
// <a href="/search?q=[%q%]">.
HTMLBUILDER_API cpp::lang::String escapeUrlComponent(const cpp::lang::String& text);
HTMLBUILDER_API std::string escapeUrlComponentUtf8(std::string_view text);

// A whole URL for a URL attribute (href, src, action, ...) in quotes: its
// scheme must be http, https, mailto or tel, or absent (a relative URL),
// judged as a browser does (after dropping leading blanks and controls and
// every tab and line break, case-blind); any other (javascript:, data:,
// vbscript:, ...) gives the harmless "about:invalid#htmlbuilder" instead.
// The URL is then HTML-escaped as escapeHtml does, so the browser resolves
// it to the URL `text` names.
// Example: escapeUrlAttribute("https://x.org/?a=1&b=2") is
// "https://x.org/?a=1&amp;b=2"; escapeUrlAttribute(" JavaScript:alert(1)")
// is "about:invalid#htmlbuilder".
HTMLBUILDER_API cpp::lang::String escapeUrlAttribute(const cpp::lang::String& text);
HTMLBUILDER_API std::string escapeUrlAttributeUtf8(std::string_view text);

}  // namespace htmlbuilder
