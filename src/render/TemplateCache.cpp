// htmlbuilder::TemplateCache: an index from path to Template under one
// mutex, with a list in order of use for evicting the least recently used,
// the rule for when a changed file is read again, the watch that spares the
// status call where a path can be watched, and each thread's memo of the
// most recently used template.
#include <htmlbuilder/TemplateCache.h>

#include "escape/EscapePolicy.h"
#include "render/ErrorPage.h"

#include <cpp/io/FileStatus.h>
#include <cpp/io/PathWatch.h>
#include <cpp/lang/Exception.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>

namespace htmlbuilder_detail {

using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

// How long ago `modified` (a FileStatus time) was, in nanoseconds. Windows
// times count from 1601 in a long long that has wrapped since 1893, so the
// difference is taken with the same wrap.
long long nanosecondsSince(long long modified) {
  const auto since1970 =
      static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
#if defined(_WIN32)
  const unsigned long long now = since1970 / 100 * 100 + 11644473600ULL * 1000000000ULL;
#else
  const unsigned long long now = since1970;
#endif
  return static_cast<long long>(now - static_cast<unsigned long long>(modified));
}

bool sameFile(const cpp::io::FileStatus& a, const cpp::io::FileStatus& b) noexcept {
  return a.device == b.device && a.file == b.file;
}

}  // namespace

// What a path's entry keeps across reads of its file: the path in the
// system's form, when the file was last seen unchanged, and its watch.
struct Source {
  explicit Source(const cpp::lang::String& path) : probe(path) {}
  const cpp::io::FileStatusProbe probe;
  std::atomic<long long> checkedAt{0};  // steady clock, in nanoseconds
  // Under the cache's mutex: the watch on the path (0: none), and whether
  // the path could not be watched (asked about at every get until read anew).
  // Read without the lock by a thread's memo (see Memo).
  std::atomic<cpp::io::PathWatch::Id> watchId{0};
  bool unwatchable = false;
};

long long steadyNow() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct CacheState;
void forgetMemos(const CacheState& state, const Source* source) noexcept;
void remember(CacheState& state, const cpp::lang::String& path,
              const std::shared_ptr<const htmlbuilder::Template>& loaded,
              const std::shared_ptr<Source>& source, cpp::io::PathWatch::Id watchId) noexcept;

struct CacheState {
  struct Entry {
    cpp::lang::String path;
    std::shared_ptr<Source> source;
    cpp::io::FileStatus status;  // taken before the file was read
    std::shared_ptr<const htmlbuilder::Template> loaded;
    // A change in place seen and not yet taken: the status, first seen then.
    bool changing = false;
    cpp::io::FileStatus changedTo;
    SteadyTime changedSince;
    // The watch that was on the path before a status call last found the
    // file as `status` says: while it is still on, nothing changed since.
    cpp::io::PathWatch::Id statusWatch = 0;
  };
  using Order = std::list<Entry>;  // most recently used first

  CacheState(std::size_t templates, std::size_t bytes) : maxTemplates(templates), maxBytes(bytes) {}

  // The held Template of `path`, moved to the front, or null when none is
  // held. `serve` says whether it is the one to serve for `status`: the
  // file is unchanged, or changed in place and not yet quiet for the settle
  // time (see TemplateCache.h).
  // `watchId` is the watch that was on the path before `status` was taken.
  std::shared_ptr<const htmlbuilder::Template> find(const cpp::lang::String& path,
                                                    const cpp::io::FileStatus& status,
                                                    cpp::io::PathWatch::Id watchId, bool& serve) {
    serve = false;
    const auto found = index.find(path);
    if (found == index.end()) return nullptr;
    Entry& entry = *found->second;
    order.splice(order.begin(), order, found->second);
    markFront();
    const bool unchanged = entry.status == status;
    if (unchanged) {
      entry.source->checkedAt.store(steadyNow(), std::memory_order_relaxed);
      confirm(entry, watchId);
    }
    serve = unchanged || (sameFile(entry.status, status) && !quiet(entry, status));
    return entry.loaded;
  }

