// htmlbuilder::TemplateCache: an index from path to Template under one
// mutex, with a list in order of use for evicting the least recently used.
#include <htmlbuilder/TemplateCache.h>

#include "render/ErrorPage.h"

#include <cpp/io/FileStatus.h>
#include <cpp/lang/Exception.h>

#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <utility>

namespace htmlbuilder_detail {

struct CacheState {
  struct Entry {
    cpp::lang::String path;
    cpp::io::FileStatus status;  // taken before the file was read
    std::shared_ptr<const htmlbuilder::Template> loaded;
  };
  using Order = std::list<Entry>;  // most recently used first

  CacheState(std::size_t templates, std::size_t bytes) : maxTemplates(templates), maxBytes(bytes) {}

  // The held Template of `path` when its status is `status`, moved to the
  // front; else null.
  std::shared_ptr<const htmlbuilder::Template> find(const cpp::lang::String& path,
                                                    const cpp::io::FileStatus& status) {
    const auto found = index.find(path);
    if (found == index.end() || found->second->status != status) return nullptr;
    order.splice(order.begin(), order, found->second);
    return found->second->loaded;
  }

  // Keeps `loaded` as the Template of `path`, replacing an older one, then
  // evicts down to the limits. Everything that can fail comes before the
  // first change, so a failure leaves the cache as it was.
  void store(const cpp::lang::String& path, const cpp::io::FileStatus& status,
             std::shared_ptr<const htmlbuilder::Template> loaded) {
    const std::size_t size = loaded->size();
    if (maxTemplates == 0 || size > maxBytes) {
      drop(path);
      return;
    }
    Order fresh;
    fresh.push_back(Entry{path, status, std::move(loaded)});
    auto found = index.find(path);
    if (found == index.end()) {
      found = index.emplace(path, fresh.begin()).first;
    } else {
      heldBytes -= found->second->loaded->size();
      order.erase(found->second);
    }
    order.splice(order.begin(), fresh);
    found->second = order.begin();
    heldBytes += size;
    while (order.size() > maxTemplates || heldBytes > maxBytes) evict(std::prev(order.end()));
  }

  void drop(const cpp::lang::String& path) noexcept {
    const auto found = index.find(path);
    if (found != index.end()) evict(found->second);
  }

  void evict(Order::iterator entry) noexcept {
    heldBytes -= entry->loaded->size();
    index.erase(entry->path);
    order.erase(entry);
  }

  const std::size_t maxTemplates;
  const std::size_t maxBytes;
  mutable std::mutex mutex;
  Order order;
  std::map<cpp::lang::String, Order::iterator, BlockNameLess> index;
  std::size_t heldBytes = 0;
};

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

using Lock = std::lock_guard<std::mutex>;

TemplateCache::TemplateCache() : TemplateCache(kDefaultMaxTemplates, kDefaultMaxBytes) {}

TemplateCache::TemplateCache(std::size_t maxTemplates, std::size_t maxBytes)
    : state_(new htmlbuilder_detail::CacheState(maxTemplates, maxBytes)) {}

TemplateCache::~TemplateCache() {
  delete state_;
}

std::shared_ptr<const Template> TemplateCache::get(const cpp::lang::String& path) {
  cpp::io::FileStatus status;
  try {
    status = cpp::io::getFileStatus(path);
  } catch (const cpp::lang::Exception&) {
    // Gone or hidden: drop it, and let the read say why, in buildHtml's words.
    {
      const Lock lock(state_->mutex);
      state_->drop(path);
    }
    return std::make_shared<const Template>(Template::fromFile(path));
  }
  {
    const Lock lock(state_->mutex);
    if (std::shared_ptr<const Template> held = state_->find(path, status)) return held;
  }
  // Read outside the lock: other paths are served meanwhile. Two threads
  // may read the same changed file at once; the later one stays.
  std::shared_ptr<const Template> loaded =
      std::make_shared<const Template>(Template::fromFile(path));
  const Lock lock(state_->mutex);
  state_->store(path, status, loaded);
  return loaded;
}

char* TemplateCache::render(const cpp::lang::String& path, const HtmlBuilder& builder,
                            int* outLength, bool* outOk) {
  std::shared_ptr<const Template> loaded;
  char* failed = htmlbuilder_detail::pageOrErrorPage(path, outLength, outOk, [&]() -> char* {
    loaded = get(path);
    return nullptr;
  });
  return loaded != nullptr ? loaded->render(builder, outLength, outOk) : failed;
}

std::size_t TemplateCache::size() const {
  const Lock lock(state_->mutex);
  return state_->order.size();
}

std::size_t TemplateCache::bytes() const {
  const Lock lock(state_->mutex);
  return state_->heldBytes;
}

void TemplateCache::clear() {
  const Lock lock(state_->mutex);
  state_->order.clear();
  state_->index.clear();
  state_->heldBytes = 0;
}

}  // namespace htmlbuilder
