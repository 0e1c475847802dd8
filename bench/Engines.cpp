// The in-process engines, each used as its documentation advises for speed:
// the template parsed once and cached, escaping off, data built up front.
#include "Engines.h"

#include "Fill.h"

#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <htmlbuilder/TemplateCache.h>

#include <cpp/io/FileInputStream.h>
#include <cpp/text/Encoding.h>

#include <benchmark/benchmark.h>
#include <ctemplate/template.h>
#include <ctemplate/template_dictionary.h>
#include <kainjow/mustache.hpp>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace bench {

namespace {

using cpp::lang::String;

// A page from malloc as our renderers give it: copied out and freed; throws
// when the flag says it is the error page.
std::string takePage(const char* engine, char* page, int length, bool ok) {
  std::string bytes(page, static_cast<std::size_t>(length));
  std::free(page);
  if (!ok) throw std::runtime_error(std::string(engine) + " failed: " + bytes);
  return bytes;
}

// The ways of ours to render one builder's page: buildHtml, which reads the
// file on every build ("ours"); a Template read once ("template"); and a
// TemplateCache with its defaults ("cache"), or checking at most every
// 20 ms ("cachecheck").
class Ours final : public Engine {
 public:
  enum class Way { kBuildHtml, kTemplate, kCache, kCacheChecked };

  // `builder` is filled already; engines of one workload share it.
  Ours(std::shared_ptr<const HtmlBuilder> builder, const String& path, Way way)
      : way_(way), path_(path), builder_(std::move(builder)) {
    if (way_ == Way::kTemplate) template_ = std::make_unique<Template>(Template::fromFile(path_));
    if (way_ == Way::kCacheChecked) cache_.setCheckInterval(std::chrono::milliseconds(20));
  }

  std::string render() override {
    int length = 0;
    bool ok = false;
    char* page = build(&length, &ok);
    return takePage("ours", page, length, ok);
  }

  std::size_t renderOnce() override {
    int length = 0;
    std::free(build(&length, nullptr));
    return static_cast<std::size_t>(length);
  }

 private:
  using Template = htmlbuilder::Template;

  char* build(int* length, bool* ok) {
    if (way_ == Way::kTemplate) return template_->render(*builder_, length, ok);
    if (way_ == Way::kCache || way_ == Way::kCacheChecked) {
      return cache_.render(path_, *builder_, length, ok);
    }
    return builder_->buildHtml(length, ok);
  }

  Way way_;
  String path_;
  std::shared_ptr<const HtmlBuilder> builder_;
  std::unique_ptr<Template> template_;
  htmlbuilder::TemplateCache cache_;
};

// Loading alone: Template::fromFile of the workload's template, the
// Template dropped again. Its "page" is the template's bytes, for checking.
class Load final : public Engine {
 public:
  Load(const Workload& w, const std::string& dir)
      : path_(toString(templatePath(dir, w.name, "ours"))) {}

  std::string render() override {
    const htmlbuilder::Template loaded = htmlbuilder::Template::fromFile(path_);
    HtmlBuilder empty(path_);
    int length = 0;
    bool ok = false;
    char* page = loaded.render(empty, &length, &ok);
    return takePage("load", page, length, ok);
  }

  std::size_t renderOnce() override { return htmlbuilder::Template::fromFile(path_).size(); }

 private:
  String path_;
};

class CTemplate final : public Engine {
 public:
  CTemplate(const Workload& w, const std::string& dir) : dict_("page") {
    const std::string path = templatePath(dir, w.name, "ctemplate");
    template_ = ctemplate::Template::GetTemplate(path, ctemplate::DO_NOT_STRIP);
    if (template_ == nullptr) throw std::runtime_error("ctemplate cannot load " + path);
    for (const Item& item : w.items) dict_.SetValue(item.first, item.second);
    for (const std::vector<std::string>& row : w.rows) {
      ctemplate::TemplateDictionary* section = dict_.AddSectionDictionary("rows");
      for (int i = 0; i < 5; ++i) section->SetValue(kRowKeys[i], row[i]);
    }
  }

