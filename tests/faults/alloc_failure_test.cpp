// Allocation failure: every allocation of an operation is made to fail in
// turn, until the operation runs through with nothing left to fail. Each run
// must end in std::bad_alloc (or, inside buildHtml, in the error page), leak
// nothing, and leave the model as it was before a failed call.
#include "faults/FailingAllocator.h"
#include "support/HtmlText.h"
#include "support/Render.h"
#include "support/TempDir.h"
#include "support/TemplatePage.h"

#include <cpp/global/ResourceLoader.h>
#include <cpp/system/AppContext.h>
#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <htmlbuilder/TemplateCache.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>

using cpp::lang::String;
using testsupport::TempDir;
namespace alloc = testsupport::alloc;

namespace {

// A block of one's own (the default constructor is protected).
class TestBlock : public HtmlBlock {};

// One run of a scenario, with the nth allocation failing.
class Injector {
 public:
  Injector(unsigned long n, alloc::Mode mode) : n_(n), mode_(mode) {}

  // Runs `op` with the failure armed. Returns true when it ended in
  // std::bad_alloc; any other exception is a test failure.
  bool attempt(const std::function<void()>& op) {
    bool threw = false;
    alloc::arm(n_, mode_);
    try {
      op();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    const bool injected = alloc::disarm();
    fired_ = fired_ || injected;
    if (threw && !injected) ADD_FAILURE() << "std::bad_alloc without an injected failure";
    return threw;
  }

  bool fired() const { return fired_; }
  alloc::Mode mode() const { return mode_; }

 private:
  unsigned long n_;
  alloc::Mode mode_;
  bool fired_ = false;
};

// Runs `scenario` for n = 1, 2, ... in both failure modes until a run has
// no failure left to inject, checking after each run that nothing leaked.
void forEveryFailure(const std::function<void(Injector&)>& scenario) {
  constexpr unsigned long kLimit = 100000;
  for (const alloc::Mode mode : {alloc::Mode::Once, alloc::Mode::FromThenOn}) {
    unsigned long n = 1;
    for (;; ++n) {
      SCOPED_TRACE((mode == alloc::Mode::Once ? "only allocation " : "from allocation ") +
                   std::to_string(n) + " on");
      const long long newBefore = alloc::liveNewBlocks();
      const long long mallocBefore = alloc::liveMallocBlocks();
      Injector injector(n, mode);
      scenario(injector);
      if (::testing::Test::HasFailure()) return;  // gtest's own records would count as leaks
      EXPECT_EQ(alloc::liveNewBlocks(), newBefore) << "blocks from operator new leaked";
      EXPECT_EQ(alloc::liveMallocBlocks(), mallocBefore) << "blocks from malloc leaked";
      if (::testing::Test::HasFailure() || !injector.fired()) break;
      ASSERT_LT(n, kLimit) << "never ran through";
    }
    EXPECT_GT(n, 1u) << "the operation allocates nothing, so nothing was tested";
  }
}

// Texts longer than a String holds inline, so that copies allocate.
String longText(const std::string& prefix, int i) {
  const std::string text =
      prefix + "-" + std::to_string(i) + "-0123456789abcdefghijklmnopqrstuvwxyz";
  return String(text.c_str());
}

using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const KeyMap& map) {
  Snapshot items;
  for (const auto& entry : map) items[entry.first.toUtf8()] = entry.second.toUtf8();
  return items;
}

void fill(HtmlBlock& block, int count, const std::string& prefix) {
  for (int i = 0; i < count; ++i) block.addItem(longText(prefix + "key", i), longText(prefix, i));
}

std::string pageOf(const HtmlBuilder& builder) {
  const testsupport::Page page = testsupport::build(builder);
  EXPECT_TRUE(page.ok);
  return page.bytes;
}

const std::string kBlockName = "a-block-name-longer-than-inline-storage";

const std::string kPageTemplate =
    "<h1>[%title%]</h1>\n"
    "[%%block=rows%]\n"
    "<li>[%name%] [%size%]</li>\n"
    "[%%end%]\n"
    "[%%block=" +
    kBlockName +
    "%]\n"
    "<x>[%name%]</x>\n"
    "[%%end%]\n"
    "<p>[%missing%]</p>\n";

const std::string kErrorTemplate = "<h1>Error</h1>\n<p>[%errmsg%]</p>\n";

// The error template's page for `message`, which it shows as HTML text.
std::string wrap(const std::string& message) {
  return "<h1>Error</h1>\n<p>" + testsupport::htmlText(message) + "</p>\n";
}

// Fixtures on disk, and the library's process-wide state made before counting.
class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    pagePath = dir.write("page.html", kPageTemplate);
    bigPagePath = dir.write("big.html", std::string(70000, '.') + kPageTemplate);
    otherPath = dir.write("other.html", "other [%title%]\n");
    dataPath = (dir.path() / "data").string();
    dir.write("data/builderr_en.template", kErrorTemplate);
    missingPath = (dir.path() / "missing.html").string();
    unexpected =
        cpp::global::getResourceLoader()->getString(cpp::global::kUnexpectedFailureId).toUtf8();
    // The default language and the built-in texts live as long as the process.
    const HtmlBuilder warmUp{String(missingPath.c_str())};
    std::free(warmUp.buildHtml(nullptr, nullptr));
  }

  void TearDown() override { AppContext::uninstall(); }

  // A builder on `path` with a title and `rows` filled blocks.
  void fillBuilder(HtmlBuilder& builder, int rows) const {
    builder.addItem("title", longText("title", rows));
    for (int i = 0; i < rows; ++i) {
      HtmlBlock* row = builder.createHtmlBlock("rows");
      row->addItem("name", longText("name", i));
      row->addItem("size", longText("size", i));
    }
    builder.createHtmlBlock(String(kBlockName.c_str()))->addItem("name", longText("x", rows));
  }

  // fillBuilder with three rows, and an item too long for the room a
  // render reserves at the start.
  void fillToOutgrowTheReserve(HtmlBuilder& builder) const {
    fillBuilder(builder, 3);
    builder.addItem("missing", String(std::string(100000, 'v').c_str()));
  }

  TempDir dir;
  std::string pagePath, bigPagePath, otherPath, dataPath, missingPath, unexpected;
};

}  // namespace

