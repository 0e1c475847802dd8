// The manifest reader: each rule broken throws a ManifestError that names
// the manifest and the JSON path of the offending member. Globbed pages are
// expanded and listings resolved here, so that the build only renders.
#include "htmlbuild/site/Manifest.h"

#include "htmlbuild/page/Language.h"
#include "htmlbuild/page/RawKeys.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/StandardStreams.h"
#include "htmlbuild/page/FrontMatter.h"
#include "htmlbuild/site/Glob.h"
#include "htmlbuild/site/Listing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kNameField[] = "{name}";
constexpr char kPathField[] = "{path}";

// The settings a page takes from the site unless it has its own.
struct PageSettings {
  std::string sharedPath;
  std::string layoutPath;
  std::map<std::string, std::string> partials;
  PageEscaping escaping;  // "escape" and "raw"
};

// A page's "collect" member, resolved once every page is known.
struct Collect {
  std::string section;
  std::string glob;  // resolved
  std::string path;  // the member's JSON path, for messages
};

// An entry's "sort", "limit" and "paginate": the order of its pages and of
// its listings, how many a listing shows, and how many each page of it.
struct Ordering {
  std::optional<SortOrder> sort;
  std::size_t limit = 0;     // 0: every page
  std::size_t paginate = 0;  // 0: one page
  std::string pagePattern = "page/{n}/index.html";
  std::string group;  // "group": a page per value of this member; empty for none
};

// A page as read, before its listings are resolved.
struct ReadPage {
  SitePage page;
  std::string path;  // its JSON path
  std::vector<Collect> collects;
  std::size_t entry = 0;                     // its entry in "pages": a glob's pages share it
  std::shared_ptr<const Ordering> ordering;  // null when the entry sets none
};

// Why `name` cannot be a {name}, or null: it must name one file in one
// folder on every system, so "..", a separator or a line break in a data
// file's name cannot move a page.
const char* whyNotAPageName(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name == "." || name == "..") return "names a folder, not a file";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "holds a folder separator";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "holds a control character";
  }
  return nullptr;
}

// `name` for a message: as displayPath shows it, control characters as \xNN.
std::string shownName(const std::string& name) {
  std::string shown;
  for (const char c : displayPath(name)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[static_cast<unsigned char>(c) >> 4];
      shown += kHex[c & 0xf];
    } else {
      shown += c;
    }
  }
  return shown;
}

// Whether `path` lies inside `folder` (below it), by their names alone
// ("." and ".." resolved).
bool isInside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Whether `path` is `folder` ("out/posts/.", as a pattern's fixed folder is
// named) and a relative path of plain steps after it (no ".", ".." or empty
// step), which isInside then finds inside without the parts' arithmetic.
bool isPlainlyInside(const std::string& path, const std::string& folder) {
  if (folder.empty() || folder.back() != '.' || (folder.size() > 1 && folder[folder.size() - 2] != '/')) {
    return false;
  }
  const std::size_t base = folder.size() - 1;  // "out/posts/"
  if (path.size() <= base || path.compare(0, base, folder, 0, base) != 0) return false;
  return hasPlainSteps(path, base);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Where writes to paths land (WriteTargets), each path resolved once: the
// checks after the manifest is read ask for the files its reading resolved.
// A site of many pages asks for hundreds of thousands of long paths, so the
// paths and their targets are kept in a few large blocks of bytes and found
// through a table of their hashes: no allocation per path, and a lookup
// touches the table and the block.
class KnownTargets {
 public:
  // False with errno set, as WriteTargets::resolve.
  bool resolve(const std::string& path, std::string& target) {
    const std::size_t hash = hashOf(path);
    if (const Entry* known = find(path, hash)) {
      target.assign(targetOf(*known));
      return true;
    }
    if (!targets_.resolve(path, target)) return false;
    add(hash, 0, append(blocks_[0], path, target), path.size(), target.size());
    return true;
  }

  // The target of `path` as kept here, valid as long as this object; null
  // with errno set when it cannot be resolved.
  const std::string* kept(const std::string& path) {
    const std::size_t hash = hashOf(path);
    const Entry* known = find(path, hash);
    if (known == nullptr) {
      std::string target;
      if (!targets_.resolve(path, target)) return nullptr;
      add(hash, 0, append(blocks_[0], path, target), path.size(), target.size());
      known = &entries_.back();
    }
    Entry& entry = entries_[static_cast<std::size_t>(known - entries_.data())];
    if (entry.kept == kNotKept) {  // made once, where it stays
      entry.kept = kept_.size();
      kept_.emplace_back(targetOf(entry));
    }
    return &kept_[entry.kept];
  }

  // Resolves `paths` on up to `threads` threads, each with its own folders
  // (a site has far fewer folders than files), for resolve to find. A path
  // that fails is left for resolve, which says why in its turn.
  void resolveAhead(const std::vector<const std::string*>& paths, unsigned threads) {
    std::vector<const std::string*> unknown;
    std::vector<std::size_t> hashes;
    for (const std::string* path : paths) {
      const std::size_t hash = hashOf(*path);
      if (find(*path, hash) == nullptr) {
        unknown.push_back(path);
        hashes.push_back(hash);
      }
    }
    constexpr std::size_t kPerThread = 512;  // below this a thread costs more than it saves
    const std::size_t helpers = std::min<std::size_t>(threads, unknown.size() / kPerThread);
    if (helpers <= 1) return;
    // Each thread writes the paths it resolved into a block of its own.
    struct Resolved {
      std::size_t at;  // into unknown
      std::size_t offset;
      std::size_t targetSize;
    };
    std::vector<std::vector<Resolved>> done(helpers);
    std::vector<std::string> blocks(helpers);
    std::atomic<std::size_t> next{0};
    const auto work = [&](std::size_t worker) {
      WriteTargets targets;
      std::string target;
      constexpr std::size_t kBatch = 64;
      for (std::size_t start = next.fetch_add(kBatch); start < unknown.size();
           start = next.fetch_add(kBatch)) {
        for (std::size_t at = start; at < std::min(unknown.size(), start + kBatch); ++at) {
          if (!targets.resolve(*unknown[at], target)) continue;
          done[worker].push_back({at, append(blocks[worker], *unknown[at], target), target.size()});
        }
      }
    };
    std::vector<std::thread> running;
    try {
      while (running.size() + 1 < helpers) running.emplace_back(work, running.size() + 1);
    } catch (const std::system_error&) {
      // No more threads to be had: the ones running share the paths.
    }
    work(0);
    for (std::thread& thread : running) thread.join();
    for (std::size_t worker = 0; worker < helpers; ++worker) {
      if (done[worker].empty()) continue;
      const std::size_t block = blocks_.size();
      blocks_.push_back(std::move(blocks[worker]));
      for (const Resolved& one : done[worker]) {
        const std::string& path = *unknown[one.at];
        if (find(path, hashes[one.at]) == nullptr) {  // a path named twice is added once
          add(hashes[one.at], block, one.offset, path.size(), one.targetSize);
        }
      }
    }
  }

 private:
  struct Entry {
    std::size_t hash = 0;
    std::size_t block = 0;
    std::size_t offset = 0;  // of the path, the target right after it
    std::size_t pathSize = 0;
    std::size_t targetSize = 0;
    std::size_t kept = kNotKept;  // its target in kept_, once asked for
  };
  static constexpr std::size_t kNotKept = ~std::size_t{0};

  static std::size_t hashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

  static std::size_t append(std::string& block, const std::string& path, const std::string& target) {
    const std::size_t offset = block.size();
    block += path;
    block += target;
    return offset;
  }

  std::string_view pathOf(const Entry& entry) const {
    return std::string_view(blocks_[entry.block]).substr(entry.offset, entry.pathSize);
  }
  std::string_view targetOf(const Entry& entry) const {
    return std::string_view(blocks_[entry.block])
        .substr(entry.offset + entry.pathSize, entry.targetSize);
  }

  const Entry* find(std::string_view path, std::size_t hash) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t index = slots_[slot];
      if (index == 0) return nullptr;
      const Entry& entry = entries_[index - 1];
      if (entry.hash == hash && pathOf(entry) == path) return &entry;
    }
  }

  void add(std::size_t hash, std::size_t block, std::size_t offset, std::size_t pathSize,
           std::size_t targetSize) {
    entries_.push_back({hash, block, offset, pathSize, targetSize, kNotKept});
    if (2 * entries_.size() > slots_.size()) {  // at most half full
      std::size_t size = 64;
      while (size < 4 * entries_.size()) size *= 2;
      slots_.assign(size, 0);
      for (std::size_t index = 0; index < entries_.size(); ++index) place(index);
    } else {
      place(entries_.size() - 1);
    }
  }

  void place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = entries_[index].hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(index + 1);
  }

  WriteTargets targets_;
  std::vector<std::string> blocks_ = std::vector<std::string>(1);  // the first is resolve's
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // an index into entries_ + 1; 0 for none; a power of 2
  std::deque<std::string> kept_;      // the targets kept() gave out
};

