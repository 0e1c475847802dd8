// HTML escaping: the String form, the byte form into a caller's buffer and
// as a std::string, and a page of user text made safe with it.
#include "support/HtmlText.h"
#include "support/Render.h"

#include <gtest/gtest.h>
#include <htmlbuilder/Escape.h>

#include <cstring>
#include <string>
#include <vector>

using cpp::lang::String;
using testsupport::htmlText;
using testsupport::TempDir;

namespace {

constexpr char kCanary = '\xA5';

// The byte form into a buffer of `capacity` bytes followed by canaries.
struct BufferResult {
  std::size_t size;
  std::string buffer;  // all of it, canaries included
};

BufferResult escapeInto(const std::string& text, std::size_t capacity) {
  std::string buffer(capacity + 16, kCanary);
  const std::size_t size =
      htmlbuilder::escapeHtmlUtf8(text.data(), text.size(), &buffer[0], capacity);
  return {size, buffer};
}

// Checks all three forms on `text` against `expected`.
void expectEscaped(const std::string& text, const std::string& expected) {
  SCOPED_TRACE(text);
  EXPECT_EQ(htmlbuilder::escapeHtml(String(text)).toUtf8(), expected);
  EXPECT_EQ(htmlbuilder::escapeHtmlUtf8(text), expected);

  // Exactly enough room: the result, and nothing written after it.
  const BufferResult exact = escapeInto(text, expected.size());
  EXPECT_EQ(exact.size, expected.size());
  EXPECT_EQ(exact.buffer.substr(0, exact.size), expected);
  EXPECT_EQ(exact.buffer.substr(exact.size), std::string(16, kCanary));

  // Room to spare: bytes past the result stay as they were.
  const BufferResult roomy = escapeInto(text, expected.size() + 8);
  EXPECT_EQ(roomy.size, expected.size());
  EXPECT_EQ(roomy.buffer.substr(roomy.size), std::string(24, kCanary));

  // One byte short, and no room: the size it needs, and nothing written
  // past the capacity.
  if (!expected.empty()) {
    for (const std::size_t capacity : {expected.size() - 1, std::size_t{0}}) {
      const BufferResult tooSmall = escapeInto(text, capacity);
      EXPECT_EQ(tooSmall.size, expected.size());
      EXPECT_EQ(tooSmall.buffer.substr(capacity), std::string(16, kCanary));
    }
  }
}

TEST(Escape, TableOfCases) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"none", "plain text, 100% safe = yes", "plain text, 100% safe = yes"},
      {"ampersand", "a&b", "a&amp;b"},
      {"less than", "a<b", "a&lt;b"},
      {"greater than", "a>b", "a&gt;b"},
      {"double quote", "a\"b", "a&quot;b"},
      {"single quote", "a'b", "a&#39;b"},
      {"all five", "&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      {"only specials, past a block", std::string(40, '<'), htmlText(std::string(40, '<'))},
      {"an entity is escaped again", "&amp;", "&amp;amp;"},
      {"neighbours of the five", "%()*;=?[]`", "%()*;=?[]`"},
      {"non-ASCII", "caf\xC3\xA9 & \xE6\x97\xA5\xE6\x9C\xAC <x>",
       "caf\xC3\xA9 &amp; \xE6\x97\xA5\xE6\x9C\xAC &lt;x&gt;"},
      {"surrogate pair (U+1F600)", "\xF0\x9F\x98\x80<\xF0\x9F\x98\x80",
       "\xF0\x9F\x98\x80&lt;\xF0\x9F\x98\x80"},
      {"NUL bytes", std::string("a\0<\0b", 5), std::string("a\0&lt;\0b", 8)},
      {"markup", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectEscaped(c.text, c.expected);
  }
}

// Every position of a special, around the blocks that are scanned at once,
// and several in one block.
TEST(Escape, SpecialsAtEveryPosition) {
  const char specials[] = "&<>\"'";
  for (std::size_t length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 70u, 131u}) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'x');
      text[at] = specials[at % 5];
      expectEscaped(text, htmlText(text));
      if (at + 3 < length) {
        text[at + 3] = specials[(at + 1) % 5];
        expectEscaped(text, htmlText(text));
      }
    }
  }
}

TEST(Escape, BytesThatAreNotUtf8AreCopied) {
  const std::string text = "\xFF\xC3(<\x80\xED\xA0\x80>";
  EXPECT_EQ(htmlbuilder::escapeHtmlUtf8(text), "\xFF\xC3(&lt;\x80\xED\xA0\x80&gt;");
}

