// htmlbuilder::Template: the page, length and flag of buildHtml for the same
// bytes, whatever the template holds; loading errors; moving; many threads.
#include "support/Piece.h"
#include "support/PageCheck.h"
#include "support/Render.h"
#include "support/TempDir.h"
#include "support/TemplatePage.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <gtest/gtest.h>
#include <htmlbuilder/Escape.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using htmlbuilder::Template;
using testsupport::Block;
using testsupport::filler;
using testsupport::Items;
using testsupport::Page;

namespace {

Page render(const Template& t, const HtmlBuilder& builder) {
  return testsupport::renderPage(t, builder);
}

// tryRender's page as a Page; a success leaves the reason alone.
Page tryRender(const Template& t, const HtmlBuilder& builder) {
  Page page;
  // A marker rather than an empty string, so that a success which writes even an empty reason
  // fails the comparison below.
  std::string reason = "untouched";
  char* raw = t.tryRender(builder, &page.length, &reason);
  EXPECT_NE(raw, nullptr) << reason;
  EXPECT_EQ(reason, "untouched");
  // tryRender has no ok flag to hand back, so a non-null page stands for it, and expectSamePage
  // can compare it with the flag of buildHtml.
  page.ok = raw != nullptr;
  // A negative length is kept out of the cast, which would turn it into a huge size_t.
  if (raw != nullptr && page.length >= 0) {
    page.bytes.assign(raw, static_cast<std::size_t>(page.length));
    // Looks one byte past the page: the buffer must hold length + 1 bytes, and the length does not
    // count the closing NUL.
    page.terminated = raw[page.length] == '\0';
  }
  // The caller owns the page and releases it with free, which does nothing for null, so a failed
  // render needs no branch here.
  std::free(raw);
  return page;
}

// renderTo's page as a Page, rendered into `reused` (kept by the caller, so
// that each call starts from what the last left).
Page renderTo(const Template& t, const HtmlBuilder& builder, std::string& reused) {
  Page page;
  page.ok = t.renderTo(builder, reused);
  page.bytes = reused;
  page.length = static_cast<int>(reused.size());
  page.terminated = reused.c_str()[reused.size()] == '\0';
  return page;
}

// Makes a new HtmlBlock for each entry, in the order given. Entries that share a name are not
// merged: three named "rows" make the section of that name repeat three times, each with its own
// items.
void fill(HtmlBuilder& builder, const Items& items, const std::vector<Block>& blocks) {
  for (const auto& item : items) builder.addItem(item.first, item.second);
  for (const Block& block : blocks) {
    HtmlBlock* made = builder.createHtmlBlock(block.name);
    for (const auto& item : block.items) made->addItem(item.first, item.second);
  }
}

// Expects `got` to be the page, length and flag of `want`.
void expectSamePage(const Page& got, const Page& want, const std::string& what) {
  testsupport::expectPage(got, want.bytes, what, want.ok);
}

}  // namespace

