// htmlbuild: builds a page from a template and JSON data, from the command
// line.
//
//   htmlbuild [-o FILE] [--data-dir DIR] [--lang TAG] [--escape contextual|html|none]
//             [--raw KEY]... [--strict] [--quiet] [--no-error-page] TEMPLATE [DATA]...
//   htmlbuild build [--jobs N] [--escape contextual|html|none] [--raw KEY]... [--strict]
//             [--quiet] [--shard K/N] SITE
//   htmlbuild check|keys ...   (htmlbuild/cli/Check.h, htmlbuild/site/SiteCheck.h)
//   htmlbuild serve [--port N] [--host ADDRESS] [--root DIR] [--poll] SITE   (htmlbuild/serve/Serve.h)
//   htmlbuild help [COMMAND]
//
// Exit status (ExitStatus): 0 the page was built; 1 the build failed and the
// error page (or the bare message) was written instead, or with --strict the
// check found an error or a warning, or with --no-error-page the build
// failed, and nothing was written; 2 a usage, data or output error, with
// nothing written. A failed build prints its reason on standard error, and
// the template's errors and warnings are printed unless --quiet.
#include "htmlbuild/files/AtomicFile.h"
#include "htmlbuild/cli/Check.h"
#include "htmlbuild/cli/Init.h"
#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/page/Language.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/page/PageData.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/page/RawKeys.h"
#include "htmlbuild/serve/Serve.h"
#include "htmlbuild/site/Site.h"
#include "htmlbuild/files/StandardStreams.h"

#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <htmlbuilder/Template.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef HTMLBUILD_VERSION
#define HTMLBUILD_VERSION "unknown"
#endif

namespace {

struct Options {
  std::string templatePath;
  std::vector<std::string> dataPaths;
  std::string outputPath;
  std::string dataDir;
  std::string language = "en";
  bool strict = false;
  bool quiet = false;
  bool noErrorPage = false;
  htmlbuild::PageEscaping escaping;
};

// Removes the application context on every way out of main.
struct ContextGuard {
  ~ContextGuard() { AppContext::uninstall(); }
};

// The data files merged in order, a later file's members over an earlier's.
bool loadData(const std::vector<std::string>& paths, htmlbuild::PageData& merged,
              std::string& error) {
  if (std::count(paths.begin(), paths.end(), "-") > 1) {
    error = "standard input (-) can be read once; give it as one DATA only";
    return false;
  }
  for (const std::string& path : paths) {
    htmlbuild::PageData next;
    if (!htmlbuild::loadPageData(path, next, error)) return false;
    next.mergeOver(merged);
    merged = std::move(next);
  }
  return true;
}

// A site manifest given where a template goes: the page is built all the
// same (it is a template like any file), but `build` was probably meant.
void hintAtBuild(const std::string& templatePath) {
  if (!htmlbuild::hasJsonExtension(templatePath)) return;
  std::string text;
  std::string error;
  if (!htmlbuild::readAll(templatePath, text, error)) return;
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object() || manifest.count("pages") == 0) return;
  std::cerr << "htmlbuild: '" << htmlbuild::displayPath(templatePath)
            << "' is a site manifest, built here as a template; to build the site, run: "
               "htmlbuild build "
            << htmlbuild::displayPath(templatePath) << '\n';
}

// A --raw key that the template never uses is probably misspelt; --quiet
// keeps it quiet, as it does for a site.
void warnUnusedRawKeys(const Options& options, const htmlbuilder::Template& page) {
  if (options.escaping.raw.empty() || options.quiet) return;
  const std::set<std::string> used = htmlbuild::usedKeys(htmlbuilder::templateKeysOf(page));
  for (const std::string& raw : options.escaping.raw) {
    if (used.count(raw) == 0) std::cerr << htmlbuild::unusedRawKeyWarning(raw, true, used);
  }
}

// The page for the template at options.templatePath: read once, through a
// Template; a template that cannot be read gives the error page (or the bare
// message) that buildHtml gives for it.
htmlbuild::BuiltPage buildSinglePage(const Options& options, const HtmlBuilder& builder) {
  try {
    const htmlbuilder::Template page = htmlbuilder::Template::fromFile(
        htmlbuild::nativePath(options.templatePath), options.escaping.templateOptions());
    warnUnusedRawKeys(options, page);
    return htmlbuild::buildPage(page, builder, options.templatePath,
                                {!options.quiet || options.strict, options.strict}, true);
  } catch (const htmlbuilder::TemplateRefused&) {
    throw;  // no page: run() says why
  } catch (const cpp::lang::Exception& failure) {
    return htmlbuild::unreadableTemplate(options.templatePath, failure.getMessage(0).toUtf8(),
                                         options.strict);
  }
}