TEST(Escape, UnpairedSurrogatesAndOtherUnitsStayAsTheyAre) {
  const unsigned short units[] = {0xD800, '&', 0xDC00, 0x3C, 0xFFFF, 0x0126, 0x2622};
  cpp::lang::String text;
  text.assign(units, 7);
  const cpp::lang::String escaped = htmlbuilder::escapeHtml(text);
  const std::vector<unsigned short> expected = {0xD800, '&', 'a', 'm', 'p',    ';',    0xDC00,
                                                '&',    'l', 't', ';', 0xFFFF, 0x0126, 0x2622};
  EXPECT_EQ(std::vector<unsigned short>(escaped.data(), escaped.data() + escaped.length()),
            expected);
}

TEST(Escape, NullPointersWithNothingToDo) {
  char out[4] = {kCanary, kCanary, kCanary, kCanary};
  EXPECT_EQ(htmlbuilder::escapeHtmlUtf8(nullptr, 0, out, sizeof out), 0u);
  EXPECT_EQ(htmlbuilder::escapeHtmlUtf8("a<", 2, nullptr, 0), 5u);
  EXPECT_EQ(std::string(out, 4), std::string(4, kCanary));
}

// The file-list page of the README, with names a user chose.
TEST(Escape, FileListWithHostileNames) {
  const std::string page =
      "<ul>\n[%%block=rows%]\n<li title=\"[%name%]\">[%name%]</li>\n[%%end%]\n</ul>\n";
  TempDir dir;
  HtmlBuilder builder(String(dir.write("files.html", page)));
  for (const char* name : {"<script>alert(1)</script>", "C++ & templates", "\" onclick=\"x()"}) {
    builder.createHtmlBlock("rows")->addItem("name", htmlbuilder::escapeHtml(name));
  }
  const testsupport::Page built = testsupport::build(builder);
  ASSERT_TRUE(built.ok);
  EXPECT_EQ(built.bytes,
            "<ul>\n"
            "<li title=\"&lt;script&gt;alert(1)&lt;/script&gt;\">"
            "&lt;script&gt;alert(1)&lt;/script&gt;</li>\n"
            "<li title=\"C++ &amp; templates\">C++ &amp; templates</li>\n"
            "<li title=\"&quot; onclick=&quot;x()\">&quot; onclick=&quot;x()</li>\n"
            "</ul>\n");
}

}  // namespace

// The escapers of the other contexts, through the public interface: each
// String form and its UTF-8 twin agree.
TEST(Escape, ContextEscapersTableOfCases) {
  using StringEscaper = cpp::lang::String (*)(const cpp::lang::String&);
  using Utf8Escaper = std::string (*)(std::string_view);
  const struct {
    StringEscaper escape;
    Utf8Escaper escapeUtf8;
    const char* text;
    const char* escaped;
  } cases[] = {
      {htmlbuilder::escapeJsString, htmlbuilder::escapeJsStringUtf8, "it's </script>",
       "it\\u0027s \\u003C\\u002Fscript\\u003E"},
      {htmlbuilder::escapeJsString, htmlbuilder::escapeJsStringUtf8, "\"${a}\"\n\xE2\x80\xA9",
       "\\u0022\\u0024{a}\\u0022\\u000A\\u2029"},
      {htmlbuilder::escapeUrlComponent, htmlbuilder::escapeUrlComponentUtf8, "a b&c=d",
       "a%20b%26c%3Dd"},
      {htmlbuilder::escapeUrlComponent, htmlbuilder::escapeUrlComponentUtf8, "~x-y_z.\xE2\x82\xAC",
       "~x-y_z.%E2%82%AC"},
      {htmlbuilder::escapeUrlAttribute, htmlbuilder::escapeUrlAttributeUtf8,
       "https://x.org/?a=1&b=2", "https://x.org/?a=1&amp;b=2"},
      {htmlbuilder::escapeUrlAttribute, htmlbuilder::escapeUrlAttributeUtf8, " JavaScript:alert(1)",
       "about:invalid#htmlbuilder"},
      {htmlbuilder::escapeUrlAttribute, htmlbuilder::escapeUrlAttributeUtf8, "vbscript:x",
       "about:invalid#htmlbuilder"},
      {htmlbuilder::escapeUrlAttribute, htmlbuilder::escapeUrlAttributeUtf8, "../a\"b",
       "../a&quot;b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.escapeUtf8(c.text), c.escaped) << c.text;
    EXPECT_EQ(c.escape(cpp::lang::String(c.text)).toUtf8(), c.escaped) << c.text;
  }
}
