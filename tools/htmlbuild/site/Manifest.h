// A site's manifest, read and checked whole before anything is built: the
// pages it lists (globbed pages expanded), their layouts, partials and
// listings, every path resolved against the manifest's folder.
//
//   {"layout": "t/layout.html", "partials": {"nav": "t/nav.html"},
//    "shared": "shared.json",
//    "pages": [{"template": "t/post.html", "data": "posts/*.json", "output": "out/{name}.html"},
//              {"template": "t/index.html", "output": "out/index.html",
//               "collect": {"posts": "posts/*.json"}, "layout": null}]}
#pragma once

#include "htmlbuild/page/PageData.h"
#include "htmlbuild/site/Listing.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuild {

// Why a manifest cannot be used, as one line: "site.json: $.pages[2].output:
// must be a non-empty string". Nothing of the site is written then.
class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One page that a listing shows: the data file whose top-level values its
// block holds, and the page's output relative to the listing page's folder.
struct ListedPage {
  std::string dataPath;
  std::string url;       // with '/', e.g. "posts/a.html" or "../index.html"
  std::string absUrl;    // the manifest's "baseURL" and the output from the site's root
  bool current = false;  // the listing page itself: its block's item current is "current"
};

// The section a "collect" member gives a page: one block per listed page.
struct Listing {
  std::string section;
  std::vector<ListedPage> pages;  // in data file name order
};

// The templates and settings of a manifest's page entry: every page that
// a glob makes from one entry holds the same one, so a site of many pages
// keeps these paths once.
struct PageParts {
  std::string templatePath;                     // the template file
  std::string layoutPath;                       // the layout the page is put into; empty for none
  std::map<std::string, std::string> partials;  // raw item name to template file
  std::string sharedPath;                       // the shared data under its own; empty for none
  // "escape" and "raw", the page's own or else the site's; the command
  // line's --escape and --raw override them (PageEscaping::overriddenBy).
  PageEscaping escaping;
};

// One page of a site, its paths resolved against the manifest's folder.
struct SitePage {
  std::string name;        // the output as the manifest writes it, for messages
  std::string source;      // where the manifest lists it, e.g. "$.pages[2]", for messages
  std::string dataPath;    // its own data file; empty for none
  std::string outputPath;  // the file to replace, as the manifest names it
  // The file a write to outputPath lands in: links followed (dangling ones
  // and linked folders that do not exist yet too), "." and ".." resolved.
  // Set by loadSite; the build writes here and never resolves links again.
  std::string targetPath;
  // For the pages of a glob, a group or a paginated listing: the folder
  // their entry's output fixes, which each of them lies in ("site/out/."
  // for "out/{path}/{name}.html", "site/." for "index.html" paginated);
  // empty for a single page. The build removes stale outputs only in there.
  std::string patternFolder;
  std::shared_ptr<const PageParts> parts;  // never null in a loaded site
  std::vector<Listing> listings;
  // Items the tool gives the page, over its data's members of those names:
  // "root" always; "prev_url", "prev_title", "next_url" and "next_title" in
  // a sorted set; "page_number", "page_count", "prev_page_url" and
  // "next_page_url" for a listing page (1, 1, "", "" unless paginated).
  std::vector<std::pair<std::string, std::string>> items;

  const std::string& templatePath() const { return parts->templatePath; }
  const std::string& layoutPath() const { return parts->layoutPath; }
  const std::map<std::string, std::string>& partials() const { return parts->partials; }
  const std::string& sharedPath() const { return parts->sharedPath; }
  const PageEscaping& escaping() const { return parts->escaping; }
};

// The templates `page` is rendered with: its own, its layout (if any) and
// its partials, in that order.
// Example: templatePathsOf(page)[0] == page.templatePath().
std::vector<std::string> templatePathsOf(const SitePage& page);

// Every file `page` reads, each once: template, layout, partials, own
// data, shared data and the data files of its listings, in that order. A
// change to any of them can change the page.
// Example: pageInputs(page)[0] == page.templatePath().
std::vector<std::string> pageInputs(const SitePage& page);

// A folder of static files copied as they are: "assets": [{"from": DIR,
// "to": DIR}].
struct AssetFolder {
  std::string from;  // resolved against the manifest's folder
  std::string to;
};

// A glob the site reads pages through ("data", "content", "collect"):
// no output may be a file it matches, which the next build would read.
struct ReadGlob {
  std::string pattern;       // resolved against the manifest's folder
  std::string member;        // where the manifest names it: "$.pages[0].content"
  bool contentOnly = false;  // a "content" glob takes .md and .html files alone
};

