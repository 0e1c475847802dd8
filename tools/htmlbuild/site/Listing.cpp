// Orders and relative paths of sorted sets and listings.
#include "htmlbuild/site/Listing.h"
#include "htmlbuild/site/ListingPaths.h"

#include "htmlbuild/files/Paths.h"
#include "htmlbuild/page/FrontMatter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;

// Whether `text` is a decimal number: -?digits(.digits)?
bool isDecimal(const std::string& text) {
  std::size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == start) return false;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == fraction) return false;
  }
  return at == text.size();
}

// Compares two non-negative decimals exactly, digit by digit.
int compareMagnitudes(const std::string& a, const std::string& b) {
  const std::size_t aPoint = std::min(a.find('.'), a.size());
  const std::size_t bPoint = std::min(b.find('.'), b.size());
  std::size_t aStart = 0;
  std::size_t bStart = 0;
  while (aStart + 1 < aPoint && a[aStart] == '0') ++aStart;  // leading zeros
  while (bStart + 1 < bPoint && b[bStart] == '0') ++bStart;
  if (aPoint - aStart != bPoint - bStart) return aPoint - aStart < bPoint - bStart ? -1 : 1;
  const int whole = a.compare(aStart, aPoint - aStart, b, bStart, bPoint - bStart);
  if (whole != 0) return whole;
  const std::string aFraction = aPoint < a.size() ? a.substr(aPoint + 1) : "";
  const std::string bFraction = bPoint < b.size() ? b.substr(bPoint + 1) : "";
  const std::size_t width = std::max(aFraction.size(), bFraction.size());
  return (aFraction + std::string(width - aFraction.size(), '0'))
      .compare(bFraction + std::string(width - bFraction.size(), '0'));
}

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian), and
// back: H. Hinnant's algorithms.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

// The number of `count` digits at `at` of `text`, or -1.
int digitsAt(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A date and time with a zone offset ("2027-01-02T10:00:00+01:00",
// "2027-01-02 09:15:00 -0500"), written as the same time in UTC
// ("2027-01-02T09:00:00Z"), so that such values sort as the times they
// name among themselves and among those written in UTC. False for any
// other text (a date, a time in UTC or without a zone), which sorts as it is.
bool utcSortKey(const std::string& text, std::string& key) {
  if (text.size() < 17 || text[4] != '-' || text[7] != '-' || text[13] != ':' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ')) {
    return false;
  }
  const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59) {
    return false;
  }
  std::size_t at = 16;
  int second = 0;
  std::string fraction;
  if (at < text.size() && text[at] == ':') {
    second = digitsAt(text, at + 1, 2);
    if (second < 0 || second > 60) return false;
    at += 3;
    if (at < text.size() && text[at] == '.') {
      const std::size_t start = at++;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
      if (at == start + 1) return false;
      fraction = text.substr(start, at - start);
    }
  }
  if (at < text.size() && text[at] == ' ') ++at;
  if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return false;
  const int sign = text[at] == '+' ? 1 : -1;
  const int offsetHours = digitsAt(text, at + 1, 2);
  at += 3;
  int offsetMinutes = 0;
  if (at < text.size()) {
    if (text[at] == ':') ++at;
    offsetMinutes = digitsAt(text, at, 2);
    at += 2;
  }
  if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59 ||
      at != text.size()) {
    return false;
  }
  const long long minutes =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 1440 +
      hour * 60 + minute - sign * (offsetHours * 60 + offsetMinutes);
  const long long days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  const long long ofDay = minutes - days * 1440;
  long long utcYear = 0;
  unsigned utcMonth = 0, utcDay = 0;
  civilFromDays(days, utcYear, utcMonth, utcDay);
  if (utcYear < 0 || utcYear > 9999) return false;
  key.clear();
  const auto append = [&key](long long value, int width, char after) {
    std::string digits = std::to_string(value);
    key.append(static_cast<std::size_t>(width) - std::min(digits.size(), std::size_t(width)), '0');
    key += digits;
    if (after != 0) key += after;
  };
  append(utcYear, 4, '-');
  append(utcMonth, 2, '-');
  append(utcDay, 2, 'T');
  append(ofDay / 60, 2, ':');
  append(ofDay % 60, 2, ':');
  append(second, 2, 0);
  key += fraction + "Z";
  return true;
}

}  // namespace

bool parseSortOrder(const std::string& text, SortOrder& order) {
  const bool descending = !text.empty() && text[0] == '-';
  std::string key = text.substr(descending ? 1 : 0);
  if (key.empty()) return false;
  order = {std::move(key), descending};
  return true;
}

int compareSortValues(const std::string& a, const std::string& b, bool asNumbers) {
  if (!asNumbers) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  const bool aNegative = a[0] == '-';
  const bool bNegative = b[0] == '-';
  if (aNegative != bNegative) return aNegative ? -1 : 1;
  const int magnitude = compareMagnitudes(a.substr(aNegative ? 1 : 0), b.substr(bNegative ? 1 : 0));
  return aNegative ? -magnitude : magnitude;
}