namespace {

// addItem either fails and leaves the items as they were, or sets the item.
void expectAddItemAllOrNothing(Injector& injector, HtmlBlock& block, const String& key,
                               const String& value) {
  const Snapshot was = snapshot(block.getKeyMap());
  if (injector.attempt([&] { block.addItem(key, value); })) {
    EXPECT_EQ(snapshot(block.getKeyMap()), was);
  } else {
    Snapshot expected = was;
    expected[key.toUtf8()] = value.toUtf8();
    EXPECT_EQ(snapshot(block.getKeyMap()), expected);
  }
}

}  // namespace

TEST_F(AllocationFailure, BlockAddItemOfNewKeyLeavesMapUnchanged) {
  // Up to a dozen entries before, so that some insertion rehashes.
  for (int before = 0; before <= 12; ++before) {
    SCOPED_TRACE("entries before: " + std::to_string(before));
    forEveryFailure([&](Injector& injector) {
      TestBlock block;
      fill(block, before, "old");
      expectAddItemAllOrNothing(injector, block, longText("new-key", before),
                                longText("new-value", before));
    });
  }
}

TEST_F(AllocationFailure, BlockAddItemOfExistingKeyKeepsOldValue) {
  for (int before = 1; before <= 6; ++before) {
    SCOPED_TRACE("entries before: " + std::to_string(before));
    forEveryFailure([&](Injector& injector) {
      TestBlock block;
      fill(block, before, "old");
      expectAddItemAllOrNothing(injector, block, longText("oldkey", before - 1),
                                longText("replacement", before));
    });
  }
}