TEST(Template, RendersWhatBuildHtmlBuildsForTheSameBytes) {
  const std::string section = "[%%block=rows%]\n<[%n%]>\n[%%end%]\n";
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text only", "plain <b>text</b>\n"},
      {"placeholders", "<h1>[%title%]</h1>[%missing%]|[%empty%]|"},
      {"a replaced placeholder before a tag", "[%title%[%n%]|[%a%[%title%]"},
      {"a kept placeholder before a tag", "[%missing%[%title%]|[%missing%[%missing%]"},
      {"a section", "a\n" + section + "b\n"},
      {"a body with placeholders before a tag",
       "[%%block=rows%]\n[%n%[%n%]|[%x%[%n%]|\n[%%end%]\n...........\n"},
      {"a section for no blocks, a section never ended",
       "[%%block=none%]\nX\n[%%end%]\n" + section},
      {"malformed section tags",
       "[%%blocks=x%] [%%end%] [%%=rows%]\n<[%n%]>\n[%%/%]e%]..........[%%b"},
      {"a name never closed", "t[%title%]\n[%%block=rows"},
      {"UTF-8 mark", "\xEF\xBB\xBF[%title%]"},
      {"UTF-16LE mark", "\xFF\xFE[%title%]"},
      {"UTF-16BE mark", "\xFE\xFF[%title%]"},
      {"a mark only", "\xEF\xBB\xBF"},
      {"a tag cut by the piece boundary", filler(testsupport::kPiece - 3) + "[%title%]"},
      {"a tag cut after a mark", "\xEF\xBB\xBF" + filler(testsupport::kPiece - 3) + "[%title%]"},
      {"a tag whole before the boundary after a mark",
       "\xFF\xFE" + filler(testsupport::kPiece - 9) + "[%title%]"},
      {"a section across the boundary", filler(testsupport::kPiece - 20) + section + "[%title%]"},
      {"a kept placeholder before a tag at the boundary",
       filler(testsupport::kPiece - 10) + "[%missing%[%title%]"},
      {"three pieces",
       filler(testsupport::kPiece) + "[%title%]" + filler(testsupport::kPiece) + section},
  };
  const Items items = {{"title", "T\xC3\xA9"}, {"n", "top"}, {"empty", ""}, {"a", "[%title%]"}};
  const std::vector<std::vector<Block>> blockSets = {
      {},
      {{"rows", {{"n", "1"}}}},
      {{"rows", {{"n", "1"}}}, {"rows", {{"x", "X"}}}, {"rows", {{"n", "3"}, {"x", ""}}}},
  };
  testsupport::TempDir dir;
  // One string for every renderTo, so that pages go into strings left
  // longer, shorter and as long as they need.
  std::string reused = "left over from before";
  for (const Case& c : cases) {
    const std::string path = dir.write("t.html", c.bytes);
    const Template fromFile = Template::fromFile(cpp::lang::String(path.c_str()));
    const Template fromMemory = Template::fromBytes(c.bytes.data(), c.bytes.size());
    for (std::size_t set = 0; set < blockSets.size(); ++set) {
      HtmlBuilder builder(cpp::lang::String(path.c_str()));
      fill(builder, items, blockSets[set]);
      const Page want = testsupport::build(builder);
      const std::string what = std::string(c.what) + ", block set " + std::to_string(set);
      expectSamePage(render(fromFile, builder), want, what + ", from the file");
      expectSamePage(render(fromMemory, builder), want, what + ", from bytes");
      expectSamePage(tryRender(fromFile, builder), want, what + ", tried");
      expectSamePage(renderTo(fromFile, builder, reused), want, what + ", into a string");
    }
  }
}

TEST(Template, NullOutParametersAreLeftAlone) {
  // The second argument is the byte count without the NUL: "x[%a%]" has six bytes. size() below
  // gives that same 6, the size of the template and not of the page "xA".
  const Template t = Template::fromBytes("x[%a%]", 6);
  // The bytes come from the Template, so the builder is here for its values and its path names no
  // real file.
  HtmlBuilder builder(cpp::lang::String("unused"));
  builder.addItem("a", "A");
  char* raw = t.render(builder, nullptr, nullptr);
  // With no length asked for, the closing NUL is the only mark of where the page ends.
  EXPECT_STREQ(raw, "xA");
  std::free(raw);
  raw = t.tryRender(builder, nullptr, nullptr);
  EXPECT_STREQ(raw, "xA");
  std::free(raw);
  EXPECT_EQ(t.size(), 6u);
}

TEST(Template, MovedFromRendersAsEmpty) {
  Template first = Template::fromBytes("abc", 3);
  Template second = std::move(first);
  HtmlBuilder builder(cpp::lang::String("unused"));
  EXPECT_EQ(render(second, builder).bytes, "abc");
  // A Template that was moved from must still render: an empty page that counts as a success, not
  // a failure or a null page.
  const Page empty = render(first, builder);  // NOLINT(bugprone-use-after-move): documented
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.length, 0);
  EXPECT_EQ(tryRender(first, builder).bytes, "");
  // Assigning to the moved-from Template must make it whole again, so the bytes go from first to
  // second and back.
  first = std::move(second);
  EXPECT_EQ(render(first, builder).bytes, "abc");
}