  // What a get of `path` needs before it asks for the file's status: the
  // entry's Template and status, moved to the front, and the watch on the
  // path, set up now where there was none. `fresh` says that no status is
  // needed: the path's watch has seen nothing since a status call found the
  // file unchanged, or that call was less than the check interval ago.
  // False when nothing is held for the path.
  struct Held {
    std::shared_ptr<const htmlbuilder::Template> loaded;
    std::shared_ptr<Source> source;
    cpp::io::FileStatus status;
    cpp::io::PathWatch::Id watchId = 0;
    bool fresh = false;
  };
  // `looked`: the watch was looked at before the lock was taken, and its
  // events drained under it if it had any (false where it was not looked at).
  bool held(const cpp::lang::String& path, bool looked, Held& out) {
    const auto found = index.find(path);
    if (found == index.end()) return false;
    Entry& entry = *found->second;
    if (found->second != order.begin()) {
      order.splice(order.begin(), order, found->second);
      markFront();
    }
    out.loaded = entry.loaded;
    Source& source = *entry.source;
    // A file changed in place and not yet taken is asked about every time.
    const long long interval = checkInterval.load(std::memory_order_relaxed);
    out.fresh = !entry.changing &&
                ((looked && source.watchId != 0 && entry.statusWatch == source.watchId) ||
                 (interval > 0 &&
                  steadyNow() - source.checkedAt.load(std::memory_order_relaxed) < interval));
    if (out.fresh) {
      if (looked && entry.statusWatch == source.watchId) {
        remember(*this, path, entry.loaded, entry.source, entry.statusWatch);
      }
      return true;
    }
    out.source = entry.source;
    out.status = entry.status;
    // Watched before its status is asked, so that a change after the
    // status call shows in the watch.
    if (source.watchId == 0 && !source.unwatchable) watchSource(source);
    out.watchId = source.watchId;
    return true;
  }

  // With a check interval no watch is made: one would cost its set-up and
  // its release for nothing.
  void watchSource(Source& source) noexcept {
    if (checkInterval.load(std::memory_order_relaxed) > 0) return;
#if !defined(_WIN32)
    source.watchId = watch.watch(source.probe.native(), &source);
#endif
    source.unwatchable = source.watchId == 0;
  }

  // Whether `source` is the one of the entry held for `path`.
  bool holds(const cpp::lang::String& path, const Source& source) const {
    const auto found = index.find(path);
    return found != index.end() && found->second->source.get() == &source;
  }

  // The held Template of `path` is still `loaded`, and a status call made
  // after the watch `watchId` was set up found its file unchanged.
  void confirm(const cpp::lang::String& path, const std::shared_ptr<const htmlbuilder::Template>& loaded,
               cpp::io::PathWatch::Id watchId) {
    const auto found = index.find(path);
    if (found != index.end() && found->second->loaded == loaded) confirm(*found->second, watchId);
  }
  void confirm(Entry& entry, cpp::io::PathWatch::Id watchId) noexcept {
    if (watchId != 0 && entry.source->watchId == watchId) entry.statusWatch = watchId;
  }

  // Reads the watch's events: each path they may concern loses its watch,
  // so that its next get asks for its status (and watches it anew).
  void drainWatch() {
    // Odd while draining: a memo that sees the count move looks again under the lock.
    drains.fetch_add(1, std::memory_order_seq_cst);
    struct Done {
      std::atomic<unsigned long long>& drains;
      ~Done() { drains.fetch_add(1, std::memory_order_seq_cst); }
    } done{drains};
    watch.drain(
        [](void* context, void* tag) {
          auto& state = *static_cast<CacheState*>(context);
          unwatch(state, *static_cast<Source*>(tag));
        },
        this);
  }
  static void unwatch(CacheState& state, Source& source) noexcept {
    state.watch.unwatch(source.watchId);
    source.watchId = 0;
  }

  // Whether the file of `entry`, changed in place to `status`, has been
  // quiet for the settle time: by its time of last write, or by the cache's
  // own clock since it first saw that status (for a file system whose clock
  // runs ahead).
  bool quiet(Entry& entry, const cpp::io::FileStatus& status) {
    const SteadyTime now = std::chrono::steady_clock::now();
    const long long settleNs = std::chrono::nanoseconds(settle).count();
    if (settleNs <= 0 || nanosecondsSince(status.modified) >= settleNs) return true;
    if (entry.changing && entry.changedTo == status) return now - entry.changedSince >= settle;
    entry.changing = true;
    entry.changedTo = status;
    entry.changedSince = now;
    return false;
  }

