// htmlbuilder::TemplateCache: a changed file is read again, an unchanged one
// is not; a vanished one fails as buildHtml fails; the limits hold; many
// threads share one cache while the file is rewritten.
#include "support/Render.h"
#include "support/TempDir.h"
#include "support/TemplatePage.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <gtest/gtest.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/TemplateCache.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using htmlbuilder::Template;
using htmlbuilder::TemplateCache;
using testsupport::Page;
using testsupport::TempDir;

namespace {

cpp::lang::String str(const std::string& s) {
  return cpp::lang::String(s.c_str());
}

Page renderThrough(TemplateCache& cache, const std::string& path, const HtmlBuilder& builder) {
  int length = -1;
  bool ok = false;
  char* raw = cache.render(str(path), builder, &length, &ok);
  return testsupport::takePage(raw, length, ok);
}

// Sets the file's time of last write to `when`.
void setWritten(const std::string& path, std::filesystem::file_time_type when) {
  std::filesystem::last_write_time(path, when);
}

}  // namespace

TEST(TemplateCache, ReadsAFileAgainOnlyWhenItChanged) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one [%a%]");
  HtmlBuilder builder(str(path));
  builder.addItem("a", "A");
  TemplateCache cache;
  const auto first = cache.get(str(path));
  EXPECT_EQ(cache.get(str(path)), first) << "an unchanged file is not read again";
  const auto written = std::filesystem::last_write_time(path);

  struct Edit {
    const char* what;
    std::string content;
    bool byRename;
    bool sameTime;  // the time of last write set back to what it was
    std::string page;
  };
  const Edit edits[] = {
      {"same size, new time", "two [%a%]", false, false, "two A"},
      {"new size", "three [%a%]", false, true, "three A"},
      {"replaced by rename, same size and time", "four! [%a%]", true, true, "four! A"},
  };
  for (const Edit& edit : edits) {
    const auto before = cache.get(str(path));
    if (edit.byRename) {
      const std::string fresh = dir.write("fresh.html", edit.content);
      setWritten(fresh, written);
      std::filesystem::rename(fresh, path);
    } else {
      dir.write("t.html", edit.content);
      setWritten(path, edit.sameTime ? written : written + std::chrono::seconds(1));
    }
    const Page page = renderThrough(cache, path, builder);
    EXPECT_TRUE(page.ok) << edit.what;
    EXPECT_EQ(page.bytes, edit.page) << edit.what;
    EXPECT_NE(cache.get(str(path)), before) << edit.what;
    EXPECT_EQ(cache.size(), 1u) << edit.what;
  }
}

TEST(TemplateCache, AVanishedFileFailsAsBuildHtmlDoes) {
  AppContext::uninstall();  // the error page is then the bare message
  TempDir dir;
  const std::string path = dir.write("t.html", "x");
  TemplateCache cache;
  const auto held = cache.get(str(path));
  std::filesystem::remove(path);
  const HtmlBuilder builder(str(path));
  const Page expected = testsupport::build(builder);
  ASSERT_FALSE(expected.ok);

  const Page page = renderThrough(cache, path, builder);
  EXPECT_FALSE(page.ok);
  EXPECT_EQ(page.bytes, expected.bytes);
  EXPECT_TRUE(page.terminated);
  EXPECT_EQ(cache.size(), 0u);
  try {
    cache.get(str(path));
    ADD_FAILURE() << "no exception";
  } catch (const cpp::lang::Exception& failure) {
    EXPECT_EQ(failure.getMessage(0).toUtf8(), expected.bytes);
  }
  EXPECT_EQ(testsupport::renderPage(*held, builder).bytes, "x") << "a held Template stays";
}

TEST(TemplateCache, KeepsWithinItsLimitsLeastRecentlyUsedFirst) {
  TempDir dir;
  const std::string a = dir.write("a.html", "aaaa");
  const std::string b = dir.write("b.html", "bbbb");
  const std::string c = dir.write("c.html", "cccc");
  const std::string big = dir.write("big.html", std::string(100, 'x'));

  TemplateCache byCount(2, 1000);
  const auto heldA = byCount.get(str(a));
  byCount.get(str(b));
  EXPECT_EQ(byCount.get(str(a)), heldA);  // a is now the most recently used
  byCount.get(str(c));                    // b goes
  EXPECT_EQ(byCount.size(), 2u);
  EXPECT_EQ(byCount.bytes(), 8u);
  EXPECT_EQ(byCount.get(str(a)), heldA);

  TemplateCache byBytes(10, 10);
  byBytes.get(str(a));
  byBytes.get(str(b));
  byBytes.get(str(c));  // 12 bytes would pass the limit: a goes
  EXPECT_EQ(byBytes.size(), 2u);
  EXPECT_EQ(byBytes.bytes(), 8u);
  EXPECT_EQ(byBytes.get(str(big))->size(), 100u);  // too large to keep
  EXPECT_EQ(byBytes.size(), 2u);

  TemplateCache none(0, 1000);
  EXPECT_EQ(none.get(str(a))->size(), 4u);
  EXPECT_EQ(none.size(), 0u);
  byCount.clear();
  EXPECT_EQ(byCount.size(), 0u);
  EXPECT_EQ(byCount.bytes(), 0u);
}

TEST(TemplateCache, SixteenThreadsRenderWhileTheFileIsRewritten) {
  TempDir dir;
  const std::string versions[] = {"<p>[%a%]</p>\n[%%block=r%]\n<[%n%]>\n[%%end%]\n",
                                  "<h1>[%a%]</h1>\n[%%block=r%]\n([%n%])\n[%%end%]\n!"};
  const std::string path = dir.write("t.html", versions[0]);
  HtmlBuilder builder(str(path));
  builder.addItem("a", "A");
  for (const char* n : {"1", "2", "3"}) builder.createHtmlBlock("r")->addItem("n", n);
  const std::string pages[] = {"<p>A</p>\n<1>\n<2>\n<3>\n", "<h1>A</h1>\n(1)\n(2)\n(3)\n!"};
  const Template one = Template::fromBytes(versions[1].data(), versions[1].size());
  TemplateCache cache;

  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Each version written beside the file and renamed over it, so that a
    // reader sees one version or the other, never a part.
    for (int i = 0; i < 100; ++i) {
      const std::string fresh = dir.write("fresh.html", versions[i % 2]);
      // Windows refuses the rename while a reader has the file open.
      std::error_code refused;
      for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::rename(fresh, path, refused);
        if (!refused) break;
        std::this_thread::yield();
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  std::vector<int> wrong(16, 0);
  for (std::size_t i = 0; i < 16; ++i) {
    readers.emplace_back([&, i] {
      do {
        const Page page = renderThrough(cache, path, builder);
#if defined(_WIN32)
        if (!page.ok) continue;  // opened while being renamed over: refused there
#endif
        if (!page.ok || (page.bytes != pages[0] && page.bytes != pages[1])) ++wrong[i];
        if (testsupport::renderPage(one, builder).bytes != pages[1]) ++wrong[i];
      } while (!done);
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  for (const int count : wrong) EXPECT_EQ(count, 0);
  // With every reader done, the last version shows.
  std::filesystem::rename(dir.write("fresh.html", versions[0]), path);
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, pages[0]);
}
