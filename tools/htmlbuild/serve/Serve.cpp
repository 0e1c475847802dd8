// The preview server: one thread watches the site's files and rebuilds, the
// HTTP server's few threads (HttpServer.h) answer requests from the output
// folder and hold the event streams, and a signal thread turns SIGINT,
// SIGTERM and SIGHUP into a clean stop.
#include "htmlbuild/serve/Serve.h"

#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/site/Site.h"
#include "htmlbuild/files/StandardStreams.h"
#include "htmlbuild/files/Watch.h"
#include "htmlbuild/serve/HttpServer.h"

#include <cpp/lang/Exception.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/Escape.h>
#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace htmlbuild {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A name watched in each folder a glob walks, never made (ServedSite::inputs).
const char* const kGlobFolderName = ".htmlbuild-glob-folder";

// Requests under this path are the server's own; no output is served there.
const std::string kReservedPath = "/__htmlbuild/";
const std::string kEventsPath = kReservedPath + "events";

// How long an event stream waits before a keep-alive comment, which also
// finds out when the browser has gone.
constexpr std::chrono::seconds kEventsKeepAlive{10};
// How long a request for a removed output waits for it to be made again.
constexpr std::chrono::seconds kRepairWait{10};
// How many pages' outputs are looked for each second (no request asked
// for a missing one): a large site's in turns.
constexpr std::size_t kPagesLookedForAtOnce = 16384;
// A rebuild of more pages than this goes in turns of as many, each served
// as it is done, a page asked for built in the next turn.
constexpr std::size_t kPagesAtOnce = 1024;

// ---------------------------------------------------------------------------
// Paths

// The folder the server started in (it never changes folder), read once;
// empty when it cannot be read.
const fs::path& workingFolder() {
  static const fs::path folder = [] {
    std::error_code error;
    fs::path current = fs::current_path(error);
    return error ? fs::path() : current;
  }();
  return folder;
}

// `path` absolute and lexically normal, the key files are known by.
std::string fileKey(const std::string& path) {
  if (isPlainPath(path)) {  // most paths: no std::filesystem needed
    if (path[0] == '/') return path;
    const std::string& folder = workingFolder().native();
    if (!folder.empty()) return folder == "/" ? "/" + path : folder + "/" + path;
  }
  const fs::path given(path);
  if (given.is_absolute() || workingFolder().empty()) return given.lexically_normal().string();
  return (workingFolder() / given).lexically_normal().string();
}

// Paths with their links resolved, as a write finds them (WriteTargets):
// each folder is resolved once for all the paths one resolver is given, so
// a resolver lasts one look at the site (a load, a list of the files served).
class PathResolver {
 public:
  fs::path operator()(const fs::path& path) {
    const std::string absolute = fileKey(path.string());
    std::string resolved;
    return targets_.resolve(absolute, resolved) ? fs::path(resolved) : fs::path(absolute);
  }

 private:
  WriteTargets targets_;
};

// `path` with its links resolved (one path alone).
fs::path resolvedPath(const fs::path& path) {
  PathResolver resolve;
  return resolve(path);
}

// Whether `path` is `folder` or lies inside it (both resolved).
bool isWithin(const fs::path& path, const fs::path& folder) {
  auto inside = path.begin();
  for (const fs::path& part : folder) {
    if (part.empty()) continue;  // a trailing separator
    if (inside == path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

// The deepest folder that holds every one of `targets` (the pages' outputs,
// resolved).
fs::path outputFolderOf(const std::vector<fs::path>& targets, PathResolver& resolve) {
  std::optional<fs::path> common;
  for (const fs::path& target : targets) {
    const fs::path folder = target.parent_path();
    if (!common) {
      common = folder;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = folder.begin();
         a != common->end() && b != folder.end() && *a == *b; ++a, ++b) {
      shared /= *a;
    }
    common = shared;
  }
  return common ? *common : resolve(".");
}

// A page's address on the server: its output from the served folder, with
// '/'. Example: "/posts/a.html".
std::string urlOf(const fs::path& file, const fs::path& root) {
  return "/" + file.lexically_relative(root).generic_string();
}

// What a request path names in the served folder.
struct Target {
  int status = 200;  // 200, 301 (a folder without its '/'), 400 or 404
  fs::path file;     // the file to send, resolved, with 200
  std::string url;   // the page's address, as urlOf gives it, with 200 and 404
};

// Maps a request path (percent-decoded, as the HTTP library gives it) to a
// file in `root` (resolved). Refuses with 400 what no page address can be
// (no leading '/', a NUL byte, a backslash, a ".." step), and with 404 what
// is missing or leads outside `root` through a link. A folder gives its
// index.html. Example: resolveRequest("/srv/out", "/a/../b") is 400.
Target resolveRequest(const fs::path& root, const std::string& path) {
  Target target;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos) {
    target.status = 400;
    return target;
  }
  fs::path file = root;
  std::string url;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      target.status = 400;
      return target;
    }
    file /= step;
    url += "/" + step;
  }
  const bool endsInSlash = path.back() == '/';
  target.url = url.empty() ? "/" : url;

  std::error_code error;
  const fs::path resolved = fs::canonical(file, error);
  if (!error && isWithin(resolved, root) && fs::is_directory(resolved, error)) {
    if (!endsInSlash) {
      target.status = 301;
      return target;
    }
    target.url = url + "/index.html";
    return resolveRequest(root, target.url);
  }
  target.status = 404;
  if (error || !isWithin(resolved, root) || !fs::is_regular_file(resolved, error)) return target;
  target.status = 200;
  target.file = resolved;
  return target;
}

const char* contentTypeOf(const fs::path& file) {
  static const std::map<std::string, const char*> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".pdf", "application/pdf"},
  };
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto type = kTypes.find(extension);
  return type == kTypes.end() ? "application/octet-stream" : type->second;
}

// ---------------------------------------------------------------------------
// What the browsers are told

// Every byte but letters and digits as %XX, so that the text can stand in a
// URL inside a script's string.
std::string percentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '/' || c == '.' || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// The script added to served pages: it reloads the page when the server says
// that the page at `url` changed after `generation`.
std::string reloadScript(const std::string& url, std::uint64_t generation) {
  return "<script>/* added by htmlbuild serve */(function(){var s=new EventSource(\"" +
         kEventsPath + "?page=" + percentEncoded(url) + "&since=" + std::to_string(generation) +
         "\");s.onmessage=function(e){if(e.data===\"reload\"){s.close();location.reload();}};})();"
         "</script>\n";
}

// What lies beneath a page's problem box: which output of the page the
// file served is.
enum class Beneath {
  kLastGood,   // the last output built without errors
  kThisBuild,  // the output just built, with the errors the box lists
  kLastBuild,  // the last output built, which had errors of its own
  kEarlier,    // an output left by a build before the server started
  kNothing,    // no output: the page never built
  kSite,       // the page is sound; the manifest cannot be used
};

// The box's first line: what is wrong, and what the page beneath is.
const char* headlineOf(Beneath beneath) {
  switch (beneath) {
    case Beneath::kLastGood:
      return "this page is not up to date; the last good page is beneath.";
    case Beneath::kThisBuild:
      return "this page was built with the errors below; the page beneath has them.";
    case Beneath::kLastBuild:
      return "this page is not up to date; beneath is its last build, which had errors too.";
    case Beneath::kEarlier:
      return "this page is not up to date; beneath is the output an earlier build left.";
    case Beneath::kNothing:
      return "this page could not be built, and no earlier output of it is there to show.";
    case Beneath::kSite:
      return "the manifest cannot be used; beneath is this page as the last good one built it.";
  }
  return "";
}

// A box over the page with what is wrong and what the page beneath is.
std::string problemOverlay(const std::string& problem, Beneath beneath) {
  return "<div id=\"htmlbuild-problem\" style=\"position:fixed;inset:0;z-index:2147483647;"
         "overflow:auto;margin:0;padding:1.5em;background:rgba(40,0,0,.92);color:#fff;"
         "font:14px/1.5 monospace;white-space:pre-wrap\"><strong>htmlbuild: " +
         std::string(headlineOf(beneath)) + "</strong>\n" + htmlbuilder::escapeHtmlUtf8(problem) +
         "</div>\n";
}