  // Keeps `loaded` as the Template of `path`, replacing an older one, then
  // evicts down to the limits. Everything that can fail comes before the
  // first change, so a failure leaves the cache as it was.
  void store(const cpp::lang::String& path, std::shared_ptr<Source> source,
             const cpp::io::FileStatus& status, cpp::io::PathWatch::Id watchId,
             std::shared_ptr<const htmlbuilder::Template> loaded) {
    const std::size_t size = loaded->size();
    if (maxTemplates == 0 || size > maxBytes) {
      drop(path);
      return;
    }
    Order fresh;
    source->checkedAt.store(steadyNow(), std::memory_order_relaxed);
    source->unwatchable = false;  // a path read anew may be watched again
    fresh.push_back(Entry{path, std::move(source), status, std::move(loaded), false, {}, {}, 0});
    confirm(fresh.front(), watchId);
    auto found = index.find(path);
    if (found == index.end()) {
      found = index.emplace(path, fresh.begin()).first;
    } else {
      heldBytes -= found->second->loaded->size();
      if (found->second->source != fresh.front().source) unwatch(*this, *found->second->source);
      order.erase(found->second);
    }
    order.splice(order.begin(), fresh);
    markFront();
    found->second = order.begin();
    heldBytes += size;
    while (order.size() > maxTemplates || heldBytes > maxBytes) evict(std::prev(order.end()));
  }

  void drop(const cpp::lang::String& path) noexcept {
    const auto found = index.find(path);
    if (found != index.end()) evict(found->second);
  }

  void evict(Order::iterator entry) noexcept {
    unwatch(*this, *entry->source);
    forgetMemos(*this, entry->source.get());
    heldBytes -= entry->loaded->size();
    index.erase(entry->path);
    order.erase(entry);
    markFront();
  }

  const std::size_t maxTemplates;
  const std::size_t maxBytes;
  std::chrono::milliseconds settle = htmlbuilder::TemplateCache::kDefaultSettleTime;
  // In nanoseconds; 0: each get asks for the status, or looks at the watch.
  std::atomic<long long> checkInterval{0};
  htmlbuilder::TemplateOptions options;  // for each template read
  mutable std::mutex mutex;
  Order order;
  std::map<cpp::lang::String, Order::iterator, BlockNameLess> index;
  cpp::io::PathWatch watch;  // its quiet() on any thread, the rest under the mutex
  // The source of the most recently used entry: a memo serves only that
  // one, whose use leaves the order as it is.
  std::atomic<const Source*> front{nullptr};
  void markFront() noexcept {
    front.store(order.empty() ? nullptr : order.front().source.get(), std::memory_order_relaxed);
  }
  std::atomic<unsigned long long> drains{0};  // odd while a drain runs, 2 more after each
  // Tells this cache from one made later at the same address, for the memos.
  const unsigned long long id = nextId.fetch_add(1, std::memory_order_relaxed);
  static std::atomic<unsigned long long> nextId;
  std::size_t heldBytes = 0;
};

std::atomic<unsigned long long> CacheState::nextId{1};

#if defined(__linux__)

// A thread's memo of the last watched templates it was served: while the
// path's watch is the one that confirmed the file and the watch is quiet,
// the thread serves it without the lock and without touching what other
// threads touch (no shared count, no lock's cache line), so threads do not
// contend. It serves only the most recently used template, so that the
// order of use stays true; another goes through the lock.
struct Memo {
  unsigned long long cacheId = 0;
  cpp::lang::String path;
  std::shared_ptr<Source> source;
  std::shared_ptr<const htmlbuilder::Template> loaded;
  cpp::io::PathWatch::Id watchId = 0;
};
void drop(Memo& memo) noexcept {
  memo.cacheId = 0;
  memo.watchId = 0;
  memo.source.reset();
  memo.loaded.reset();
  cpp::lang::String().swap(memo.path);
}

constexpr int kMemos = 4;
thread_local Memo memos[kMemos];
thread_local int nextMemo = 0;

// The template `path` serves in `state` by this thread's memo, or null
// where the lock must be taken.
const std::shared_ptr<const htmlbuilder::Template>* memoized(CacheState& state,
                                                            const cpp::lang::String& path) noexcept {
  for (Memo& memo : memos) {
    if (memo.cacheId != state.id || memo.watchId == 0 || memo.path.compare(path) != 0) continue;
    if (memo.source->watchId.load(std::memory_order_relaxed) != memo.watchId) {
      drop(memo);  // its path changed or left the cache: let go of its template
      return nullptr;
    }
    if (state.front.load(std::memory_order_relaxed) != memo.source.get()) return nullptr;
    // An event queued before this get is pending (the watch is not quiet),
    // or was drained by a drain that began before the look and has either
    // unwatched the path or moved the count.
    const unsigned long long before = state.drains.load(std::memory_order_seq_cst);
    if ((before & 1) != 0 || !state.watch.quiet()) return nullptr;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (memo.source->watchId.load(std::memory_order_seq_cst) != memo.watchId) return nullptr;
    if (state.drains.load(std::memory_order_seq_cst) != before) return nullptr;
    return &memo.loaded;
  }
  return nullptr;
}

