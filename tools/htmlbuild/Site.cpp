// The site build: the manifest read and checked whole before anything is
// written, then the pages rendered by a pool of threads.
#include "htmlbuild/Site.h"

#include "htmlbuild/Check.h"
#include "htmlbuild/CommandLine.h"
#include "htmlbuild/Language.h"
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

// The settings a page takes from the site unless it has its own.
struct PageSettings {
  std::string sharedPath;
};

// Reads a manifest: each rule broken throws a ManifestError that names the
// manifest and the JSON path of the offending member.
class ManifestReader {
 public:
  explicit ManifestReader(std::string manifestPath)
      : source_(std::move(manifestPath)), folder_(fs::path(source_).parent_path().string()) {}

  Site read() {
    std::string text;
    std::string error;
    if (!readAll(source_, text, error)) {
      throw ManifestError("cannot read " + displayPath(source_) + ": " + error);
    }
    Json manifest;
    try {
      manifest = Json::parse(text);
    } catch (const Json::parse_error& failure) {
      throw ManifestError(
          DataError::malformed(text, failure.byte, failure.what()).describe(displayPath(source_)));
    }
    if (!manifest.is_object()) fail("$", "the manifest must be an object");
    checkMembers(manifest, {"data-dir", "lang", "shared", "pages"}, "$");

    PageSettings defaults;
    readSettings(manifest, "$", defaults);
    const auto pages = manifest.find("pages");
    if (pages == manifest.end()) fail("$", "a manifest needs \"pages\", an array of pages");
    if (!pages->is_array()) fail("$.pages", "must be an array of pages");

    Site site;
    std::map<std::string, std::string> outputs;  // the file written, to the page that writes it
    for (std::size_t index = 0; index < pages->size(); ++index) {
      const std::string path = "$.pages[" + std::to_string(index) + "]";
      site.pages.push_back(readPage((*pages)[index], path, defaults));
      const auto [earlier, isNew] =
          outputs.emplace(sameFileKey(site.pages.back().outputPath), path);
      if (!isNew) fail(path + ".output", "the same file as " + earlier->second + ".output");
    }
    checkOutputsAreNoInputs(site, outputs);
    for (const SitePage& page : site.pages) {
      if (!page.sharedPath.empty() && site.shared.count(page.sharedPath) == 0) {
        site.shared.emplace(page.sharedPath, readShared(page.sharedPath));
      }
    }
    return site;
  }

 private:
  [[noreturn]] void fail(const std::string& path, const std::string& detail) const {
    throw ManifestError(displayPath(source_) + ": " + path + ": " + detail);
  }

  void checkMembers(const Json& object, std::initializer_list<const char*> allowed,
                    const std::string& path) const {
    for (const auto& member : object.items()) {
      const bool known = std::any_of(allowed.begin(), allowed.end(),
                                     [&](const char* name) { return member.key() == name; });
      if (!known) fail(path + jsonPathStep(member.key()), "not a member a manifest may have");
    }
  }

  // The string member `key` of `object`, when it is there; it must not be
  // empty.
  std::optional<std::string> text(const Json& object, const char* key,
                                  const std::string& path) const {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    if (!member->is_string() || member->get_ref<const std::string&>().empty()) {
      fail(path + jsonPathStep(key), "must be a non-empty string");
    }
    return member->get<std::string>();
  }

  // "data-dir", "lang" and "shared" of the site or of one page, over
  // `settings`.
  void readSettings(const Json& object, const std::string& path, PageSettings& settings) const {
    text(object, "data-dir", path);
    if (const auto language = text(object, "lang", path)) {
      if (!isLanguageTag(*language)) {
        fail(path + ".lang",
             "'" + *language + "' is not a language tag (letters, digits, '-' and '_')");
      }
    }
    if (const auto shared = text(object, "shared", path)) settings.sharedPath = resolve(*shared);
  }

  SitePage readPage(const Json& object, const std::string& path, PageSettings settings) const {
    if (!object.is_object()) fail(path, "a page must be an object");
    checkMembers(object, {"template", "data", "output", "data-dir", "lang", "shared"}, path);
    readSettings(object, path, settings);
    const auto templatePath = text(object, "template", path);
    if (!templatePath) fail(path, "a page needs \"template\"");
    const auto output = text(object, "output", path);
    if (!output) fail(path, "a page needs \"output\"");

    SitePage page;
    page.name = *output;
    page.templatePath = resolve(*templatePath);
    if (const auto data = text(object, "data", path)) page.dataPath = resolve(*data);
    page.sharedPath = settings.sharedPath;
    page.outputPath = resolve(*output);
    return page;
  }

  // `path` is never "-" (see resolve), so the message names the file.
  static PageData readShared(const std::string& path) {
    PageData data;
    std::string error;
    if (!loadPageData(path, data, error)) throw ManifestError(error);
    return data;
  }