int run(const Options& options) {
  if (!htmlbuild::isLanguageTag(options.language)) {
    return htmlbuild::complain("--lang: '" + options.language +
                               "' is not a language tag (letters, digits, '-' and '_')");
  }
  htmlbuild::PageData data;
  std::string dataError;
  if (!loadData(options.dataPaths, data, dataError)) return htmlbuild::complain(dataError);
  hintAtBuild(options.templatePath);

  ContextGuard context;
  // File names keep every byte, UTF-8 or not; items and values are UTF-8.
  if (!options.dataDir.empty()) AppContext::install(htmlbuild::nativePath(options.dataDir));
  cpp::system::AppSettings::getSettings()->setDefaultLang(htmlbuild::utf8String(options.language));

  HtmlBuilder builder(htmlbuild::nativePath(options.templatePath));
  data.applyTo(builder, options.escaping);
  htmlbuild::BuiltPage result;
  try {
    result = buildSinglePage(options, builder);
  } catch (const htmlbuilder::TemplateRefused& refused) {
    return htmlbuild::complain(refused.getMessage(0).toUtf8() + "; nothing was written");
  }
  htmlbuild::writeFindings(std::cerr, result.findings);
  const std::string shown = htmlbuild::displayPath(options.templatePath);
  if (result.stoppedByCheck) {
    if (result.findings.empty()) std::cerr << "htmlbuild: " << result.reason << '\n';
    std::cerr << "htmlbuild: --strict: the check of '" << shown
              << "' found errors or warnings; nothing was written\n";
    return htmlbuild::kFailure;
  }
  const std::string failure =
      result.built ? std::string()
                   : "htmlbuild: the build of '" + shown + "' failed: " + result.reason;
  if (!result.built && options.noErrorPage) {
    std::cerr << failure << "; nothing was written\n";
    return htmlbuild::kFailure;
  }

  std::string error;
  if (options.outputPath.empty()) {
    if (!htmlbuild::writeStandardOutput(result.bytes.get(), result.size, error)) {
      return htmlbuild::complain("cannot write the page to standard output: " + error);
    }
  } else if (!htmlbuild::replaceFile(options.outputPath, result.bytes.get(), result.size, error)) {
    return htmlbuild::complain(error);
  }
  if (!result.built) {
    std::cerr << failure << "; the error page was written instead\n";
    return htmlbuild::kFailure;
  }
  return htmlbuild::kSuccess;
}

// The commands, first in --help.
const char* const kCommands =
    "Builds HTML pages from templates and JSON data.\n"
    "\n"
    "Commands:\n"
    "  htmlbuild [OPTIONS] TEMPLATE [DATA...]  one page (the options below)\n"
    "  htmlbuild build SITE.json               every page of a site (htmlbuild build --help)\n"
    "  htmlbuild check TEMPLATE [DATA]         a template's mistakes (htmlbuild check --help)\n"
    "  htmlbuild check SITE.json               every page's templates with their data\n"
    "  htmlbuild keys TEMPLATE                 the names a template uses, as JSON\n"
    "  htmlbuild serve SITE.json               build, serve over HTTP, rebuild on change\n"
    "  htmlbuild init DIR                      write a starter site into DIR\n"
    "  htmlbuild help [COMMAND]                this help, or a command's\n"
    "\n"
    "One page: TEMPLATE filled with the items and blocks of the DATA files (JSON; - for\n"
    "standard input), merged in order, a later file's members winning.\n";

}  // namespace

int main(int argc, char** argv) {
  htmlbuild::useBinaryStandardStreams();
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "help" && argc > 2) {
    // `help build` is `build --help`, and so on.
    char helpFlag[] = "--help";
    char* helpArgs[] = {argv[0], argv[2], helpFlag, nullptr};
    if (htmlbuild::isCheckCommand(argv[2])) return htmlbuild::runCheckCommand(3, helpArgs);
    if (std::string(argv[2]) == "build") return htmlbuild::runBuildCommand(2, helpArgs + 1);
    if (std::string(argv[2]) == "serve") return htmlbuild::runServeCommand(2, helpArgs + 1);
    if (std::string(argv[2]) == "init") return htmlbuild::runInitCommand(2, helpArgs + 1);
    return htmlbuild::complain("help: no command '" + std::string(argv[2]) +
                               "' (commands: build, check, init, keys, serve)");
  }
  if (htmlbuild::isCheckCommand(command)) {
    try {
      return htmlbuild::runCheckCommand(argc, argv);
    } catch (const std::exception& failure) {
      return htmlbuild::complain(failure.what());
    }
  }
  if (command == "serve") return htmlbuild::runServeCommand(argc - 1, argv + 1);
  if (command == "build") return htmlbuild::runBuildCommand(argc - 1, argv + 1);
  if (command == "init") return htmlbuild::runInitCommand(argc - 1, argv + 1);

  Options options;
  CLI::App app{kCommands, "htmlbuild"};
  app.set_version_flag("--version", "htmlbuild " HTMLBUILD_VERSION);
  app.add_option("TEMPLATE", options.templatePath, "The template file")->required();
  app.add_option("DATA", options.dataPaths,
                 "JSON data files, merged in order (later members win); - for standard input");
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
  app.add_flag("-q,--quiet", options.quiet,
               "Do not print the template's errors and warnings (printed by default; the "
               "page is written all the same)");
  app.add_flag("--no-error-page", options.noErrorPage,
               "When the build fails, write nothing (exit 1) instead of the error page");
  app.footer(
      "Exit status: 0 built; 1 the build failed and the error page was written (or,\n"
      "with --strict or --no-error-page, nothing was written); 2 a usage, data or\n"
      "output error (nothing written). A failed build prints its reason.\n"
      "\n"
      "Documentation: man htmlbuild; tool.md (this tool), language.md (templates) and\n"
      "security.md (escaping) in " HTMLBUILD_DOCDIR " of the install (docs/ of the\n"
      "source tree).");
  if (command == "help") {
    std::cout << app.help();
    return htmlbuild::kSuccess;
  }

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