// Whether `url` is an address that a page's path can follow: http or https,
// a host, and no query, fragment or byte that ends a URL in HTML or XML.
bool isBaseUrl(const std::string& url) {
  std::string scheme;
  for (const char c : url.substr(0, url.find(':'))) {
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const std::size_t host = scheme.size() + 3;
  if ((scheme != "http" && scheme != "https") || url.compare(scheme.size(), 3, "://") != 0 ||
      host >= url.size() || url[host] == '/') {
    return false;
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || std::strchr("?#\"'<>\\`", c) != nullptr) return false;
  }
  return true;
}

class ManifestReader {
 public:
  ManifestReader(std::string manifestPath, const LoadOptions& options, KnownTargets& targets)
      : source_(std::move(manifestPath)),
        folder_(fs::path(source_).parent_path().string()),
        keepOrderValues_(options.keepOrderValues),
        jobs_(options.jobs),
        targets_(targets) {}

  Site read() {
    const Json manifest = parseManifest();
    if (!manifest.is_object()) fail("$", "the manifest must be an object");
    checkMembers(manifest,
                 {"data-dir", "lang", "shared", "layout", "partials", "escape", "raw", "pages",
                  "assets", "baseURL"},
                 "$");
    if (const auto base = text(manifest, "baseURL", "$")) {
      if (!isBaseUrl(*base)) {
        fail("$.baseURL", "must be an http or https address without a query or fragment, "
                          "e.g. \"https://example.org/blog/\"");
      }
      baseURL_ = *base;
      if (baseURL_.back() != '/') baseURL_ += '/';
    }

    PageSettings defaults;
    readSettings(manifest, "$", defaults);
    const auto pages = manifest.find("pages");
    if (pages == manifest.end()) fail("$", "a manifest needs \"pages\", an array of pages");
    if (!pages->is_array()) fail("$.pages", "must be an array of pages");

    std::vector<ReadPage> read;
    for (std::size_t index = 0; index < pages->size(); ++index) {
      readPage((*pages)[index], "$.pages[" + std::to_string(index) + "]", index, defaults, read);
    }
    Site site = assemble(read);
    site.manifestPath = source_;
    site.baseURL = baseURL_;
    std::sort(globFolders_.begin(), globFolders_.end());
    globFolders_.erase(std::unique(globFolders_.begin(), globFolders_.end()), globFolders_.end());
    site.globFolders = std::move(globFolders_);
    site.readGlobs = std::move(readGlobs_);
    site.assets = readAssets(manifest);
    return site;
  }

 private:
  // Two paths are the same file when they reach it once links (dangling
  // ones too) and "." and ".." are resolved as a write resolves them.
  std::string sameFileKey(const std::string& path) const { return keptFileKey(path); }

  // sameFileKey, as the reading keeps it until the site is loaded: the
  // listings' tables point at these.
  const std::string& keptFileKey(const std::string& path) const {
    const std::string* target = targets_.kept(path);  // a listed file is a page's data too
    if (target == nullptr) {
      throw ManifestError(displayPath(source_) + ": cannot follow the links of '" +
                          displayPath(path) + "': " + std::strerror(errno));
    }
    return *target;
  }

  // The files `pattern` matches (matchGlob), each pattern walked once: a
  // listing's glob is most often its pages' own. Throws GlobError.
  const std::vector<GlobMatch>& globbed(const std::string& pattern) const {
    const auto known = globbed_.find(pattern);
    if (known != globbed_.end()) return known->second;
    return globbed_.emplace(pattern, matchGlob(pattern, &globFolders_)).first->second;
  }

  [[noreturn]] void fail(const std::string& path, const std::string& detail) const {
    throw ManifestError(displayPath(source_) + ": " + path + ": " + detail);
  }

  Json parseManifest() const {
    std::string text;
    std::string error;
    if (!readAll(source_, text, error)) {
      std::error_code ignored;
      if (std::filesystem::is_directory(std::filesystem::u8path(source_), ignored)) {
        // `hugo` builds the site of the folder it is given; htmlbuild
        // takes the manifest itself.
        const std::string inside = (std::filesystem::u8path(source_) / "site.json").u8string();
        const bool found =
            std::filesystem::is_regular_file(std::filesystem::u8path(inside), ignored);
        throw ManifestError("cannot read " + displayPath(source_) +
                            ": it is a folder; name the site's manifest" +
                            (found ? ", " + displayPath(inside) : std::string(" (a .json file)")));
      }
      throw ManifestError("cannot read " + displayPath(source_) + ": " + error);
    }
    try {
      return Json::parse(text);
    } catch (const Json::parse_error& failure) {
      throw ManifestError(
          DataError::malformed(text, failure.byte, failure.what()).describe(displayPath(source_)));
    }
  }

  void checkMembers(const Json& object, std::initializer_list<const char*> allowed,
                    const std::string& path) const {
    for (const auto& member : object.items()) {
      const bool known = std::any_of(allowed.begin(), allowed.end(),
                                     [&](const char* name) { return member.key() == name; });
      if (!known) {
        fail(path + jsonPathStep(member.key()),
             "not a member a manifest may have" +
                 nearestName(member.key(), std::set<std::string>(allowed.begin(), allowed.end())));
      }
    }
  }

  // The string member `key` of `object`, when it is there; it must not be
  // empty.
  std::optional<std::string> text(const Json& object, const char* key,
                                  const std::string& path) const {
    const auto member = object.find(key);
    if (member == object.end()) return std::nullopt;
    return nonEmptyString(*member, path + jsonPathStep(key));
  }