  // A page written over the manifest, a template or a data file would lose
  // that file, and change what other pages read while they are built.
  void checkOutputsAreNoInputs(const Site& site,
                               const std::map<std::string, std::string>& outputs) const {
    std::map<std::string, std::string> inputs = {{sameFileKey(source_), "the manifest"}};
    for (const SitePage& page : site.pages) {
      inputs.emplace(sameFileKey(page.templatePath), "the template " + page.templatePath);
      if (!page.dataPath.empty()) {
        inputs.emplace(sameFileKey(page.dataPath), "the data file " + page.dataPath);
      }
      if (!page.sharedPath.empty()) {
        inputs.emplace(sameFileKey(page.sharedPath), "the shared data file " + page.sharedPath);
      }
    }
    for (const auto& [file, page] : outputs) {
      const auto input = inputs.find(file);
      if (input != inputs.end()) fail(page + ".output", "the same file as " + input->second);
    }
  }

  // `path` from the manifest's folder. Never "-", which would be standard
  // input to readAll.
  std::string resolve(const std::string& path) const {
    const fs::path given(path);
    std::string resolved = given.is_absolute() ? path : (fs::path(folder_) / given).string();
    return resolved == "-" ? "./-" : resolved;
  }

  // Two outputs are the same file when their paths are, once links and
  // "." and ".." are resolved as far as the file system has them.
  static std::string sameFileKey(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    if (!error) return canonical.string();
    return fs::absolute(path, error).lexically_normal().string();
  }

  std::string source_;
  std::string folder_;
};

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

// Why --strict fails `page` (a Template of the page's template) for
// `builder`, or nothing when the check finds no error or warning: the count
// and the first of them, as "LINE:COL: severity: message [code]".
std::optional<std::string> strictFailure(const htmlbuilder::Template& page,
                                         const HtmlBuilder& builder) {
  std::size_t count = 0;
  std::string first;
  for (const htmlbuilder::Finding& f : htmlbuilder::checkTemplate(page, &builder)) {
    if (!failsCheck(f)) continue;
    if (count++ == 0) first = findingText(f);
  }
  if (count == 0) return std::nullopt;
  return "--strict: the check found " + std::to_string(count) + " error" + (count == 1 ? "" : "s") +
         " or warning" + (count == 1 ? "" : "s") + ", the first at " + first;
}

// Builds one page and writes it. Returns why it failed, or nothing. Throws
// nothing: it runs on the pool's threads.
std::optional<std::string> buildPage(const Site& site, const SitePage& page,
                                     const SiteOptions& options,
                                     htmlbuilder::TemplateCache& templates) noexcept {
  try {
    PageData data;
    std::string dataError;
    if (!page.dataPath.empty() && !loadPageData(page.dataPath, data, dataError)) return dataError;
    if (!page.sharedPath.empty()) data.mergeOver(site.shared.at(page.sharedPath));

    // File names keep every byte, UTF-8 or not, as for a single page.
    const cpp::lang::String templatePath = nativePath(page.templatePath);
    HtmlBuilder builder(templatePath);
    data.applyTo(builder, options.escaping);
    int length = 0;
    bool built = false;
    std::shared_ptr<const htmlbuilder::Template> checked;
    if (options.strict) {
      try {
        checked = templates.get(templatePath);
      } catch (const cpp::lang::Exception& failure) {
        return failure.getMessage(0).toUtf8();
      }
      if (auto failure = strictFailure(*checked, builder)) return failure;
    }
    // With --strict, the bytes checked are the bytes rendered.
    const std::unique_ptr<char, decltype(&std::free)> html(
        checked ? checked->render(builder, &length, &built)
                : templates.render(templatePath, builder, &length, &built),
        &std::free);
    const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;
    // With no application context, a failed build's page is its reason.
    if (!built) return std::string(html.get(), size);
    return writePage(page.outputPath, html.get(), size);
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("unexpected failure");
  }
}

}  // namespace

Site loadSite(const std::string& manifestPath) {
  return ManifestReader(manifestPath).read();
}

std::vector<PageFailure> buildSite(const Site& site, const SiteOptions& options) {
  // A failed page is not written, so only its reason matters: with no
  // context, buildHtml gives it as the page, whatever the data folder.
  AppContext::uninstall();

  const std::size_t count = site.pages.size();
  std::vector<std::optional<std::string>> reasons(count);
  Progress progress(count, options.progress);
  htmlbuilder::TemplateCache templates;  // each template read once for all its pages
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index = next++; index < count; index = next++) {
      reasons[index] = buildPage(site, site.pages[index], options, templates);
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
  app.footer(
      "SITE: {\"data-dir\": DIR, \"lang\": TAG, \"shared\": FILE, \"pages\": [{\"template\": "
      "FILE,\n"
      "\"data\": FILE, \"output\": FILE}, ...]}, paths relative to its folder; a page may have\n"
      "its own data-dir, lang and shared (data under its own, whose members win).\n"
      "Exit status: 0 every page written; 1 some pages failed, each named on standard\n"
      "error and left as it was; 2 a usage or manifest error (nothing written).");
  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild build")) return *status;

  try {
    const Site site = loadSite(manifestPath);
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
