// The site build: the manifest read and checked whole before anything is
// written, then the pages rendered by a pool of threads.
#include "htmlbuild/Site.h"

#include "htmlbuild/AtomicFile.h"
#include "htmlbuild/Check.h"
#include "htmlbuild/CommandLine.h"
#include "htmlbuild/Language.h"
#include "htmlbuild/Paths.h"
#include "htmlbuild/StandardStreams.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <htmlbuilder/TemplateCache.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
  // Already resolved against the manifest's folder. Empty means the page has no shared data file.
  std::string sharedPath;
};

// Reads a manifest: each rule broken throws a ManifestError that names the
// manifest and the JSON path of the offending member.
class ManifestReader {
 public:
  // `folder_` is computed from `source_`, not from the parameter, which has been moved from by
  // then. For "docs/site.json" it is "docs"; for a bare "site.json" it is empty, and relative
  // paths then stay relative to the working directory.
  explicit ManifestReader(std::string manifestPath)
      : source_(std::move(manifestPath)), folder_(fs::path(source_).parent_path().string()) {}

  // Checks the top level first, then the pages, then the assets, and loads the shared data files
  // last. The first broken rule throws, so a caller gets either a complete Site or none.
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
      // `failure.byte` is the parser's position in the text; DataError uses it together with the
      // text to describe where the manifest is malformed.
      throw ManifestError(
          DataError::malformed(text, failure.byte, failure.what()).describe(displayPath(source_)));
    }
    if (!manifest.is_object()) fail("$", "the manifest must be an object");
    checkMembers(manifest, {"data-dir", "lang", "shared", "pages", "assets"}, "$");

    // The site's own settings are read before the pages because each page starts from a copy of
    // them.
    PageSettings defaults;
    readSettings(manifest, "$", defaults);
    const auto pages = manifest.find("pages");
    if (pages == manifest.end()) fail("$", "a manifest needs \"pages\", an array of pages");
    if (!pages->is_array()) fail("$.pages", "must be an array of pages");

    Site site;
    site.manifestPath = source_;
    for (std::size_t index = 0; index < pages->size(); ++index) {
      // The index counts from 0, so the third page is "$.pages[2]". The path is kept as the page's
      // `source`, and checkOutputs later names the page by it.
      const std::string path = "$.pages[" + std::to_string(index) + "]";
      site.pages.push_back(readPage((*pages)[index], path, defaults));
      site.pages.back().source = path;
    }
    site.assets = readAssets(manifest);
    // Each distinct shared file is loaded once, however many pages name it. Loading it here means
    // that a bad one stops the run before any page is built, and that the pool's threads later
    // only read `site.shared`.
    for (const SitePage& page : site.pages) {
      if (!page.sharedPath.empty() && site.shared.count(page.sharedPath) == 0) {
        site.shared.emplace(page.sharedPath, readShared(page.sharedPath));
      }
    }
    return site;
  }

 private:
  // The message has three parts: the manifest, the JSON path and the detail, as in
  // "$.pages[2].output" followed by "must be a non-empty string".
  [[noreturn]] void fail(const std::string& path, const std::string& detail) const {
    throw ManifestError(displayPath(source_) + ": " + path + ": " + detail);
  }

  // An unknown member is an error rather than ignored, so a misspelt "shraed" stops the build
  // instead of silently dropping the shared data.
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
    // Absent and wrong are different results: a missing member gives nullopt and the caller
    // decides whether it was required, while a null, a number or "" throws. The type test has to
    // come before get_ref, which throws an error of its own on a value that is not a string.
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
    // Assigned only when the member is present, so a page without "shared" keeps the site's file
    // and a page with one replaces it.
    if (const auto shared = text(object, "shared", path)) settings.sharedPath = resolve(*shared);
  }

  // `settings` is taken by value: what one page overrides must not carry over to the pages after
  // it.
  SitePage readPage(const Json& object, const std::string& path, PageSettings settings) const {
    if (!object.is_object()) fail(path, "a page must be an object");
    checkMembers(object, {"template", "data", "output", "data-dir", "lang", "shared"}, path);
    readSettings(object, path, settings);
    const auto templatePath = text(object, "template", path);
    if (!templatePath) fail(path, "a page needs \"template\"");
    const auto output = text(object, "output", path);
    if (!output) fail(path, "a page needs \"output\"");

    SitePage page;
    // The name is the output as the manifest spells it, before resolving; failure messages show it
    // to the user.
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

  // "assets": [{"from": DIR, "to": DIR}, ...], both resolved.
  std::vector<AssetFolder> readAssets(const Json& manifest) const {
    // "assets" is optional: without it the list is empty and no folder is copied.
    std::vector<AssetFolder> folders;
    const auto assets = manifest.find("assets");
    if (assets == manifest.end()) return folders;
    if (!assets->is_array()) fail("$.assets", "must be an array of {\"from\": DIR, \"to\": DIR}");
    for (std::size_t index = 0; index < assets->size(); ++index) {
      const std::string path = "$.assets[" + std::to_string(index) + "]";
      const Json& folder = (*assets)[index];
      if (!folder.is_object()) fail(path, "must be an object {\"from\": DIR, \"to\": DIR}");
      checkMembers(folder, {"from", "to"}, path);
      const auto from = text(folder, "from", path);
      const auto to = text(folder, "to", path);
      if (!from || !to) fail(path, "needs \"from\" and \"to\"");
      folders.push_back({resolve(*from), resolve(*to)});
    }
    return folders;
  }

  // `path` from the manifest's folder. Never "-", which would be standard
  // input to readAll.
  std::string resolve(const std::string& path) const {
    const fs::path given(path);
    // An absolute path is kept as given. With the manifest in "docs", "a.html" becomes
    // "docs/a.html". With a bare "site.json", a file called "-" would stay "-", so it becomes
    // "./-", which names the same file.
    std::string resolved = given.is_absolute() ? path : (fs::path(folder_) / given).string();
    return resolved == "-" ? "./-" : resolved;
  }

  // Must stay declared before `folder_`: members are initialised in order of declaration, and
  // `folder_` is derived from this one.
  std::string source_;
  std::string folder_;
};

