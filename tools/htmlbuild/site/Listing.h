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

// Orders two values of a sort item: as numbers when both are decimal
// numbers ("9" before "10"), else as text byte by byte, which orders ISO
// 8601 dates and times ("2024-05-01" before "2024-05-01T10:00"). Returns
// <0, 0 or >0. Example: compareSortValues("9", "10") < 0.
int compareSortValues(const std::string& a, const std::string& b);

// The URL of the file `to` from a page written to `from` (both resolved
// paths), relative, with '/'. Example: relativeUrl("out/posts/a.html",
// "out/index.html") is "../index.html".
std::string relativeUrl(const std::string& from, const std::string& to);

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
  explicit SortValues(std::set<std::string> keys) : keys_(std::move(keys)) {}

  // The value of `key` in the file at `path`, or null when it has none.
  const std::string* of(const std::string& path, const std::string& key);

 private:
  std::set<std::string> keys_;
  std::map<std::string, std::map<std::string, std::string>> values_;  // by path
};

// Orders `paths` (data files) by `order` in `values`: the files without the
// item last, ties by path. Example: {"b.md", "a.md"} by "-date".
void sortByItem(std::vector<std::string>& paths, const SortOrder& order, SortValues& values);

}  // namespace htmlbuild
