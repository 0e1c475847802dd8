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

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
  cache.setSettleTime(std::chrono::milliseconds(0));  // a change in place is taken at once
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
    std::string into;
    EXPECT_TRUE(cache.renderTo(str(path), builder, into)) << edit.what;
    EXPECT_EQ(into, edit.page) << edit.what;
    EXPECT_NE(cache.get(str(path)), before) << edit.what;
    EXPECT_EQ(cache.size(), 1u) << edit.what;
  }
}

TEST(TemplateCache, AFileForgottenIsReadAgainThoughItsStatusIsTheSame) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one [%a%]");
  HtmlBuilder builder(str(path));
  builder.addItem("a", "A");
  TemplateCache cache;
  cache.setSettleTime(std::chrono::milliseconds(0));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "one A");
  const auto written = std::filesystem::last_write_time(path);
  dir.write("t.html", "two [%a%]");  // as `cp -p` leaves it: size, time and inode kept
  setWritten(path, written);
  if (renderThrough(cache, path, builder).bytes != "one A") {
    // Where setting the time back does not give the old status (Wine keeps
    // its own change time), the rewrite shows by itself: nothing to forget.
    GTEST_SKIP() << "this file system cannot keep a rewritten file's status";
  }
  cache.forget(str(path));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "two A");
  cache.forget(str(dir.pathOf("never-read.html")));  // nothing held: nothing happens
  EXPECT_EQ(cache.size(), 1u);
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
  std::string into = "an older page";
  EXPECT_FALSE(cache.renderTo(str(path), builder, into));
  EXPECT_EQ(into, expected.bytes);
  try {
    cache.get(str(path));
    ADD_FAILURE() << "no exception";
  } catch (const cpp::lang::Exception& failure) {
    EXPECT_EQ(failure.getMessage(0).toUtf8(), expected.bytes);
  }
  EXPECT_EQ(testsupport::renderPage(*held, builder).bytes, "x") << "a held Template stays";
}

// A path that turns into a folder or a pipe fails as a missing file does
// and its old Template is no longer held or counted.
TEST(TemplateCache, APathThatIsNoLongerAFileDropsItsTemplate) {
  AppContext::uninstall();
  struct Case {
    const char* what;
    void (*make)(const std::string& path);
  };
  const Case cases[] = {
    {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
#if !defined(_WIN32)
    {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
#endif
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.write("t.html", "held");
    TemplateCache cache;
    cache.get(str(path));
    ASSERT_EQ(cache.size(), 1u);
    // Moved away, not removed, so that the new entry cannot reuse its
    // identity (that would be a change in place, taken once quiet).
    std::filesystem::rename(path, path + ".old");
    c.make(path);
    EXPECT_THROW(cache.get(str(path)), cpp::lang::Exception) << c.what;
    EXPECT_EQ(cache.size(), 0u) << c.what;
    EXPECT_EQ(cache.bytes(), 0u) << c.what;
    const Page page = renderThrough(cache, path, HtmlBuilder(str(path)));
    EXPECT_FALSE(page.ok) << c.what;
    EXPECT_EQ(cache.size(), 0u) << c.what;
  }
}

// A change in place waits for the file to be quiet; a rename is taken at once.
TEST(TemplateCache, AChangeInPlaceIsTakenOnceTheFileIsQuiet) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one");
  const HtmlBuilder builder(str(path));
  TemplateCache cache;
  cache.setSettleTime(std::chrono::milliseconds(300));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "one") << "no version before: at once";
  dir.write("t.html", "two, written in place");
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "one") << "just written: not yet";
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "two, written in place");
  std::filesystem::rename(dir.write("fresh.html", "three"), path);
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "three") << "a rename: at once";
}