[[noreturn]] void failManifest(const Site& site, const std::string& detail) {
  throw ManifestError(displayPath(site.manifestPath) + ": " + detail);
}

// Resolves every output as the write will (WriteTargets) and refuses
// outputs that meet: two pages on one file, an output on an input, an
// output that is the folder of another. Otherwise which page wins, or
// fails, would depend on the order the threads take them in.
void checkOutputs(Site& site) {
  WriteTargets targets;
  // Outputs and inputs go through the same resolver, so two spellings of one file, or a link to
  // it, compare equal as plain strings in the maps below.
  const auto target = [&](const std::string& path) {
    std::string resolved;
    if (!targets.resolve(path, resolved)) {
      failManifest(
          site, "cannot follow the links of '" + displayPath(path) + "': " + std::strerror(errno));
    }
    return resolved;
  };
  std::map<std::string, std::size_t> outputs;  // target to page index
  for (std::size_t index = 0; index < site.pages.size(); ++index) {
    SitePage& page = site.pages[index];
    // Kept for later steps: the write, the record of outputs and the removal of old files all use
    // this resolved path, not `outputPath`.
    page.targetPath = target(page.outputPath);
    // emplace does not replace an existing entry, so on a clash `earlier` points to the page that
    // claimed the file first, and the message can name both.
    const auto [earlier, isNew] = outputs.emplace(page.targetPath, index);
    if (!isNew) {
      failManifest(site, page.source + ".output: the same file as " +
                             site.pages[earlier->second].source + ".output");
    }
  }
  // emplace keeps the first description of a file. A template shared by many pages is entered
  // once, and a file that is also the manifest is reported as the manifest.
  std::map<std::string, std::string> inputs = {{target(site.manifestPath), "the manifest"}};
  for (const SitePage& page : site.pages) {
    inputs.emplace(target(page.templatePath), "the template " + page.templatePath);
    if (!page.dataPath.empty())
      inputs.emplace(target(page.dataPath), "the data file " + page.dataPath);
    if (!page.sharedPath.empty()) {
      inputs.emplace(target(page.sharedPath), "the shared data file " + page.sharedPath);
    }
  }
  // This needs a second pass over the pages, because an output may clash with an input or an
  // output of a page further down the list.
  for (const SitePage& page : site.pages) {
    const auto input = inputs.find(page.targetPath);
    if (input != inputs.end()) {
      failManifest(site, page.source + ".output: the same file as " + input->second);
    }
    // Each folder above the target, nearest first.
    for (std::size_t slash = page.targetPath.rfind('/'); slash != std::string::npos && slash > 0;
         slash = page.targetPath.rfind('/', slash - 1)) {
      const auto folder = outputs.find(page.targetPath.substr(0, slash));
      if (folder != outputs.end()) {
        failManifest(site, site.pages[folder->second].source + ".output is the folder of " +
                               page.source + ".output");
      }
    }
  }
}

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

  // Called from the pool's threads. `shown_` is set only in the constructor and can be read
  // without the lock; the counts and the printing need it, or lines would mix.
  void pageDone(bool failed) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (failed) ++failed_;
    const auto now = std::chrono::steady_clock::now();
    // The last page gets past the time limit, so the final counts are shown even when it follows
    // another page within 100 ms.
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

