// The check and keys commands: findings as compiler-style lines or JSON,
// the names a template uses as JSON.
#include "htmlbuild/cli/Check.h"

#include "htmlbuild/page/CommandLine.h"
#include "htmlbuild/page/PageBuild.h"
#include "htmlbuild/page/PageData.h"
#include "htmlbuild/files/Paths.h"
#include "htmlbuild/site/SiteCheck.h"
#include "htmlbuild/files/StandardStreams.h"

#include <cpp/lang/Exception.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace htmlbuild {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in names (they are template bytes) becomes U+FFFD.
std::string dump(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Builds the list and the three counts in one pass. Two warnings and a note give errors 0,
// warnings 2, notes 1 and three entries in findings, in the order the check returned them. With no
// findings the array is still written, empty.
std::string findingsJson(const std::string& file, const std::vector<htmlbuilder::Finding>& all) {
  Json findings = Json::array();
  // Indexed by the severity's numeric value, so this relies on errors, warnings and notes being 0,
  // 1 and 2, in the order they are read out below. A further severity would count past the end of
  // the array.
  std::size_t tally[3] = {0, 0, 0};
  for (const htmlbuilder::Finding& f : all) {
    ++tally[static_cast<int>(f.severity)];
    findings.push_back(Json{{"line", f.line},
                            {"column", f.column},
                            {"offset", f.offset},
                            {"severity", htmlbuilder::severityName(f.severity)},
                            {"code", f.code},
                            {"message", f.message}});
  }
  // The members come out in the order written here, since Json is the ordered variant; plain
  // nlohmann::json would sort them by name.
  return dump(Json{{"file", file},
                   {"errors", tally[0]},
                   {"warnings", tally[1]},
                   {"notes", tally[2]},
                   {"findings", findings}});
}

// Each section keeps its keys in its own object, apart from the top-level keys. A template without
// sections still gets an empty array, so a reader can count on both members being there.
std::string keysJson(const htmlbuilder::TemplateKeys& names) {
  Json sections = Json::array();
  for (const htmlbuilder::SectionKeys& section : names.sections) {
    sections.push_back(Json{{"name", section.name}, {"keys", section.keys}});
  }
  return dump(Json{{"keys", names.keys}, {"sections", sections}});
}

struct CheckOptions {
  std::string templatePath;
  std::string dataPath;
  // The command line accepts only "gnu" and "json", which is why runCheck can treat whatever is
  // not "json" as the line form.
  std::string format = "gnu";
  PageEscaping escaping;  // --escape and --raw, as the page is built with them
};

// Chooses between a whole site and a single template, then collects the findings, writes them in
// one go and derives the exit status from them.
int runCheck(const CheckOptions& options) {
  // A .json name means a site only when no DATA is given: "check site.json" checks the site's
  // pages, while "check site.json d.json" checks site.json itself as a template.
  if (options.dataPath.empty() && isSiteManifest(options.templatePath)) {
    if (options.format != "gnu")
      return complain("--format: a site is checked in the gnu form only");
    return runSiteCheck(options.templatePath, options.escaping);
  }
  // Stays null without DATA, and the check then has no data to compare the template's names with.
  // It is declared out here because the check below still needs it after the block ends.
  std::unique_ptr<HtmlBuilder> data;
  if (!options.dataPath.empty()) {
    data.reset(new HtmlBuilder(nativePath(options.templatePath)));
    PageData page;
    std::string error;
    if (!loadPageData(options.dataPath, page, error)) return complain(error);
    page.applyTo(*data);
  }
  std::vector<htmlbuilder::Finding> findings;
  try {
    findings = htmlbuilder::checkTemplateFile(nativePath(options.templatePath),
                                              options.escaping.templateOptions(), data.get());
  } catch (const cpp::lang::Exception& failure) {
    return complain(failure.getMessage(0).toUtf8());
  }
  // The output is built whole before any of it is written, so both formats share one write and one
  // error path.
  std::string out;
  if (options.format == "json") {
    out = findingsJson(displayPath(options.templatePath), findings);
  } else {
    std::ostringstream lines;
    const std::string file = displayPath(options.templatePath);
    for (const htmlbuilder::Finding& f : findings) lines << findingLine(file, f) << '\n';
    out = lines.str();
  }
  std::string error;
  // A failed write returns before the findings are looked at, so it wins over kFailure.
  if (!writeStandardOutput(out.data(), out.size(), error)) {
    return complain("cannot write to standard output: " + error);
  }
  // Not every finding counts: failsCheck decides, and a template with nothing but notes still
  // succeeds.
  for (const htmlbuilder::Finding& f : findings) {
    if (failsCheck(f)) return kFailure;
  }
  return kSuccess;
}

// Needs no data, since the names come from the template alone. A template that cannot be read is
// reported through complain, with nothing on standard output.
int runKeys(const std::string& templatePath) {
  htmlbuilder::TemplateKeys names;
  try {
    names = htmlbuilder::templateKeysOfFile(nativePath(templatePath));
  } catch (const cpp::lang::Exception& failure) {
    return complain(failure.getMessage(0).toUtf8());
  }
  const std::string out = keysJson(names);
  std::string error;
  if (!writeStandardOutput(out.data(), out.size(), error)) {
    return complain("cannot write to standard output: " + error);
  }
  return kSuccess;
}

}  // namespace