// `html` with `addition` before its last "</body" (in any case), or at its
// end.
std::string withAddition(std::string html, const std::string& addition) {
  static const std::string kBodyEnd = "</body";
  std::size_t at = html.size();
  for (std::size_t tag = html.rfind("</"); tag != std::string::npos;
       tag = tag == 0 ? std::string::npos : html.rfind("</", tag - 1)) {
    const bool isBodyEnd =
        html.size() - tag >= kBodyEnd.size() &&
        std::equal(kBodyEnd.begin(), kBodyEnd.end(),
                   html.begin() + static_cast<std::ptrdiff_t>(tag),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (isBodyEnd) {
      at = tag;
      break;
    }
  }
  html.insert(at, addition);
  return html;
}

// ---------------------------------------------------------------------------
// Page states, shared by the builder thread and the request threads

struct PageUpdate {
  std::string url;
  bool written = false;                  // its bytes changed
  std::string problem;                   // why it is not up to date; empty when it is
  Beneath beneath = Beneath::kLastGood;  // with a problem, what its output is
};

// A page's problem as served: the text (empty for none) and what lies
// beneath it.
struct ShownProblem {
  std::string text;
  Beneath beneath = Beneath::kLastGood;
};

class PageStates {
 public:
  enum class Wait { kChanged, kQuiet, kStopping };

  std::uint64_t generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }

  // Takes the outcome of a build: pages written, or whose problem changed,
  // count as changed.
  void update(const std::vector<PageUpdate>& updates) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const PageUpdate& page : updates) pending_.erase(page.url);
      takeBuilt(ready);
      record(updates);
    }
    for (const auto& call : ready) call();
  }

  // The pages of a build that serves each as it is made (`pending`: their
  // addresses, views of strings the caller keeps until endPending, and
  // their places in its list): a request for one of them waits until update()
  // tells of it, and the builder asks for the places wanted (takeWanted).
  void setPending(std::unordered_map<std::string_view, std::size_t> pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(pending);
  }
  bool isPending(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.count(url) != 0;
  }
  // Calls `ready` once the page at `url` is built, or at once when it is not
  // pending.
  void whenBuilt(const std::string& url, std::function<void()> ready) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = pending_.find(url);
      if (found != pending_.end() && !stopping_) {
        wanted_.push_back(found->second);
        waitingBuilds_.emplace_back(url, std::move(ready));
        return;
      }
    }
    ready();
  }
  // The places of the pending pages asked for since the last call.
  std::vector<std::size_t> takeWanted() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::size_t> wanted;
    wanted.swap(wanted_);
    return wanted;
  }
  // No page is pending any more: every request waiting for one goes on.
  void endPending() {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.clear();
      wanted_.clear();
      takeBuilt(ready);
    }
    for (const auto& call : ready) call();
  }

 private:
  // The calls of the requests whose page is no longer pending.
  void takeBuilt(std::vector<std::function<void()>>& ready) {
    auto kept = waitingBuilds_.begin();
    for (auto& waiting : waitingBuilds_) {
      if (pending_.count(waiting.first) == 0) {
        ready.push_back(std::move(waiting.second));
      } else {
        *kept++ = std::move(waiting);
      }
    }
    waitingBuilds_.erase(kept, waitingBuilds_.end());
  }

  void record(const std::vector<PageUpdate>& updates) {
    const std::uint64_t next = generation_ + 1;
    bool any = false;
    for (const PageUpdate& page : updates) {
      const auto found = problems_.find(page.url);
      const bool same = found == problems_.end()
                            ? page.problem.empty()
                            : found->second.text == page.problem &&
                                  found->second.beneath == page.beneath;
      if (!page.written && same) continue;
      if (!page.problem.empty()) {
        problems_[page.url] = {page.problem, page.beneath};
      } else if (found != problems_.end()) {
        problems_.erase(found);
      }
      changedAt_[page.url] = next;
      any = true;
    }
    if (any) publish(next);
  }

 public:

  // Forgets the pages of `before` (the site's pages until now) whose
  // address is not among `urls` (its pages now): their problems go, and an
  // open one reloads (to its 404).
  void keepPages(const std::vector<std::string>& before, const std::vector<std::string>& urls) {
    const std::unordered_set<std::string_view> kept(urls.begin(), urls.end());
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t next = generation_ + 1;
    bool any = false;
    for (const std::string& url : before) {
      if (kept.count(url) != 0) continue;
      changedAt_[url] = next;
      problems_.erase(url);
      any = true;
    }
    if (any) publish(next);
  }

  // A problem of the whole site (its manifest), shown on every page; empty
  // for none.
  void setSiteProblem(const std::string& problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (problem == siteProblem_) return;
    siteProblem_ = problem;
    allChangedAt_ = generation_ + 1;
    publish(allChangedAt_);
  }

  // Every page counts as changed: an asset it may show changed.
  void changeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    allChangedAt_ = generation_ + 1;
    publish(allChangedAt_);
  }

  // The only files served: what the build writes or copies (resolved), and
  // their addresses.
  void setServed(std::unordered_set<std::string> files, std::set<std::string> urls) {
    std::lock_guard<std::mutex> lock(mutex_);
    served_ = std::move(files);
    servedUrls_ = std::move(urls);
  }
  bool isServed(const fs::path& file) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_.count(file.native()) != 0;
  }
  bool isServedUrl(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return servedUrls_.count(url) != 0;
  }

  // The addresses of pages whose own data file is gone while the manifest
  // cannot be read again: 404, whatever problem the site has.
  void setGone(std::set<std::string> urls) {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = std::move(urls);
  }
  bool isGone(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_.count(url) != 0;
  }

  // For a request for an output that is missing: asks the builder (through
  // `wakeBuilder`, set once before serving) to make the missing outputs
  // again, and calls `ready` once it has tried (or at the stop).
  void whenRepaired(std::function<void()> ready) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        waitingRepairs_.emplace_back(++repairsAsked_, std::move(ready));
        if (wakeBuilder_) wakeBuilder_();
        return;
      }
    }
    ready();
  }
  void setBuilderWake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wakeBuilder_ = std::move(wake);
  }
  // The builder: the requests to answer, and once answered, that they are.
  std::uint64_t repairsAsked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return repairsAsked_;
  }
  void repaired(std::uint64_t asked) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto answered = waitingRepairs_.begin();
      while (answered != waitingRepairs_.end() && answered->first <= asked) {
        ready.push_back(std::move(answered->second));
        ++answered;
      }
      waitingRepairs_.erase(waitingRepairs_.begin(), answered);
    }
    for (const auto& call : ready) call();
  }

  // The problems of the page at `url` and of the site; empty text for none.
  ShownProblem problemOf(const std::string& url) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto page = problems_.find(url);
    ShownProblem problem{siteProblem_, Beneath::kSite};
    if (page != problems_.end() && !page->second.text.empty()) {
      problem.text += (problem.text.empty() ? "" : "\n") + page->second.text;
      problem.beneath = page->second.beneath;
    }
    return problem;
  }

  // Whether the page at `url` changed after generation `since`, or the
  // server is stopping.
  Wait changeOf(const std::string& url, std::uint64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return Wait::kStopping;
    const auto page = changedAt_.find(url);
    const bool changed =
        allChangedAt_ > since || (page != changedAt_.end() && page->second > since);
    return changed ? Wait::kChanged : Wait::kQuiet;
  }

  // Called after each change (the event streams are woken by it); set once
  // before serving.
  void setOnChange(std::function<void()> onChange) {
    std::lock_guard<std::mutex> lock(mutex_);
    onChange_ = std::move(onChange);
  }

  // Ends every wait, now and later.
  void stop() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      waiting.swap(waitingRepairs_);
      for (auto& build : waitingBuilds_) waiting.emplace_back(0, std::move(build.second));
      waitingBuilds_.clear();
      if (onChange_) onChange_();
    }
    for (const auto& entry : waiting) entry.second();
  }

 private:
  void publish(std::uint64_t generation) {
    generation_ = generation;
    if (onChange_) onChange_();
  }

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::uint64_t allChangedAt_ = 0;
  std::map<std::string, std::uint64_t> changedAt_;
  std::map<std::string, ShownProblem> problems_;  // the pages with one
  std::string siteProblem_;
  std::unordered_set<std::string> served_;  // resolved paths
  std::set<std::string> servedUrls_;
  std::set<std::string> gone_;
  std::function<void()> wakeBuilder_;
  std::function<void()> onChange_;
  std::uint64_t repairsAsked_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> waitingRepairs_;  // by ticket
  std::unordered_map<std::string_view, std::size_t> pending_;  // address to place
  std::vector<std::size_t> wanted_;                             // places asked for
  std::vector<std::pair<std::string, std::function<void()>>> waitingBuilds_;  // by address
  bool stopping_ = false;
};