// Under the lock: `loaded`, of `source`, is what `path` serves while the
// watch `watchId` stays on.
void remember(CacheState& state, const cpp::lang::String& path,
              const std::shared_ptr<const htmlbuilder::Template>& loaded,
              const std::shared_ptr<Source>& source, cpp::io::PathWatch::Id watchId) noexcept {
  if (watchId == 0 || state.checkInterval.load(std::memory_order_relaxed) > 0) return;
  Memo* memo = nullptr;
  for (Memo& m : memos) {
    if (m.cacheId == state.id && m.path.compare(path) == 0) memo = &m;
  }
  if (memo == nullptr) {
    memo = &memos[nextMemo];
    nextMemo = (nextMemo + 1) % kMemos;
    try {
      memo->path = path;
    } catch (const std::bad_alloc&) {
      memo->cacheId = 0;
      return;
    }
  }
  memo->cacheId = state.id;
  memo->source = source;
  memo->loaded = loaded;
  memo->watchId = watchId;
}

// Lets go of this thread's memos of `state` (of `source` only, unless null).
// Other threads' memos of a template gone from the cache keep it until their
// next use of a memo or their end.
void forgetMemos(const CacheState& state, const Source* source) noexcept {
  for (Memo& memo : memos) {
    if (memo.cacheId != state.id || (source != nullptr && memo.source.get() != source)) continue;
    drop(memo);
  }
}

#else

void forgetMemos(const CacheState&, const Source*) noexcept {}

const std::shared_ptr<const htmlbuilder::Template>* memoized(CacheState&,
                                                            const cpp::lang::String&) noexcept {
  return nullptr;
}

void remember(CacheState&, const cpp::lang::String&,
              const std::shared_ptr<const htmlbuilder::Template>&, const std::shared_ptr<Source>&,
              cpp::io::PathWatch::Id) noexcept {}

#endif

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

using Lock = std::lock_guard<std::mutex>;

TemplateCache::TemplateCache() : TemplateCache(kDefaultMaxTemplates, kDefaultMaxBytes) {}

TemplateCache::TemplateCache(std::size_t maxTemplates, std::size_t maxBytes)
    : state_(new htmlbuilder_detail::CacheState(maxTemplates, maxBytes)) {}

TemplateCache::TemplateCache(const TemplateOptions& options)
    : TemplateCache(kDefaultMaxTemplates, kDefaultMaxBytes) {
  state_->options = htmlbuilder_detail::readOptions(options);
}

TemplateCache::~TemplateCache() {
  htmlbuilder_detail::forgetMemos(*state_, nullptr);
  delete state_;
}

namespace {

// What get gives for `path` where this thread's memo has not served it.
std::shared_ptr<const Template> getUnmemoized(htmlbuilder_detail::CacheState& state,
                                              const cpp::lang::String& path) {
  // The steady case takes the lock once and makes one system call: the
  // watch's (quiet before the lock, so that an event queued before this get
  // is drained before the lock is had), or the status call where the path is
  // not watched. Neither allocates.
  // With a check interval the watch is not looked at: a file seen unchanged
  // within the interval serves, else its status is asked, as elsewhere.
  htmlbuilder_detail::CacheState::Held held;
  const bool looked = state.checkInterval.load(std::memory_order_relaxed) <= 0;
  const bool noEvents = looked && state.watch.quiet();
  {
    const Lock lock(state.mutex);
    if (looked && !noEvents) state.drainWatch();
    if (state.held(path, looked, held) && held.fresh) return held.loaded;
  }
  std::shared_ptr<htmlbuilder_detail::Source> source = held.source;
  if (source == nullptr) {
    // Watched from its first read, so that the next get needs no status.
    source = std::make_shared<htmlbuilder_detail::Source>(path);
    const Lock lock(state.mutex);
    state.watchSource(*source);
    held.watchId = source->watchId;
  }
  // A watch made for a path that this get leaves unheld goes with it.
  struct Unheld {
    htmlbuilder_detail::CacheState& state;
    const cpp::lang::String& path;
    htmlbuilder_detail::Source* made;
    ~Unheld() {
      if (made == nullptr || made->watchId == 0) return;
      const Lock lock(state.mutex);
      if (!state.holds(path, *made)) htmlbuilder_detail::CacheState::unwatch(state, *made);
    }
  } unheld{state, path, held.source == nullptr ? source.get() : nullptr};
  cpp::io::FileStatus status;
  if (!source->probe.read(status)) {
    // Gone or hidden: drop it, and let the read say why, in buildHtml's words.
    {
      const Lock lock(state.mutex);
      state.drop(path);
    }
    return std::make_shared<const Template>(Template::fromFile(path, state.options));
  }
  if (held.loaded != nullptr && status == held.status) {
    source->checkedAt.store(htmlbuilder_detail::steadyNow(), std::memory_order_relaxed);
    if (held.watchId != 0) {
      const Lock lock(state.mutex);
      state.confirm(path, held.loaded, held.watchId);
    }
    return held.loaded;
  }
  std::shared_ptr<const Template> before;
  {
    const Lock lock(state.mutex);
    bool serve = false;
    before = state.find(path, status, held.watchId, serve);
    if (serve) return before;
  }
  // Read outside the lock: other paths are served meanwhile. Two threads
  // may read the same changed file at once; the later one stays.
  std::shared_ptr<const Template> loaded;
  try {
    loaded = std::make_shared<const Template>(Template::fromFile(path, state.options));
  } catch (const cpp::lang::Exception&) {
    // No longer a readable file (a folder, a pipe): nothing is held for it.
    const Lock lock(state.mutex);
    state.drop(path);
    throw;
  }
  if (before != nullptr) {
    // Written while it was read: what was read may be cut, so the held
    // version serves until the file is quiet.
    cpp::io::FileStatus after;
    if (!source->probe.read(after) || after != status) return before;
  }
  const Lock lock(state.mutex);
  state.store(path, source, status, held.watchId, loaded);
  if (state.holds(path, *source) && source->watchId == held.watchId) {
    htmlbuilder_detail::remember(state, path, loaded, source, held.watchId);
  }
  return loaded;
}

}  // namespace