std::string urlPathOf(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url;
  url.reserve(path.size());
  for (std::size_t at = 0; at < path.size();) {
    const char c = path[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {  // UTF-8 as it is (a browser encodes it), other bytes as %XX
      const std::size_t length = utf8LengthAt(path, at);
      if (length != 0) {
        url.append(path, at, length);
        at += length;
        continue;
      }
    }
    if (byte <= 0x20 || byte >= 0x7F || std::strchr("\"#%<>?\\^`{|}", c) != nullptr) {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    } else {
      url += c;
    }
    ++at;
  }
  return url;
}

namespace {

// Whether `path` is a plain path: no empty, "." or ".." step and no '/' at
// the end, so that its steps are the runs between its slashes. Resolved
// paths (WriteTargets) are plain. Windows has more separators than '/'.
bool isPlain(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  return isPlainPath(path);
#endif
}

// fs::path(to).lexically_relative(folder) with '/', for plain `to` and a
// `folder` that is "" or a plain path and a '/' (both absolute or both
// relative): the steps after the folders they share, "../" for each step
// of `folder` after them.
std::string relativePlain(const std::string& folder, const std::string& to) {
  // Shared: the longest run of whole steps, each with its '/', that both start with.
  std::size_t shared = 0;
  const std::size_t most = std::min(folder.size(), to.size());
  for (std::size_t at = 0; at < most && folder[at] == to[at]; ++at) {
    if (folder[at] == '/') shared = at + 1;
  }
  if (to.size() < folder.size() && folder[to.size()] == '/' &&
      folder.compare(0, to.size(), to) == 0) {
    shared = to.size() + 1;  // `to` is the folder or one above it
  }
  std::string relative;
  for (std::size_t at = shared; at < folder.size(); ++at) {
    if (folder[at] == '/') relative += "../";
  }
  if (shared < to.size()) {
    relative.append(to, shared, std::string::npos);
  } else if (!relative.empty()) {
    relative.pop_back();  // "../.." for a folder above
  }
  return relative.empty() ? "." : relative;
}

// The relative path from the folder of `from` to `to`, as
// fs::path(to).lexically_relative(fs::path(from).parent_path()) gives it
// with '/'; by string arithmetic for plain paths, a site's many links.
std::string relativePath(const std::string& from, const std::string& to) {
  if (isPlain(from) && isPlain(to) && (from[0] == '/') == (to[0] == '/')) {
    const std::size_t slash = from.rfind('/');
    return relativePlain(slash == std::string::npos ? "" : from.substr(0, slash + 1), to);
  }
  return fs::path(to).lexically_relative(fs::path(from).parent_path()).generic_string();
}

}  // namespace

std::string relativeUrl(const std::string& from, const std::string& to) {
  std::string url = urlPathOf(relativePath(from, to));
  // "a:b.html" would be read as a URL of the scheme "a".
  const std::size_t colon = url.find(':');
  if (colon != std::string::npos && colon < url.find('/')) url.insert(0, "./");
  return url;
}

std::string rootFrom(const std::string& file, const std::string& root) {
  const std::string up = relativePath(file, root);
  return up.empty() ? "." : up;
}

namespace {

// The folder of the plain path `file`: "/" for one at the root, "" for a
// relative one without a folder.
std::string folderOfPlain(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The steps the folders `a` and `b` (as folderOfPlain gives them, both
// absolute or both relative) begin with alike.
std::string sharedFolder(const std::string& a, const std::string& b) {
  if (a == b) return a;
  std::size_t end = 0;  // the end of the last whole step both have
  const std::size_t most = std::min(a.size(), b.size());
  std::size_t at = 0;
  for (; at < most && a[at] == b[at]; ++at) {
    if (a[at] == '/') end = at;
  }
  if (at == most && (a.size() == most ? b[most] == '/' : a[most] == '/')) end = most;
  if (end == 0) return !a.empty() && a[0] == '/' ? "/" : "";
  return a.substr(0, end);
}

}  // namespace

std::string commonFolder(const std::vector<std::string>& files) {
  if (files.empty()) return ".";
  const bool absolute = isPlain(files[0]) && files[0][0] == '/';
  if (std::all_of(files.begin(), files.end(), [&](const std::string& file) {
        return isPlain(file) && (file[0] == '/') == absolute;
      })) {
    std::string common = folderOfPlain(files[0]);
    for (const std::string& file : files) {
      // A file below the folder found so far leaves it as it is.
      if (file.size() > common.size() && file.compare(0, common.size(), common) == 0 &&
          (common.empty() || common == "/" || file[common.size()] == '/')) {
        continue;
      }
      common = sharedFolder(common, folderOfPlain(file));
    }
    return common;
  }
  return commonFolderByFilesystem(files);
}

std::string commonFolderByFilesystem(const std::vector<std::string>& files) {
  fs::path common = fs::path(files[0]).parent_path();
  for (const std::string& file : files) {
    const fs::path folder = fs::path(file).parent_path();
    fs::path shared;
    for (auto a = common.begin(), b = folder.begin();
         a != common.end() && b != folder.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = std::move(shared);
  }
  return common.string();
}

SortValues::File SortValues::load(const std::string& path) const {
  File kept;
  PageData data;
  std::string error;
  if (loadSiteData(path, data, error, false)) {
    for (auto& item : data.items()) {
      if (keys_.count(item.first) != 0) kept.items.insert(std::move(item));
    }
    for (const std::string& name : lists_) kept.lists[name] = data.values(name);
  }
  return kept;
}

SortValues::File& SortValues::file(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  return files_.emplace(path, load(path)).first->second;
}

void SortValues::readAhead(const std::vector<std::string>& paths, unsigned threads) {
  std::vector<const std::string*> unread;
  for (const std::string& path : paths) {
    if (files_.count(path) == 0) unread.push_back(&path);
  }
  if (threads <= 1 || unread.size() < 2) return;  // file() reads them as asked
  std::vector<File> read(unread.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t at = next++; at < unread.size(); at = next++) read[at] = load(*unread[at]);
  };
  std::vector<std::thread> helpers;
  try {
    while (helpers.size() + 1 < std::min<std::size_t>(threads, unread.size())) {
      helpers.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running share the files.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  for (std::size_t at = 0; at < unread.size(); ++at) {
    files_.emplace(*unread[at], std::move(read[at]));  // a path given twice: the first kept
  }
}

const std::string* SortValues::of(const std::string& path, const std::string& key) {
  const File& found = file(path);
  const auto value = found.items.find(key);
  return value == found.items.end() ? nullptr : &value->second;
}

const std::vector<std::string>& SortValues::valuesOf(const std::string& path,
                                                     const std::string& name) {
  static const std::vector<std::string> kNone;
  const File& found = file(path);
  const auto values = found.lists.find(name);
  return values == found.lists.end() ? kNone : values->second;
}

std::vector<std::string> SortValues::paths() const {
  std::vector<std::string> read;
  read.reserve(files_.size());
  for (const auto& entry : files_) read.push_back(entry.first);
  return read;
}

bool SortValues::differs(const std::string& path, SortValues& now) const {
  const auto kept = files_.find(path);
  return kept == files_.end() || !(kept->second == now.file(path));
}

std::string groupName(const std::string& value) {
  std::string name;
  bool gap = false;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      byte >= 0x80 || (c >= 'A' && c <= 'Z');
    if (!kept) {
      gap = true;
      continue;
    }
    if (gap && !name.empty()) name += '-';
    gap = false;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (name.empty()) return "-";
  // A file name holds 255 bytes, the rest of the output's step beside it: a
  // longer name is cut (between characters) and told apart by a hash of it.
  constexpr std::size_t kMost = 200;
  if (name.size() <= kMost) return name;
  std::uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  std::size_t cut = kMost - 9;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  while (!name.empty() && name.back() == '-') name.pop_back();
  static const char kHex[] = "0123456789abcdef";
  name += '-';
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
  return name;
}

std::vector<std::size_t> sortedOrder(const std::vector<std::string>& paths, const SortOrder& order,
                                     SortValues& values, unsigned threads) {
  values.readAhead(paths, threads);
  std::vector<const std::string*> keys;  // into `values`, whose files stay where they are
  keys.reserve(paths.size());
  for (const std::string& path : paths) keys.push_back(values.of(path, order.key));
  // Times with a zone offset are compared as the same times in UTC.
  std::vector<std::string> utc(paths.size());
  for (std::size_t at = 0; at < keys.size(); ++at) {
    if (keys[at] != nullptr && utcSortKey(*keys[at], utc[at])) keys[at] = &utc[at];
  }
  // Numbers only when every value is one: a rule per pair ("9" < "10" as
  // numbers, "10" < "2024-05-01" < "9" as text) would be no order at all.
  bool asNumbers = true;
  for (const std::string* key : keys) {
    if (key != nullptr && !isDecimal(*key)) asNumbers = false;
  }
  std::vector<std::size_t> sorted(paths.size());
  for (std::size_t at = 0; at < sorted.size(); ++at) sorted[at] = at;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    const std::string* aValue = keys[a];
    const std::string* bValue = keys[b];
    if (aValue == nullptr || bValue == nullptr) {
      if (aValue != bValue) return bValue == nullptr;  // those without it last
      return paths[a] < paths[b];
    }
    const int compared = compareSortValues(*aValue, *bValue, asNumbers);
    if (compared != 0) return order.descending ? compared > 0 : compared < 0;
    return paths[a] < paths[b];
  });
  return sorted;
}

}  // namespace htmlbuild