// Builds one page and writes it through `session`. Throws nothing: it runs
// on the pool's threads.
PageOutcome buildOnePage(const Site& site, const SitePage& page, const SiteOptions& options,
                         htmlbuilder::TemplateCache& templates, WriteSession& session,
                         FileStamp& stamp) noexcept {
  // A return before the switch sets only the reason and leaves `status` as PageOutcome initialises
  // it. That initial value has to be kFailed for the page to count as failed.
  PageOutcome outcome;
  try {
    PageData data;
    if (!page.dataPath.empty() && !loadPageData(page.dataPath, data, outcome.reason)) {
      return outcome;
    }
    // The page's own members win over the shared ones. at() finds the entry because the manifest
    // reader loaded the shared file of each page that names one.
    if (!page.sharedPath.empty()) data.mergeOver(site.shared.at(page.sharedPath));

    // File names keep every byte, UTF-8 or not, as for a single page.
    const cpp::lang::String templatePath = nativePath(page.templatePath);
    HtmlBuilder builder(templatePath);
    data.applyTo(builder, options.escaping);
    std::shared_ptr<const htmlbuilder::Template> source;
    try {
      source = templates.get(templatePath);
    } catch (const cpp::lang::Exception& failure) {
      // Handled here because the text comes from getMessage, while the outer handlers use only
      // what() or a fixed sentence.
      outcome.reason = failure.getMessage(0).toUtf8();
      return outcome;
    }
    BuiltPage built =
        buildPage(*source, builder, page.templatePath, {options.check, options.strict});
    // Moved out before the test of `built`, so that a page that fails still reports what the check
    // found in its template.
    outcome.findings = std::move(built.findings);
    if (!built.built) {
      outcome.reason = std::move(built.reason);
      return outcome;
    }
    // On failure the reason is filled in by write itself, so the kFailed case has nothing to add.
    // The stamp is for the record of outputs.
    switch (session.write(page.targetPath, built.bytes.get(), built.size, outcome.reason, &stamp)) {
      case WriteResult::kWritten:
        outcome.status = PageStatus::kWritten;
        break;
      case WriteResult::kUnchanged:
        outcome.status = PageStatus::kUnchanged;
        break;
      case WriteResult::kFailed:
        break;
    }
  } catch (const std::exception& failure) {
    // The function is noexcept, so an exception that got past these handlers would end the whole
    // process instead of failing one page.
    outcome.reason = failure.what();
  } catch (...) {
    outcome.reason = "unexpected failure";
  }
  return outcome;
}