// ---------------------------------------------------------------------------
// HTTP

// GET /__htmlbuild/events?page=URL&since=N: a stream that says "reload"
// once the page changed after generation N.
HttpReply streamEvents(PageStates& states, const HttpRequest& request) {
  const std::string url = request.query("page");
  std::uint64_t since = 0;
  try {
    since = std::stoull(request.query("since"));
  } catch (const std::exception&) {
    return HttpReply::text(400, "since: a generation number is needed");
  }
  HttpReply reply;
  reply.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}};
  auto opened = std::make_shared<bool>(false);
  auto told = std::make_shared<bool>(false);
  reply.stream = [&states, url, since, opened, told](bool keepAlive) -> std::optional<std::string> {
    if (*told) return std::nullopt;
    if (!*opened) {
      *opened = true;
      return std::string("retry: 500\n\n");  // reconnect soon after a restart
    }
    switch (states.changeOf(url, since)) {
      case PageStates::Wait::kChanged:
        *told = true;
        return std::string("data: reload\n\n");
      case PageStates::Wait::kStopping:
        return std::nullopt;
      case PageStates::Wait::kQuiet:
        break;
    }
    return std::string(keepAlive ? ": still here\n\n" : "");
  };
  return reply;
}

// Whether a request's Host header names this server: "127.0.0.1",
// "localhost", "[::1]" or the address listened on, with or without a port.
// Any name passes when the server listens on every address. A page on
// another site that renames itself to this machine (DNS rebinding) sends
// its own name and gets 400. Example: isOwnHost("localhost:8000", "127.0.0.1").
bool isOwnHost(const std::string& header, const std::string& listenedOn) {
  if (listenedOn == "0.0.0.0" || listenedOn == "::") return true;
  std::string name = header;
  const std::size_t colon = name.rfind(':');
  if (colon != std::string::npos && name.find(']', colon) == std::string::npos) name.resize(colon);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == listenedOn ||
         name == "[" + listenedOn + "]";
}

// A byte range of a file of `size` bytes, from a Range header: one range
// of "bytes=A-B", "bytes=A-" or "bytes=-N". Gives 206 and the stretch, 416
// for a range that starts past the end, or 200 (the whole file) for no
// header or one it does not take (several ranges, another unit).
struct ByteRange {
  int status = 200;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
ByteRange byteRangeOf(const std::string& header, std::uint64_t size) {
  ByteRange range{200, 0, size};
  static const std::string kUnit = "bytes=";
  if (header.compare(0, kUnit.size(), kUnit) != 0) return range;
  const std::string spec = header.substr(kUnit.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos) return range;
  const auto number = [](const std::string& digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    value = std::stoull(digits);
    return true;
  };
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  const std::string from = spec.substr(0, dash);
  const std::string to = spec.substr(dash + 1);
  if (from.empty()) {  // the last N bytes
    if (!number(to, last) || last == 0) return range;
    first = size - std::min(size, last);
    last = size == 0 ? 0 : size - 1;
    if (size == 0) return ByteRange{416, 0, 0};
  } else {
    if (!number(from, first)) return range;
    if (to.empty()) {
      last = size == 0 ? 0 : size - 1;
    } else if (!number(to, last) || last < first) {
      return range;
    }
    if (first >= size) return ByteRange{416, 0, 0};
    last = std::min(last, size - 1);
  }
  return ByteRange{206, first, last - first + 1};
}

// HTML pages larger than this are sent as they are, without the reload
// script: what is held in memory per request stays bounded.
constexpr std::uint64_t kMaxPageInMemory = std::uint64_t{16} << 20;

// The file a request path names, HTML pages with the reload script and any
// problem over them; other files (and very large pages) straight from the
// file, with Range as browsers use it for media.
HttpReply servePath(const fs::path& root, PageStates& states, const HttpRequest& request) {
  if (request.path.rfind(kReservedPath, 0) == 0) return HttpReply::text(404, "not found");
  const Target target = resolveRequest(root, request.path);
  const std::vector<std::pair<std::string, std::string>> common = {
      {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  const auto with = [&](HttpReply reply) {
    reply.headers.insert(reply.headers.end(), common.begin(), common.end());
    return reply;
  };
  if (target.status == 400) return with(HttpReply::text(400, "bad request path"));
  if (target.status == 301) {
    HttpReply reply = HttpReply::text(301, "moved");
    reply.headers.emplace_back("Location", percentEncoded(target.url) + "/");
    return with(std::move(reply));
  }
  if (!request.retried && states.isPending(target.url)) {
    // Built soon, before the rest of its build: asked again once it is.
    HttpReply reply;
    reply.defer = [&states, url = target.url](std::function<void()> ready) {
      states.whenBuilt(url, std::move(ready));
    };
    return reply;
  }
  // Read before the file, so that a rebuild in between reloads the page.
  const std::uint64_t generation = states.generation();
  const std::string folderIndex = (target.url == "/" ? "" : target.url) + "/index.html";
  // A folder that is not there yet names its index page, which may have
  // failed.
  ShownProblem shown = states.problemOf(target.url);
  if (shown.text.empty() && target.status == 404 && !states.isServedUrl(target.url)) {
    shown = states.problemOf(folderIndex);
  }
  const std::string& problem = shown.text;
  int file = -1;
  struct stat status {};
  const auto open = [&]() {
    if (target.status != 200 || !states.isServed(target.file)) return false;
    file = ::open(target.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode)) return true;
    close(file);
    file = -1;
    return false;
  };
  if (!open() && !request.retried && problem.empty() &&
      (states.isServedUrl(target.url) || states.isServedUrl(folderIndex))) {
    // An output removed while serving (or its whole folder): asked again
    // once it was made again. (A page with a problem failed: building it
    // again would fail again.)
    HttpReply reply;
    reply.defer = [&states](std::function<void()> ready) { states.whenRepaired(std::move(ready)); };
    return reply;
  }
  if (file < 0) {
    if (problem.empty() || states.isGone(target.url)) return with(HttpReply::text(404, "not found"));
    // A page that never built: its problem alone, reloaded once it builds.
    HttpReply reply;
    reply.status = 500;
    reply.body = "<!DOCTYPE html>\n<title>htmlbuild: build failed</title>\n" +
                 problemOverlay(problem, Beneath::kNothing) + reloadScript(target.url, generation);
    reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return with(std::move(reply));
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::string type = contentTypeOf(target.file);
  HttpReply reply;
  reply.headers.emplace_back("Content-Type", type);
  if (type.rfind("text/html", 0) == 0 && size <= kMaxPageInMemory) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t count = pread(file, &bytes[got], bytes.size() - got, static_cast<off_t>(got));
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    close(file);
    bytes.resize(got);
    reply.body = withAddition(std::move(bytes),
                              (problem.empty() ? "" : problemOverlay(problem, shown.beneath)) +
                                  reloadScript(target.url, generation));
    return with(std::move(reply));
  }
  const ByteRange range = byteRangeOf(request.header("Range"), size);
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.status == 416) {
    close(file);
    HttpReply refused = HttpReply::text(416, "range not satisfiable");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return with(std::move(refused));
  }
  if (range.status == 206) {
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                                    std::to_string(range.offset + range.length - 1) +
                                                    "/" + std::to_string(size));
  }
  reply.status = range.status;
  reply.file = file;
  reply.offset = range.offset;
  reply.length = range.length;
  return with(std::move(reply));
}

// ---------------------------------------------------------------------------
// Building

// Gives the system back the heap's free room. A build's threads free most
// of what they made (pages, data, the listings' blocks), and the C library
// keeps that room in each thread's arena: hundreds of MiB on a large site,
// held as long as the server runs.
void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void printFailures(const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) std::cerr << "htmlbuild: " << failure << '\n';
}

// The line printed after the assets were brought up to date: "htmlbuild:
// 2 assets copied, 1 old output removed in 0.01 s".
std::string assetsLine(const BuildStatistics& statistics) {
  const auto counted = [](std::size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
  };
  std::string line = "htmlbuild: " + counted(statistics.assetsCopied, "asset") + " copied";
  if (statistics.removed > 0) line += ", " + counted(statistics.removed, "old output") + " removed";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", statistics.seconds);
  return line + " in " + seconds + " s";
}