  std::string nonEmptyString(const Json& value, const std::string& path) const {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      fail(path, "must be a non-empty string");
    }
    return value.get<std::string>();
  }

  // A layout or partial file, resolved; it must be there, so that a typo
  // stops the build before any page is written.
  std::string templateFile(const Json& value, const std::string& path) const {
    const std::string file = resolve(nonEmptyString(value, path));
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
      if (hasWildcard(value.get<std::string>())) {
        fail(path, "'" + displayPath(value.get<std::string>()) +
                       "' is a glob; a layout or a partial names one template");
      }
      fail(path, "no such file '" + displayPath(file) + "'");
    }
    return file;
  }

  // "data-dir", "lang", "shared", "layout", "partials", "escape" and "raw"
  // of the site or of one page, over `settings`.
  void readSettings(const Json& object, const std::string& path, PageSettings& settings) const {
    text(object, "data-dir", path);
    if (const auto language = text(object, "lang", path)) {
      if (!isLanguageTag(*language)) {
        fail(path + ".lang",
             "'" + *language + "' is not a language tag (letters, digits, '-' and '_')");
      }
    }
    if (const auto shared = text(object, "shared", path)) settings.sharedPath = resolve(*shared);
    const auto layout = object.find("layout");
    if (layout != object.end()) {
      settings.layoutPath = layout->is_null() ? "" : templateFile(*layout, path + ".layout");
    }
    const auto partials = object.find("partials");
    if (partials != object.end()) readPartials(*partials, path + ".partials", settings.partials);
    if (const auto mode = text(object, "escape", path)) {
      if (!settings.escaping.setMode(*mode)) {
        fail(path + ".escape", "'" + *mode + "' is not contextual, html or none");
      }
    }
    const auto raw = object.find("raw");
    if (raw != object.end()) settings.escaping.raw = rawKeys(*raw, path + ".raw");
  }

  // A "raw" member: the keys whose values are HTML already. A page's list
  // replaces the site's.
  std::set<std::string> rawKeys(const Json& raw, const std::string& path) const {
    if (!raw.is_array()) fail(path, "must be an array of key names");
    std::set<std::string> keys;
    for (std::size_t index = 0; index < raw.size(); ++index) {
      keys.insert(nonEmptyString(raw[index], path + "[" + std::to_string(index) + "]"));
    }
    return keys;
  }

  // A page's partials go over the site's, name by name; null drops one.
  void readPartials(const Json& partials, const std::string& path,
                    std::map<std::string, std::string>& into) const {
    if (!partials.is_object()) fail(path, "must be an object of NAME: FILE");
    for (const auto& [name, file] : partials.items()) {
      const std::string memberPath = path + jsonPathStep(name);
      if (name.empty()) fail(memberPath, "a partial needs a name");
      if (name == "content") {
        fail(memberPath,
             "\"content\" is the page inside its layout; give the partial another name");
      }
      if (file.is_null()) {
        into.erase(name);
      } else {
        into[name] = templateFile(file, memberPath);
      }
    }
  }

  std::vector<Collect> readCollects(const Json& object, const std::string& path) const {
    std::vector<Collect> collects;
    const auto collect = object.find("collect");
    if (collect == object.end()) return collects;
    const std::string collectPath = path + ".collect";
    if (!collect->is_object()) fail(collectPath, "must be an object of SECTION: GLOB");
    for (const auto& [section, glob] : collect->items()) {
      const std::string memberPath = collectPath + jsonPathStep(section);
      if (section.empty()) fail(memberPath, "a listing needs a section name");
      collects.push_back({section, resolve(nonEmptyString(glob, memberPath)), memberPath});
    }
    return collects;
  }

  // Reads one page of the manifest into `into`: one page, or one per data
  // file that a globbed "data" matches.
  void readPage(const Json& object, const std::string& path, std::size_t entry,
                PageSettings settings, std::vector<ReadPage>& into) const {
    if (!object.is_object()) fail(path, "a page must be an object");
    checkMembers(object,
                 {"template", "data", "content", "output", "data-dir", "lang", "shared", "layout",
                  "partials", "escape", "raw", "collect", "sort", "limit", "paginate",
                  "paginate-path", "group"},
                 path);
    readSettings(object, path, settings);
    const auto templatePath = text(object, "template", path);
    if (!templatePath) fail(path, "a page needs \"template\"");
    if (hasWildcard(*templatePath)) {
      fail(path + ".template", "'" + *templatePath +
                                   "' is a glob; a page entry names one template (the pages "
                                   "of a glob share it)");
    }
    const auto output = text(object, "output", path);
    if (!output) fail(path, "a page needs \"output\"");
    if (!output->empty() && output->back() == '/') {
      fail(path + ".output", "'" + displayPath(*output) +
                                 "' ends in '/': an output names the file to write, e.g. "
                                 "\"out/index.html\"");
    }
    const auto data = contentOrData(object, path);

    ReadPage page;
    page.path = path;
    page.entry = entry;
    auto parts = std::make_shared<PageParts>();
    parts->templatePath = resolve(*templatePath);
    parts->sharedPath = std::move(settings.sharedPath);
    parts->layoutPath = std::move(settings.layoutPath);
    parts->partials = std::move(settings.partials);
    parts->escaping = std::move(settings.escaping);
    page.page.parts = std::move(parts);
    page.collects = readCollects(object, path);
    page.ordering = readOrdering(object, path, !page.collects.empty());
    if (!data || !hasWildcard(*data)) {
      if (data) page.page.dataPath = resolve(*data);
      page.page.name = *output;
      page.page.outputPath = resolve(*output);
      into.push_back(std::move(page));
      return;
    }
    if (output->find(kNameField) == std::string::npos) {
      fail(path + ".output",
           "a page whose data is a glob needs {name} in its output, e.g. "
           "\"out/{name}.html\"");
    }
    const bool content = object.count("content") != 0;
    const std::string member = path + (content ? ".content" : ".data");
    const std::vector<GlobMatch>* matched = nullptr;
    try {
      matched = &globbed(resolve(*data));
    } catch (const GlobError& error) {
      fail(member, error.what());
    }
    readGlobs_.push_back({resolve(*data), member, content});
    // The other files beside the posts (images, say) are no pages.
    const auto isPage = [&](const GlobMatch& file) { return !content || isContentFile(file.file); };
    const std::size_t pages =
        static_cast<std::size_t>(std::count_if(matched->begin(), matched->end(), isPage));
    if (pages == 0) {
      fail(member, "'" + displayPath(resolve(*data)) + "' matches no " +
                       (content ? "content file (.md or .html)" : "file") +
                       ": an entry's glob needs a file to make a page of (write a first one, "
                       "or take the entry out)");
    }
    // The folder a {name} or {path} cannot leave: the one the pattern names
    // before the first of them.
    const std::size_t firstField = std::min(output->find(kNameField), output->find(kPathField));
    const std::size_t fixedEnd = output->rfind('/', firstField);
    const fs::path fixedFolder =
        resolve(fixedEnd == std::string::npos ? "." : output->substr(0, fixedEnd + 1) + ".");
    const std::string fixedFolderName = fixedFolder.string();
    into.reserve(into.size() + pages);
    for (const GlobMatch& file : *matched) {
      if (!isPage(file)) continue;
      const std::string name = pageNameOf(file.file);
      if (const char* why = whyNotAPageName(name)) {
        fail(member, "the data file '" + shownName(file.file) + "' gives {name} '" +
                         shownName(name) + "', which " + why);
      }
      for (const fs::path& step : fs::path(file.folder)) {
        if (const char* why = whyNotAPageName(step.string())) {
          fail(member, "the data file '" + shownName(file.file) + "' gives {path} '" +
                           shownName(file.folder) + "', a folder of which " + why);
        }
      }
      ReadPage one = page;
      one.page.patternFolder = fixedFolder.string();
      one.page.dataPath = file.file;
      one.page.name = outputName(*output, name, file.folder);
      one.page.outputPath = resolve(one.page.name);
      if (!isPlainlyInside(one.page.outputPath, fixedFolderName) &&
          !isInside(one.page.outputPath, fixedFolder)) {
        fail(path + ".output", "the data file '" + shownName(file.file) + "' puts the page at '" +
                                   shownName(one.page.outputPath) + "', outside '" +
                                   shownName(fixedFolder.lexically_normal().string()) + "'");
      }
      into.push_back(std::move(one));
    }
  }

  // A positive whole number member, or 0 when it is absent.
  std::size_t count(const Json& object, const char* key, const std::string& path) const {
    const auto member = object.find(key);
    if (member == object.end()) return 0;
    if (!member->is_number_unsigned() || member->get<std::uint64_t>() == 0) {
      fail(path + jsonPathStep(key), "must be a whole number of at least 1");
    }
    return static_cast<std::size_t>(member->get<std::uint64_t>());
  }

  // "sort", "limit", "paginate" and "paginate-path"; the last three only
  // where the entry lists (`lists`).
  std::shared_ptr<const Ordering> readOrdering(const Json& object, const std::string& path,
                                               bool lists) const {
    Ordering ordering;
    if (const auto sort = text(object, "sort", path)) {
      SortOrder order;
      if (!parseSortOrder(*sort, order)) fail(path + ".sort", "must name an item, e.g. \"-date\"");
      ordering.sort = order;
    }
    ordering.limit = count(object, "limit", path);
    ordering.paginate = count(object, "paginate", path);
    if (const auto pattern = text(object, "paginate-path", path)) {
      if (pattern->find("{n}") == std::string::npos) {
        fail(path + ".paginate-path",
             "must hold {n}, the page's number, e.g. \"page/{n}/index.html\"");
      }
      // The pages after the first stay in its folder: whatever their number,
      // the build can tell them for its own and remove those left over.
      bool climbs = fs::path(*pattern).is_absolute() || pattern->front() == '/';
      for (const fs::path& step : fs::path(*pattern)) climbs = climbs || step == "..";
      if (climbs) {
        fail(path + ".paginate-path",
             "must stay in the first page's folder: no \"..\" and not absolute, e.g. "
             "\"page/{n}/index.html\"");
      }
      ordering.pagePattern = *pattern;
    }
    if (const auto group = text(object, "group", path)) ordering.group = *group;
    if ((ordering.limit != 0 || ordering.paginate != 0 || object.count("paginate-path") != 0 ||
         !ordering.group.empty()) &&
        !lists) {
      fail(path,
           "\"limit\", \"paginate\", \"paginate-path\" and \"group\" are for a page "
           "with \"collect\"");
    }
    if (ordering.paginate != 0 && object.at("collect").size() != 1) {
      fail(path + ".paginate", "a paginated page lists one section");
    }
    if (!ordering.group.empty()) {
      if (object.at("collect").size() != 1) {
        fail(path + ".group", "a grouped page lists one section");
      }
      if (object.at("output").get<std::string>().find("{group}") == std::string::npos) {
        fail(path + ".output",
             "a grouped page needs {group} in its output, e.g. \"out/tags/{group}.html\"");
      }
    }
    if (!ordering.sort && ordering.limit == 0 && ordering.paginate == 0 && ordering.group.empty()) {
      return nullptr;
    }
    return std::make_shared<const Ordering>(std::move(ordering));
  }

  // The page's "content" (content files, FrontMatter.h) or "data" (JSON),
  // not both. A content glob takes the content files it matches.
  std::optional<std::string> contentOrData(const Json& object, const std::string& path) const {
    const auto data = text(object, "data", path);
    const auto content = text(object, "content", path);
    if (!content) return data;
    if (data) fail(path, "a page takes \"content\" or \"data\", not both");
    if (!hasWildcard(*content) && !isContentFile(*content)) {
      fail(path + ".content", "'" + *content + "' names no content file (.md or .html)");
    }
    return content;
  }

  // The output of a globbed page: {name} and {path} filled, no "//" left,
  // and an empty {path} takes its "/" with it ("{path}/{name}.html" at the
  // top is "a.html", not "/a.html").
  // Example: "out/{path}/{name}.html" with "a" at the top gives "out/a.html".
  static std::string outputName(const std::string& output, const std::string& name,
                                const std::string& folder) {
    // One pass, so that a name or folder that reads "{path}" stays as it is.
    const std::string nameField = kNameField;
    const std::string pathField = kPathField;
    std::string filled;
    for (std::size_t at = 0; at < output.size();) {
      if (output.compare(at, nameField.size(), nameField) == 0) {
        filled += name;
        at += nameField.size();
      } else if (output.compare(at, pathField.size(), pathField) == 0) {
        filled += folder;
        at += pathField.size();
        if (folder.empty() && at < output.size() && output[at] == '/') ++at;
      } else {
        filled += output[at++];
      }
    }
    std::string joined;
    for (const char c : filled) {
      if (c != '/' || joined.empty() || joined.back() != '/') joined += c;
    }
    return joined;
  }

  // Checks the pages against each other, orders the sorted sets, and
  // resolves the listings and the links between pages.
  Site assemble(std::vector<ReadPage>& read) const {
    std::set<std::string> sortKeys{"title"};
    std::set<std::string> groupKeys;
    for (const ReadPage& page : read) {
      if (page.ordering && page.ordering->sort) sortKeys.insert(page.ordering->sort->key);
      if (page.ordering && !page.ordering->group.empty()) groupKeys.insert(page.ordering->group);
    }
    const auto kept = std::make_shared<SortValues>(std::move(sortKeys), std::move(groupKeys));
    SortValues& values = *kept;
    {  // every output and data file, resolved on the threads for what follows
      std::vector<const std::string*> ahead;
      ahead.reserve(2 * read.size());
      for (const ReadPage& page : read) {
        ahead.push_back(&page.page.outputPath);
        if (!page.page.dataPath.empty()) ahead.push_back(&page.page.dataPath);
      }
      targets_.resolveAhead(ahead, jobs_);
    }
    orderSets(read, values);
    // The pages go straight into the site: no second array of them as read.
    Site site;
    if (keepOrderValues_) site.orderValues = kept;
    site.pages.reserve(read.size());
    const bool lists = std::any_of(read.begin(), read.end(),
                                   [](const ReadPage& page) { return !page.collects.empty(); });
    if (lists) {
      std::vector<const std::string*> outputs;  // each resolved as the write resolves it
      outputs.reserve(read.size());
      for (const ReadPage& page : read) outputs.push_back(&keptFileKey(page.page.outputPath));
      // The site's root for abs_url; as loadSite finds it for "root" (the
      // pages a listing adds lie below their listing page).
      std::string root;
      if (!baseURL_.empty()) {
        std::vector<std::string> all;
        all.reserve(outputs.size());
        for (const std::string* output : outputs) all.push_back(*output);
        root = commonFolder(all);
      }
      ListingIndex index;
      for (std::size_t at = 0; at < read.size(); ++at) {
        const SitePage& page = read[at].page;
        if (!page.dataPath.empty()) index.byData.emplace(keptFileKey(page.dataPath), outputs[at]);
      }
      for (ReadPage& page : read) resolveListings(page, index, values, root, site.pages);
    } else {
      for (ReadPage& page : read) site.pages.push_back(sitePageOf(page));
    }
    site.warnings = std::move(warnings_);  // the listings' too
    std::vector<ReadPage>().swap(read);  // its room goes back before the build
    for (const SitePage& page : site.pages) {
      const std::string& shared = page.sharedPath();
      if (!shared.empty() && site.shared.count(shared) == 0) {
        site.shared.emplace(shared, readShared(shared));
      }
    }
    return site;
  }

  // A "sort" by an item that none of `paths` has orders nothing: most
  // likely a misspelt item ("-dtae"), refused at `member` with the nearest
  // of the first file's items.
  void requireSortItem(const std::vector<std::string>& paths, const SortOrder& order,
                       SortValues& values, const std::string& member) const {
    for (const std::string& path : paths) {
      if (values.of(path, order.key) != nullptr) return;
    }
    if (paths.empty()) return;
    PageData first;
    std::string error;
    std::set<std::string> names;
    if (loadSiteData(paths.front(), first, error, false)) {
      for (const auto& item : first.items()) names.insert(item.first);
    }
    fail(member, "no page has the item \"" + order.key + "\" to sort by" +
                     nearestName(order.key, names));
  }

  // A "group" member that none of `files` has makes no page: most likely
  // misspelt ("tag"), but a site may have no tags yet. A warning at `path`,
  // once, with the nearest name of the first file's, ASCII case aside.
  void warnOfMissingGroup(const std::string& path, const std::string& key,
                     const std::vector<std::string>& files, SortValues& values) const {
    for (const std::string& file : files) {
      if (!values.valuesOf(file, key).empty()) return;
    }
    if (!warned_.insert(path).second) return;
    std::set<std::string> names;
    PageData data;
    std::string error;
    if (!files.empty() && loadSiteData(files.front(), data, error, false)) names = data.names();
    warnings_.push_back(path + ": no page it lists has the item \"" + key + "\"" +
                        nearestName(key, names));
  }

  // The page `page` makes, taking its parts; it names its entry for messages.
  static SitePage sitePageOf(ReadPage& page) {
    page.page.source = std::move(page.path);
    return std::move(page.page);
  }

  // Orders the pages of each entry that has "sort" and gives each its
  // neighbours: prev_url and prev_title, next_url and next_title (empty at
  // the ends), the URLs relative to the page.
  void orderSets(std::vector<ReadPage>& read, SortValues& values) const {
    for (std::size_t start = 0; start < read.size();) {
      std::size_t end = start + 1;
      while (end < read.size() && read[end].entry == read[start].entry) ++end;
      const std::shared_ptr<const Ordering> ordering = read[start].ordering;  // read[start] moves
      if (ordering && ordering->sort && !read[start].page.dataPath.empty()) {
        std::vector<std::string> paths;
        paths.reserve(end - start);
        for (std::size_t at = start; at < end; ++at) paths.push_back(read[at].page.dataPath);
        const std::string sortMember = read[start].path + ".sort";
        std::vector<ReadPage> unsorted;
        unsorted.reserve(end - start);
        for (std::size_t at = start; at < end; ++at) unsorted.push_back(std::move(read[at]));
        const std::vector<std::size_t> sorted = sortedOrder(paths, *ordering->sort, values, jobs_);
        // A set of one is in order whatever it holds: a listing page's own
        // entry, whose "sort" is for its listings.
        if (paths.size() > 1) requireSortItem(paths, *ordering->sort, values, sortMember);
        for (std::size_t at = start; at < end; ++at) {
          read[at] = std::move(unsorted[sorted[at - start]]);
        }
        for (std::size_t at = start; at < end; ++at) {
          const std::string self = sameFileKey(read[at].page.outputPath);
          const auto neighbour = [&](bool exists, std::size_t other, const char* url,
                                     const char* title) {
            std::string link;
            std::string name;
            if (exists) {
              link = relativeUrl(self, sameFileKey(read[other].page.outputPath));
              const std::string* value = values.of(read[other].page.dataPath, "title");
              if (value != nullptr) name = *value;
            }
            read[at].page.items.emplace_back(url, std::move(link));
            read[at].page.items.emplace_back(title, std::move(name));
          };
          neighbour(at > start, at - 1, "prev_url", "prev_title");
          neighbour(at + 1 < end, at + 1, "next_url", "next_title");
        }
      }
      start = end;
    }
  }

  // One page a listing may show: its data file, that file's key and the
  // page's output key. A listing of every page of a site has one per page:
  // they point at the index's files and the reading's keys (keptFileKey).
  struct Listable {
    const std::string* file;
    const std::string* dataKey;
    const std::string* output;
  };

  // What the listings of a site look up: each page's output by its data
  // file, the files each glob matches (with their keys), and each glob's
  // pages in each order and limit asked for, each found once.
  struct ListingIndex {
    // Data file key to the first reader's output key.
    std::map<std::string_view, const std::string*> byData;
    std::map<std::string, std::vector<std::pair<std::string, const std::string*>>> globs;
    std::map<std::string, std::vector<Listable>> ordered;  // by glob, order and limit
  };

  // The pages `collect` lists, in the order the entry of `page` sets and cut
  // to its "limit".
  const std::vector<Listable>& orderedPages(const ReadPage& page, const Collect& collect,
                                            ListingIndex& index, SortValues& values,
                                            std::size_t limit) const {
    const Ordering* ordering = page.ordering.get();
    std::string key = collect.glob + '\0';
    if (ordering != nullptr && ordering->sort) {
      key += (ordering->sort->descending ? "-" : "+") + ordering->sort->key;
    }
    key += '\0' + std::to_string(limit);
    auto [ordered, isNew] = index.ordered.try_emplace(std::move(key));
    if (!isNew) return ordered->second;
    auto [matched, globIsNew] = index.globs.try_emplace(collect.glob);
    if (globIsNew) {
      if (hasWildcard(collect.glob)) readGlobs_.push_back({collect.glob, collect.path, false});
      std::vector<GlobMatch> listed;
      try {
        listed = globbed(collect.glob);
      } catch (const GlobError& error) {
        fail(collect.path, error.what());
      }
      for (GlobMatch& file : listed) {
        const std::string* fileKey = &keptFileKey(file.file);
        matched->second.emplace_back(std::move(file.file), fileKey);
      }
    }
    if (matched->second.empty()) {
      fail(collect.path, "'" + displayPath(collect.glob) +
                             "' matches no file: a listing needs a page to list (write a first "
                             "one, or take the listing out)");
    }
    const bool sorted = ordering != nullptr && ordering->sort;
    std::vector<std::string> files;  // for the sort
    std::vector<Listable> unsorted;
    if (sorted) files.reserve(matched->second.size());
    unsorted.reserve(matched->second.size());
    for (const auto& [file, dataKey] : matched->second) {
      const auto listed = index.byData.find(*dataKey);
      if (listed == index.byData.end()) {
        fail(collect.path,
             "'" + displayPath(file) + "' is no page's data: a listing shows pages of the site");
      }
      if (sorted) files.push_back(file);
      unsorted.push_back(Listable{&file, dataKey, listed->second});
    }
    std::vector<std::size_t> order;
    if (sorted) {
      order = sortedOrder(files, *ordering->sort, values, jobs_);
      requireSortItem(files, *ordering->sort, values, page.path + ".sort");
    } else {
      order.resize(unsorted.size());
      for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
    }
    if (limit != 0 && order.size() > limit) order.resize(limit);
    ordered->second.reserve(order.size());
    for (const std::size_t at : order) ordered->second.push_back(std::move(unsorted[at]));
    return ordered->second;
  }

  // Resolves the listings of `page` into `into`: the page, or with
  // "paginate" one page per so many listed pages, the first at the page's
  // output and the others at "paginate-path" beside it.
  void resolveListings(ReadPage& page, ListingIndex& index, SortValues& values,
                       const std::string& root, std::vector<SitePage>& into) const {
    if (page.collects.empty()) {
      into.push_back(sitePageOf(page));
      return;
    }
    const Ordering* ordering = page.ordering.get();
    const bool grouped = ordering != nullptr && !ordering->group.empty();
    const std::size_t limit = ordering != nullptr ? ordering->limit : 0;
    std::vector<const std::vector<Listable>*> listed;
    for (const Collect& collect : page.collects) {
      listed.push_back(&orderedPages(page, collect, index, values, grouped ? 0 : limit));
    }
    if (!grouped) {
      emitPages(page, listed, {}, root, into);
      return;
    }
    // One page per value of the grouping member, each listing the pages
    // that have it (in the listing's order, cut to "limit").
    std::map<std::string, std::pair<std::string, std::vector<Listable>>> groups;  // by name
    std::vector<std::string> files;
    files.reserve(listed[0]->size());
    for (const Listable& one : *listed[0]) files.push_back(*one.file);
    values.readAhead(files, jobs_);
    warnOfMissingGroup(page.path + ".group", ordering->group, files, values);
    for (const Listable& one : *listed[0]) {
      for (const std::string& value : values.valuesOf(*one.file, ordering->group)) {
        auto& [shown, pages] = groups[groupName(value)];
        if (pages.empty()) shown = value;
        const bool isNew = pages.empty() || *pages.back().file != *one.file;
        if (isNew && (limit == 0 || pages.size() < limit)) {
          pages.push_back(one);
        }
      }
    }
    if (page.page.patternFolder.empty()) {  // the folder before {group}
      const std::size_t field = page.page.name.find("{group}");
      const std::size_t slash = field == 0 ? std::string::npos : page.page.name.rfind('/', field);
      page.page.patternFolder =
          resolve(slash == std::string::npos ? "." : page.page.name.substr(0, slash + 1) + ".");
    }
    for (auto& [name, group] : groups) {
      ReadPage one = page;
      one.page.name = replaceAll(page.page.name, "{group}", name);
      one.page.outputPath = resolve(one.page.name);
      listed[0] = &group.second;
      emitPages(one, listed, {{"group", group.first}}, root, into);
    }
  }

  // The pages of a listing page `page` (of one group): one, or with
  // "paginate" one per so many listed pages, each with `items` too.
  void emitPages(ReadPage& page, const std::vector<const std::vector<Listable>*>& listed,
                 const std::vector<std::pair<std::string, std::string>>& items,
                 const std::string& root, std::vector<SitePage>& into) const {
    const std::string ownData = page.page.dataPath.empty() ? "" : sameFileKey(page.page.dataPath);
    const std::size_t perPage = page.ordering ? page.ordering->paginate : 0;
    const std::size_t pageCount =
        perPage == 0 ? 1 : std::max<std::size_t>(1, (listed[0]->size() + perPage - 1) / perPage);
    if (perPage != 0 && page.page.patternFolder.empty()) {  // the first page's folder
      page.page.patternFolder = resolve((fs::path(page.page.name).parent_path() / ".").string());
    }
    std::vector<std::string> names(pageCount);
    for (std::size_t number = 1; number <= pageCount; ++number) {
      names[number - 1] =
          number == 1 ? page.page.name
                      : (fs::path(page.page.name).parent_path() /
                         replaceAll(page.ordering->pagePattern, "{n}", std::to_string(number)))
                            .generic_string();
    }
    std::vector<std::string> targets;
    for (const std::string& name : names) targets.push_back(sameFileKey(resolve(name)));
    for (std::size_t number = 1; number <= pageCount; ++number) {
      ReadPage one = number == pageCount ? std::move(page) : page;
      one.page.name = names[number - 1];
      one.page.outputPath = resolve(one.page.name);
      const std::string& self = targets[number - 1];
      one.page.listings.clear();
      for (std::size_t at = 0; at < one.collects.size(); ++at) {
        Listing listing{one.collects[at].section, {}};
        const std::vector<Listable>& pages = *listed[at];
        const std::size_t first = perPage == 0 || at != 0 ? 0 : (number - 1) * perPage;
        const std::size_t last =
            perPage == 0 || at != 0 ? pages.size() : std::min(pages.size(), number * perPage);
        listing.pages.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
          ListedPage entry;
          entry.dataPath = *pages[i].file;
          entry.url = relativeUrl(self, *pages[i].output);
          entry.current = *pages[i].dataKey == ownData;
          if (!baseURL_.empty()) {
            entry.absUrl = baseURL_ + urlPathOf(fs::path(*pages[i].output)
                                                    .lexically_relative(root)
                                                    .generic_string());
          }
          listing.pages.push_back(std::move(entry));
        }
        one.page.listings.push_back(std::move(listing));
      }
      one.page.items.insert(one.page.items.end(), items.begin(), items.end());
      {  // every listing page, so that one template serves paged and whole listings
        one.page.items.emplace_back("page_number", std::to_string(number));
        one.page.items.emplace_back("page_count", std::to_string(pageCount));
        one.page.items.emplace_back("prev_page_url",
                                    number > 1 ? relativeUrl(self, targets[number - 2]) : "");
        one.page.items.emplace_back("next_page_url",
                                    number < pageCount ? relativeUrl(self, targets[number]) : "");
      }
      into.push_back(sitePageOf(one));
    }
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
#if !defined(_WIN32)
    if (!path.empty()) {  // as std::filesystem joins them, without its parts
      if (path[0] == '/' || folder_.empty()) return path == "-" ? "./-" : path;
      return folder_.back() == '/' ? folder_ + path : folder_ + '/' + path;
    }
