// htmlbuild: builds a page from a template and JSON data, from the command
// line.
//
//   htmlbuild [-o FILE] [--data-dir DIR] [--lang TAG] TEMPLATE [DATA]
//
// Exit status: 0 the page was built; 1 the build failed and the error page
// (or the bare message) was written instead; 2 a usage, data or output
// error, with nothing written.
#include "htmlbuild/Output.h"
#include "htmlbuild/PageData.h"

#include <cpp/io/Path.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <htmlbuilder/HtmlBuilder.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#ifndef HTMLBUILD_VERSION
#define HTMLBUILD_VERSION "unknown"
#endif

namespace {

constexpr int kBuilt = 0;
constexpr int kBuildFailed = 1;
constexpr int kUsageOrDataError = 2;

struct Options {
  std::string templatePath;
  std::string dataPath;
  std::string outputPath;
  std::string dataDir;
  std::string language = "en";
};

int complain(const std::string& message) {
  std::cerr << "htmlbuild: " << message << '\n';
  return kUsageOrDataError;
}

// The language becomes part of the error template's file name, so it may
// hold nothing that leads out of the data folder: letters, digits, '-', '_'.
bool isLanguageTag(const std::string& tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (char c : tag) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Removes the application context on every way out of main.
struct ContextGuard {
  ~ContextGuard() { AppContext::uninstall(); }
};

cpp::lang::String nativePath(const std::string& name) {
  return cpp::io::Path::fromNative(name.data(), static_cast<unsigned>(name.size()));
}

struct FreePage {
  void operator()(char* page) const noexcept { std::free(page); }
};

int run(const Options& options) {
  if (!isLanguageTag(options.language)) {
    return complain("--lang: '" + options.language +
                    "' is not a language tag (letters, digits, '-' and '_')");
  }

  htmlbuild::PageData data;
  if (!options.dataPath.empty()) {
    const std::string source =
        options.dataPath == "-" ? "<stdin>" : htmlbuild::displayPath(options.dataPath);
    std::string text;
    std::string error;
    if (!htmlbuild::readAll(options.dataPath, text, error)) {
      return complain("cannot read " + source + ": " + error);
    }
    try {
      data = htmlbuild::PageData::parse(text);
    } catch (const htmlbuild::DataError& failure) {
      return complain(failure.describe(source));
    }
  }

  ContextGuard context;
  // File names keep every byte, UTF-8 or not; items and values are UTF-8.
  if (!options.dataDir.empty()) AppContext::install(nativePath(options.dataDir));
  cpp::system::AppSettings::getSettings()->setDefaultLang(htmlbuild::utf8String(options.language));

  HtmlBuilder builder(nativePath(options.templatePath));
  data.applyTo(builder);
  int length = 0;
  bool built = false;
  const std::unique_ptr<char, FreePage> page(builder.buildHtml(&length, &built));
  const std::size_t size = length > 0 ? static_cast<std::size_t>(length) : 0;

  std::string error;
  if (options.outputPath.empty()) {
    if (!htmlbuild::writeStandardOutput(page.get(), size, error)) {
      return complain("cannot write the page to standard output: " + error);
    }
  } else if (!htmlbuild::replaceFile(options.outputPath, page.get(), size, error)) {
    return complain(error);
  }

  if (!built) {
    std::cerr << "htmlbuild: the build of '" << htmlbuild::displayPath(options.templatePath)
              << "' failed; the error page was written instead\n";
    return kBuildFailed;
  }
  return kBuilt;
}

}  // namespace

int main(int argc, char** argv) {
  htmlbuild::useBinaryStandardStreams();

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
  app.footer(
      "Exit status: 0 built; 1 the build failed and the error page was written;\n"
      "2 a usage, data or output error (nothing written).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    if (failure.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(failure);  // --help or --version, on standard output
    }
    complain(failure.what());
    std::cerr << "Run with --help for more information.\n";
    return kUsageOrDataError;
  }

  try {
    return run(options);
  } catch (const std::exception& failure) {
    return complain(failure.what());
  } catch (...) {
    return complain("unexpected failure");
  }
}
