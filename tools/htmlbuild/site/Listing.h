// Sorted sets of pages and the links between them: "sort" orders the pages
// of an entry and the pages a listing shows, and every page learns where
// its neighbours and the site's root are, as relative URLs.
#pragma once

#include "htmlbuild/page/PageData.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace htmlbuild {

// A "sort" member: the item to order by, "-" first for descending.
struct SortOrder {
  std::string key;
  bool descending = false;
};

// Parses "date" or "-date"; false for "" or "-".
// Example: parseSortOrder("-date", order) gives {"date", true}.
bool parseSortOrder(const std::string& text, SortOrder& order);

// Orders two values of a sort item: `asNumbers` (both are decimal numbers,
// as every value of the set must be for an order) as numbers ("9" before
// "10"), else as text byte by byte, which orders ISO 8601 dates and times
// ("2024-05-01" before "2024-05-01T10:00"). Returns <0, 0 or >0.
// Example: compareSortValues("9", "10", true) < 0.
int compareSortValues(const std::string& a, const std::string& b, bool asNumbers);

// The URL of the file `to` from a page written to `from` (both resolved
// paths), relative, with '/', its bytes as urlPathOf gives them, and "./"
// before a first step with a ':' ("./re:work.html", not the scheme "re").
// Example: relativeUrl("out/posts/a.html", "out/index.html") is
// "../index.html".
std::string relativeUrl(const std::string& from, const std::string& to);

// A path with '/' as a URL's path: the bytes that would end or change it
// ('#', '?', '%', blanks, controls, quotes, '\\' and the like) and bytes
// outside UTF-8 as %XX; UTF-8 as it is.
// Example: urlPathOf("posts/50% off?.html") is "posts/50%25%20off%3F.html".
std::string urlPathOf(const std::string& path);

// The relative path from the folder of the page written to `file` to the
// folder `root` that holds it: "." at the top, then "..", "../..".
// Example: rootFrom("out/posts/a.html", "out") is "..".
std::string rootFrom(const std::string& file, const std::string& root);

// The deepest folder that holds every one of `files` (resolved paths).
// Example: commonFolder({"out/a.html", "out/b/c.html"}) is "out".
std::string commonFolder(const std::vector<std::string>& files);

// The values of a few items (the sort keys and "title") of data and
// content files, each file read once and only its front matter for a
// content file. A file that cannot be read has no values: its page fails
// when it is built, and says why.
class SortValues {
 public:
  // `keys`: the items read; `lists`: the members whose values are read
  // (PageData::values), for grouping.
  SortValues(std::set<std::string> keys, std::set<std::string> lists)
      : keys_(std::move(keys)), lists_(std::move(lists)) {}

  // Reads the files of `paths` not read yet on up to `threads` threads, so
  // that the lookups after it find them read. Example: before sorting a
  // glob's 100,000 files.
  void readAhead(const std::vector<std::string>& paths, unsigned threads);

  // The value of `key` in the file at `path`, or null when it has none.
  const std::string* of(const std::string& path, const std::string& key);

  // The values of the member `name` (one of `lists`) in the file at `path`.
  const std::vector<std::string>& valuesOf(const std::string& path, const std::string& name);

  const std::set<std::string>& keys() const { return keys_; }
  const std::set<std::string>& lists() const { return lists_; }

  // The files read so far, as their paths were given.
  std::vector<std::string> paths() const;

  // Whether the file at `path`, read here, holds other values in `now` (a
  // SortValues of the same keys and lists, which reads it if it has not).
  // Example: SortValues now(kept.keys(), kept.lists()); kept.differs("a.md", now).
  bool differs(const std::string& path, SortValues& now) const;

 private:
  struct File {
    std::map<std::string, std::string> items;
    std::map<std::string, std::vector<std::string>> lists;
    bool operator==(const File& other) const {
      return items == other.items && lists == other.lists;
    }
  };
  File& file(const std::string& path);
  File load(const std::string& path) const;  // safe on any number of threads

  std::set<std::string> keys_;
  std::set<std::string> lists_;
  std::map<std::string, File> files_;  // by path
};

// A value of a grouping member as a plain file name, for {group}: ASCII
// letters lower-cased, digits, '_' and UTF-8 kept, every other run of bytes
// one '-', none at the ends; "-" when nothing is left; over 200 bytes, cut
// to fit a file name with room to spare and ended by '-' and a hash of the
// whole name. Example: groupName("C++ & HTML") is "c-html".
std::string groupName(const std::string& value);

// The order of `paths` (data files) by `order` in `values`, as indexes into
// `paths` (values compared by compareSortValues: as numbers when every
// value is a decimal number, else all as text, a time with a zone offset as
// the same time in UTC: "2027-01-02T10:00+01:00" before "2027-01-02T09:30Z"):
// the files without the item last, ties by path. Each file's value
// is looked up once, the files not read yet read on up to `threads` threads.
// Example: {"b.md", "a.md"} by "date", both of one date, gives {1, 0}.
std::vector<std::size_t> sortedOrder(const std::vector<std::string>& paths, const SortOrder& order,
                                     SortValues& values, unsigned threads = 1);

}  // namespace htmlbuild