#endif
    const fs::path given(path);
    std::string resolved = given.is_absolute() ? path : (fs::path(folder_) / given).string();
    return resolved == "-" ? "./-" : resolved;
  }

  std::string source_;
  std::string folder_;
  bool keepOrderValues_ = false;  // Site::orderValues
  unsigned jobs_;                 // threads that read the files a sort or a grouping needs
  std::string baseURL_;
  mutable std::vector<std::string> warnings_;  // Site::warnings
  mutable std::set<std::string> warned_;       // their paths
  mutable std::vector<std::string> globFolders_;  // Site::globFolders, as the globs walk
  mutable std::vector<ReadGlob> readGlobs_;          // Site::readGlobs
  mutable std::map<std::string, std::vector<GlobMatch>> globbed_;  // by pattern
  KnownTargets& targets_;  // sameFileKey's, each path resolved once
};

}  // namespace

std::vector<std::string> templatePathsOf(const SitePage& page) {
  std::vector<std::string> paths{page.templatePath()};
  if (!page.layoutPath().empty()) paths.push_back(page.layoutPath());
  for (const auto& partial : page.partials()) paths.push_back(partial.second);
  return paths;
}

std::vector<std::string> pageInputs(const SitePage& page) {
  std::vector<std::string> inputs;
  std::set<std::string> seen;
  const auto add = [&](const std::string& file) {
    if (!file.empty() && seen.insert(file).second) inputs.push_back(file);
  };
  for (const std::string& file : templatePathsOf(page)) add(file);
  add(page.dataPath);
  add(page.sharedPath());
  for (const Listing& listing : page.listings) {
    for (const ListedPage& listed : listing.pages) add(listed.dataPath);
  }
  return inputs;
}

