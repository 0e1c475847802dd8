// htmlbuild: builds a page from a template and JSON data, from the command
// line.
//
//   htmlbuild [-o FILE] [--data-dir DIR] [--lang TAG] [--escape html|none]
//             [--raw KEY]... [--strict] [--no-error-page] TEMPLATE [DATA]
//   htmlbuild build [--jobs N] [--escape html|none] [--raw KEY]... SITE
//   htmlbuild check|keys ...   (htmlbuild/Check.h)
//   htmlbuild serve [--port N] [--host ADDRESS] SITE   (htmlbuild/Serve.h)
//
// Exit status: 0 the page was built; 1 the build failed and the error page
// (or the bare message) was written instead, or with --strict the check
// found an error or a warning, or with --no-error-page the build failed,
// and nothing was written; 2 a usage, data or output error, with nothing
// written. A failed build prints its reason on standard error.
#include "htmlbuild/Check.h"
#include "htmlbuild/CommandLine.h"
#include "htmlbuild/Language.h"
#include "htmlbuild/Output.h"
#include "htmlbuild/PageData.h"
#include "htmlbuild/Serve.h"
#include "htmlbuild/Site.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

#ifndef HTMLBUILD_VERSION
#define HTMLBUILD_VERSION "unknown"
#endif

namespace {

constexpr int kBuilt = 0;
constexpr int kBuildFailed = 1;

struct Options {
  std::string templatePath;
  std::string dataPath;
  std::string outputPath;
  std::string dataDir;
  std::string language = "en";
  bool strict = false;
  bool noErrorPage = false;
  htmlbuild::Escaping escaping;
};

// Removes the application context on every way out of main.
struct ContextGuard {
  ~ContextGuard() { AppContext::uninstall(); }
};

struct FreePage {
  void operator()(char* page) const noexcept { std::free(page); }
};

struct Built {
  std::unique_ptr<char, FreePage> page;
  std::size_t size = 0;
  bool ok = false;
  std::string reason;           // why it failed, when it did
  bool stoppedByCheck = false;  // --strict found errors or warnings; nothing was built
};

// Reads the template once, through a Template, then checks it (--strict) and
// renders it: the page is what buildHtml gives, and a template that cannot
// be opened or read gives its reason as the exception's message.
Built buildPage(const Options& options, const HtmlBuilder& builder) {
  Built result;
  std::optional<htmlbuilder::Template> page;
  try {
    page.emplace(htmlbuilder::Template::fromFile(htmlbuild::nativePath(options.templatePath)));
  } catch (const cpp::lang::Exception& failure) {
    result.reason = failure.getMessage(0).toUtf8();
  } catch (const std::bad_alloc&) {
    result.reason = "not enough memory to read the template";
  }
  if (options.strict) {
    const std::size_t found =
        page ? htmlbuild::strictCheck(options.templatePath, *page, builder, std::cerr) : 1;
    if (!page) std::cerr << "htmlbuild: " << result.reason << '\n';
    if (found > 0) {
      std::cerr << "htmlbuild: --strict: the check of '"
                << htmlbuild::displayPath(options.templatePath)
                << "' found errors or warnings; nothing was written\n";
      result.stoppedByCheck = true;
      return result;
    }
  }
  int length = 0;
  // Without a Template, buildHtml gives the error page for the same failure.
  result.page.reset(page ? page->render(builder, &length, &result.ok)
                         : builder.buildHtml(&length, &result.ok));
  result.size = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (!result.ok && page) {
    result.reason = htmlbuild::renderFailureReason(*page, builder, result.page.get(), result.size,
                                                   !options.dataDir.empty());
  }
  return result;
}

int run(const Options& options) {
  if (!htmlbuild::isLanguageTag(options.language)) {
    return htmlbuild::complain("--lang: '" + options.language +
                               "' is not a language tag (letters, digits, '-' and '_')");
  }

  htmlbuild::PageData data;
  std::string dataError;
  if (!options.dataPath.empty() && !htmlbuild::loadPageData(options.dataPath, data, dataError)) {
    return htmlbuild::complain(dataError);
  }

  ContextGuard context;
  // File names keep every byte, UTF-8 or not; items and values are UTF-8.
  if (!options.dataDir.empty()) AppContext::install(htmlbuild::nativePath(options.dataDir));
  cpp::system::AppSettings::getSettings()->setDefaultLang(htmlbuild::utf8String(options.language));

  HtmlBuilder builder(htmlbuild::nativePath(options.templatePath));
  data.applyTo(builder, options.escaping);
  const Built result = buildPage(options, builder);
  if (result.stoppedByCheck) return kBuildFailed;
  const std::string failure = result.ok ? std::string()
                                        : "htmlbuild: the build of '" +
                                              htmlbuild::displayPath(options.templatePath) +
                                              "' failed: " + result.reason;
  if (!result.ok && options.noErrorPage) {
    std::cerr << failure << "; nothing was written\n";
    return kBuildFailed;
  }
  const char* page = result.page.get();
  const std::size_t size = result.size;

  std::string error;
  if (options.outputPath.empty()) {
    if (!htmlbuild::writeStandardOutput(page, size, error)) {
      return htmlbuild::complain("cannot write the page to standard output: " + error);
    }
  } else if (!htmlbuild::replaceFile(options.outputPath, page, size, error)) {
    return htmlbuild::complain(error);
  }

  if (!result.ok) {
    std::cerr << failure << "; the error page was written instead\n";
    return kBuildFailed;
  }
  return kBuilt;
}

}  // namespace

