// Separate builders share nothing: several threads build pages at once, each
// with its own builders, from one template file and from their own, and
// through the error page. Run under ThreadSanitizer in the test script.
#include "support/HtmlText.h"
#include "support/Render.h"
#include "support/SystemText.h"

#include <cpp/system/AppContext.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using cpp::lang::String;
using testsupport::build;
using testsupport::Page;
using testsupport::TempDir;

namespace {

// Each round builds five pages, so 8 threads with 40 rounds make 1600 builds.
constexpr int kThreads = 8;
constexpr int kRounds = 40;
constexpr int kRows = 20;

// expectedPage and fill follow this template by hand, so the three must change together. The lines
// of the section tags leave nothing in the page, not even a line end.
const char kTemplate[] = "<h1>[%who%]</h1>\n[%%block=row%]\n<li>[%i%]</li>\n[%%end%]\n";

// For "t0r0" this gives the heading t0r0 and then twenty list lines, from t0r0/0 to t0r0/19.
std::string expectedPage(const std::string& who) {
  std::string page = "<h1>" + who + "</h1>\n";
  for (int i = 0; i < kRows; ++i) page += "<li>" + who + "/" + std::to_string(i) + "</li>\n";
  return page;
}

// The name goes into the heading and into each row, so a value that strayed in from another
// builder would make the page differ.
void fill(HtmlBuilder& builder, const std::string& who) {
  builder.addItem("who", String(who.c_str()));
  for (int i = 0; i < kRows; ++i) {
    builder.createHtmlBlock("row")->addItem("i", String((who + "/" + std::to_string(i)).c_str()));
  }
}

}  // namespace

TEST(Threads, SeparateBuildersBuildAtOnce) {
  TempDir dir;
  const std::string shared = dir.write("shared.html", kTemplate);
  std::vector<std::string> own;
  for (int t = 0; t < kThreads; ++t) {
    own.push_back(dir.write("own" + std::to_string(t) + ".html", kTemplate));
  }
  // The template for error pages, put in the data folder that is installed next. Both steps come
  // before the threads start, and the context is uninstalled after the joins, so no build runs
  // while it changes.
  dir.write("data/builderr_en.template", "<p>[%errmsg%]</p>");
  AppContext::install(String((dir.path() / "data").u8string().c_str()));
  const std::string missing = (dir.path() / "missing.html").u8string();
  // The message passes through htmlText, as the expected page holds it as HTML text and not as raw
  // bytes.
  const std::string errorPage =
      "<p>" +
      testsupport::htmlText("cannot open '" + missing + "': " + testsupport::missingFileReason()) +
      "</p>";

  // One builder per thread made here, handed over, and used only there.
  std::vector<HtmlBuilder> handedOver;
  // The vector is filled before any thread starts, since growing it later could move builders that
  // are in use. Each thread then builds from its own element once a round, so a build must leave
  // the builder fit for the next one.
  for (int t = 0; t < kThreads; ++t) {
    handedOver.emplace_back(String(shared.c_str()));
    fill(handedOver.back(), "handed" + std::to_string(t));
  }

  std::atomic<int> ready{0};
  std::vector<int> wrongPages(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread waits until all eight have arrived. Without this the first could be done
      // before the last one starts, and little would run at the same time.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      int& wrong = wrongPages[static_cast<std::size_t>(t)];
      for (int round = 0; round < kRounds; ++round) {
        const std::string who = "t" + std::to_string(t) + "r" + std::to_string(round);
        HtmlBuilder fromShared{String(shared.c_str())};
        fill(fromShared, who);
        HtmlBuilder fromOwn{String(own[static_cast<std::size_t>(t)].c_str())};
        fill(fromOwn, who);
        // Copied after fill, so the copy must carry the items and the blocks and give the same
        // page as its source.
        const HtmlBuilder copy(fromShared);
        const HtmlBuilder failing{String(missing.c_str())};

        const Page pages[] = {build(fromShared), build(fromOwn), build(copy)};
        for (const Page& page : pages) wrong += page.ok && page.bytes == expectedPage(who) ? 0 : 1;
        const Page error = build(failing);
        // A failed build still returns a page, so both the flag and the bytes of the error page
        // are checked.
        wrong += !error.ok && error.bytes == errorPage ? 0 : 1;
        const Page handed = build(handedOver[static_cast<std::size_t>(t)]);
        wrong += handed.bytes == expectedPage("handed" + std::to_string(t)) ? 0 : 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  AppContext::uninstall();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(wrongPages[static_cast<std::size_t>(t)], 0) << "thread " << t;
}