  std::string render() override {
    std::string page;
    if (!template_->Expand(&page, &dict_)) throw std::runtime_error("ctemplate failed");
    return page;
  }

  std::size_t renderOnce() override {
    std::string page;
    template_->Expand(&page, &dict_);
    return page.size();
  }

 private:
  ctemplate::TemplateDictionary dict_;
  ctemplate::Template* template_ = nullptr;  // owned by ctemplate's cache
};

class Kainjow final : public Engine {
 public:
  Kainjow(const Workload& w, const std::string& dir)
      : template_(readFile(templatePath(dir, w.name, "mustache"))) {
    if (!template_.is_valid()) throw std::runtime_error("kainjow: " + template_.error_message());
    template_.set_custom_escape([](const std::string& s) { return s; });
    for (const Item& item : w.items) data_.set(item.first, item.second);
    kainjow::mustache::data rows{kainjow::mustache::data::type::list};
    for (const std::vector<std::string>& row : w.rows) {
      kainjow::mustache::data entry;
      for (int i = 0; i < 5; ++i) entry.set(kRowKeys[i], row[i]);
      rows.push_back(entry);
    }
    data_.set("rows", rows);
  }

  std::string render() override {
    std::string page;
    template_.render(data_, [&page](const std::string& s) { page += s; });
    return page;
  }

  std::size_t renderOnce() override { return render().size(); }

 private:
  kainjow::mustache::mustache template_;
  kainjow::mustache::data data_;
};

// What no renderer can undercut: open the template, read all of it straight
// into a fresh buffer of the page's size (or the template's, when larger),
// close it. "limit" reads the file at once; "limit64k" in reads of 64 KiB,
// the pieces within which a template's tags must lie.
class Limit final : public Engine {
 public:
  // `piece`: the most bytes one read asks for; 0 for the whole file at once.
  Limit(const Workload& w, const std::string& dir, std::size_t piece)
      : path_(templatePath(dir, w.name, "ours")),
        size_(std::max(w.expected.size(), w.ours.size())),
        piece_(piece) {}

  std::string render() override {
    char* page = nullptr;
    const std::size_t length = read(page);
    std::string bytes(page, length);
    std::free(page);
    return bytes;
  }

  std::size_t renderOnce() override {
    char* page = nullptr;
    const std::size_t length = read(page);
    std::free(page);
    return length;
  }

 private:
  std::size_t read(char*& page) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path_);
    page = static_cast<char*>(std::malloc(size_ + 1));
    std::size_t length = 0;
    while (length < size_) {
      const std::size_t ask = piece_ != 0 && size_ - length > piece_ ? piece_ : size_ - length;
      const ssize_t got = ::read(fd, page + length, ask);
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    page[length] = '\0';
    return length;
  }

  std::string path_;
  std::size_t size_;
  std::size_t piece_;
};

// The floor of any page from memory: malloc a page of the page's size and
// memcpy the page, held in memory, into it.
class MemcpyLimit final : public Engine {
 public:
  explicit MemcpyLimit(const Workload& w) : bytes_(w.expected) {}

  std::string render() override {
    char* page = copy();
    std::string bytes(page, bytes_.size());
    std::free(page);
    return bytes;
  }

  std::size_t renderOnce() override {
    std::free(copy());
    return bytes_.size();
  }

 private:
  char* copy() const {
    char* page = static_cast<char*>(std::malloc(bytes_.size() + 1));
    if (page == nullptr) throw std::bad_alloc();
    std::memcpy(page, bytes_.data(), bytes_.size());
    page[bytes_.size()] = '\0';
    benchmark::DoNotOptimize(page);  // the copy is not dead
    benchmark::ClobberMemory();
    return page;
  }

  std::string bytes_;
};