// Prints the build's warnings (a record it did not follow, say) as a
// build does: "htmlbuild: warning: ...".
void printWarnings(const BuildStatistics& statistics) {
  for (const std::string& warning : statistics.warnings) {
    std::cerr << "htmlbuild: warning: " << warning << '\n';
  }
}

// The errors the check finds in the template at `path`, made with
// `options` (the page's escaping), whatever the data, one line each as
// "FILE:LINE:COL: error: message [code]"; empty for none, or when it cannot
// be read (the build says why).
std::string templateErrors(const std::string& path, const htmlbuilder::TemplateOptions& options) {
  std::string lines;
  try {
    for (const htmlbuilder::Finding& finding :
         htmlbuilder::checkTemplateFile(nativePath(path), options)) {
      if (finding.severity == htmlbuilder::Severity::kError) {
        lines += findingLine(displayPath(path), finding) + "\n";
      }
    }
  } catch (const std::exception&) {
    return std::string();
  } catch (const cpp::lang::Exception&) {
    return std::string();
  }
  return lines;
}

// What the browser shows over a page after `outcome`: why it failed, or
// the errors the check found for its data; empty for neither.
std::string problemOf(const SitePage& page, const PageOutcome& outcome) {
  if (outcome.status == PageStatus::kFailed) return page.name + ": " + outcome.reason;
  std::string lines;
  for (const TemplateFinding& found : outcome.findings) {
    if (found.finding.severity == htmlbuilder::Severity::kError) {
      lines += findingLine(found.templatePath, found.finding) + "\n";
    }
  }
  return lines;
}

void reportBuild(const BuildStatistics& statistics) {
  std::cerr << statisticsLine(statistics) << std::endl;
}

// The values listings show of their listed files, as the builds read them
// (kept to the names the listings' templates show), so that a listing
// rebuilt reads again only the files that changed since. Files are known by
// their keys (fileKey), as the watcher reports them.
class ListedMemo {
 public:
  // Has `listed` take the values kept of unchanged files in place of
  // reading them, and keep the values it reads.
  void setUp(ListedData& listed) {
    listed.setReadHook([this, before = listed.readHook()](const std::string& path,
                                                          const std::set<std::string>& keep,
                                                          const PageData::Items& items) {
      if (before) before(path, keep, items);
      remember(path, keep, items);
    });
    listed.setSource([this](const std::string& path, const std::set<std::string>& keep,
                            PageData::Items& items) { return recall(path, keep, items); });
  }

  // Forgets the values of the files `changed` (keys).
  void forget(const std::set<std::string>& changed) {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    for (const std::string& key : changed) {
      for (std::uint32_t keep = 0; keep < keeps_.size(); ++keep) entries_.erase(prefixOf(key, keep));
    }
  }
  void forgetAll() {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  // An entry is one string (a file's values, its key and names kept among
  // a million others: one allocation each): the key, a NUL (never in a
  // path), the index of the kept names in keeps_ (4 bytes), then each item's
  // name and value, each as its size (4 bytes) and its bytes. Entries are
  // found by what comes before the items.
  static std::string prefixOf(const std::string& key, std::uint32_t keep) {
    std::string prefix = key;
    prefix += '\0';
    prefix.append(reinterpret_cast<const char*>(&keep), sizeof keep);
    return prefix;
  }
  static std::string_view prefixIn(const std::string& entry) {
    return std::string_view(entry).substr(0, entry.find('\0') + 1 + sizeof(std::uint32_t));
  }
  struct PrefixHash {
    std::size_t operator()(const std::string& entry) const {
      return std::hash<std::string_view>()(prefixIn(entry));
    }
  };
  struct PrefixEqual {
    bool operator()(const std::string& a, const std::string& b) const {
      return prefixIn(a) == prefixIn(b);
    }
  };

  // The index of `keep` in keeps_, or keeps_.size() for none; under mutex_.
  std::uint32_t keepIndex(const std::set<std::string>& keep) const {
    std::uint32_t index = 0;
    while (index < keeps_.size() && keeps_[index] != keep) ++index;
    return index;
  }

  void remember(const std::string& path, const std::set<std::string>& keep,
                const PageData::Items& items) {
    const std::string key = fileKey(path);
    std::lock_guard<std::shared_mutex> lock(mutex_);
    const std::uint32_t index = keepIndex(keep);
    if (index == keeps_.size()) keeps_.push_back(keep);
    std::string entry = prefixOf(key, index);
    for (const auto& item : items) {
      for (const std::string* text : {&item.first, &item.second}) {
        const std::uint32_t size = static_cast<std::uint32_t>(text->size());
        entry.append(reinterpret_cast<const char*>(&size), sizeof size);
        entry += *text;
      }
    }
    entries_.erase(entry);
    entries_.insert(std::move(entry));
  }

  bool recall(const std::string& path, const std::set<std::string>& keep, PageData::Items& items) {
    const std::string key = fileKey(path);
    std::shared_lock<std::shared_mutex> lock(mutex_);
    const std::uint32_t index = keepIndex(keep);
    if (index == keeps_.size()) return false;
    const auto found = entries_.find(prefixOf(key, index));
    if (found == entries_.end()) return false;
    const std::string& entry = *found;
    items.clear();
    std::string texts[2];
    for (std::size_t at = prefixIn(entry).size(), part = 0; at < entry.size(); part ^= 1) {
      std::uint32_t size = 0;
      std::memcpy(&size, entry.data() + at, sizeof size);
      texts[part].assign(entry, at + sizeof size, size);
      at += sizeof size + size;
      if (part == 1) items.emplace_back(std::move(texts[0]), std::move(texts[1]));
    }
    return true;
  }

  std::shared_mutex mutex_;
  std::vector<std::set<std::string>> keeps_;  // each set of kept names once
  std::unordered_set<std::string, PrefixHash, PrefixEqual> entries_;
};

// The site being served and what its pages read.
class ServedSite {
 public:
  // `root` is the folder to serve; empty for the one that holds every
  // output, which must lie in the manifest's folder.
  ServedSite(std::string manifestPath, const std::string& root, SiteOptions options)
      : manifestPath_(std::move(manifestPath)),
        manifestKey_(fileKey(manifestPath_)),
        options_(std::move(options)),
        root_(root.empty() ? fs::path() : resolvedPath(root)) {
    // The watcher reports a file once it is closed and quiet; a cache that
    // waited longer would build the old template and see no later change.
    templates_.setSettleTime(std::chrono::milliseconds(0));
    options_.setUpListed = [this](ListedData& listed) { listedMemo_.setUp(listed); };
  }