// Whatever replaces the file that the path names, the next render shows it:
// a rename over the file, or over a folder on the way, a symbolic link on the
// way pointed elsewhere, a write through another link to the same file. Each
// render before the change serves the held Template, so that the change
// lands on a path the cache holds (and watches, where it can).
TEST(TemplateCache, WhatReplacesTheFileOnThePathShowsAtTheNextRender) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* path;  // in the folder; "site/t.html" is written first
    void (*change)(const TempDir& dir);
  };
  const Case cases[] = {
    {"the file renamed over", "site/t.html",
     [](const TempDir& dir) { fs::rename(dir.write("fresh.html", "two"), dir.pathOf("site/t.html")); }},
    {"a folder on the way renamed over", "site/t.html",
     [](const TempDir& dir) {
       dir.write("next/t.html", "two");
       fs::rename(dir.pathOf("site"), dir.pathOf("old"));
       fs::rename(dir.pathOf("next"), dir.pathOf("site"));
     }},
    {"a folder higher on the way renamed over", "site/deep/t.html",
     [](const TempDir& dir) {
       dir.write("next/deep/t.html", "two");
       fs::rename(dir.pathOf("site"), dir.pathOf("old"));
       fs::rename(dir.pathOf("next"), dir.pathOf("site"));
     }},
#if !defined(_WIN32)
    {"a symbolic link on the way pointed elsewhere", "link/t.html",
     [](const TempDir& dir) {
       dir.write("next/t.html", "two");
       fs::create_directory_symlink(dir.pathOf("next"), dir.pathOf("link.new"));
       fs::rename(dir.pathOf("link.new"), dir.pathOf("link"));
     }},
    {"written in place through another link", "site/t.html",
     [](const TempDir& dir) { dir.write("other-name.html", "two"); }},
#endif
  };
  // Named in full, and relative to the current folder.
  for (const bool relative : {false, true}) {
    for (const Case& c : cases) {
      TempDir dir;
      dir.write("site/t.html", "one");
      dir.write("site/deep/t.html", "one");
#if !defined(_WIN32)
      fs::create_directory_symlink(dir.pathOf("site"), dir.pathOf("link"));
      fs::create_hard_link(dir.pathOf("site/t.html"), dir.pathOf("other-name.html"));
#endif
      // (On another drive than the current folder, Windows has no relative path.)
      const fs::path base = fs::relative(dir.path());
      if (relative && base.empty()) continue;
      const std::string path = relative ? (base / c.path).u8string() : dir.pathOf(c.path);
      const HtmlBuilder builder(str(path));
      TemplateCache cache;
      cache.setSettleTime(std::chrono::milliseconds(0));  // a change in place is taken at once
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(renderThrough(cache, path, builder).bytes, "one") << c.what << " " << path;
      }
      c.change(dir);
      EXPECT_EQ(renderThrough(cache, path, builder).bytes, "two") << c.what << " " << path;
    }
  }
}

#if !defined(_WIN32)
// A child forked from a process with a cache sees changes as its parent
// does, and the parent's cache goes on seeing them after the child is gone.
TEST(TemplateCache, AForkedChildAndItsParentBothSeeARename) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one");
  const HtmlBuilder builder(str(path));
  TemplateCache cache;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(renderThrough(cache, path, builder).bytes, "one");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool before = renderThrough(cache, path, builder).bytes == "one";
    std::filesystem::rename(dir.write("fresh.html", "two"), path);
    const bool after = renderThrough(cache, path, builder).bytes == "two";
    std::_Exit(before && after ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child served a stale page";
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "two");
  std::filesystem::rename(dir.write("fresh.html", "three"), path);
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "three");
}
#endif

// With a check interval, a file seen unchanged serves without a status call
// until the interval has passed: even a rename waits for it.
TEST(TemplateCache, ACheckIntervalServesTheHeldTemplateUntilItPasses) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one");
  const HtmlBuilder builder(str(path));
  TemplateCache cache;
  cache.setCheckInterval(std::chrono::hours(1));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "one");
  std::filesystem::rename(dir.write("fresh.html", "two"), path);
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "one") << "checked less than an hour ago";
  cache.setCheckInterval(std::chrono::milliseconds(0));
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, "two");
}