// The reads of a build and nothing else: the stream calls that buildHtml
// makes (open, size, byte-order-mark check, seek, reads of 65,536 bytes,
// close), each read into one chunk on the stack, without a byte being looked
// at or copied. What reading the template anew costs a build before any
// expansion.
class BuildReads final : public Engine {
 public:
  BuildReads(const Workload& w, const std::string& dir)
      : path_(toString(templatePath(dir, w.name, "ours"))) {}

  std::string render() override {
    std::string bytes;
    readAll([&](const unsigned char* chunk, int count) {
      bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(count));
    });
    return bytes;
  }

  std::size_t renderOnce() override {
    std::size_t length = 0;
    readAll([&](const unsigned char*, int count) { length += static_cast<std::size_t>(count); });
    return length;
  }

 private:
  template <typename Take>
  void readAll(Take take) const {
    cpp::io::FileInputStream stream(path_, cpp::io::FileShare::ReadWrite);
    const long long total = stream.available();
    int markLength = 0;
    cpp::text::Encoding::checkEncodingType(&stream, markLength);
    stream.seek(markLength, cpp::io::SeekOrigin::Current);
    unsigned char chunk[65536];
    for (long long remaining = total - markLength; remaining > 0;) {
      const int count = stream.read(chunk, static_cast<int>(sizeof chunk));
      if (count <= 0) break;
      take(chunk, count);
      remaining -= count;
    }
  }

  String path_;
};

}  // namespace

bool pageIsTemplate(const std::string& engine) {
  return engine.compare(0, 5, "limit") == 0 || engine == "load";
}

std::vector<std::string> engineNames() {
  return {"ours",   "template", "cache",  "cachecheck", "ctemplate", "kainjow",
          "limit",  "limit64k", "memcpy", "limitreads", "load"};
}

std::vector<std::unique_ptr<Engine>> makeEngines(const std::vector<std::string>& engines,
                                                 const Workload& w, const std::string& dir) {
  const String path = toString(templatePath(dir, w.name, "ours"));
  std::shared_ptr<HtmlBuilder> builder;  // made once, for the first of ours that needs it
  // The caches name their template by its full path, as a server does;
  // a relative path is asked about at every render (see TemplateCache.h).
  const String fullPath =
      toString(std::filesystem::absolute(templatePath(dir, w.name, "ours")).string());
  auto ours = [&](Ours::Way way) {
    if (builder == nullptr) {
      builder = std::make_shared<HtmlBuilder>(path);
      fill(*builder, w);
    }
    const bool cached = way == Ours::Way::kCache || way == Ours::Way::kCacheChecked;
    return std::make_unique<Ours>(builder, cached ? fullPath : path, way);
  };
  std::vector<std::unique_ptr<Engine>> made;
  for (const std::string& engine : engines) {
    if (engine == "ours") {
      made.push_back(ours(Ours::Way::kBuildHtml));
    } else if (engine == "template") {
      made.push_back(ours(Ours::Way::kTemplate));
    } else if (engine == "cache") {
      made.push_back(ours(Ours::Way::kCache));
    } else if (engine == "cachecheck") {
      made.push_back(ours(Ours::Way::kCacheChecked));
    } else if (engine == "load") {
      made.push_back(std::make_unique<Load>(w, dir));
    } else if (engine == "memcpy") {
      made.push_back(std::make_unique<MemcpyLimit>(w));
    } else if (engine == "ctemplate") {
      made.push_back(std::make_unique<CTemplate>(w, dir));
    } else if (engine == "kainjow") {
      made.push_back(std::make_unique<Kainjow>(w, dir));
    } else if (engine == "limit") {
      made.push_back(std::make_unique<Limit>(w, dir, 0));
    } else if (engine == "limit64k") {
      made.push_back(std::make_unique<Limit>(w, dir, 65536));
    } else if (engine == "limitreads") {
      made.push_back(std::make_unique<BuildReads>(w, dir));
    } else {
      throw std::invalid_argument("unknown engine " + engine);
    }
  }
  return made;
}

}  // namespace bench