TEST_F(AllocationFailure, BuilderAddItemLeavesPageAsItWas) {
  for (const char* key : {"title", "missing"}) {  // an update, then a new key
    SCOPED_TRACE(key);
    forEveryFailure([&](Injector& injector) {
      HtmlBuilder builder{String(pagePath.c_str())};
      fillBuilder(builder, 2);
      const std::string was = pageOf(builder);
      const String value = longText("value", 0);
      if (injector.attempt([&] { builder.addItem(key, value); })) {
        EXPECT_EQ(pageOf(builder), was);
      } else {
        HtmlBuilder expected{String(pagePath.c_str())};
        fillBuilder(expected, 2);
        expected.addItem(key, value);
        EXPECT_EQ(pageOf(builder), pageOf(expected));
      }
    });
  }
}

TEST_F(AllocationFailure, CreateHtmlBlockLeavesBlocksAsTheyWere) {
  const std::string names[] = {"rows", kBlockName, "fresh-name-longer-than-inline-storage"};
  // Up to five blocks before, so that some append regrows the list.
  for (int before = 0; before <= 5; ++before) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " after " + std::to_string(before) + " rows");
      forEveryFailure([&](Injector& injector) {
        HtmlBuilder builder{String(pagePath.c_str())};
        fillBuilder(builder, before);
        const std::string was = pageOf(builder);
        const String blockName(name.c_str());
        HtmlBlock* made = nullptr;
        if (injector.attempt([&] { made = builder.createHtmlBlock(blockName); })) {
          EXPECT_EQ(pageOf(builder), was);
          return;
        }
        ASSERT_NE(made, nullptr);
        made->addItem("name", "made");
        HtmlBuilder expected{String(pagePath.c_str())};
        fillBuilder(expected, before);
        expected.createHtmlBlock(blockName)->addItem("name", "made");
        EXPECT_EQ(pageOf(builder), pageOf(expected));
      });
    }
  }
}

TEST_F(AllocationFailure, BlockCopyConstructionLeavesSourceAlone) {
  for (int entries = 1; entries <= 6; ++entries) {
    SCOPED_TRACE("entries: " + std::to_string(entries));
    forEveryFailure([&](Injector& injector) {
      TestBlock source;
      fill(source, entries, "src");
      const Snapshot was = snapshot(source.getKeyMap());
      std::optional<HtmlBlock> copy;
      if (!injector.attempt([&] { copy.emplace(source); })) {
        EXPECT_EQ(snapshot(copy->getKeyMap()), was);
      }
      EXPECT_EQ(snapshot(source.getKeyMap()), was);
    });
  }
}

TEST_F(AllocationFailure, BlockCopyAssignmentLeavesDestinationAsItWas) {
  for (int entries = 1; entries <= 6; ++entries) {
    SCOPED_TRACE("entries: " + std::to_string(entries));
    forEveryFailure([&](Injector& injector) {
      TestBlock source;
      fill(source, entries, "src");
      TestBlock target;
      fill(target, 3, "dst");
      const Snapshot sourceWas = snapshot(source.getKeyMap());
      const Snapshot targetWas = snapshot(target.getKeyMap());
      if (injector.attempt([&] { target = source; })) {
        EXPECT_EQ(snapshot(target.getKeyMap()), targetWas);
      } else {
        EXPECT_EQ(snapshot(target.getKeyMap()), sourceWas);
      }
      EXPECT_EQ(snapshot(source.getKeyMap()), sourceWas);
    });
  }
}

TEST_F(AllocationFailure, BuilderCopyConstructionLeavesSourceAlone) {
  for (int rows = 0; rows <= 3; ++rows) {
    SCOPED_TRACE("rows: " + std::to_string(rows));
    forEveryFailure([&](Injector& injector) {
      HtmlBuilder source{String(pagePath.c_str())};
      fillBuilder(source, rows);
      const std::string was = pageOf(source);
      std::optional<HtmlBuilder> copy;
      if (!injector.attempt([&] { copy.emplace(source); })) {
        EXPECT_EQ(pageOf(*copy), was);
      }
      EXPECT_EQ(pageOf(source), was);
    });
  }
}