int main(int argc, char** argv) {
  htmlbuild::useBinaryStandardStreams();
  if (argc > 1 && htmlbuild::isCheckCommand(argv[1])) {
    try {
      return htmlbuild::runCheckCommand(argc, argv);
    } catch (const std::exception& failure) {
      return htmlbuild::complain(failure.what());
    }
  }
  if (argc > 1 && std::string(argv[1]) == "build")
    return htmlbuild::runBuildCommand(argc - 1, argv + 1);
  if (argc > 1 && std::string(argv[1]) == "serve")
    return htmlbuild::runServeCommand(argc - 1, argv + 1);

  Options options;
  CLI::App app{"Builds an HTML page from TEMPLATE and the items and blocks in DATA, a JSON file.",
               "htmlbuild"};
  app.set_version_flag("--version", "htmlbuild " HTMLBUILD_VERSION);
  app.add_option("TEMPLATE", options.templatePath, "The template file")->required();
  app.add_option("DATA", options.dataPath, "JSON data: a file, or - for standard input");
  app.add_option("-o,--output", options.outputPath,
                 "Write the page to FILE (replaced whole) instead of standard output")
      ->type_name("FILE");
  app.add_option("--data-dir", options.dataDir,
                 "The application's data folder, which holds the error template")
      ->type_name("DIR");
  app.add_option("--lang", options.language, "The default language (default: en)")
      ->type_name("TAG");
  htmlbuild::addEscapingOptions(app, options.escaping);
  app.add_flag("--strict", options.strict,
               "Check the template against the data first; on any error or warning, print "
               "them and write nothing (exit 1)");
  app.add_flag("--no-error-page", options.noErrorPage,
               "When the build fails, write nothing (exit 1) instead of the error page");
  app.footer(
      "Exit status: 0 built; 1 the build failed and the error page was written (or,\n"
      "with --strict or --no-error-page, nothing was written); 2 a usage, data or\n"
      "output error (nothing written). A failed build prints its reason.\n"
      "htmlbuild build SITE builds every page of a site; see htmlbuild build --help.\n"
      "htmlbuild serve SITE builds it, serves it over HTTP and rebuilds it as it changes.\n"
      "Checks: htmlbuild check [--format gnu|json] TEMPLATE [DATA]; htmlbuild keys TEMPLATE\n"
      "(see htmlbuild check --help).");

  if (const auto status = htmlbuild::parseCommandLine(app, argc, argv, "htmlbuild")) {
    return *status;
  }

  try {
    return run(options);
  } catch (const std::exception& failure) {
    return htmlbuild::complain(failure.what());
  } catch (...) {
    return htmlbuild::complain("unexpected failure");
  }
}