  // Reads the manifest (and shared data) again. Throws ManifestError, and
  // at the first load std::runtime_error when the outputs share no folder
  // in the manifest's and no root was given.
  void load() {
    LoadOptions load;
    load.keepOrderValues = true;
    load.jobs = options_.jobs;
    site_ = loadSite(manifestPath_, load);
    goneKeys_.clear();
    PathResolver resolve;
    targets_.clear();
    targets_.reserve(site_.pages.size());
    for (const SitePage& page : site_.pages) targets_.emplace_back(page.targetPath);  // resolved
    if (root_.empty()) {
      const fs::path common = outputFolderOf(targets_, resolve);
      const fs::path manifestFolder = resolve(manifestKey_).parent_path();
      if (!isWithin(common, manifestFolder)) {
        throw std::runtime_error("the outputs share no folder inside the manifest's folder (" +
                                 displayPath(manifestFolder.string()) + "), only " +
                                 displayPath(common.string()) +
                                 ": name the folder to serve with --root DIR");
      }
      root_ = common;
    }
    std::vector<std::string> urlsBefore;
    urlsBefore.swap(urls_);
    for (const fs::path& target : targets_) urls_.push_back(urlOf(target, root_));
    std::vector<std::uint8_t> builtBefore(urls_.size());
    builtBefore.swap(builtHere_);
    if (std::any_of(builtBefore.begin(), builtBefore.end(), [](std::uint8_t b) { return b != 0; })) {
      std::unordered_map<std::string_view, std::uint8_t> builtAt;  // by address
      for (std::size_t index = 0; index < builtBefore.size(); ++index) {
        if (builtBefore[index] != 0) builtAt.emplace(urlsBefore[index], builtBefore[index]);
      }
      for (std::size_t index = 0; index < urls_.size(); ++index) {
        const auto found = builtAt.find(urls_[index]);
        if (found != builtAt.end()) builtHere_[index] = found->second;
      }
    }
    builtKeys_ = builtHtmlKeys(site_);
    sharedKeys_.clear();
    for (const auto& shared : site_.shared) sharedKeys_.insert(fileKey(shared.first));
    std::vector<std::string> dataKeys(site_.pages.size());  // each page's own data file's
    for (std::size_t index = 0; index < site_.pages.size(); ++index) {
      const SitePage& page = site_.pages[index];
      if (page.dataPath.empty()) continue;
      dataKeys[index] = fileKey(page.dataPath);
    }
    orderFiles_.clear();
    if (site_.orderValues) {
      for (std::string& path : site_.orderValues->paths()) {
        orderFiles_.emplace(fileKey(path), std::move(path));
      }
    }
    missingPages_.clear();  // by index: the indexes are the new site's
    readersOf_.clear();
    templateKeys_.clear();
    templatePathsOf_.clear();
    // Most pages name the same templates: each path's key is made once.
    std::unordered_map<std::string, std::string> keys;
    const auto keyOf = [&keys](const std::string& path) -> const std::string& {
      auto known = keys.find(path);
      if (known == keys.end()) known = keys.emplace(path, fileKey(path)).first;
      return known->second;
    };
    // The pages of a glob share their parts (templates and shared data):
    // their readers are found once for them all. As pageInputs(page) lists
    // them, each page once per file.
    const PageParts* parts = nullptr;
    std::vector<std::vector<std::size_t>*> partReaders;
    for (std::size_t index = 0; index < site_.pages.size(); ++index) {
      const SitePage& page = site_.pages[index];
      const auto read = [index](std::vector<std::size_t>& readers) {
        if (readers.empty() || readers.back() != index) readers.push_back(index);
      };
      if (page.parts.get() != parts) {
        parts = page.parts.get();
        partReaders.clear();
        for (const std::string& path : templatePathsOf(page)) {
          const std::string& key = keyOf(path);
          templatePathsOf_[key].insert(path);
          templateKeys_.insert(key);
          partReaders.push_back(&readersOf_[key]);
        }
        if (!page.sharedPath().empty()) partReaders.push_back(&readersOf_[keyOf(page.sharedPath())]);
      }
      for (std::vector<std::size_t>* readers : partReaders) read(*readers);
      if (!page.dataPath.empty()) read(readersOf_[dataKeys[index]]);
      for (const Listing& listing : page.listings) {
        for (const ListedPage& listed : listing.pages) read(readersOf_[keyOf(listed.dataPath)]);
      }
    }
    listAssets();
    returnFreedMemory();  // the load's own
  }

  // Looks at the asset folders again: the folders to watch and the copies
  // the server will write.
  void listAssets() {
    std::vector<std::string> failures;  // updateAssets reports them
    AssetFiles assets = htmlbuild::listAssets(site_, failures);
    assetFolders_ = std::move(assets.folders);
    assetTargets_.clear();
    for (const AssetFile& file : assets.files) assetTargets_.push_back(fileKey(file.target));
  }
  const std::vector<std::string>& assetFolders() const { return assetFolders_; }

  // Copies the assets that changed and removes the copies of those that
  // are gone (as a build does); every open page reloads when any did.
  void updateAssets(PageStates& states) {
    const Clock::time_point start = Clock::now();
    BuildStatistics statistics;
    std::vector<std::string> failures;
    htmlbuild::updateAssets(site_, options_, statistics, failures);
    printFailures(failures);
    printWarnings(statistics);
    if (statistics.assetsCopied + statistics.removed == 0) return;
    states.changeAll();
    statistics.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cerr << assetsLine(statistics) << std::endl;
  }

  // Prints the raw keys no template uses when they differ from the last
  // time (at the first call, when there are any), after a build that
  // `changes` started (null for the first build).
  void warnOfUnusedRawKeys(const FileWatcher::Changes* changes) {
    const bool templatesChanged =
        changes == nullptr || changesPages(*changes) ||
        std::any_of(changes->files.begin(), changes->files.end(),
                    [&](const std::string& key) { return templateKeys_.count(key) != 0; });
    if (!templatesChanged) return;
    std::string warnings = unusedRawKeyWarnings(site_, options_.escaping);
    if (warnings == rawKeyWarnings_) return;
    rawKeyWarnings_ = std::move(warnings);
    std::cerr << rawKeyWarnings_ << std::flush;
  }

  // The templates (layouts, partials) among `changes` are read again at
  // their next use, whatever their status says: one rewritten with its old
  // size, time and inode (`cp -p`, `tar`) looks unchanged to the cache.
  void forgetChangedTemplates(const FileWatcher::Changes& changes) {
    for (const std::string& key : changes.files) {
      const auto paths = templatePathsOf_.find(key);
      if (paths == templatePathsOf_.end()) continue;
      for (const std::string& path : paths->second) templates_.forget(path);
    }
  }

  // The values kept of the listed files among `changes` are read again; all
  // are when a watched folder changed (its files may have been replaced).
  void forgetChangedListedValues(const FileWatcher::Changes& changes) {
    if (changes.folderChanged) {
      listedMemo_.forgetAll();
    } else {
      listedMemo_.forget(changes.files);
    }
  }

  // Whether `changes` can change the pages themselves, not only what they
  // show: the manifest, shared data (read with it), the files in a watched
  // folder (which a pattern of data files may match), a data file that is
  // gone (a pattern no longer matches it), or one whose values that order,
  // group or name pages (a sort key, a group's list, a neighbour's title)
  // are not those of the load: another order, other neighbours, a group
  // page more or less.
  bool changesPages(const FileWatcher::Changes& changes) const {
    if (changes.folderChanged) return true;
    std::optional<SortValues> now;  // the changed files' values, read once
    return std::any_of(changes.files.begin(), changes.files.end(), [&](const std::string& key) {
      if (key == manifestKey_ || sharedKeys_.count(key) != 0 || goneKeys_.count(key) != 0) {
        return true;
      }
      std::error_code error;
      if (templateKeys_.count(key) == 0 && isPatternData(key) &&
          !fs::exists(resolvedPath(key), error)) {
        return true;
      }
      const auto ordered = orderFiles_.find(key);
      if (ordered != orderFiles_.end()) {
        const SortValues& kept = *site_.orderValues;
        if (!now) now.emplace(kept.keys(), kept.lists());
        if (kept.differs(ordered->second, *now)) return true;
      }
      if (templateKeys_.count(key) != 0 || readersOf_.count(key) == 0) return false;
      return !fs::exists(fs::symlink_status(key, error));
    });
  }

  // Whether the file `key` is the data file of a glob's, group's or
  // paginated listing's page.
  bool isPatternData(const std::string& key) const {
    const auto readers = readersOf_.find(key);
    if (readers == readersOf_.end()) return false;
    return std::any_of(readers->second.begin(), readers->second.end(), [&](std::size_t index) {
      const SitePage& page = site_.pages[index];
      return !page.patternFolder.empty() && !page.dataPath.empty() && fileKey(page.dataPath) == key;
    });
  }

  // Each page's address.
  const std::vector<std::string>& urls() const { return urls_; }

  // The outputs of the pages at `urls`.
  std::vector<fs::path> targetsOf(const std::set<std::string>& urls) const {
    std::vector<fs::path> targets;
    for (std::size_t index = 0; index < urls_.size() && index < targets_.size(); ++index) {
      if (urls.count(urls_[index]) != 0) targets.push_back(targets_[index]);
    }
    return targets;
  }