TEST_F(AllocationFailure, BuilderCopyAssignmentLeavesDestinationAsItWas) {
  for (int rows = 0; rows <= 3; ++rows) {
    SCOPED_TRACE("rows: " + std::to_string(rows));
    forEveryFailure([&](Injector& injector) {
      HtmlBuilder source{String(pagePath.c_str())};
      fillBuilder(source, rows);
      HtmlBuilder target{String(otherPath.c_str())};
      fillBuilder(target, 2);
      const std::string sourceWas = pageOf(source);
      const std::string targetWas = pageOf(target);
      if (injector.attempt([&] { target = source; })) {
        EXPECT_EQ(pageOf(target), targetWas);
      } else {
        EXPECT_EQ(pageOf(target), sourceWas);
      }
      EXPECT_EQ(pageOf(source), sourceWas);
    });
  }
}

namespace {

// What one buildHtml call under failure gave.
struct Outcome {
  bool threw = false;
  bool ok = false;
  int length = -1;
  std::string bytes;
};

// What one call of `make(&length, &ok)` under failure gave.
Outcome pageUnder(Injector& injector, const std::function<char*(int*, bool*)>& make) {
  Outcome outcome;
  char* raw = nullptr;
  outcome.ok = true;  // the call must set it either way
  outcome.threw = injector.attempt([&] { raw = make(&outcome.length, &outcome.ok); });
  if (raw != nullptr) {
    EXPECT_GE(outcome.length, 0);
    outcome.bytes.assign(raw, static_cast<std::size_t>(outcome.length));
    EXPECT_EQ(raw[outcome.length], '\0');
  }
  std::free(raw);
  return outcome;
}

Outcome buildUnder(Injector& injector, const HtmlBuilder& builder) {
  return pageUnder(injector, [&](int* length, bool* ok) { return builder.buildHtml(length, ok); });
}

// The page, or the error page `errorPage` with a false flag; only a failure
// while the error page itself is made escapes, and only when allocations go
// on failing.
void expectPageOrErrorPage(const Outcome& outcome, const Injector& injector,
                           const std::string& expected, const std::string& errorPage) {
  if (outcome.threw) {
    EXPECT_EQ(injector.mode(), alloc::Mode::FromThenOn);
    EXPECT_FALSE(outcome.ok);
  } else if (outcome.ok) {
    EXPECT_TRUE(outcome.bytes == expected);
  } else {
    EXPECT_TRUE(injector.fired());
    EXPECT_EQ(outcome.bytes, errorPage);
  }
}

}  // namespace

TEST_F(AllocationFailure, BuildHtmlGivesThePageOrTheErrorPage) {
  for (const bool withContext : {false, true}) {
    for (const std::string* path : {&pagePath, &bigPagePath}) {
      SCOPED_TRACE(*path + (withContext ? " with" : " without") + " an application context");
      if (withContext) {
        AppContext::install(String(dataPath.c_str()));
      } else {
        AppContext::uninstall();
      }
      forEveryFailure([&](Injector& injector) {
        HtmlBuilder builder{String(path->c_str())};
        fillBuilder(builder, 3);
        builder.addItem("missing",
                        String(std::string(100000, 'v').c_str()));  // outgrows the reserve
        const std::string expected = pageOf(builder);
        const Outcome outcome = buildUnder(injector, builder);
        expectPageOrErrorPage(outcome, injector, expected,
                              withContext ? wrap(unexpected) : unexpected);
        EXPECT_EQ(pageOf(builder), expected);  // the model is untouched
      });
    }
  }
}