// buildPages through a session the caller finishes; `stamps` gets the
// stamp of each page written or unchanged.
std::vector<PageOutcome> buildPagesIn(const Site& site, const std::vector<std::size_t>& which,
                                      const SiteOptions& options,
                                      htmlbuilder::TemplateCache& templates, WriteSession& session,
                                      std::vector<FileStamp>& stamps) {
  // A failed page is not written, so only its reason matters: with no
  // context, a failed render gives it, whatever the data folder.
  AppContext::uninstall();
  const std::size_t count = which.size();
  // Both vectors get their full size before a thread starts and are not resized afterwards. Each
  // thread writes only the slots of the indexes it took, so the results need no lock.
  std::vector<PageOutcome> outcomes(count);
  stamps.assign(count, FileStamp());
  Progress progress(count, options.progress);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to exactly one thread. A thread that finishes a quick
    // page takes the next one at once, so slow pages do not hold up a fixed share of the work.
    for (std::size_t index = next++; index < count; index = next++) {
      // Entries of `which` must be below site.pages.size(): at() throws on a larger one, and it
      // does so outside the handlers of buildOnePage.
      outcomes[index] = buildOnePage(site, site.pages.at(which[index]), options, templates, session,
                                     stamps[index]);
      outcomes[index].reason = oneLine(std::move(outcomes[index].reason));
      progress.pageDone(outcomes[index].status == PageStatus::kFailed);
    }
  };
  std::vector<std::thread> helpers;
  // The calling thread counts as one of them. With 8 jobs and 3 pages the result is 3: two helpers
  // and the caller. With no pages it is 0, no helper starts and work() returns at once.
  const std::size_t threads = std::min<std::size_t>(std::max(options.jobs, 1u), count);
  try {
    while (helpers.size() + 1 < threads) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running share the pages.
  }
  work();
  // The helpers use this function's locals by reference, so they must all be joined before it
  // returns.
  for (std::thread& helper : helpers) helper.join();
  progress.finish();
  return outcomes;
}

// The pages written count as failed when their flush to disk failed.
void finishSession(WriteSession& session, std::vector<PageOutcome>& outcomes) {
  std::string error;
  if (session.finish(error)) return;
  for (PageOutcome& outcome : outcomes) {
    // Unchanged pages were not written in this session, so a failed flush says nothing about them
    // and they keep their status.
    if (outcome.status != PageStatus::kWritten) continue;
    outcome.status = PageStatus::kFailed;
    outcome.reason = error;
  }
}

// The files a build wrote, with their stamps: a file of records
// "DEVICE INODE MTIME SIZE PATH\0", PATH being the resolved target.
using OutputsRecord = std::map<std::string, FileStamp>;

// The record lies beside the manifest, so each manifest folder has its own, whatever the working
// directory of the run.
std::string recordPath(const Site& site) {
  const fs::path folder = fs::path(site.manifestPath).parent_path();
  return (folder.empty() ? fs::path(kOutputsRecord) : folder / kOutputsRecord).string();
}

// Lenient on purpose: an entry that does not parse is skipped and an unterminated tail is dropped.
// A file missing from the result is merely not a candidate for removal, so losing entries never
// deletes anything.
OutputsRecord readRecord(const std::string& path) {
  OutputsRecord record;
  std::string text;
  std::string error;
  if (!readAll(path, text, error)) return record;  // the first build
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    if (end == std::string::npos) break;
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    FileStamp stamp;
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified = 0;
    int used = 0;
    // %n stores how many characters were read and does not count in the return value, hence 4. For
    // "5 71 1000 20 /out/a.html" `used` is 13, where the path begins. An entry with nothing after
    // the numbers is rejected.
    if (std::sscanf(entry.c_str(), "%llu %llu %lld %llu %n", &device, &inode, &modified, &size,
                    &used) != 4 ||
        used <= 0 || static_cast<std::size_t>(used) >= entry.size()) {
      continue;
    }
    stamp.device = device;
    stamp.inode = inode;
    stamp.modifiedNs = modified;
    stamp.size = size;
    record.emplace(entry.substr(static_cast<std::size_t>(used)), stamp);
  }
  return record;
}

// The map is sorted by path, so the same outputs with the same stamps give the same bytes,
// whatever order the pages were built in.
std::string recordText(const OutputsRecord& record) {
  std::string text;
  for (const auto& [path, stamp] : record) {
    text += std::to_string(stamp.device) + " " + std::to_string(stamp.inode) + " " +
            std::to_string(stamp.modifiedNs) + " " + std::to_string(stamp.size) + " " + path;
    // A path may contain blanks and even line breaks but no NUL, which makes NUL a terminator that
    // cannot occur inside an entry.
    text += '\0';
  }
  return text;
}