TEST(Template, AFileThatCannotBeReadThrowsTheErrorPagesMessage) {
  AppContext::uninstall();  // the error page is then the bare message
  testsupport::TempDir dir;
  const std::string missing = (dir.path() / "missing.html").u8string();
  const std::string folder = dir.path().u8string();
  // Two kinds of failure: a path where nothing exists, and one that exists but is a folder.
  for (const std::string& path : {missing, folder}) {
    const HtmlBuilder builder(cpp::lang::String(path.c_str()));
    // buildHtml runs first to supply the expected text. With no context installed its page is the
    // message alone, so the message of the exception can be compared with it byte for byte.
    const Page page = testsupport::build(builder);
    ASSERT_FALSE(page.ok) << path;
    try {
      Template::fromFile(cpp::lang::String(path.c_str()));
      // Reached only if fromFile returns. It records the failure without leaving the loop, so the
      // other path is still tried.
      ADD_FAILURE() << path << ": no exception";
    } catch (const cpp::lang::Exception& failure) {
      EXPECT_EQ(failure.getMessage(0).toUtf8(), page.bytes) << path;
    }
  }
}

// Threads rendering one template at once, into fresh pages and into pages
// of their own reused, get the page alone; values that need escaping have
// an escaping template lend out its room for them while others render.
TEST(Template, ManyThreadsRenderOneTemplate) {
  const std::string bytes = "<ul>\n[%%block=rows%]\n<li>[%n%]</li>\n[%%end%]\n</ul>[%t%]\n";
  for (const htmlbuilder::Escaping escaping :
       {htmlbuilder::Escaping::none, htmlbuilder::Escaping::contextual}) {
    SCOPED_TRACE(static_cast<int>(escaping));
    htmlbuilder::TemplateOptions options;
    options.escaping = escaping;
    const Template t = Template::fromBytes(bytes.data(), bytes.size(), options);
    HtmlBuilder builder(cpp::lang::String("unused"));
    builder.addItem("t", "done & <dusted> with a tail too long to live inline");
    for (int i = 0; i < 50; ++i) {
      builder.createHtmlBlock("rows")->addItem(
          "n", (std::to_string(i) + (i % 3 == 0 ? " <b>&amp; the rest of the row</b>" : "")).c_str());
    }
    const Page want = render(t, builder);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(16, 0);
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        std::string into;
        for (int round = 0; round < 200; ++round) {
          if (render(t, builder).bytes != want.bytes) ++mismatches[static_cast<std::size_t>(i)];
          if (!t.renderTo(builder, into) || into != want.bytes) {
            ++mismatches[static_cast<std::size_t>(i)];
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
  }
}

// Escaping options: none is render without options; html escapes each
// value; contextual escapes each for its place; raw keys stay as they are.
TEST(Template, EscapingOptions) {
  const std::string bytes =
      "<p title=\"[%v%]\">[%v%]</p><script>x = '[%v%]';</script>[%raw%]\n"
      "[%%block=rows%]\n<a href=\"[%v%]\">[%v%]</a>\n[%%end%]\n";
  HtmlBuilder builder(cpp::lang::String("unused"));
  builder.addItem("v", "javascript:'<b>'");
  builder.addItem("raw", "<i>x</i>");
  builder.createHtmlBlock("rows")->addItem("v", "javascript:'<b>'");
  const auto renderWith = [&](htmlbuilder::Escaping escaping) {
    htmlbuilder::TemplateOptions options;
    options.escaping = escaping;
    options.rawKeys = {"raw"};
    const Template page = Template::fromBytes(bytes.data(), bytes.size(), options);
    std::string into(1000, 'x');
    const Page rendered = render(page, builder);
    expectSamePage(renderTo(page, builder, into), rendered, "renderTo");
    return rendered.bytes;
  };
  EXPECT_EQ(renderWith(htmlbuilder::Escaping::none),
            render(Template::fromBytes(bytes.data(), bytes.size()), builder).bytes);
  EXPECT_EQ(renderWith(htmlbuilder::Escaping::html),
            "<p title=\"javascript:&#39;&lt;b&gt;&#39;\">javascript:&#39;&lt;b&gt;&#39;</p>"
            "<script>x = 'javascript:&#39;&lt;b&gt;&#39;';</script><i>x</i>\n"
            "<a href=\"javascript:&#39;&lt;b&gt;&#39;\">javascript:&#39;&lt;b&gt;&#39;</a>\n");
  EXPECT_EQ(renderWith(htmlbuilder::Escaping::contextual),
            "<p title=\"javascript:&#39;&lt;b&gt;&#39;\">javascript:&#39;&lt;b&gt;&#39;</p>"
            "<script>x = 'javascript:\\u0027\\u003Cb\\u003E\\u0027';</script><i>x</i>\n"
            "<a href=\"about:invalid#htmlbuilder\">javascript:&#39;&lt;b&gt;&#39;</a>\n");
}

// Escaping::html writes each value as escapeHtml makes it, whatever its
// units: carriage returns, NULs, lone surrogates, line separators and long
// values (past the short inline write) alike, at the top level and in a
// section's repetitions.
TEST(Template, HtmlEscapingWritesWhatEscapeHtmlMakes) {
  auto units = [](std::initializer_list<unsigned short> list) {
    cpp::lang::String text;
    text.assign(list.begin(), static_cast<unsigned>(list.size()));
    return text;
  };
  const std::vector<cpp::lang::String> values = {
      "plain", "a\r\nb\rc", std::string("nul\0here", 8), "<b title=\"x\">Tom & 'Ann'</b>",
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", units({'a', 0xD800, 'b', 0xDC00}),
      "0123456789abcdef0123456789\r&0123456789abcdef0123456789\r", ""};
  const std::string bytes =
      "<p title=\"[%v%]\">[%v%]</p>[%missing%]\n[%%block=rows%]\n<li>[%v%]</li>\n[%%end%]\n";
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::html;
  const Template escaping = Template::fromBytes(bytes.data(), bytes.size(), options);
  const Template plain = Template::fromBytes(bytes.data(), bytes.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    HtmlBuilder raw(cpp::lang::String("unused"));
    HtmlBuilder escaped(cpp::lang::String("unused"));
    raw.addItem("v", values[i]);
    escaped.addItem("v", htmlbuilder::escapeHtml(values[i]));
    for (int r = 0; r < 2; ++r) {
      raw.createHtmlBlock("rows")->addItem("v", values[i]);
      escaped.createHtmlBlock("rows")->addItem("v", htmlbuilder::escapeHtml(values[i]));
    }
    EXPECT_EQ(render(escaping, raw).bytes, render(plain, escaped).bytes) << "value " << i;
  }
}

// Each repetition of a section is escaped for the context it starts in: a
// body that opens an attribute value leaves the next repetition inside it,
// where its own quote closes the value and its value lands between
// attributes, filtered to a harmless name.
TEST(Template, EachRepetitionIsEscapedWhereItStarts) {
  // The body has no closing quote after [%v%], so its line end still belongs to the title value
  // and the next repetition starts inside it.
  const std::string bytes = "[%%block=rows%]\n<b title=\"[%v%]\n[%%end%]\n";
  HtmlBuilder builder(cpp::lang::String("unused"));
  for (int i = 0; i < 2; ++i) builder.createHtmlBlock("rows")->addItem("v", "\"<x>");
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  // Both blocks hold the same value, a quote followed by <x>. The first lies in the title value
  // and becomes &quot;&lt;x&gt;. In the second repetition <b title= is still text of that value
  // and the quote after it closes it, so the same value comes out as zz.
  EXPECT_EQ(render(Template::fromBytes(bytes.data(), bytes.size(), options), builder).bytes,
            "<b title=\"&quot;&lt;x&gt;\n<b title=\"zz\n");
}