TEST_F(AllocationFailure, BuildHtmlOfMissingTemplateGivesAnErrorPageOrBadAlloc) {
  const std::string reason = "cannot open '" + missingPath + "': No such file or directory";
  for (const bool withContext : {false, true}) {
    SCOPED_TRACE(withContext ? "with an application context" : "without an application context");
    if (withContext) {
      AppContext::install(String(dataPath.c_str()));
    } else {
      AppContext::uninstall();
    }
    forEveryFailure([&](Injector& injector) {
      HtmlBuilder builder{String(missingPath.c_str())};
      builder.addItem("title", longText("title", 0));
      const Outcome outcome = buildUnder(injector, builder);
      EXPECT_FALSE(outcome.ok);
      if (outcome.threw) return;  // the error page's own making failed
      // An allocation that fails before the open is reported as unexpected;
      // with a context, a failure inside the error template gives its bare message.
      std::set<std::string> allowed = {reason, unexpected};
      if (withContext) allowed = {wrap(reason), wrap(unexpected), unexpected};
      EXPECT_EQ(allowed.count(outcome.bytes), 1u) << outcome.bytes;
    });
  }
}

TEST_F(AllocationFailure, TemplateLoadGivesATemplateOrBadAlloc) {
  for (const std::string* path : {&pagePath, &bigPagePath}) {
    SCOPED_TRACE(*path);
    HtmlBuilder builder{String(path->c_str())};
    fillBuilder(builder, 3);
    const std::string expected = pageOf(builder);
    const std::string bytes = testsupport::readFile(*path);
    forEveryFailure([&](Injector& injector) {
      std::optional<htmlbuilder::Template> fromFile;
      std::optional<htmlbuilder::Template> fromBytes;
      if (!injector.attempt(
              [&] { fromFile.emplace(htmlbuilder::Template::fromFile(String(path->c_str()))); })) {
        EXPECT_EQ(testsupport::renderPage(*fromFile, builder).bytes, expected);
      }
      if (!injector.attempt([&] {
            fromBytes.emplace(htmlbuilder::Template::fromBytes(bytes.data(), bytes.size()));
          })) {
        EXPECT_EQ(testsupport::renderPage(*fromBytes, builder).bytes, expected);
      }
    });
  }
}

TEST_F(AllocationFailure, TemplateRenderGivesThePageOrTheErrorPage) {
  AppContext::install(String(dataPath.c_str()));
  const htmlbuilder::Template page = htmlbuilder::Template::fromFile(String(pagePath.c_str()));
  forEveryFailure([&](Injector& injector) {
    HtmlBuilder builder{String(pagePath.c_str())};
    fillToOutgrowTheReserve(builder);
    const std::string expected = pageOf(builder);
    const Outcome outcome = pageUnder(
        injector, [&](int* length, bool* ok) { return page.render(builder, length, ok); });
    expectPageOrErrorPage(outcome, injector, expected, wrap(unexpected));
    EXPECT_TRUE(testsupport::renderPage(page, builder).bytes == expected);  // as it was
  });
}

// renderTo gives the page, or the error page with a false flag, in the
// string it was given, which held an older page.
TEST_F(AllocationFailure, TemplateRenderToGivesThePageOrTheErrorPage) {
  AppContext::install(String(dataPath.c_str()));
  for (const bool contextual : {false, true}) {
    htmlbuilder::TemplateOptions options;
    if (contextual) options.escaping = htmlbuilder::Escaping::contextual;
    const htmlbuilder::Template page =
        htmlbuilder::Template::fromFile(String(pagePath.c_str()), options);
    forEveryFailure([&](Injector& injector) {
      HtmlBuilder builder{String(pagePath.c_str())};
      fillToOutgrowTheReserve(builder);
      const std::string expected = testsupport::renderPage(page, builder).bytes;
      std::string into(100, 'o');
      Outcome outcome;
      outcome.threw = injector.attempt([&] { outcome.ok = page.renderTo(builder, into); });
      outcome.bytes = into;
      if (outcome.threw) return;  // the error page's own making failed
      expectPageOrErrorPage(outcome, injector, expected, wrap(unexpected));
    });
  }
}