// Copies the asset folders through `session`, adding each target to
// `record` (and to `targets`, every asset file there is).
std::size_t copyAssetsIn(const Site& site, WriteSession& session,
                         const std::set<std::string>& pages, OutputsRecord& record,
                         std::set<std::string>& targets, std::vector<std::string>& failures) {
  WriteTargets resolver;
  std::size_t copied = 0;
  for (const AssetFolder& folder : site.assets) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder.from, error), end;
    // One unreadable folder is reported and the others are still copied.
    if (error) {
      failures.push_back("cannot read the asset folder '" + displayPath(folder.from) +
                         "': " + error.message());
      continue;
    }
    for (; walk != end; walk.increment(error)) {
      if (error) break;
      std::error_code kind;
      if (!walk->is_regular_file(kind)) continue;
      const std::string from = walk->path().string();
      // The subfolders are kept: with "from" being "art" and "to" being "out", "art/img/a.png"
      // gives "img/a.png" and is copied to "out/img/a.png".
      const fs::path relative = walk->path().lexically_relative(folder.from);
      std::string target;
      if (!resolver.resolve((fs::path(folder.to) / relative).string(), target)) {
        failures.push_back("cannot follow the links of '" + displayPath(target) + "'");
        continue;
      }
      // Entered before the checks that may skip the file. An asset that cannot be copied this time
      // still belongs to the site, and its earlier copy must not be removed as stale.
      targets.insert(target);
      // A page wins over an asset with the same target, and the clash is reported as a failure.
      if (pages.count(target) != 0) {
        failures.push_back("the asset '" + displayPath(from) +
                           "' is the output of a page; not copied");
        continue;
      }
      FileStamp source;
      FileStamp existing;
      if (!stampOf(from, source)) continue;  // gone meanwhile
      // Size and modification time stand for the content here; the bytes are not compared. A
      // source that changes while keeping both is not copied again.
      const bool same = stampOf(target, existing) && existing.size == source.size &&
                        existing.modifiedNs == source.modifiedNs;
      if (!same) {
        std::string bytes;
        std::string why;
        if (!readAll(from, bytes, why)) {
          failures.push_back("cannot read '" + displayPath(from) + "': " + why);
          continue;
        }
        if (session.write(target, bytes.data(), bytes.size(), why) == WriteResult::kFailed) {
          failures.push_back(why);
          continue;
        }
        // Gives the copy its source's modification time. The comparison above relies on it:
        // without this, the times would differ on the next run and the file would be copied again.
        fs::last_write_time(target, fs::last_write_time(from, kind), kind);
        ++copied;
      }
      // Stamped again because setting the time changed the file after the write. An older stamp
      // would not match later, and the file would no longer be recognised as this tool's own.
      if (stampOf(target, existing)) record[target] = existing;
    }
    // A failed increment leaves the iterator at the end, so the loop may stop by its own
    // condition; only this test tells a broken walk from a finished one.
    if (error) {
      failures.push_back("cannot read the asset folder '" + displayPath(folder.from) +
                         "': " + error.message());
    }
  }
  return copied;
}

