// What a failed build returns: the application's localized error template
// with the failure message, or the bare message; for failures of the
// platform and for others (resource text 204). The application context,
// language and resource loader are process-wide, so these tests live in
// their own executable, which also replaces operator new to fail on demand.
#include "support/HtmlText.h"
#include "support/Render.h"

#include <cpp/global/ResourceLoader.h>
#include <cpp/io/FileInputStream.h>
#include <cpp/io/Path.h>
#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <gtest/gtest.h>
#include <htmlbuilder/Template.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// When non-zero, the next allocation of at least this many bytes throws
// std::bad_alloc, once. Reaches the libraries' allocations too where the
// executable's operator new interposes (ELF); a DLL keeps its own.
std::atomic<std::size_t> failAllocationOfAtLeast{0};
std::atomic<bool> allocationFailed{false};

void* allocate(std::size_t bytes) {
  std::size_t limit = failAllocationOfAtLeast.load();
  if (limit != 0 && bytes >= limit && failAllocationOfAtLeast.compare_exchange_strong(limit, 0)) {
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(bytes != 0 ? bytes : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocate(bytes);
}
void* operator new[](std::size_t bytes) {
  return allocate(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return allocate(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t& tag) noexcept {
  return operator new(bytes, tag);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace {

using cpp::lang::String;
using testsupport::htmlText;
using testsupport::TempDir;

// The platform's message for a file that cannot be opened, as a failed
// build reports it.
std::string openFailure(const std::string& path) {
  try {
    cpp::io::FileInputStream stream(path, cpp::io::FileShare::ReadWrite);
  } catch (const cpp::lang::Exception& failure) {
    return failure.getMessage(0).toUtf8();
  }
  ADD_FAILURE() << path << " opened";
  return std::string();
}

// Where the error template for `language` lies in `dataDir`.
std::string errorTemplatePath(const TempDir& dataDir, const char* language) {
  return cpp::io::Path::combine(dataDir.path().u8string(),
                                "builderr_" + std::string(language) + ".template")
      .toUtf8();
}

// What buildHtml gave. `page` runs to the first NUL, so that `length` is
// checked against the bytes really returned.
struct Outcome {
  std::string page;
  int length = -1;
  bool ok = true;
};

Outcome run(const HtmlBuilder& builder) {
  Outcome outcome;
  char* page = builder.buildHtml(&outcome.length, &outcome.ok);
  outcome.page = page;
  std::free(page);
  return outcome;
}

Outcome buildFrom(const std::string& templatePath) {
  return run(HtmlBuilder(templatePath));
}

// Resource text 204 from an installed loader. It notes the caller's flag as
// it stood when the text was asked for, and can fail instead.
class Loader : public cpp::global::IResourceLoader {
 public:
  explicit Loader(std::string text) : text_(std::move(text)) {}
  String getString(unsigned id) const override {
    ++calls;
    if (watchedFlag != nullptr) flagWhenAsked = *watchedFlag;
    if (throwInstead) throw std::runtime_error("no resources");
    return id == cpp::global::kUnexpectedFailureId ? String(text_) : String();
  }

  const bool* watchedFlag = nullptr;
  bool throwInstead = false;
  mutable bool flagWhenAsked = true;
  mutable int calls = 0;

 private:
  std::string text_;
};

class ErrorPage : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    AppContext::uninstall();
    cpp::system::AppSettings::getSettings()->setDefaultLang("en");
    cpp::global::setResourceLoader(nullptr);
    failAllocationOfAtLeast = 0;
  }

  void installContext() { AppContext::install(data.path().u8string()); }

  TempDir data;   // the application's data directory
  TempDir other;  // where the failing templates lie
};

TEST_F(ErrorPage, NoContextGivesTheBareMessageEvenWithAnErrorTemplatePresent) {
  data.write("builderr_en.template", "<p>[%errmsg%]</p>");
  const std::string missing = other.pathOf("missing.html");
  const Outcome outcome = buildFrom(missing);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.page, openFailure(missing));
  EXPECT_EQ(outcome.length, static_cast<int>(outcome.page.size()));
}

TEST_F(ErrorPage, ErrorTemplateGetsTheMessageAndNothingElseOfTheFailedBuild) {
  data.write("builderr_en.template",
             "<h1>[%title%]</h1>\n[%errmsg%]|[%errmsg%]\n"
             "[%%block=rows%]\n<li>[%n%]</li>\n[%%end%]\n"
             "[%other%] end");
  installContext();
  // The message arrives as HTML text in UTF-8: its markup escaped, its
  // non-ASCII text as it is.
  const std::string missing = other.pathOf("<i>&caf\xC3\xA9.html");
  HtmlBuilder builder(missing);
  builder.addItem("title", "T");
  builder.createHtmlBlock("rows")->addItem("n", "1");

  const Outcome outcome = run(builder);
  const std::string message = openFailure(missing);
  ASSERT_NE(message.find("<i>&caf\xC3\xA9.html"), std::string::npos);
  EXPECT_FALSE(outcome.ok);
  const std::string shown = htmlText(message);
  ASSERT_NE(shown.find("&lt;i&gt;&amp;caf\xC3\xA9.html"), std::string::npos);
  EXPECT_EQ(outcome.page, "<h1>[%title%]</h1>\n" + shown + "|" + shown + "\n[%other%] end");
  EXPECT_EQ(outcome.length, static_cast<int>(outcome.page.size()));
}

// The bare message is no HTML: it stays as it is, markup and all, with no
// context and when the error template fails too.
// The context replaced while other threads build error pages: each page
// comes from one context or the other, and no build reads a context that
// is gone (ThreadSanitizer and AddressSanitizer builds watch for that).
// renderErrorPage's page for `reason`, as an Outcome (its flag stays true).
Outcome errorPageOf(const std::string& templatePath, const std::string& reason) {
  Outcome outcome;
  char* page = htmlbuilder::renderErrorPage(String(templatePath), reason, &outcome.length);
  outcome.page = page;
  std::free(page);
  return outcome;
}

TEST_F(ErrorPage, RenderErrorPageOfTheReasonIsBuildHtmlsErrorPageForAMissingFile) {
  data.write("builderr_en.template", "<p>[%errmsg%]</p>");
  data.write("builderr_de.template", "<p>Fehler: [%errmsg%]</p>");
  const std::string missing = other.pathOf("<i>&caf\xC3\xA9.html");
  const std::string errorTemplate = errorTemplatePath(data, "en");
  struct Case {
    const char* what;
    bool context;
    const char* language;
    std::string path;
  };
  const Case cases[] = {
      {"no context", false, "en", missing},
      {"the error template", true, "en", missing},
      {"another language", true, "de", missing},
      {"the error template itself fails", true, "en", other.pathOf("builderr_en.template")},
  };
  for (const Case& c : cases) {
    AppContext::uninstall();
    if (c.context) installContext();
    cpp::system::AppSettings::getSettings()->setDefaultLang(c.language);
    const Outcome built = buildFrom(c.path);
    ASSERT_FALSE(built.ok) << c.what;
    const Outcome made = errorPageOf(c.path, openFailure(c.path));
    EXPECT_EQ(made.page, built.page) << c.what;
    EXPECT_EQ(made.length, built.length) << c.what;
  }
  EXPECT_NE(errorPageOf(missing, "x").page, errorPageOf(errorTemplate, "x").page);
}

TEST_F(ErrorPage, ReplacingTheContextWhileThreadsBuildErrorPages) {
  TempDir second;
  data.write("builderr_en.template", "one:[%errmsg%]");
  second.write("builderr_en.template", "two:[%errmsg%]");
  const std::string missing = other.pathOf("missing.html");
  const std::string message = htmlText(openFailure(missing));
  installContext();
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> builders;
  for (int i = 0; i < 4; ++i) {
    builders.emplace_back([&] {
      for (int n = 0; n < 2000 && !done; ++n) {
        const Outcome outcome = buildFrom(missing);
        if (outcome.ok || (outcome.page != "one:" + message && outcome.page != "two:" + message &&
                           outcome.page != openFailure(missing))) {
          ++wrong;
        }
      }
    });
  }
  for (int n = 0; n < 500; ++n) {
    if (n % 5 == 4) {
      AppContext::uninstall();
    } else {
      AppContext::install((n % 2 == 0 ? second : data).path().u8string());
    }
  }
  done = true;
  for (std::thread& builder : builders) builder.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ErrorPage, BareMessageKeepsItsMarkup) {
  const std::string hostile = other.pathOf("<script>&.html");
  EXPECT_EQ(buildFrom(hostile).page, openFailure(hostile));
  installContext();
  cpp::system::AppSettings::getSettings()->setDefaultLang("<b>");
  const std::string message = openFailure(errorTemplatePath(data, "<b>"));
  ASSERT_NE(message.find("builderr_<b>.template"), std::string::npos);
  EXPECT_EQ(buildFrom(hostile).page, message);
}

TEST_F(ErrorPage, ErrorTemplateWithoutErrmsgIsShownWithoutTheMessage) {
  data.write("builderr_en.template", "<p>Sorry.</p>\n");
  installContext();
  const Outcome outcome = buildFrom(other.pathOf("missing.html"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.page, "<p>Sorry.</p>\n");
  EXPECT_EQ(outcome.length, 14);
}

TEST_F(ErrorPage, FailedTemplateNamedLikeTheErrorTemplateGivesTheBareMessageInAnyFolder) {
  data.write("builderr_en.template", "E:[%errmsg%]");
  std::filesystem::create_directories(other.path() / "dir" / "builderr_en.template");
  installContext();
  struct Case {
    std::string path;
    bool bare;
  };
  const Case cases[] = {
      {other.pathOf("builderr_en.template"), true},
      {other.pathOf("dir/builderr_en.template"), true},  // a directory: unreadable
      {data.pathOf("sub/builderr_en.template"), true},
      // Names that merely look alike get the error page.
      {other.pathOf("xbuilderr_en.template"), false},
      {other.pathOf("builderr_en.templatf"), false},
      {other.pathOf("builderr_EN.template"), false},
      {other.pathOf("builderr_de.template"), false},   // the language is "en"
      {other.pathOf("builderr_en.template/"), false},  // file name part ""
  };
  for (const Case& c : cases) {
    const std::string message = openFailure(c.path);
    const Outcome outcome = buildFrom(c.path);
    EXPECT_FALSE(outcome.ok) << c.path;
    EXPECT_EQ(outcome.page, c.bare ? message : "E:" + htmlText(message)) << c.path;
    EXPECT_EQ(outcome.length, static_cast<int>(outcome.page.size())) << c.path;
  }
}

TEST_F(ErrorPage, UnusableErrorTemplateGivesTheBareMessageOfThatSecondFailure) {
  installContext();
  const std::string errorTemplate = errorTemplatePath(data, "en");
  for (const bool asDirectory : {false, true}) {
    if (asDirectory) std::filesystem::create_directory(errorTemplate);
    const Outcome outcome = buildFrom(other.pathOf("missing.html"));
    EXPECT_FALSE(outcome.ok) << asDirectory;
    // The first failure's message is lost.
    EXPECT_EQ(outcome.page, openFailure(errorTemplate)) << asDirectory;
    EXPECT_EQ(outcome.length, static_cast<int>(outcome.page.size())) << asDirectory;
  }
}

TEST_F(ErrorPage, TemplatePathThatIsADirectoryGivesTheErrorPage) {
  data.write("builderr_en.template", "E:[%errmsg%]");
  installContext();
  const std::string directory = other.path().u8string();
  const Outcome outcome = buildFrom(directory);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.page, "E:" + htmlText(openFailure(directory)));
}

TEST_F(ErrorPage, DefaultLanguageChoosesTheErrorTemplateAtEachBuild) {
  data.write("builderr_en.template", "EN:[%errmsg%]");
  data.write("builderr_de.template", "DE:[%errmsg%]");
  data.write("builderr_pt_BR.template", "PT:[%errmsg%]");
  installContext();
  const std::string missing = other.pathOf("missing.html");
  const std::string message = htmlText(openFailure(missing));
  struct Case {
    const char* language;
    std::string page;
  };
  const Case cases[] = {
      {"de", "DE:" + message},
      {"en", "EN:" + message},
      {"pt_BR", "PT:" + message},
      {"fr", openFailure(errorTemplatePath(data, "fr"))},
      // Separators in the tag cannot lead out of the data directory, and the
      // missing template still ends after one nested build.
      {"../x", openFailure(errorTemplatePath(data, ".._x"))},
  };
  for (const Case& c : cases) {
    cpp::system::AppSettings::getSettings()->setDefaultLang(c.language);
    const Outcome outcome = buildFrom(missing);
    EXPECT_FALSE(outcome.ok) << c.language;
    EXPECT_EQ(outcome.page, c.page) << c.language;
  }
}

TEST_F(ErrorPage, NullLengthAndNullFlagOnEveryBranch) {
  const std::string missing = other.pathOf("missing.html");
  TempDir emptyData;
  data.write("builderr_en.template", "E:[%errmsg%]");
  struct Case {
    const char* what;
    const TempDir* context;
    std::string page;
  };
  const Case cases[] = {
      {"no context", nullptr, openFailure(missing)},
      {"error template", &data, "E:" + htmlText(openFailure(missing))},
      {"error template missing", &emptyData, openFailure(errorTemplatePath(emptyData, "en"))},
  };
  for (const Case& c : cases) {
    AppContext::uninstall();
    if (c.context != nullptr) AppContext::install(c.context->path().u8string());
    const HtmlBuilder builder(missing);
    bool ok = true;
    char* page = builder.buildHtml(nullptr, &ok);
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(std::string(page), c.page) << c.what;
    std::free(page);
    page = builder.buildHtml(nullptr, nullptr);
    EXPECT_EQ(std::string(page), c.page) << c.what;
    std::free(page);
  }
}

TEST_F(ErrorPage, ShippedErrorTemplateShowsTheMessage) {
  const std::string shipped = std::string(HTMLBUILDER_DATA_DIR) + "/builderr_en.template";
  std::ifstream in(shipped, std::ios::binary);
  ASSERT_TRUE(in) << shipped;
  data.write("builderr_en.template",
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  installContext();
  const std::string missing = other.pathOf("missing.html");
  const Outcome outcome = buildFrom(missing);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(outcome.page.find("<pre>" + htmlText(openFailure(missing)) + "</pre>"),
            std::string::npos);
  EXPECT_EQ(outcome.page.find("[%"), std::string::npos);
  EXPECT_EQ(outcome.page.substr(outcome.page.size() - 8), "</html>\n");
}

// Failures that are not the platform's: a placeholder key too long for the
// string's inline room needs memory, and that allocation fails.
class NonPlatformFailure : public ErrorPage {
 protected:
  void SetUp() override {
    ErrorPage::SetUp();
    allocationFailed = false;
    failAllocationOfAtLeast = kFailingSize;
    try {
      const String probe(std::string(kKeyLength, 'k').c_str());  // allocates in the platform
    } catch (const std::bad_alloc&) {
    }
    failAllocationOfAtLeast = 0;
    if (!allocationFailed) {
#if defined(__ELF__)
      FAIL() << "the replaced operator new does not reach the libraries";
#else
      GTEST_SKIP() << "the libraries keep their own operator new here";
#endif
    }
    failingTemplate = other.write("page.html", "partial [%" + std::string(kKeyLength, 'k') + "%]");
  }

  // Builds the failing template, arming the failure for the key.
  Outcome runFailing(bool* flag = nullptr) {
    HtmlBuilder builder(failingTemplate);
    allocationFailed = false;
    failAllocationOfAtLeast = kFailingSize;
    Outcome outcome;
    char* page = builder.buildHtml(&outcome.length, flag != nullptr ? flag : &outcome.ok);
    failAllocationOfAtLeast = 0;
    EXPECT_TRUE(allocationFailed);
    if (flag != nullptr) outcome.ok = *flag;
    outcome.page = page;
    std::free(page);
    return outcome;
  }

  static constexpr unsigned kKeyLength = 4000;  // 8000 bytes of code units
  static constexpr std::size_t kFailingSize = 4096;
  std::string failingTemplate;
};

TEST_F(NonPlatformFailure, GivesText204FromTheBuiltInOrTheInstalledLoader) {
  data.write("builderr_en.template", "E:[%errmsg%]");
  const std::string builtIn = cpp::global::getResourceLoader()->getString(204).toUtf8();
  ASSERT_FALSE(builtIn.empty());
  Loader loader("Seite nicht verf\xC3\xBCgbar");
  for (const bool installed : {false, true}) {
    for (const bool withContext : {false, true}) {
      cpp::global::setResourceLoader(installed ? &loader : nullptr);
      AppContext::uninstall();
      if (withContext) installContext();
      const std::string text = installed ? "Seite nicht verf\xC3\xBCgbar" : builtIn;
      bool ok = true;
      loader.watchedFlag = &ok;
      const Outcome outcome = runFailing(&ok);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.page, withContext ? "E:" + text : text) << installed << withContext;
      EXPECT_EQ(outcome.length, static_cast<int>(outcome.page.size()));
    }
  }
  EXPECT_EQ(loader.calls, 2);
  EXPECT_FALSE(loader.flagWhenAsked);  // the flag was false before the text was asked for
}

// A build that fails on memory: its reason is text 204, as tryRender gives it.
TEST_F(NonPlatformFailure, RenderErrorPageOfTheReasonIsBuildHtmlsErrorPage) {
  data.write("builderr_en.template", "E:[%errmsg%]");
  const std::string reason = cpp::global::getResourceLoader()->getString(204).toUtf8();
  for (const bool withContext : {false, true}) {
    AppContext::uninstall();
    if (withContext) installContext();
    const Outcome built = runFailing();
    ASSERT_FALSE(built.ok);
    const Outcome made = errorPageOf(failingTemplate, reason);
    EXPECT_EQ(made.page, built.page) << withContext;
    EXPECT_EQ(made.length, built.length) << withContext;
    EXPECT_EQ(made.page.rfind("E:", 0) == 0, withContext) << made.page;
  }
}

TEST_F(NonPlatformFailure, EmptyMessageGivesAPageOfLengthZero) {
  Loader empty("");
  cpp::global::setResourceLoader(&empty);
  data.write("builderr_en.template", "[%errmsg%]");
  for (const bool withContext : {false, true}) {
    AppContext::uninstall();
    if (withContext) installContext();
    const Outcome outcome = runFailing();
    EXPECT_FALSE(outcome.ok) << withContext;
    EXPECT_EQ(outcome.length, 0) << withContext;
    EXPECT_EQ(outcome.page, "") << withContext;
  }
}

TEST_F(NonPlatformFailure, FailureWhileTakingTheMessageReachesTheCaller) {
  Loader failing("unused");
  failing.throwInstead = true;
  cpp::global::setResourceLoader(&failing);
  HtmlBuilder builder(failingTemplate);
  int length = -1;
  bool ok = true;
  failAllocationOfAtLeast = kFailingSize;
  EXPECT_THROW(builder.buildHtml(&length, &ok), std::runtime_error);
  failAllocationOfAtLeast = 0;
  EXPECT_FALSE(ok);  // the partial page is freed (the leak checker's part)
  EXPECT_EQ(length, -1);
}

}  // namespace