// A writer that saves the template by truncating it and writing it anew in
// 4 KB writes, in bursts shorter than the settle time, while threads render:
// no page is ever cut, and once the writer stops its last version serves
// within 500 ms.
TEST(TemplateCache, InPlaceRewritesNeverServeACutPage) {
  TempDir dir;
  const auto version = [](int n) {
    std::string bytes = "<p>version " + std::to_string(n) + "</p>\n";
    while (bytes.size() < 20000 + 317 * static_cast<std::size_t>(n % 32))
      bytes += "0123456789abcdef\n";
    return bytes + "<p>end of version " + std::to_string(n) + "</p>\n";
  };
  const std::string path = dir.write("t.html", version(0));
  const HtmlBuilder builder(str(path));
  TemplateCache cache;  // the default settle time
  const int kVersions = 30;
  ASSERT_EQ(renderThrough(cache, path, builder).bytes, version(0));  // the version before
  std::vector<std::string> versions;
  for (int n = 0; n < kVersions; ++n) versions.push_back(version(n));

  std::atomic<bool> done{false};
  std::atomic<int> cut{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const Page page = renderThrough(cache, path, builder);
        if (!page.ok || std::find(versions.begin(), versions.end(), page.bytes) == versions.end())
          ++cut;
        std::this_thread::yield();
      }
    });
  }
  std::mt19937 random(7);
  // The rule holds for writers whose pauses within a rewrite are shorter than
  // the settle time; on a loaded machine a 1 ms sleep can last longer, and
  // then the run says nothing about the rule.
  std::chrono::steady_clock::duration longestPause{};
  for (int n = 1; n < kVersions; ++n) {
    const std::string& bytes = versions[static_cast<std::size_t>(n)];
    auto last = std::chrono::steady_clock::now();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
      out.write(bytes.data() + at,
                static_cast<std::streamsize>(std::min<std::size_t>(4096, bytes.size() - at)));
      out.flush();
      const auto now = std::chrono::steady_clock::now();
      longestPause = std::max(longestPause, now - last);
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    out.close();
    longestPause = std::max(longestPause, std::chrono::steady_clock::now() - last);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
  }
  const auto stopped = std::chrono::steady_clock::now();
  const std::string& last = versions.back();
  std::chrono::steady_clock::duration shown{};
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (renderThrough(cache, path, builder).bytes == last) {
      shown = std::chrono::steady_clock::now() - stopped;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shown = std::chrono::steady_clock::now() - stopped;
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  if (longestPause >= TemplateCache::kDefaultSettleTime / 2) {
    GTEST_SKIP() << "the writer paused "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(longestPause).count()
                 << " ms within a rewrite (the machine is loaded): no burst shorter than the "
                    "settle time to test";
  }
  EXPECT_EQ(cut.load(), 0) << "pages cut or failed while the file was rewritten";
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count(), 500);
  EXPECT_EQ(renderThrough(cache, path, builder).bytes, last);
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

// Threads that have rendered a template many times see a rename made by
// another thread at their next render.
TEST(TemplateCache, ARenameShowsAtTheNextRenderOfEveryThread) {
  TempDir dir;
  const std::string path = dir.write("t.html", "one");
  const std::string other = dir.write("u.html", "other");
  const HtmlBuilder builder(str(path));
  TemplateCache cache;
  std::atomic<int> step{0};
  std::string seen[2];
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&, i] {
      std::string page;
      if (i == 1) cache.renderTo(str(other), builder, page);
      for (int n = 0; n < 100; ++n) cache.renderTo(str(path), builder, page);
      ++step;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (step.load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      cache.renderTo(str(path), builder, page);
      seen[i] = page;
    });
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (step.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  std::filesystem::rename(dir.write("fresh.html", "two"), path);
  ++step;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(seen[0], "two");
  EXPECT_EQ(seen[1], "two");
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
  // With every reader done, the last version shows: at once, or within the
  // settle time when the new file got the inode number the old one freed (it
  // then looks like the same file changed in place).
  std::filesystem::rename(dir.write("fresh.html", versions[0]), path);
  const auto renamed = std::chrono::steady_clock::now();
  std::string shown = renderThrough(cache, path, builder).bytes;
  while (shown != pages[0] && std::chrono::steady_clock::now() - renamed < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown = renderThrough(cache, path, builder).bytes;
  }
  EXPECT_EQ(shown, pages[0]);
}