bool isCheckCommand(const std::string& word) {
  return word == "check" || word == "keys";
}

// Reads argv[1] unchecked, so the caller must have made sure it is there; main does so through
// isCheckCommand. Any word other than "keys" is handled as check.
int runCheckCommand(int argc, char** argv) {
  const std::string command = argv[1];
  if (command == "keys") {
    std::string templatePath;
    CLI::App app{
        "Lists the top-level keys, the sections and each section's keys that TEMPLATE "
        "uses, as JSON: what an application must provide.",
        "htmlbuild keys"};
    app.add_option("TEMPLATE", templatePath, "The template file")->required();
    // Shifted by one so that the command's name stands where the parser expects the program's. For
    // "htmlbuild help check", main passes htmlbuild, check, --help with a count of 3, and the
    // parser sees the last two. A status that comes back ends the command; an empty one means the
    // options are filled in.
    if (const auto status = parseCommandLine(app, argc - 1, argv + 1, "htmlbuild")) {
      return *status;
    }
    return runKeys(templatePath);
  }

  CheckOptions options;
  CLI::App app{
      "Checks TEMPLATE (and, with DATA, its names against the data) and lists what the "
      "renderer will do with each doubtful spot.",
      "htmlbuild check"};
  app.add_option("TEMPLATE", options.templatePath,
                 "The template file, or a site's manifest (SITE.json) to check every page of it")
      ->required();
  // Optional: left out, dataPath stays empty, which runCheck takes as no data and, for a .json
  // name, as a site.
  app.add_option("DATA", options.dataPath, "JSON data: a file, or - for standard input");
  app.add_option("--format", options.format,
                 "gnu (FILE:LINE:COL: severity: message [code]) or json")
      ->check(CLI::IsMember({"gnu", "json"}));
  addEscapingOptions(app, options.escaping);
  app.footer(
      "Lines and columns count from 1; columns count characters (UTF-8).\n"
      "htmlbuild check SITE.json checks each page's template, layout and partials with the\n"
      "data each is rendered with (shared data, listings), and prints each error and\n"
      "warning once.\n"
      "The findings about HTML contexts come under contextual escaping only, and never for a\n"
      "raw key's placeholder: check with the --escape and --raw the page is built with.\n"
      "Exit status: 0 no error or warning; 1 an error or a warning was found;\n"
      "2 a usage or data error, or a template that cannot be read.");
  if (const auto status = parseCommandLine(app, argc - 1, argv + 1, "htmlbuild")) {
    return *status;
  }
  return runCheck(options);
}

}  // namespace htmlbuild