std::shared_ptr<const Template> TemplateCache::get(const cpp::lang::String& path) {
  if (const auto* memo = htmlbuilder_detail::memoized(*state_, path)) return *memo;
  return getUnmemoized(*state_, path);
}

void TemplateCache::setSettleTime(std::chrono::milliseconds settle) {
  const Lock lock(state_->mutex);
  state_->settle = settle;
}

void TemplateCache::setCheckInterval(std::chrono::milliseconds interval) {
  const Lock lock(state_->mutex);
  state_->checkInterval.store(std::chrono::nanoseconds(interval).count(),
                              std::memory_order_relaxed);
}

char* TemplateCache::render(const cpp::lang::String& path, const HtmlBuilder& builder,
                            int* outLength, bool* outOk) {
  if (const auto* memo = htmlbuilder_detail::memoized(*state_, path)) {
    return (*memo)->render(builder, outLength, outOk);
  }
  std::shared_ptr<const Template> loaded;
  char* failed = htmlbuilder_detail::pageOrErrorPage(path, outLength, outOk, [&]() -> char* {
    loaded = getUnmemoized(*state_, path);
    return nullptr;
  });
  return loaded != nullptr ? loaded->render(builder, outLength, outOk) : failed;
}

bool TemplateCache::renderTo(const cpp::lang::String& path, const HtmlBuilder& builder,
                             std::string& page) {
  if (const auto* memo = htmlbuilder_detail::memoized(*state_, path)) {
    return (*memo)->renderTo(builder, page);
  }
  std::shared_ptr<const Template> loaded;
  bool ok = true;
  int length = 0;
  char* failed = htmlbuilder_detail::pageOrErrorPage(path, &length, &ok, [&]() -> char* {
    loaded = getUnmemoized(*state_, path);
    return nullptr;
  });
  if (loaded != nullptr) return loaded->renderTo(builder, page);
  if (failed != nullptr) htmlbuilder_detail::assignPage(page, failed, length);
  return ok;
}

std::size_t TemplateCache::size() const {
  const Lock lock(state_->mutex);
  return state_->order.size();
}

std::size_t TemplateCache::bytes() const {
  const Lock lock(state_->mutex);
  return state_->heldBytes;
}

void TemplateCache::forget(const cpp::lang::String& path) {
  const Lock lock(state_->mutex);
  state_->drop(path);
}

void TemplateCache::clear() {
  const Lock lock(state_->mutex);
  for (auto& entry : state_->order) htmlbuilder_detail::CacheState::unwatch(*state_, *entry.source);
  state_->order.clear();
  state_->markFront();
  htmlbuilder_detail::forgetMemos(*state_, nullptr);
  state_->index.clear();
  state_->heldBytes = 0;
}

}  // namespace htmlbuilder