  // The files to watch (keys, the manifest among them) and the outputs.
  std::vector<std::string> inputs() const {
    std::vector<std::string> files = {manifestKey_};
    for (const auto& entry : readersOf_) files.push_back(entry.first);
    // A name in each folder a glob walks, never made: it has the watcher
    // watch the folder, so that a post in a new subfolder reads the
    // manifest again.
    for (const std::string& folder : site_.globFolders) {
      files.push_back(fileKey((fs::path(folder) / kGlobFolderName).string()));
    }
    return files;
  }
  // What the server writes itself, which the watcher is not to report: the
  // pages' outputs, the assets' copies, and the folders made for them (their
  // ancestors).
  std::vector<std::string> outputs() const {
    std::set<std::string> files;
    for (const fs::path& target : targets_) addWithFolders(target.native(), files);  // keys
    for (const std::string& target : assetTargets_) addWithFolders(target, files);
    return std::vector<std::string>(files.begin(), files.end());
  }
  // The files served, resolved, and their addresses: the pages' outputs (as
  // resolved at the load) and the assets' copies. Nothing else in the
  // output folder is (the build record, an editor's backup, a file put
  // there by hand), nor any input.
  void servedFiles(std::unordered_set<std::string>& files, std::set<std::string>& urls) const {
    files.reserve(targets_.size() + assetTargets_.size());
    for (std::size_t index = 0; index < targets_.size(); ++index) {
      files.insert(targets_[index].native());
      urls.insert(urls_[index]);
    }
    PathResolver resolve;
    for (const std::string& target : assetTargets_) {
      const fs::path file = resolve(target);
      files.insert(file.native());
      urls.insert(urlOf(file, root_));
    }
    const auto drop = [&](const std::string& file) {
      if (files.erase(file) != 0) urls.erase(urlOf(file, root_));
    };
    for (const auto& input : site_.inputs) drop(input.first);  // resolved at the load
    for (const std::string& folder : site_.globFolders) {
      drop(resolve((fs::path(folder) / kGlobFolderName).string()).native());
    }
  }

  // The addresses of the pages whose own data or content file is gone, for
  // a manifest that can no longer be read (a glob that matches nothing once
  // its last file went): those pages are served no more.
  // A gone file that comes back reads the manifest again (changesPages).
  std::set<std::string> urlsWithoutData() {
    std::set<std::string> gone;
    goneKeys_.clear();
    for (std::size_t index = 0; index < site_.pages.size() && index < urls_.size(); ++index) {
      const std::string& data = site_.pages[index].dataPath;
      std::error_code error;
      if (!data.empty() && !fs::exists(data, error) && !error) {
        gone.insert(urls_[index]);
        goneKeys_.insert(fileKey(data));
      }
    }
    return gone;
  }

  // Makes again the outputs that are gone: every page (and the assets) when
  // the folder served is, else the pages and asset copies missing (of the
  // next kPagesLookedForAtOnce pages, or of all when `asked`). A page found
  // missing is tried once until it was seen again, unless `asked` (a
  // request for it), so a page that cannot build is not retried each time.
  // With `note` (after the first build), what is missing is only noted.
  void repair(PageStates& states, bool asked, bool note = false) {
    std::error_code error;
    if (note && fs::exists(root_, error)) {
      // Every page the build wrote or found unchanged is there.
      rootMissing_ = false;
      missingPages_.clear();
      for (const std::size_t index : unbuilt_) {
        if (!fs::exists(fs::symlink_status(site_.pages[index].targetPath, error))) {
          missingPages_.insert(index);
        }
      }
      assetsMissing_ =
          std::any_of(assetTargets_.begin(), assetTargets_.end(), [&](const std::string& target) {
            return !fs::exists(fs::symlink_status(target, error));
          });
      return;
    }
    if (!fs::exists(root_, error)) {
      if (note || (!asked && rootMissing_)) {
        rootMissing_ = true;
        return;
      }
      rootMissing_ = true;
      std::cerr << "htmlbuild: " << displayPath(root_.string()) << " is gone; building the site"
                << std::endl;
      reportBuild(build(allPages(), true, states));
      return;
    }
    rootMissing_ = false;
    std::vector<std::size_t> pages;
    const std::size_t count = site_.pages.size();
    // Asked: every page. Else the next slice of them, so that a large
    // site's outputs are not all looked for every second.
    const std::size_t looked = asked ? count : std::min(count, kPagesLookedForAtOnce);
    for (std::size_t step = 0; step < looked; ++step) {
      const std::size_t index = asked ? step : (repairCursor_ + step) % count;
      if (fs::exists(fs::symlink_status(site_.pages[index].targetPath, error))) {
        missingPages_.erase(index);
      } else if (missingPages_.insert(index).second || asked) {
        pages.push_back(index);
      }
    }
    if (count > 0) repairCursor_ = (repairCursor_ + looked) % count;
    std::sort(pages.begin(), pages.end());
    if (note) pages.clear();
    const bool assetsMissing =
        std::any_of(assetTargets_.begin(), assetTargets_.end(), [&](const std::string& target) {
          return !fs::exists(fs::symlink_status(target, error));
        });
    if (!pages.empty()) reportBuild(build(pages, false, states));
    if (assetsMissing && !note && (asked || !assetsMissing_)) updateAssets(states);
    assetsMissing_ = assetsMissing;
  }

  // The pages that read any of `changed` (keys), in manifest order.
  std::vector<std::size_t> readersOf(const std::set<std::string>& changed) const {
    std::set<std::size_t> pages;
    for (const std::string& key : changed) {
      const auto readers = readersOf_.find(key);
      if (readers != readersOf_.end()) pages.insert(readers->second.begin(), readers->second.end());
    }
    return std::vector<std::size_t>(pages.begin(), pages.end());
  }
  std::vector<std::size_t> allPages() const {
    std::vector<std::size_t> pages(site_.pages.size());
    for (std::size_t index = 0; index < pages.size(); ++index) pages[index] = index;
    return pages;
  }

  // Adds `file` (a key) and each folder above it to `files`.
  static void addWithFolders(const std::string& file, std::set<std::string>& files) {
    for (fs::path path = file; files.insert(path.string()).second && path.has_relative_path();
         path = path.parent_path()) {
    }
  }

  // Builds the pages `chosen` (indexes), or every page with the assets
  // and the removal of stale outputs when `whole`, and tells `states` about
  // them. A page whose template, layout or partial has errors whatever the
  // data is not built: its last good output stays.
  BuildStatistics build(const std::vector<std::size_t>& chosen, bool whole, PageStates& states) {
    const Clock::time_point start = Clock::now();
    // By template and escaping: the check's errors depend on both. The
    // pages of one entry share their templates and escaping (their parts).
    std::map<std::tuple<std::string, htmlbuilder::Escaping, std::vector<std::string>>,
             std::string>
        errorsOf;
    std::unordered_map<const PageParts*, std::string> errorsOfParts;
    std::vector<std::size_t> built;
    std::vector<PageUpdate> updates;
    unbuilt_.clear();
    for (const std::size_t index : chosen) {
      const SitePage& page = site_.pages[index];
      auto parts = errorsOfParts.find(page.parts.get());
      if (parts == errorsOfParts.end()) {
        const htmlbuilder::TemplateOptions templateOptions =
            pageEscaping(page, options_.escaping).templateOptions(builtKeys_);
        std::string errors;
        for (const std::string& path : templatePathsOf(page)) {
          auto key = std::make_tuple(path, templateOptions.escaping, templateOptions.rawKeys);
          auto found = errorsOf.find(key);
          if (found == errorsOf.end()) {
            found = errorsOf.emplace(std::move(key), templateErrors(path, templateOptions)).first;
          }
          errors += found->second;
        }
        parts = errorsOfParts.emplace(page.parts.get(), std::move(errors)).first;
      }
      const std::string& errors = parts->second;
      if (errors.empty()) {
        built.push_back(index);
      } else {
        unbuilt_.push_back(index);
        updates.push_back({urls_[index], false, errors, keptOutput(index)});
      }
    }

    BuildStatistics statistics;
    std::vector<std::string> failures;
    std::vector<PageUpdate> problems;  // printed at the end, each once
    const auto tell = [&](std::vector<PageUpdate>& told) {
      states.update(told);
      for (PageUpdate& update : told) {
        if (!update.problem.empty()) problems.push_back(std::move(update));
      }
      told.clear();
    };
    // The outcome of built[at], as a page state.
    const auto updateOf = [&](std::size_t at, const PageOutcome& outcome) {
      const SitePage& page = site_.pages[built[at]];
      const std::string& url = urls_[built[at]];
      PageUpdate update{url, outcome.status == PageStatus::kWritten, problemOf(page, outcome)};
      if (outcome.status == PageStatus::kFailed) {
        unbuilt_.push_back(built[at]);
        update.beneath = keptOutput(built[at]);
      } else {
        // What is on disk now is this build, errors and all.
        const bool good = update.problem.empty();
        builtHere_[built[at]] = good ? kBuiltGood : kBuiltWithErrors;
        update.beneath = good ? Beneath::kLastGood : Beneath::kThisBuild;
      }
      return update;
    };
    const std::size_t keptBack = updates.size();  // by the pre-check
    const bool everyPage = whole && built.size() == site_.pages.size();
    const bool inTurns = !everyPage && built.size() > kPagesAtOnce;
    bool told = inTurns;  // every outcome told already
    std::vector<PageOutcome> outcomes;
    if (everyPage) {
      outcomes = buildSite(site_, options_, statistics, failures);
    } else if (!inTurns) {
      // The listing pages after the others are told: a listing of many
      // pages takes longest, and an open page need not wait for it.
      std::vector<std::size_t> others;
      std::vector<std::size_t> listings;  // places in built
      for (std::size_t at = 0; at < built.size(); ++at) {
        (site_.pages[built[at]].listings.empty() ? others : listings).push_back(at);
      }
      if (others.empty() || listings.empty()) {
        outcomes = buildPages(site_, built, options_, templates_);
      } else {
        outcomes.resize(built.size());
        for (const std::vector<std::size_t>* places : {&others, &listings}) {
          std::vector<std::size_t> which;
          for (const std::size_t at : *places) which.push_back(built[at]);
          std::vector<PageOutcome> got = buildPages(site_, which, options_, templates_);
          for (std::size_t i = 0; i < places->size(); ++i) {
            updates.push_back(updateOf((*places)[i], got[i]));
            outcomes[(*places)[i]] = std::move(got[i]);
          }
          tell(updates);
        }
        told = true;
      }
    } else {
      tell(updates);
      outcomes = buildInTurns(
          built, states,
          [&](std::size_t at, const PageOutcome& outcome) {
            updates.push_back(updateOf(at, outcome));
          },
          [&] { tell(updates); });
    }
    if (whole && !everyPage) htmlbuild::updateAssets(site_, options_, statistics, failures);
    if (!told) {
      for (std::size_t at = 0; at < built.size(); ++at) updates.push_back(updateOf(at, outcomes[at]));
    }
    printFailures(failures);
    printWarnings(statistics);
    tell(updates);
    countPages(outcomes, statistics);
    statistics.failed += keptBack;
    if (statistics.assetsCopied + statistics.removed > 0) states.changeAll();
    printProblems(problems);
    returnFreedMemory();
    statistics.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return statistics;
  }