// Removes the files of `old` that are no output any more (not in `current`)
// and are still as this tool wrote them. Returns how many went.
std::size_t removeStaleOutputs(const OutputsRecord& old, const std::set<std::string>& current) {
  std::size_t removed = 0;
  for (const auto& [path, stamp] : old) {
    if (current.count(path) != 0) continue;
    FileStamp now;
    // The stamp must match in full. A file that was edited or replaced since the build differs,
    // for instance in its modification time, and is left alone.
    if (stampOf(path, now) && now == stamp && std::remove(path.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

// checkOutputs also fills in each page's `targetPath`, which the build functions need, so a Site
// should come from here rather than be put together by hand.
Site loadSite(const std::string& manifestPath) {
  Site site = ManifestReader(manifestPath).read();
  checkOutputs(site);
  return site;
}

// Builds only the pages listed in `which`; it neither reads nor writes the record and removes
// nothing. The caller owns the template cache and can keep it for further calls.
std::vector<PageOutcome> buildPages(const Site& site, const std::vector<std::size_t>& which,
                                    const SiteOptions& options,
                                    htmlbuilder::TemplateCache& templates) {
  WriteSession session;
  std::vector<FileStamp> stamps;
  std::vector<PageOutcome> outcomes =
      buildPagesIn(site, which, options, templates, session, stamps);
  finishSession(session, outcomes);
  return outcomes;
}

// The record and the targets are collected only because copyAssetsIn asks for them. They are
// dropped here, so old copies are not removed.
std::size_t copyAssets(const Site& site, std::vector<std::string>& failures) {
  WriteSession session;
  std::set<std::string> pages;
  for (const SitePage& page : site.pages) pages.insert(page.targetPath);
  OutputsRecord record;
  std::set<std::string> targets;
  const std::size_t copied = copyAssetsIn(site, session, pages, record, targets, failures);
  std::string error;
  if (!session.finish(error)) failures.push_back(error);
  return copied;
}

// The order matters: the old record is read before the new one replaces it, pages and assets are
// both done before stale files are removed, and the outcomes are counted only after the session is
// finished.
std::vector<PageOutcome> buildSite(const Site& site, const SiteOptions& options,
                                   BuildStatistics& statistics,
                                   std::vector<std::string>& failures) {
  const auto start = std::chrono::steady_clock::now();
  const std::string recordFile = recordPath(site);
  const OutputsRecord old = readRecord(recordFile);

  WriteSession session;
  std::vector<std::size_t> all(site.pages.size());
  // Index i stands for page i, so outcomes[i] and stamps[i] belong to site.pages[i]. The code
  // below and runBuildCommand both rely on that.
  for (std::size_t index = 0; index < all.size(); ++index) all[index] = index;
  htmlbuilder::TemplateCache templates;  // each template read once for all its pages
  std::vector<FileStamp> stamps;
  std::vector<PageOutcome> outcomes = buildPagesIn(site, all, options, templates, session, stamps);

  OutputsRecord record;
  std::set<std::string> current;
  for (std::size_t index = 0; index < all.size(); ++index) {
    const std::string& target = site.pages[index].targetPath;
    // A failed page's target is entered too: its previous output must survive the removal of stale
    // files.
    current.insert(target);
    if (outcomes[index].status != PageStatus::kFailed) {
      record[target] = stamps[index];
    } else if (old.count(target) != 0) {
      record[target] = old.at(target);  // its old output stays, and stays ours
    }
  }
  // A copy is needed because copyAssetsIn adds each asset to `current` before looking it up in
  // `pages`. With one set for both, every asset would look like the output of a page.
  std::set<std::string> pages = current;
  statistics = BuildStatistics();
  statistics.assetsCopied = copyAssetsIn(site, session, pages, record, current, failures);
  // `current` has to hold the targets of both pages and assets by now, since a recorded file
  // missing from it is deleted.
  statistics.removed = removeStaleOutputs(old, current);
  const std::string text = recordText(record);
  std::string error;
  std::string recordTarget;
  WriteTargets resolver;
  if (resolver.resolve(recordFile, recordTarget) &&
      session.write(recordTarget, text.data(), text.size(), error) == WriteResult::kFailed) {
    failures.push_back(error);
  }
  finishSession(session, outcomes);

  // Counted after finishSession, which may have turned written pages into failed ones.
  for (const PageOutcome& outcome : outcomes) {
    if (outcome.status == PageStatus::kWritten) ++statistics.written;
    if (outcome.status == PageStatus::kUnchanged) ++statistics.unchanged;
    if (outcome.status == PageStatus::kFailed) ++statistics.failed;
  }
  statistics.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcomes;
}

std::string statisticsLine(const BuildStatistics& statistics) {
  // Each outcome has one of the three statuses, so their sum is the number of pages. 3 written and
  // 1 unchanged in 0.5 s give "htmlbuild: 4 pages in 0.50 s: 3 written, 1 unchanged, 0 failed".
  const std::size_t pages = statistics.written + statistics.unchanged + statistics.failed;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", statistics.seconds);
  std::string line = "htmlbuild: " + std::to_string(pages) + " page" + (pages == 1 ? "" : "s") +
                     " in " + seconds + " s: " + std::to_string(statistics.written) + " written, " +
                     std::to_string(statistics.unchanged) + " unchanged, " +
                     std::to_string(statistics.failed) + " failed";
  if (statistics.removed > 0) {
    line += ", " + std::to_string(statistics.removed) + " old output" +
            (statistics.removed == 1 ? "" : "s") + " removed";
  }
  if (statistics.assetsCopied > 0) {
    line += ", " + std::to_string(statistics.assetsCopied) + " asset" +
            (statistics.assetsCopied == 1 ? "" : "s") + " copied";
  }
  return line;
}

int runBuildCommand(int argc, char** argv) {
  // hardware_concurrency may return 0 when the number is not known, so at least one job is
  // assumed.
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
  std::string manifestPath;
  SiteOptions options;
  options.jobs = cores;
  bool quiet = false;

  CLI::App app{"Builds every page that SITE, a JSON manifest, lists, in one run.",
               "htmlbuild build"};
  app.add_option("SITE", manifestPath, "The site's manifest")->required();
  app.add_option("-j,--jobs", options.jobs,
                 "Build on N threads (default: the number of cores, " + std::to_string(cores) + ")")
      ->check(CLI::Range(1u, 1024u))  // TrackedTemp tracks 1024 files at once
      ->type_name("N");
  addEscapingOptions(app, options.escaping);
  app.add_flag("--strict", options.strict,
               "A page whose template the check faults (an error or a warning) fails and keeps "
               "its old output; every finding is printed");
  app.add_flag("-q,--quiet", quiet,
               "Print neither the templates' errors and warnings (unless --strict) nor the line "
               "of counts after the build; failures are always printed");
  app.footer(
      "SITE: {\"data-dir\": DIR, \"lang\": TAG, \"shared\": FILE, \"assets\": [{\"from\": DIR,\n"
      "\"to\": DIR}], \"pages\": [{\"template\": FILE, \"data\": FILE, \"output\": FILE}, ...]},\n"
      "paths relative to its folder; a page may have its own data-dir, lang and shared\n"
      "(data under its own, whose members win).\n"
      "Only pages whose bytes changed are written; outputs of pages no longer listed are\n"
      "removed (the build records what it wrote in " +
      std::string(kOutputsRecord) +
      ").\n"
      "After the build: \"htmlbuild: N pages in T s: W written, U unchanged, F failed\".\n"
      "Exit status: 0 every page written or unchanged; 1 some pages failed, each named\n"
      "on standard error and left as it was; 2 a usage or manifest error (nothing written).");
  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild build")) return *status;
  // The check is left out only when nobody needs its findings. --strict needs them to decide
  // whether a page fails, so it keeps the check on even with --quiet.
  options.check = !quiet || options.strict;

  try {
    const Site site = loadSite(manifestPath);
    // The progress line is redrawn with a carriage return, which would only clutter a log file or
    // a pipe.
    options.progress = standardErrorIsTerminal() && !quiet;
    BuildStatistics statistics;
    std::vector<std::string> failures;
    const std::vector<PageOutcome> outcomes = buildSite(site, options, statistics, failures);
    std::set<std::string> shown;  // a template's finding once, however many pages share it
    // Printed after the build and in manifest order, so the messages do not depend on which thread
    // finished first.
    for (std::size_t index = 0; index < outcomes.size(); ++index) {
      for (const TemplateFinding& f : outcomes[index].findings) {
        const std::string line = findingLine(f.templatePath, f.finding);
        if (shown.insert(line).second) std::cerr << line << '\n';
      }
      if (outcomes[index].status == PageStatus::kFailed) {
        std::cerr << "htmlbuild: " << site.pages[index].name << ": " << outcomes[index].reason
                  << '\n';
      }
    }
    for (const std::string& failure : failures) std::cerr << "htmlbuild: " << failure << '\n';
    if (!quiet) std::cerr << statisticsLine(statistics) << '\n';
    // A failed asset or record gives a failing status too, even when each page was written or
    // unchanged.
    return statistics.failed == 0 && failures.empty() ? kSuccess : kFailure;
  } catch (const std::exception& failure) {  // a ManifestError, or memory running out
    return complain(failure.what());
  }
}

}  // namespace htmlbuild