struct Site {
  std::string manifestPath;
  std::string baseURL;  // "baseURL", ending in '/'; empty for none
  // The folders a glob with a '*' in a folder step ("posts/**/*.md") may
  // find new files in, subfolders made later included once seen: what
  // `serve` watches beside the files, so that a post in a new folder is
  // found. Sorted, each once.
  std::vector<std::string> globFolders;
  std::vector<ReadGlob> readGlobs;  // with a '*', each once
  // Every file the pages read, by its resolved target (as WriteTargets
  // gives it), each with what it is for messages ("the manifest", "the
  // template t/p.html", ...; the name's bytes as they are, for displayPath):
  // the manifest, templates, layouts, partials, data and shared data files.
  // Set by loadSite; the asset files are apart (assetInputs), as they change
  // while a site is served.
  std::map<std::string, std::string> inputs;
  std::vector<SitePage> pages;
  std::map<std::string, PageData> shared;  // by SitePage::sharedPath()
  std::vector<AssetFolder> assets;
  // The values the pages were ordered, grouped and given their neighbours'
  // titles by, as each data file held them at the load: a file whose values
  // differ now makes other pages (`serve` compares them after an edit).
  // Null unless loadSite was asked to keep them.
  std::shared_ptr<SortValues> orderValues;
  // What the load found doubtful but not wrong, one line each without
  // "htmlbuild: warning: ": a "sort" or "group" item no page has.
  std::vector<std::string> warnings;
};

// Shard K of N (1 <= K <= N) of a site's pages.
struct Shard {
  unsigned index = 1;
  unsigned count = 1;
};

// The file, in the manifest's folder, where a build records what it wrote:
// named after the manifest, ".NAME" + kOutputsRecord (".site.json.htmlbuild-outputs"
// for site.json), and a shard K of N's with ".K-of-N" after it. Each manifest
// of a folder has its own. Older builds shared kOutputsRecord itself.
constexpr const char* kOutputsRecord = ".htmlbuild-outputs";

// The record of the manifest at `manifestPath` for `shard` (see
// kOutputsRecord), beside it; the manifest's name is cut so that the whole
// fits a file name's limit. Example: outputsRecordPath("s/site.json", {2, 3})
// is "s/.site.json.htmlbuild-outputs.2-of-3".
std::string outputsRecordPath(const std::string& manifestPath, const Shard& shard);

// Whether `name` is a file name a build's record may have, this tool's
// older one (kOutputsRecord) included, or the build state kept beside a
// record (its name and ".state").
bool isOutputsRecordName(const std::string& name);

// The files of the site's asset folders and their subfolders, each with
// where it is copied to (links resolved), and those folders themselves
// (from the folders the manifest names, which need not exist). A folder
// that cannot be read adds one line to `failures`.
// Example: for (const AssetFile& file : listAssets(site, failures).files) ...
struct AssetFile {
  std::string from;
  std::string target;
};
struct AssetFiles {
  std::vector<AssetFile> files;
  std::vector<std::string> folders;
};
AssetFiles listAssets(const Site& site, std::vector<std::string>& failures);

// The asset files of `assets` by their resolved targets (as WriteTargets
// gives them), each with what it is for messages ("the asset file
// static/a.css", as Site::inputs holds it): files the site reads. Throws
// ManifestError when a link cannot be followed.
// Example: assetInputs(site, listAssets(site, failures)).count(target) != 0.
std::map<std::string, std::string> assetInputs(const Site& site, const AssetFiles& assets);

// Reads the manifest at `manifestPath` and every shared data file it names.
// Checks everything that can be checked before a page is built: the JSON,
// the members and their types (unknown members are refused, so that a typo
// cannot drop a setting unseen), language tags as --lang takes them, that
// layouts and partials exist, that globs match, that no two pages write the
// same file (after links are followed, as the write will follow them), that
// no output is the folder of another, and that no page writes over the
// manifest, a template, a data file, an asset file or a build's record of
// its outputs (isOutputsRecordName, beside the manifest); that no asset copy
// lands on any of those files or on a page's output, and that no asset
// folder is copied into itself. A {name} must be a plain file name (not ".", "..", empty, nor
// holding a separator or a control character), and a page it makes lands
// inside the folder its pattern names before {name}. "data-dir" and "lang"
// are checked as for a single page, but a site never writes an error page,
// so they do not change its output. Throws ManifestError.
// Example: loadSite("site/site.json").pages[0].outputPath == "site/out/a.html".
Site loadSite(const std::string& manifestPath);

// What a load keeps beyond the pages.
struct LoadOptions {
  // Site::orderValues: the values the pages were ordered, grouped and
  // linked by, for a caller that compares an edited file's with them.
  bool keepOrderValues = false;
  // Threads that read the files a "sort" or a "group" orders by.
  unsigned jobs = 1;
};

// loadSite, with what `options` asks kept.
// Example: loadSite("site/site.json", LoadOptions{true}).orderValues != nullptr.
Site loadSite(const std::string& manifestPath, const LoadOptions& options);

// The manifest's members and the build's exit status, for --help.
const char* manifestHelp();

// Parses "K/N". Throws ManifestError with the reason when `text` is not
// two numbers with 1 <= K <= N. Example: parseShard("2/3").index == 2.
Shard parseShard(const std::string& text);

// The shard (from 1) of the page whose output the manifest writes as
// `name`: a hash of the name, so the same page falls in the same shard on
// every machine and in every run, whatever the other pages.
// Example: shardOf("out/a.html", 1) == 1.
unsigned shardOf(const std::string& name, unsigned count);

// The indices of the pages of `shard`, in manifest order.
// Example: shardPages(site, {1, 1}) lists every page.
std::vector<std::size_t> shardPages(const Site& site, const Shard& shard);

}  // namespace htmlbuild