  // Builds the pages `built` (indexes) in turns of kPagesAtOnce, in order,
  // each turn's outcomes given to `onBuilt` (with the page's place in
  // `built`) and then told (`onTurn`), so that the pages built are served
  // while the others build; the listing pages at the same time, told last. A request for a page still to build waits for
  // it (PageStates::whenBuilt), and the pages asked for make the next turn.
  // Returns the outcomes by place.
  template <typename OnBuilt, typename OnTurn>
  std::vector<PageOutcome> buildInTurns(const std::vector<std::size_t>& built, PageStates& states,
                                        const OnBuilt& onBuilt, const OnTurn& onTurn) {
    std::unordered_map<std::string_view, std::size_t> places;
    places.reserve(built.size());
    for (std::size_t at = 0; at < built.size(); ++at) places.emplace(urls_[built[at]], at);
    states.setPending(std::move(places));
    std::vector<PageOutcome> outcomes(built.size());
    std::vector<bool> done(built.size());
    // The listing pages build beside the turns, on a thread of their own:
    // one may take seconds (a million listed pages), and a turn would wait.
    std::vector<std::size_t> listingPlaces;
    std::vector<std::size_t> listingPages;
    for (std::size_t at = 0; at < built.size(); ++at) {
      if (site_.pages[built[at]].listings.empty()) continue;
      listingPlaces.push_back(at);
      listingPages.push_back(built[at]);
      done[at] = true;
    }
    std::vector<PageOutcome> listingOutcomes;
    std::exception_ptr listingFailure;
    std::thread listings;
    if (!listingPages.empty()) {
      listings = std::thread([&] {
        try {
          listingOutcomes = buildPages(site_, listingPages, options_, templates_);
        } catch (...) {
          listingFailure = std::current_exception();
        }
      });
    }
    struct Joined {  // on every way out, a failed turn's too
      std::thread& thread;
      ~Joined() {
        if (thread.joinable()) thread.join();
      }
    } joined{listings};
    std::size_t next = 0;
    std::vector<std::size_t> turn;
    std::vector<std::size_t> which;
    for (;;) {
      turn = states.takeWanted();
      turn.erase(std::remove_if(turn.begin(), turn.end(), [&](std::size_t at) { return done[at]; }),
                 turn.end());
      std::sort(turn.begin(), turn.end());
      turn.erase(std::unique(turn.begin(), turn.end()), turn.end());
      if (turn.empty()) {  // none asked for: the next in order
        for (; next < built.size() && turn.size() < kPagesAtOnce; ++next) {
          if (!done[next]) turn.push_back(next);
        }
      }
      if (turn.empty()) break;
      which.clear();
      for (const std::size_t at : turn) which.push_back(built[at]);
      std::vector<PageOutcome> got = buildPages(site_, which, options_, templates_);
      for (std::size_t i = 0; i < turn.size(); ++i) {
        done[turn[i]] = true;
        onBuilt(turn[i], got[i]);
        outcomes[turn[i]] = std::move(got[i]);
      }
      onTurn();
    }
    if (listings.joinable()) {
      listings.join();
      if (listingFailure) {
        states.endPending();
        std::rethrow_exception(listingFailure);
      }
      for (std::size_t i = 0; i < listingPlaces.size(); ++i) {
        onBuilt(listingPlaces[i], listingOutcomes[i]);
        outcomes[listingPlaces[i]] = std::move(listingOutcomes[i]);
      }
      onTurn();
    }
    states.endPending();
    return outcomes;
  }

  // The folder served: the one that held every output at the first load.
  const fs::path& root() const { return root_; }

 private:
  // What a page not built now keeps on disk: its last output of this
  // server, good or with errors, or one an earlier build left.
  Beneath keptOutput(std::size_t index) const {
    switch (builtHere_[index]) {
      case kBuiltGood:
        return Beneath::kLastGood;
      case kBuiltWithErrors:
        return Beneath::kLastBuild;
      default:
        return Beneath::kEarlier;
    }
  }

  // Each problem once on standard error: many pages may share one template.
  static void printProblems(const std::vector<PageUpdate>& updates) {
    std::set<std::string> printed;
    for (const PageUpdate& update : updates) {
      if (update.problem.empty() || !printed.insert(update.problem).second) continue;
      std::string text = update.problem;
      if (text.back() != '\n') text += '\n';
      for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::cerr << "htmlbuild: " << text.substr(start, end - start) << '\n';
        start = end + 1;
      }
    }
  }

  std::string manifestPath_;
  std::string manifestKey_;
  SiteOptions options_;
  TemplateCaches templates_;  // kept across builds: a template is read when it changed
  ListedMemo listedMemo_;     // kept across builds: a listed file is read when it changed
  Site site_;
  fs::path root_;
  std::vector<fs::path> targets_;   // each page's output, resolved at the load
  std::set<std::string> goneKeys_;  // urlsWithoutData's files, by fileKey
  std::vector<std::string> urls_;  // each page's address, as urlOf gives it
  // Whether the output this server last built at an address had no errors.
  // By page: kBuiltGood, kBuiltWithErrors, or 0 when this server has not
  // built it (carried over a reload by address).
  std::vector<std::uint8_t> builtHere_;
  static constexpr std::uint8_t kBuiltGood = 1;
  static constexpr std::uint8_t kBuiltWithErrors = 2;
  std::map<std::string, std::vector<std::size_t>> readersOf_;  // by input key
  std::set<std::string> sharedKeys_;
  // The files whose values ordered the pages (Site::orderValues), by key.
  std::map<std::string, std::string> orderFiles_;
  std::set<std::string> builtKeys_;  // builtHtmlKeys(site_)
  std::set<std::string> templateKeys_;  // every page's template, layout and partials
  std::map<std::string, std::set<std::string>> templatePathsOf_;  // as the pages name them, by key
  std::vector<std::string> assetFolders_;
  std::vector<std::string> assetTargets_;  // keys
  std::string rawKeyWarnings_;             // as last printed
  // The pages the last build() did not write or find unchanged.
  std::vector<std::size_t> unbuilt_;
  // What repair() found missing the last time.
  bool rootMissing_ = false;
  std::set<std::size_t> missingPages_;
  std::size_t repairCursor_ = 0;  // the first page of the next slice repair() looks at
  bool assetsMissing_ = false;
};

// Tells `states` what `served` serves now.
void setServed(const ServedSite& served, PageStates& states) {
  std::unordered_set<std::string> files;
  std::set<std::string> urls;
  served.servedFiles(files, urls);
  states.setServed(std::move(files), std::move(urls));
}

