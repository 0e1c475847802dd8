// AppContext, AppSettings, Locale and the global resource loader: the
// process-wide settings an application installs.
#include <cpp/global/ResourceLoader.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <cpp/util/Locale.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The installed context: the owner of the newest, and a plain pointer to it
// for getInstance. A context replaced while a thread holds it from
// getShared lives on until that thread lets it go.
struct InstalledContext {
  std::mutex mutex;
  std::shared_ptr<AppContext> owner;
  std::atomic<AppContext*> current{nullptr};
};

InstalledContext& installed() {
  static InstalledContext context;
  return context;
}

// Makes `next` the installed context; the old one goes when its last
// holder lets it go (here, unless a thread holds it).
void replaceContext(std::shared_ptr<AppContext> next) noexcept {
  InstalledContext& context = installed();
  std::shared_ptr<AppContext> old;
  {
    std::lock_guard<std::mutex> lock(context.mutex);
    context.current.store(next.get());
    old = std::move(context.owner);
    context.owner = std::move(next);
  }
}

}  // namespace

AppContext::AppContext(const cpp::lang::String& dataPath) : dataPath_(dataPath) {}
AppContext::~AppContext() = default;

AppContext* AppContext::getInstance() noexcept {
  return installed().current.load();
}

std::shared_ptr<const AppContext> AppContext::getShared() {
  InstalledContext& context = installed();
  std::lock_guard<std::mutex> lock(context.mutex);
  return context.owner;
}

void AppContext::install(const cpp::lang::String& dataPath) {
  replaceContext(std::shared_ptr<AppContext>(new AppContext(dataPath),
                                             [](AppContext* context) { delete context; }));
}

void AppContext::uninstall() noexcept {
  replaceContext(nullptr);
}

cpp::lang::String AppContext::getDataPath() const {
  return dataPath_;
}

namespace cpp {
namespace util {

Locale::Locale(const cpp::lang::String& tag) : tag_(tag) {}

cpp::lang::String getLocalFileName(const cpp::lang::String& name, const cpp::lang::String& type,
                                   const Locale* locale) {
  const unsigned short underscore = '_';
  const unsigned short dot = '.';
  std::vector<unsigned short> units(name.data(), name.data() + name.length());
  units.push_back(underscore);
  const cpp::lang::String& tag = locale->getTag();
  units.insert(units.end(), tag.data(), tag.data() + tag.length());
  units.push_back(dot);
  units.insert(units.end(), type.data(), type.data() + type.length());
  // Always a plain file name: a separator from any part (a language tag such
  // as "x/y") would let the name reach into another folder, and the error
  // page relies on Path::getFileName giving this name back.
  for (unsigned short& unit : units) {
    if (unit == '/' || unit == '\\') unit = underscore;
  }
  cpp::lang::String fileName;
  fileName.assign(units.data(), static_cast<unsigned>(units.size()));
  return fileName;
}

}  // namespace util

namespace system {

namespace {

// Every Locale handed out stays alive until the process ends, so a pointer
// from getDefaultLang never dangles when the language changes.
struct LanguageStore {
  std::mutex mutex;
  std::deque<cpp::util::Locale> locales{cpp::util::Locale(cpp::lang::String("en"))};
  std::atomic<const cpp::util::Locale*> current{&locales.front()};
};

LanguageStore& languages() {
  static LanguageStore store;
  return store;
}

}  // namespace

AppSettings::AppSettings() = default;
AppSettings::~AppSettings() = default;

AppSettings* AppSettings::getSettings() noexcept {
  static AppSettings settings;
  return &settings;
}

const cpp::util::Locale* AppSettings::getDefaultLang() const {
  return languages().current.load();
}

void AppSettings::setDefaultLang(const cpp::lang::String& tag) {
  LanguageStore& store = languages();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const cpp::util::Locale& locale : store.locales) {
    if (locale.getTag().compare(tag) == 0) {
      store.current.store(&locale);
      return;
    }
  }
  store.locales.emplace_back(tag);
  store.current.store(&store.locales.back());
}

}  // namespace system

namespace global {

IResourceLoader::~IResourceLoader() = default;

namespace {

class BuiltInResourceLoader final : public IResourceLoader {
 public:
  cpp::lang::String getString(unsigned id) const override {
    if (id == kUnexpectedFailureId) {
      return cpp::lang::String("The page could not be built because of an unexpected error.");
    }
    return cpp::lang::String();
  }
};

BuiltInResourceLoader builtInLoader;
std::atomic<IResourceLoader*> installedLoader{nullptr};

}  // namespace

IResourceLoader* getResourceLoader() noexcept {
  IResourceLoader* loader = installedLoader.load();
  return loader != nullptr ? loader : &builtInLoader;
}

void setResourceLoader(IResourceLoader* loader) noexcept {
  installedLoader.store(loader);
}

}  // namespace global
}  // namespace cpp
