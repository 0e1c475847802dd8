// The manifest reader: each rule broken throws a ManifestError that names
// the manifest and the JSON path of the offending member. Globbed pages are
// expanded and listings resolved here, so that the build only renders.
#include "htmlbuild/site/Manifest.h"

#include "htmlbuild/page/Language.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/files/StandardStreams.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kNameField[] = "{name}";

// The settings a page takes from the site unless it has its own.
struct PageSettings {
  std::string sharedPath;
  std::string layoutPath;
  std::map<std::string, std::string> partials;
  Escaping escaping;  // "escape" and "raw"
};

// A page's "collect" member, resolved once every page is known.
struct Collect {
  std::string section;
  std::string glob;  // resolved
  std::string path;  // the member's JSON path, for messages
};

// A page as read, before its listings are resolved.
struct ReadPage {
  SitePage page;
  std::string path;  // its JSON path
  std::vector<Collect> collects;
};

// Whether `name` matches `pattern`, where '*' stands for any run of bytes.
bool matchesWildcard(const std::string& name, const std::string& pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starAt = std::string::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starAt != std::string::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool hasWildcard(const std::string& path) {
  return path.find('*') != std::string::npos;
}

// The file name of a data file without ".json": what {name} stands for.
std::string pageNameOf(const std::string& dataPath) {
  const fs::path file = fs::path(dataPath).filename();
  return file.extension() == ".json" ? file.stem().string() : file.string();
}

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

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

class ManifestReader {
 public:
  explicit ManifestReader(std::string manifestPath)
      : source_(std::move(manifestPath)), folder_(fs::path(source_).parent_path().string()) {}

  Site read() {
    const Json manifest = parseManifest();
    if (!manifest.is_object()) fail("$", "the manifest must be an object");
    checkMembers(
        manifest,
        {"data-dir", "lang", "shared", "layout", "partials", "escape", "raw", "pages", "assets"},
        "$");

    PageSettings defaults;
    readSettings(manifest, "$", defaults);
    const auto pages = manifest.find("pages");
    if (pages == manifest.end()) fail("$", "a manifest needs \"pages\", an array of pages");
    if (!pages->is_array()) fail("$.pages", "must be an array of pages");

    std::vector<ReadPage> read;
    for (std::size_t index = 0; index < pages->size(); ++index) {
      readPage((*pages)[index], "$.pages[" + std::to_string(index) + "]", defaults, read);
    }
    Site site = assemble(read);
    site.manifestPath = source_;
    site.assets = readAssets(manifest);
    return site;
  }

 private:
  // Two paths are the same file when they reach it once links (dangling
  // ones too) and "." and ".." are resolved as a write resolves them.
  std::string sameFileKey(const std::string& path) const {
    const auto known = keys_.find(path);  // a listed file is a page's data too
    if (known != keys_.end()) return known->second;
    std::string target;
    if (!targets_.resolve(path, target)) {
      throw ManifestError(displayPath(source_) + ": cannot follow the links of '" +
                          displayPath(path) + "': " + std::strerror(errno));
    }
    keys_.emplace(path, target);
    return target;
  }

  [[noreturn]] void fail(const std::string& path, const std::string& detail) const {
    throw ManifestError(displayPath(source_) + ": " + path + ": " + detail);
  }

  Json parseManifest() const {
    std::string text;
    std::string error;
    if (!readAll(source_, text, error)) {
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
      if (!known) fail(path + jsonPathStep(member.key()), "not a member a manifest may have");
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
  void readPage(const Json& object, const std::string& path, PageSettings settings,
                std::vector<ReadPage>& into) const {
    if (!object.is_object()) fail(path, "a page must be an object");
    checkMembers(object,
                 {"template", "data", "output", "data-dir", "lang", "shared", "layout", "partials",
                  "escape", "raw", "collect"},
                 path);
    readSettings(object, path, settings);
    const auto templatePath = text(object, "template", path);
    if (!templatePath) fail(path, "a page needs \"template\"");
    const auto output = text(object, "output", path);
    if (!output) fail(path, "a page needs \"output\"");
    const auto data = text(object, "data", path);

    ReadPage page;
    page.path = path;
    auto parts = std::make_shared<PageParts>();
    parts->templatePath = resolve(*templatePath);
    parts->sharedPath = std::move(settings.sharedPath);
    parts->layoutPath = std::move(settings.layoutPath);
    parts->partials = std::move(settings.partials);
    parts->escaping = std::move(settings.escaping);
    page.page.parts = std::move(parts);
    page.collects = readCollects(object, path);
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
    const std::vector<std::string> files = matchGlob(resolve(*data), path + ".data");
    if (files.empty())
      fail(path + ".data", "'" + displayPath(resolve(*data)) + "' matches no file");
    // The folder a {name} cannot leave: the one the pattern names before it.
    const std::size_t fixedEnd = output->rfind('/', output->find(kNameField));
    const fs::path fixedFolder =
        resolve(fixedEnd == std::string::npos ? "." : output->substr(0, fixedEnd + 1) + ".");
    into.reserve(into.size() + files.size());
    for (const std::string& file : files) {
      const std::string name = pageNameOf(file);
      if (const char* why = whyNotAPageName(name)) {
        fail(path + ".data", "the data file '" + shownName(file) + "' gives {name} '" +
                                 shownName(name) + "', which " + why);
      }
      ReadPage one = page;
      one.page.dataPath = file;
      one.page.name = replaceAll(*output, kNameField, name);
      one.page.outputPath = resolve(one.page.name);
      if (!isInside(one.page.outputPath, fixedFolder)) {
        fail(path + ".output", "the data file '" + shownName(file) + "' puts the page at '" +
                                   shownName(one.page.outputPath) + "', outside '" +
                                   shownName(fixedFolder.lexically_normal().string()) + "'");
      }
      into.push_back(std::move(one));
    }
  }

  // The files that `pattern` matches, in name order: '*' in the file name
  // stands for any run of bytes; the folder is taken as it is.
  std::vector<std::string> matchGlob(const std::string& pattern, const std::string& path) const {
    const fs::path given(pattern);
    const fs::path folder = given.parent_path();
    if (folder.string().find('*') != std::string::npos) {
      fail(path, "only the file name may hold '*', not the folder");
    }
    const std::string name = given.filename().string();
    std::vector<std::string> files;
    std::error_code error;
    for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end;
         !error && entry != end; entry.increment(error)) {
      std::error_code typeError;
      if (!entry->is_regular_file(typeError)) continue;
      const std::string fileName = entry->path().filename().string();
      if (matchesWildcard(fileName, name)) files.push_back((folder / fileName).string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Checks the pages against each other and resolves their listings.
  Site assemble(std::vector<ReadPage>& read) const {
    const bool lists = std::any_of(read.begin(), read.end(),
                                   [](const ReadPage& page) { return !page.collects.empty(); });
    if (lists) {
      ListingIndex index;
      for (std::size_t at = 0; at < read.size(); ++at) {
        const SitePage& page = read[at].page;
        if (!page.dataPath.empty()) {
          index.byData.emplace(sameFileKey(page.dataPath), sameFileKey(page.outputPath));
        }
      }
      for (ReadPage& page : read) resolveListings(page, index);
    }
    Site site;
    site.pages.reserve(read.size());
    for (ReadPage& page : read) {
      page.page.source = std::move(page.path);
      site.pages.push_back(std::move(page.page));
    }
    std::vector<ReadPage>().swap(read);  // its room goes back before the build
    for (const SitePage& page : site.pages) {
      const std::string& shared = page.sharedPath();
      if (!shared.empty() && site.shared.count(shared) == 0) {
        site.shared.emplace(shared, readShared(shared));
      }
    }
    return site;
  }

  // What the listings of a site look up: each page's output by its data
  // file, and the files each glob matches (with their keys), found once.
  struct ListingIndex {
    std::map<std::string, std::string> byData;  // data file key to the first reader's output key
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> globs;
  };

  void resolveListings(ReadPage& page, ListingIndex& index) const {
    if (page.collects.empty()) return;
    const std::string ownData = page.page.dataPath.empty() ? "" : sameFileKey(page.page.dataPath);
    const fs::path folder = fs::path(sameFileKey(page.page.outputPath)).parent_path();
    for (const Collect& collect : page.collects) {
      auto [matched, isNew] = index.globs.try_emplace(collect.glob);
      if (isNew) {
        for (std::string& file : matchGlob(collect.glob, collect.path)) {
          std::string key = sameFileKey(file);
          matched->second.emplace_back(std::move(file), std::move(key));
        }
      }
      if (matched->second.empty()) {
        fail(collect.path, "'" + displayPath(collect.glob) + "' matches no file");
      }
      Listing listing{collect.section, {}};
      listing.pages.reserve(matched->second.size());
      for (const auto& [file, key] : matched->second) {
        if (key == ownData) {
          fail(collect.path,
               "'" + displayPath(file) + "' is the page's own data: a page cannot list itself");
        }
        const auto listed = index.byData.find(key);
        if (listed == index.byData.end()) {
          fail(collect.path,
               "'" + displayPath(file) + "' is no page's data: a listing shows pages of the site");
        }
        const fs::path output(listed->second);
        listing.pages.push_back({file, output.lexically_relative(folder).generic_string()});
      }
      page.page.listings.push_back(std::move(listing));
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
    const fs::path given(path);
    std::string resolved = given.is_absolute() ? path : (fs::path(folder_) / given).string();
    return resolved == "-" ? "./-" : resolved;
  }

  std::string source_;
  std::string folder_;
  mutable WriteTargets targets_;                     // each folder resolved once
  mutable std::map<std::string, std::string> keys_;  // sameFileKey's, by path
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

bool isOutputsRecordName(const std::string& name) {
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
std::string targetOf(const Site& site, WriteTargets& targets, const std::string& path) {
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
std::map<std::string, std::string> pageInputsOf(const Site& site) {
  WriteTargets targets;
  std::map<std::string, std::string> inputs = {
      {targetOf(site, targets, site.manifestPath), "the manifest"}};
  std::set<std::string> seen;  // the pages share their templates: each resolved once
  const auto input = [&](const std::string& file, const char* what) {
    if (!file.empty() && seen.insert(file).second) {
      inputs.emplace(targetOf(site, targets, file), what + file);
    }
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
    input(page.dataPath, "the data file ");
    if (newParts) input(checked->sharedPath, "the shared data file ");
  }
  return inputs;
}

}  // namespace

namespace {

// Refuses an asset folder copied into itself ("to" inside "from", or the
// two one folder), where each build would copy the copies once more, and
// an asset copy on an input of the site, on a page's output (`outputs`:
// target to page index) or on a build's record.
void checkAssets(const Site& site, const AssetFiles& assets,
                 const std::map<std::string, std::string>& inputs,
                 const std::map<std::string, std::size_t>& outputs, const fs::path& recordFolder) {
  WriteTargets targets;
  for (std::size_t index = 0; index < site.assets.size(); ++index) {
    const fs::path from = targetOf(site, targets, site.assets[index].from);
    const fs::path to = targetOf(site, targets, site.assets[index].to);
    if (from == to || isInside(to, from)) {
      failManifest(site, "$.assets[" + std::to_string(index) +
                             "]: \"to\" is inside \"from\": each build would copy its copies");
    }
  }
  for (const AssetFile& file : assets.files) {
    const auto found = inputs.find(file.target);
    if (found != inputs.end()) {
      failManifest(site, "the asset file '" + displayPath(file.from) + "' would be copied over " +
                             displayPath(found->second));
    }
    const auto page = outputs.find(file.target);
    if (page != outputs.end()) {
      failManifest(site, "the asset file '" + displayPath(file.from) + "' would be copied over " +
                             site.pages[page->second].source + ".output");
    }
    const fs::path target = file.target;
    if (target.parent_path() == recordFolder && isOutputsRecordName(target.filename().string())) {
      failManifest(site, "the asset file '" + displayPath(file.from) +
                             "' would be copied over the build's record of its outputs");
    }
  }
}

// Resolves every output as the write will (WriteTargets) and refuses
// outputs that meet: two pages on one file, an output on an input, an
// output that is the folder of another. Otherwise which page wins, or
// fails, would depend on the order the threads take them in.
void checkOutputs(Site& site) {
  WriteTargets targets;
  std::map<std::string, std::size_t> outputs;  // target to page index
  for (std::size_t index = 0; index < site.pages.size(); ++index) {
    SitePage& page = site.pages[index];
    page.targetPath = targetOf(site, targets, page.outputPath);
    const auto [earlier, isNew] = outputs.emplace(page.targetPath, index);
    if (!isNew) {
      failManifest(site, page.source + ".output: the same file as " +
                             site.pages[earlier->second].source + ".output");
    }
  }
  std::vector<std::string> unreadable;  // the build reports them
  const AssetFiles assets = listAssets(site, unreadable);
  site.inputs = pageInputsOf(site);
  std::map<std::string, std::string> inputs = assetInputs(site, assets);
  inputs.insert(site.inputs.begin(), site.inputs.end());
  // Where the builds keep their records: beside the manifest as given.
  const std::string record = outputsRecordPath(site.manifestPath, Shard());
  const fs::path recordFolder = fs::path(targetOf(site, targets, record)).parent_path();
  for (const SitePage& page : site.pages) {
    const auto found = inputs.find(page.targetPath);
    if (found != inputs.end()) {
      failManifest(site, page.source + ".output: the same file as " + displayPath(found->second));
    }
    const fs::path output = page.targetPath;
    if (output.parent_path() == recordFolder && isOutputsRecordName(output.filename().string())) {
      failManifest(site, page.source + ".output: the build's record of its outputs (" +
                             output.filename().string() + " beside the manifest)");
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
  checkAssets(site, assets, inputs, outputs, recordFolder);
}

}  // namespace

Site loadSite(const std::string& manifestPath) {
  Site site = ManifestReader(manifestPath).read();
  checkOutputs(site);
  return site;
}

const char* manifestHelp() {
  return "SITE, a JSON object; paths are relative to its folder:\n"
         "  \"pages\": [PAGE, ...]       the pages; each PAGE an object:\n"
         "    \"template\": FILE         the page's template (needed)\n"
         "    \"output\": FILE           the file written (needed); with {name} for a glob\n"
         "    \"data\": FILE             its data; a '*' in the file name makes one page per\n"
         "                             match, in name order, {name} its name without .json\n"
         "    \"collect\": {SECTION: GLOB}  blocks SECTION: one per page whose data GLOB\n"
         "                             matches, with that data's items and url, the page's\n"
         "                             output relative to this page's folder\n"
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