// Tells `watcher` what `served` reads and writes now.
void watchFiles(const ServedSite& served, FileWatcher& watcher) {
  watcher.watch(served.inputs(), served.outputs(), served.assetFolders());
}

// ---------------------------------------------------------------------------
// Signals

// Blocks the stop signals (and SIGPIPE, which a browser that goes away
// would raise) in this thread and every thread it starts, and waits for a
// stop signal on a thread of its own.
class StopSignals {
 public:
  explicit StopSignals(std::function<void()> onStop) {
    sigemptyset(&stop_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_, signal);
    sigset_t blocked = stop_;
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    waiter_ = std::thread([this, onStop = std::move(onStop)] {
      int signal = 0;
      while (sigwait(&stop_, &signal) != 0) {
      }
      if (!ending_) onStop();
    });
  }
  ~StopSignals() {
    ending_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);  // ends the wait, if no signal did
    waiter_.join();
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  sigset_t stop_{};
  std::atomic<bool> ending_{false};
  std::thread waiter_;
};

struct ServeOptions {
  std::string manifestPath;
  std::string root;  // empty: the folder of every output
  std::string host = "127.0.0.1";
  int port = 8000;
  bool poll = false;
  SiteOptions site;
};

// Reads the manifest again and watches what it names now. Returns false
// when it cannot be used, the site served as it was (and the reason shown
// on every page).
bool reload(ServedSite& served, PageStates& states, FileWatcher& watcher) {
  const std::vector<std::string> before = served.urls();
  try {
    served.load();
  } catch (const std::exception& failure) {  // a ManifestError, or memory
    std::cerr << "htmlbuild: " << failure.what() << "; serving the last good site\n";
    states.setSiteProblem(failure.what());
    std::set<std::string> gone = served.urlsWithoutData();
    if (!gone.empty()) {
      std::unordered_set<std::string> files;
      std::set<std::string> urls;
      served.servedFiles(files, urls);
      for (const std::string& url : gone) urls.erase(url);
      for (const fs::path& target : served.targetsOf(gone)) files.erase(target.native());
      states.setServed(std::move(files), std::move(urls));
    }
    states.setGone(std::move(gone));
    return false;
  }
  states.setGone({});
  states.setSiteProblem(std::string());
  states.keepPages(before, served.urls());
  setServed(served, states);
  watchFiles(served, watcher);
  return true;
}

// Rebuilds after each change until `stopping`: the pages that read a
// changed file, or every page (and the assets) when the manifest or shared
// data changed, and the assets when a file under an asset folder changed.
void watchAndRebuild(ServedSite& served, PageStates& states, FileWatcher& watcher,
                     const std::atomic<bool>& stopping) {
  std::uint64_t repairsAnswered = 0;
  while (!stopping) {
    const FileWatcher::Changes changes = watcher.wait(std::chrono::seconds(1));
    if (stopping) break;
    const std::uint64_t repairsAsked = states.repairsAsked();
    served.repair(states, repairsAsked > repairsAnswered);
    states.repaired(repairsAsked);
    repairsAnswered = repairsAsked;
    if (changes.empty()) continue;
    served.forgetChangedTemplates(changes);
    served.forgetChangedListedValues(changes);
    const bool everything = served.changesPages(changes);
    if (everything && !reload(served, states, watcher)) continue;
    const std::vector<std::size_t> pages =
        everything ? served.allPages() : served.readersOf(changes.files);
    if (everything || !pages.empty()) {
      reportBuild(served.build(pages, everything, states));
      served.warnOfUnusedRawKeys(&changes);
    }
    if (!everything && !changes.folders.empty()) {
      // Watched first, so that a file put in a new subfolder meanwhile is
      // seen next time if this copy misses it.
      served.listAssets();
      setServed(served, states);
      watchFiles(served, watcher);
      served.updateAssets(states);
    }
  }
}

// On every way out of serve(): the event streams ended, the connections
// closed and the server's threads joined.
struct Listener {
  PageStates& states;
  HttpServer& server;
  ~Listener() {
    states.stop();
    server.stop();
    std::cerr << "htmlbuild: stopped" << std::endl;
  }
};

int serve(const ServeOptions& options) {
  std::atomic<bool> stopping{false};
  FileWatcher watcher(options.poll ? FileWatcher::Method::kPoll : FileWatcher::Method::kNotify);
  PageStates states;
  StopSignals signals([&] {
    stopping = true;
    watcher.wake();
  });

  ServedSite served(options.manifestPath, options.root, options.site);
  try {
    served.load();
  } catch (const std::exception& failure) {
    return complain(failure.what());
  }
  served.warnOfUnusedRawKeys(nullptr);
  const fs::path& root = served.root();
  setServed(served, states);
  watchFiles(served, watcher);  // before the build: no edit is missed
  reportBuild(served.build(served.allPages(), true, states));
  served.repair(states, false, true);
  states.setBuilderWake([&] { watcher.wake(); });

  HttpServer server(
      [&](const HttpRequest& request) {
        if (!isOwnHost(request.header("Host"), options.host)) {
          return HttpReply::text(400, "not this server's name");
        }
        if (request.method != "GET" && request.method != "HEAD") {
          HttpReply reply = HttpReply::text(405, "only GET and HEAD");
          reply.headers.emplace_back("Allow", "GET, HEAD");
          return reply;
        }
        if (request.path == kEventsPath) return streamEvents(states, request);
        return servePath(root, states, request);
      },
      kEventsKeepAlive, kRepairWait);
  states.setOnChange([&] { server.wakeStreams(); });
  std::string error;
  const int port = server.listen(options.host, options.port, error);
  if (port < 0) {
    return complain("cannot listen on " + options.host + " port " + std::to_string(options.port) +
                    ": " + error);
  }
  const Listener listener{states, server};
  // An IPv6 address stands in brackets in a URL.
  const bool isIpv6 = options.host.find(':') != std::string::npos;
  const std::string host = isIpv6 ? "[" + options.host + "]" : options.host;
  std::cerr << "htmlbuild: serving " << displayPath(root.string()) << " at http://" << host << ":"
            << port << "/ (watching by " << watcher.methodName() << "; Ctrl-C stops)" << std::endl;

  watchAndRebuild(served, states, watcher, stopping);
  return kSuccess;
}

}  // namespace

int runServeCommand(int argc, char** argv) {
  const unsigned cores = usableCores();
  ServeOptions options;
  options.site.jobs = cores;
  CLI::App app{
      "Builds the site SITE, serves its pages over HTTP, and rebuilds and reloads them "
      "as their files change.",
      "htmlbuild serve"};
  app.add_option("SITE", options.manifestPath, "The site's manifest")->required();
  app.add_option("-p,--port", options.port, "The TCP port (default: 8000; 0 picks a free one)")
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  app.add_option("--host", options.host,
                 "The address to listen on (default: 127.0.0.1, this machine only)")
      ->type_name("ADDRESS");
  app.add_option("-j,--jobs", options.site.jobs,
                 "Build on N threads (default: the cores this process may use, " +
                     std::to_string(cores) + ")")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  app.add_option("--root", options.root,
                 "Serve the folder DIR (default: the folder of every output, which must lie in "
                 "the manifest's folder)")
      ->type_name("DIR");
  app.add_flag("--poll", options.poll,
               "Watch the files by reading their status a few times a second, not by inotify");
  addEscapingOptions(app, options.site.escaping);
  app.footer(
      "Serves the folder that holds every page's output (inside the manifest's folder, or\n"
      "the one --root names), and in it only the pages and asset copies the build writes.\n"
      "A page is rebuilt when a file it reads changes, and a browser showing it reloads; a\n"
      "page that fails, or whose template has errors, keeps its output and shows why over\n"
      "it, and which page is beneath. A file of an \"assets\" folder is copied when it\n"
      "changes, and every open page reloads. Stops on Ctrl-C (SIGINT), SIGTERM or SIGHUP.\n"
      "Exit status: 0 stopped; 2 a usage or manifest error, outputs outside the manifest's\n"
      "folder and no --root, or the address cannot be listened on.");
  if (const auto status = parseCommandLine(app, argc, argv, "htmlbuild serve")) return *status;
  try {
    return serve(options);
  } catch (const std::exception& failure) {
    return complain(failure.what());
  }
}

}  // namespace htmlbuild