// A server's loop, one string rendered into again and again: once the
// string has grown to the page, a render allocates nothing.
TEST_F(AllocationFailure, RenderToAgainIntoTheSameStringAllocatesNothing) {
  for (const htmlbuilder::Escaping escaping :
       {htmlbuilder::Escaping::none, htmlbuilder::Escaping::html,
        htmlbuilder::Escaping::contextual}) {
    SCOPED_TRACE(static_cast<int>(escaping));
    htmlbuilder::TemplateOptions options;
    options.escaping = escaping;
    const htmlbuilder::Template page =
        htmlbuilder::Template::fromFile(String(pagePath.c_str()), options);
    htmlbuilder::TemplateCache cache(options);
    HtmlBuilder builder{String(pagePath.c_str())};
    fillToOutgrowTheReserve(builder);
    builder.addItem("title", String((std::string(3000, 'x') + "\xC3\xA9<").c_str()));
    std::string into;
    std::string fromCache;
    ASSERT_TRUE(page.renderTo(builder, into));
    const String path(pagePath.c_str());
    ASSERT_TRUE(cache.renderTo(path, builder, fromCache));
    const std::string first = into;
    alloc::arm(~0UL, alloc::Mode::Once);
    for (int i = 0; i < 3; ++i) page.renderTo(builder, into);
    const unsigned long byTemplate = alloc::seen();
    alloc::arm(~0UL, alloc::Mode::Once);
    for (int i = 0; i < 3; ++i) cache.renderTo(path, builder, fromCache);
    const unsigned long byCache = alloc::seen();
    alloc::disarm();
    EXPECT_EQ(byTemplate, 0u);
    EXPECT_EQ(byCache, 0u);
    EXPECT_EQ(into, first);
    EXPECT_EQ(fromCache, first);
  }
}

// tryRender gives the page, or null with the message the error page would
// carry; it makes no error page, so it never reads the error template.
TEST_F(AllocationFailure, TryRenderGivesThePageOrTheReason) {
  AppContext::install(String(dataPath.c_str()));  // an error page would read the error template
  const htmlbuilder::Template page = htmlbuilder::Template::fromFile(String(pagePath.c_str()));
  forEveryFailure([&](Injector& injector) {
    HtmlBuilder builder{String(pagePath.c_str())};
    fillToOutgrowTheReserve(builder);
    const std::string expected = pageOf(builder);
    std::string reason = "untouched";
    const Outcome outcome = pageUnder(injector, [&](int* length, bool* ok) {
      char* made = page.tryRender(builder, length, &reason);
      *ok = made != nullptr;
      return made;
    });
    if (outcome.threw) {
      EXPECT_EQ(injector.mode(), alloc::Mode::FromThenOn);  // storing the reason failed
    } else if (outcome.ok) {
      EXPECT_TRUE(outcome.bytes == expected);
      EXPECT_EQ(reason, "untouched");
    } else {
      EXPECT_TRUE(injector.fired());
      EXPECT_EQ(reason, unexpected);
    }
  });
}

TEST_F(AllocationFailure, CacheKeepsWhatItHeldWhenALoadFails) {
  forEveryFailure([&](Injector& injector) {
    htmlbuilder::TemplateCache cache;
    const std::shared_ptr<const htmlbuilder::Template> held = cache.get(String(pagePath.c_str()));
    std::shared_ptr<const htmlbuilder::Template> other;
    if (injector.attempt([&] { other = cache.get(String(otherPath.c_str())); })) {
      EXPECT_EQ(cache.size(), 1u);
    } else {
      EXPECT_EQ(cache.size(), 2u);
      EXPECT_EQ(cache.get(String(otherPath.c_str())), other);
    }
    EXPECT_EQ(cache.get(String(pagePath.c_str())), held);
    EXPECT_EQ(cache.bytes(), held->size() + (other ? other->size() : 0));
  });
}
