// The site build: the manifest read and checked whole before anything is
// written, then the pages rendered by a pool of threads.
#include "htmlbuild/Site.h"

#include "htmlbuild/Check.h"
#include "htmlbuild/CommandLine.h"
#include "htmlbuild/Layout.h"
#include "htmlbuild/Output.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <htmlbuilder/TemplateCache.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// `text` on one line: line breaks become blanks.
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

bool standardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// "htmlbuild: 120 of 500 pages, 1 failed" on standard error, rewritten in
// place at most ten times a second, and once more at the end.
class Progress {
 public:
  Progress(std::size_t total, bool shown) : total_(total), shown_(shown) {}

  void pageDone(bool failed) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (failed) ++failed_;
    const auto now = std::chrono::steady_clock::now();
    if (done_ != total_ && now - shownAt_ < std::chrono::milliseconds(100)) return;
    shownAt_ = now;
    std::fprintf(stderr, "\rhtmlbuild: %zu of %zu pages, %zu failed", done_, total_, failed_);
    std::fflush(stderr);
    printed_ = true;
  }

  // Ends the line, so that what follows starts on a line of its own.
  void finish() {
    if (printed_) std::fputc('\n', stderr);
  }

 private:
  std::mutex mutex_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool shown_;
  bool printed_ = false;
  std::chrono::steady_clock::time_point shownAt_{};
};

// Writes a built page to `path`, making its folder first. Returns why it
// could not, or nothing.
std::optional<std::string> writePage(const std::string& path, const char* bytes, std::size_t size) {
  const fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      return "cannot make the folder '" + displayPath(folder.string()) + "': " + error.message();
    }
  }
  std::string error;
  if (!replaceFile(path, bytes, size, error)) return error;
  return std::nullopt;
}

// Why --strict fails a template of the page, of `kind`, with `findings`,
// or nothing when they hold no error or warning: the count and the first of
// them, as "LINE:COL: severity: message [code]".
std::optional<std::string> strictFailure(const std::string& templatePath, const char* kind,
                                         const std::vector<htmlbuilder::Finding>& findings) {
  std::size_t count = 0;
  std::string first;
  for (const htmlbuilder::Finding& f : findings) {
    if (!failsCheck(f)) continue;
    if (count++ == 0) first = findingText(f);
  }
  if (count == 0) return std::nullopt;
  const std::string which = std::string(kind) == "page" ? std::string()
                                                        : std::string(" of the ") + kind + " '" +
                                                              displayPath(templatePath) + "'";
  return "--strict: the check" + which + " found " + std::to_string(count) + " error" +
         (count == 1 ? "" : "s") + " or warning" + (count == 1 ? "" : "s") + ", the first at " +
         first;
}

// Builds one page and writes it. Returns why it failed, or nothing. Throws
// nothing: it runs on the pool's threads.
std::optional<std::string> buildPage(const Site& site, const SitePage& page,
                                     const SiteOptions& options,
                                     htmlbuilder::TemplateCache& templates,
                                     ListedData& listed) noexcept {
  try {
    PageData data;
    std::string dataError;
    if (!loadSitePageData(site, page, listed, data, dataError)) return dataError;
    TemplateInspector strict;
    if (options.strict) {  // the bytes checked are the bytes rendered
      strict = [&](const std::string& path, const char* kind, const htmlbuilder::Template& part,
                   const HtmlBuilder& builder) {
        return strictFailure(path, kind, checkPagePart(page, part, builder));
      };
    }
    std::string html;
    if (auto failure =
            renderSitePage(page, std::move(data), options.escaping, templates, html, strict)) {
      return failure;
    }
    return writePage(page.outputPath, html.data(), html.size());
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("unexpected failure");
  }
}

}  // namespace

std::vector<PageFailure> buildSite(const Site& site, const SiteOptions& options) {
  // A failed page is not written, so only its reason matters: with no
  // context, buildHtml gives it as the page, whatever the data folder.
  AppContext::uninstall();

  const std::size_t count = site.pages.size();
  std::vector<std::optional<std::string>> reasons(count);
  Progress progress(count, options.progress);
  htmlbuilder::TemplateCache templates;  // each template read once for all its pages
  ListedData listed;                     // each listed data file read once for all its listings
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      reasons[index] = buildPage(site, site.pages[index], options, templates, listed);
      progress.pageDone(reasons[index].has_value());
    }
  };

  std::vector<std::thread> helpers;
  const std::size_t threads = std::min<std::size_t>(std::max(options.jobs, 1u), count);
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running share the pages.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  progress.finish();

  std::vector<PageFailure> failures;
  for (std::size_t index = 0; index < count; ++index) {
    if (reasons[index]) failures.push_back({site.pages[index].name, oneLine(*reasons[index])});
  }
  return failures;
}

int runBuildCommand(int argc, char** argv) {
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  std::string manifestPath;
  SiteOptions options;
  options.jobs = cores;

  CLI::App app{"Builds every page that SITE, a JSON manifest, lists, in one run.",
               "htmlbuild build"};
  app.add_option("SITE", manifestPath, "The site's manifest")->required();
  app.add_option("-j,--jobs", options.jobs,
                 "Build on N threads (default: the number of cores, " + std::to_string(cores) + ")")
      ->check(CLI::Range(1u, 1024u))  // replaceFile tracks 1024 files at once
      ->type_name("N");
  addEscapingOptions(app, options.escaping);
  app.add_flag("--strict", options.strict,
               "Check each page's template against its data first; a page with an error or a "
               "warning fails and keeps its old output");
  std::string shard;
  app.add_option("--shard", shard,
                 "Build only the pages of shard K of N (1 <= K <= N), chosen by a hash of each "
                 "page's output: run K = 1..N anywhere to build the whole site")
      ->type_name("K/N");
  app.footer(manifestHelp());

  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild build")) return *status;

  try {
    const std::optional<Shard> only =
        app.count("--shard") == 0 ? std::nullopt : std::optional<Shard>(parseShard(shard));
    Site site = loadSite(manifestPath);
    if (only) keepShard(site, *only);
    options.progress = standardErrorIsTerminal();
    const std::vector<PageFailure> failures = buildSite(site, options);
    for (const PageFailure& failure : failures) {
      std::cerr << "htmlbuild: " << failure.page << ": " << failure.reason << '\n';
    }
    return failures.empty() ? 0 : 1;
  } catch (const std::exception& failure) {  // a ManifestError, or memory running out
    return complain(failure.what());
  }
}

}  // namespace htmlbuild