namespace {

[[noreturn]] void failManifest(const Site& site, const std::string& detail) {
  throw ManifestError(displayPath(site.manifestPath) + ": " + detail);
}

// Whether [from, to) of `name` is one or more digits.
bool allDigits(const std::string& name, std::size_t from, std::size_t to) {
  return to > from && to <= name.size() &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(from),
                     name.begin() + static_cast<std::ptrdiff_t>(to),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string outputsRecordPath(const std::string& manifestPath, const Shard& shard) {
  const fs::path manifest(manifestPath);
  std::string suffix = kOutputsRecord;
  if (shard.count > 1) {
    suffix += "." + std::to_string(shard.index) + "-of-" + std::to_string(shard.count);
  }
  constexpr std::size_t kNameMax = 255;
  const std::string name =
      "." + manifest.filename().string().substr(0, kNameMax - 1 - suffix.size()) + suffix;
  const fs::path folder = manifest.parent_path();
  return (folder.empty() ? fs::path(name) : folder / name).string();
}

bool isOutputsRecordName(const std::string& whole) {
  // The build state beside a record: the record's name and ".state".
  const std::string state = ".state";
  const bool isState = whole.size() > state.size() &&
                       whole.compare(whole.size() - state.size(), state.size(), state) == 0;
  const std::string name = isState ? whole.substr(0, whole.size() - state.size()) : whole;
  const std::string record = kOutputsRecord;
  std::size_t at = name.rfind(record);
  if (at == std::string::npos || name.empty() || name[0] != '.') return false;
  at += record.size();
  if (at == name.size()) return true;
  const std::size_t of = name.find("-of-", at);
  return name[at] == '.' && of != std::string::npos && allDigits(name, at + 1, of) &&
         allDigits(name, of + 4, name.size());
}

AssetFiles listAssets(const Site& site, std::vector<std::string>& failures) {
  WriteTargets resolver;
  AssetFiles assets;
  for (const AssetFolder& folder : site.assets) {
    assets.folders.push_back(folder.from);
    std::error_code error;
    fs::recursive_directory_iterator walk(folder.from, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      std::error_code kind;
      if (walk->is_directory(kind)) assets.folders.push_back(walk->path().string());
      if (!walk->is_regular_file(kind)) continue;
      if (walk->is_symlink(kind) && leadsOutside(walk->path().string(), folder.from)) continue;
      const fs::path relative = walk->path().lexically_relative(folder.from);
      const std::string to = (fs::path(folder.to) / relative).string();
      std::string target;
      if (!resolver.resolve(to, target)) {
        failures.push_back("cannot follow the links of '" + displayPath(to) + "'");
        continue;
      }
      assets.files.push_back({walk->path().string(), std::move(target)});
    }
    if (error) {
      failures.push_back("cannot read the asset folder '" + displayPath(folder.from) +
                         "': " + error.message());
    }
  }
  return assets;
}

namespace {

// Where the write to `path` lands (WriteTargets); throws ManifestError.
template <typename Targets>
std::string targetOf(const Site& site, Targets& targets, const std::string& path) {
  std::string resolved;
  if (!targets.resolve(path, resolved)) {
    failManifest(site,
                 "cannot follow the links of '" + displayPath(path) + "': " + std::strerror(errno));
  }
  return resolved;
}

}  // namespace

std::map<std::string, std::string> assetInputs(const Site& site, const AssetFiles& assets) {
  WriteTargets targets;
  std::map<std::string, std::string> inputs;
  for (const AssetFile& file : assets.files) {
    inputs.emplace(targetOf(site, targets, file.from), "the asset file " + file.from);
  }
  return inputs;
}

namespace {

// Site::inputs of `site`.
std::map<std::string, std::string> pageInputsOf(const Site& site, KnownTargets& targets) {
  std::map<std::string, std::string> inputs = {
      {targetOf(site, targets, site.manifestPath), "the manifest"}};
  std::set<std::string> seen;  // the pages share their templates: each resolved once
  const auto add = [&](const std::string& file, const char* what) {
    std::string target = targetOf(site, targets, file);
    // A glob's files come in order: most go at the end, found without a search.
    auto at = inputs.end();
    if (!inputs.empty() && !(inputs.rbegin()->first < target)) at = inputs.lower_bound(target);
    if (at == inputs.end() || at->first != target) inputs.emplace_hint(at, std::move(target), what + file);
  };
  const auto input = [&](const std::string& file, const char* what) {
    if (!file.empty() && seen.insert(file).second) add(file, what);
  };
  const PageParts* checked = nullptr;  // the pages of a glob share theirs: taken once
  for (const SitePage& page : site.pages) {
    const bool newParts = page.parts.get() != checked;
    checked = page.parts.get();
    if (newParts) {
      input(checked->templatePath, "the template ");
      input(checked->layoutPath, "the layout ");
      for (const auto& partial : checked->partials) input(partial.second, "the partial ");
    }
    if (!page.dataPath.empty()) add(page.dataPath, "the data file ");  // known: no need to track
    if (newParts) input(checked->sharedPath, "the shared data file ");
  }
  return inputs;
}

}  // namespace

namespace {

// A data value for a message: its control bytes as \xNN, so that none
// reaches the terminal. Example: shownValue("a\x1b") is "a\\x1B".
std::string shownValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

// Refuses the first of the first `count` pages whose output an earlier
// page has (their targets resolved).
void failOnSharedOutput(const Site& site, std::size_t count) {
  std::map<std::string_view, std::size_t> outputs;  // target to page index
  for (std::size_t index = 0; index < count; ++index) {
    const SitePage& page = site.pages[index];
    const auto [earlier, isNew] = outputs.emplace(page.targetPath, index);
    if (isNew) continue;
    // A group's page is named by a value of the data: say which.
    std::string group;
    for (const auto& item : page.items) {
      if (item.first == "group") {
        group = ", the page of the group '" + shownValue(cutForMessage(item.second)) + "'";
      }
    }
    // Two files of a glob: which two.
    const SitePage& other = site.pages[earlier->second];
    std::string files;
    if (!page.dataPath.empty() && !other.dataPath.empty() && page.dataPath != other.dataPath) {
      files = ", the pages of '" + displayPath(other.dataPath) + "' and '" +
              displayPath(page.dataPath) + "'";
    }
    failManifest(site, page.source + ".output: the same file as " + other.source + ".output ('" +
                           displayPath(page.name) + "'" + group + files + ")");
  }
}

// The pages' targets, sorted, each with its page's index (the first for a
// target two pages share).
class SortedTargets {
 public:
  explicit SortedTargets(const Site& site) {
    byTarget_.reserve(site.pages.size());
    for (std::size_t index = 0; index < site.pages.size(); ++index) {
      byTarget_.emplace_back(site.pages[index].targetPath, index);
    }
    // A glob's pages come in order: sorted runs merged, not sorted again.
    std::vector<std::size_t> runs{0};
    for (std::size_t at = 1; at < byTarget_.size(); ++at) {
      if (byTarget_[at] < byTarget_[at - 1]) runs.push_back(at);
    }
    if (runs.size() > 64) {
      std::sort(byTarget_.begin(), byTarget_.end());
      return;
    }
    runs.push_back(byTarget_.size());
    for (std::size_t run = 2; run < runs.size(); ++run) {  // few runs: each merged into the first
      std::inplace_merge(byTarget_.begin(), byTarget_.begin() + static_cast<std::ptrdiff_t>(runs[run - 1]),
                         byTarget_.begin() + static_cast<std::ptrdiff_t>(runs[run]));
    }
  }

  // The index of the first page whose target is `target`, or null.
  const std::size_t* find(std::string_view target) const {
    const auto at = std::lower_bound(byTarget_.begin(), byTarget_.end(),
                                     std::make_pair(target, std::size_t{0}));
    return at != byTarget_.end() && at->first == target ? &at->second : nullptr;
  }

  // Whether two pages have one target.
  bool repeats() const {
    for (std::size_t at = 1; at < byTarget_.size(); ++at) {
      if (byTarget_[at].first == byTarget_[at - 1].first) return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::string_view, std::size_t>> byTarget_;
};

// Refuses an asset folder copied into itself ("to" inside "from", or the
// two one folder), where each build would copy the copies once more, and
// an asset copy on an input of the site, on a page's output (`outputs`:
// target to page index) or on a build's record.
template <class InputOf>
void checkAssets(const Site& site, const AssetFiles& assets, const InputOf& inputOf,
                 const SortedTargets& outputs, const fs::path& recordFolder,
                 KnownTargets& targets) {
  for (std::size_t index = 0; index < site.assets.size(); ++index) {
    const fs::path from = targetOf(site, targets, site.assets[index].from);
    const fs::path to = targetOf(site, targets, site.assets[index].to);
    if (from == to || isInside(to, from)) {
      failManifest(site, "$.assets[" + std::to_string(index) +
                             "]: \"to\" is inside \"from\": each build would copy its copies");
    }
  }
  for (const AssetFile& file : assets.files) {
    if (const std::string* input = inputOf(file.target)) {
      failManifest(site, "the asset file '" + displayPath(file.from) + "' would be copied over " +
                             displayPath(*input));
    }
    if (const std::size_t* page = outputs.find(file.target)) {
      failManifest(site, "the asset file '" + displayPath(file.from) + "' would be copied over " +
                             site.pages[*page].source + ".output");
    }
    const fs::path target = file.target;
    if (target.parent_path() == recordFolder && isOutputsRecordName(target.filename().string())) {
      failManifest(site, "the asset file '" + displayPath(file.from) +
                             "' would be copied over the build's record of its outputs");
    }
  }
}

// Refuses a page output or asset copy that a glob of the site matches: the
// next build would read it as a page of its own (one more page, or a
// folder deeper, each build), or refuse the site for it.
void checkGlobsReadNoOutput(const Site& site, const AssetFiles& assets, KnownTargets& targets) {
  for (const ReadGlob& glob : site.readGlobs) {
    const GlobSteps split = splitGlob(glob.pattern);
    if (split.steps.empty()) continue;
    const fs::path fixed = targetOf(site, targets, split.fixed.empty() ? "." : split.fixed);
#if !defined(_WIN32)
    const std::string below = fixed.string() == "/" ? "/" : fixed.string() + '/';
#endif
    const auto reads = [&](const std::string& target) {
#if !defined(_WIN32)
      // Both resolved: a target inside starts with the folder's path.
      if (target.compare(0, below.size(), below) != 0) return false;
#endif
      if (!isInside(target, fixed)) return false;
      if (glob.contentOnly && !isContentFile(target)) return false;
      return matchesGlobSteps(split.steps, fs::path(target).lexically_relative(fixed).string());
    };
    const std::string why = "', which " + glob.member + " ('" + displayPath(glob.pattern) +
                            "') matches: the next build would read it as a page";
    for (const SitePage& page : site.pages) {
      if (reads(page.targetPath)) {
        failManifest(site, page.source + ".output: '" + displayPath(page.name) + why);
      }
    }
    for (const AssetFile& file : assets.files) {
      if (reads(file.target)) {
        failManifest(site, "the asset file '" + displayPath(file.from) + "' would be copied to '" +
                               displayPath(file.target) + why);
      }
    }
  }
}

// Resolves every output as the write will (WriteTargets) and refuses
// outputs that meet: two pages on one file, an output on an input, an
// output that is the folder of another. Otherwise which page wins, or
// fails, would depend on the order the threads take them in.
void checkOutputs(Site& site, KnownTargets& targets) {
  for (std::size_t index = 0; index < site.pages.size(); ++index) {
    try {
      site.pages[index].targetPath = targetOf(site, targets, site.pages[index].outputPath);
    } catch (const ManifestError&) {
      failOnSharedOutput(site, index);  // a page before it shares its output: that first
      throw;
    }
  }
  const SortedTargets outputs(site);
  if (outputs.repeats()) failOnSharedOutput(site, site.pages.size());
  std::vector<std::string> unreadable;  // the build reports them
  const AssetFiles assets = listAssets(site, unreadable);
  site.inputs = pageInputsOf(site, targets);
  const std::map<std::string, std::string> assetFiles = assetInputs(site, assets);
  // What the file at `target` is, when the site reads it (an asset file
  // first: it says more).
  const auto inputOf = [&](const std::string& target) -> const std::string* {
    const auto asset = assetFiles.find(target);
    if (asset != assetFiles.end()) return &asset->second;
    const auto page = site.inputs.find(target);
    return page != site.inputs.end() ? &page->second : nullptr;
  };
  // Where the builds keep their records: beside the manifest as given.
  const std::string record = outputsRecordPath(site.manifestPath, Shard());
  const fs::path recordFolder = fs::path(targetOf(site, targets, record)).parent_path();
  const std::string* lastChecked = nullptr;  // the folders above it have no page's output
  for (const SitePage& page : site.pages) {
    if (const std::string* input = inputOf(page.targetPath)) {
      failManifest(site, page.source + ".output: the same file as " + displayPath(*input));
    }
    const fs::path output = page.targetPath.find(kOutputsRecord) == std::string::npos
                                ? fs::path()  // no record's name: no need to look closer
                                : fs::path(page.targetPath);
    if (!output.empty() && output.parent_path() == recordFolder &&
        isOutputsRecordName(output.filename().string())) {
      failManifest(site, page.source + ".output: the build's record of its outputs (" +
                             output.filename().string() + " beside the manifest)");
    }
    // Each folder above the target, nearest first; once for the pages of
    // one folder in a row.
    const std::size_t last = page.targetPath.rfind('/');
    if (lastChecked != nullptr && last != std::string::npos && last == lastChecked->rfind('/') &&
        page.targetPath.compare(0, last, *lastChecked, 0, last) == 0) {
      continue;
    }
    lastChecked = &page.targetPath;
    for (std::size_t slash = last; slash != std::string::npos && slash > 0;
         slash = page.targetPath.rfind('/', slash - 1)) {
      if (const std::size_t* folder =
              outputs.find(std::string_view(page.targetPath).substr(0, slash))) {
        failManifest(site, site.pages[*folder].source + ".output is the folder of " +
                               page.source + ".output");
      }
    }
  }
  checkAssets(site, assets, inputOf, outputs, recordFolder, targets);
  checkGlobsReadNoOutput(site, assets, targets);
}

}  // namespace

Site loadSite(const std::string& manifestPath) { return loadSite(manifestPath, LoadOptions()); }

Site loadSite(const std::string& manifestPath, const LoadOptions& options) {
  KnownTargets known;  // the reading's, taken on by the checks
  Site site = ManifestReader(manifestPath, options, known).read();
  checkOutputs(site, known);
  // "root": from each page's folder to the deepest folder that holds every
  // output (the one serve serves), the outputs as checkOutputs resolved them.
  std::vector<std::string> targets;
  targets.reserve(site.pages.size());
  for (const SitePage& page : site.pages) targets.push_back(page.targetPath);
  const std::string root = commonFolder(targets);
  for (SitePage& page : site.pages) {
    page.items.emplace(page.items.begin(), "root", rootFrom(page.targetPath, root));
  }
  return site;
}

const char* manifestHelp() {
  return "SITE, a JSON object; paths are relative to its folder:\n"
         "  \"pages\": [PAGE, ...]       the pages; each PAGE an object:\n"
         "    \"template\": FILE         the page's template (needed)\n"
         "    \"output\": FILE           the file written (needed); with {name} for a glob\n"
         "    \"data\": FILE             its data; a '*' makes one page per match, in path\n"
         "                             order, {name} its name without .json, {path} its\n"
         "                             folder below the glob's fixed part; ** any folders\n"
         "    \"content\": FILE          instead of data: Markdown (.md) or HTML (.html) with\n"
         "                             YAML or JSON front matter, the body the raw item\n"
         "                             content; a glob as for data\n"
         "    \"collect\": {SECTION: GLOB}  blocks SECTION: one per page whose data GLOB\n"
         "                             matches, with that data's items and url, the page's\n"
         "                             output relative to this page's folder (current:\n"
         "                             \"current\" in the page's own block; abs_url)\n"
         "    \"sort\": ITEM             order the entry's pages (giving each prev_url,\n"
         "                             prev_title, next_url, next_title) and its listings by\n"
         "                             ITEM (\"-date\" descending); numbers as numbers, else text\n"
         "    \"limit\": N               a listing shows its first N pages\n"
         "    \"paginate\": N            a listing of N pages a page: page_number, page_count,\n"
         "                             prev_page_url, next_page_url\n"
         "    \"paginate-path\": PATH    the second page on (default page/{n}/index.html)\n"
         "    \"group\": MEMBER          a listing page per value of the listed pages' list\n"
         "                             MEMBER (tags), {group} in its output, item group\n"
         "  \"baseURL\": URL             the site's address, for each listed page's abs_url\n"
         "  \"layout\": FILE             the page goes into it as the raw item content\n"
         "  \"partials\": {NAME: FILE}   each rendered with the page's data, the raw item NAME\n"
         "                             of page and layout (a page's own go over the site's)\n"
         "  \"shared\": FILE             data under each page's own (the page's members win)\n"
         "  \"data-dir\": DIR, \"lang\": TAG   checked as --data-dir and --lang\n"
         "  \"escape\": MODE             contextual (the default), html or none, as --escape\n"
         "  \"raw\": [KEY, ...]          keys whose values are HTML already, as --raw\n"
         "                             (--escape and --raw on the command line override both)\n"
         "  \"assets\": [{\"from\": DIR, \"to\": DIR}, ...]   static files, copied when changed\n"
         "layout (null for none), partials, shared, data-dir, lang, escape and raw may be set\n"
         "per page (a page's escape or raw replaces the site's).\n";
}

Shard parseShard(const std::string& text) {
  const auto fault = [&] {
    return ManifestError("--shard: '" + text + "' is not K/N with 1 <= K <= N, e.g. 2/3");
  };
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) throw fault();
  const auto number = [&](const std::string& digits) -> unsigned long {
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      throw fault();
    }
    return std::strtoul(digits.c_str(), nullptr, 10);
  };
  const unsigned long index = number(text.substr(0, slash));
  const unsigned long count = number(text.substr(slash + 1));
  if (index < 1 || index > count) throw fault();
  return Shard{static_cast<unsigned>(index), static_cast<unsigned>(count)};
}

unsigned shardOf(const std::string& name, unsigned count) {
  // FNV-1a, 64 bits: fixed here, as the shards of a site must not move
  // between releases.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return static_cast<unsigned>(hash % count) + 1;
}

std::vector<std::size_t> shardPages(const Site& site, const Shard& shard) {
  std::vector<std::size_t> pages;
  for (std::size_t index = 0; index < site.pages.size(); ++index) {
    if (shardOf(site.pages[index].name, shard.count) == shard.index) pages.push_back(index);
  }
  return pages;
}

}  // namespace htmlbuild
