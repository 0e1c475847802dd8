// What a build of a site remembers for the next one, beside its outputs
// record: for each page it built, a fingerprint of everything the page was
// made from and the stamp of the output it left; for each file a listing
// showed, the values the listing kept of it. The next build skips a page
// whose fingerprint and output are unchanged, and gives a listing the
// values of unchanged files without reading them.
//
//   BuildState old = readBuildState(path, identity);  // empty unless trusted
//   if (old.pages.count(target) != 0 && old.pages.at(target).fingerprint == now) ...
//   writeBuildState(...) once the outputs and their record are written.
//
// The state is only a cache: one that does not parse whole, names another
// manifest or was written by another build of the tool is ignored, and a
// page it cannot vouch for is built as it would be without it.
#pragma once

#include "htmlbuild/files/FileStamp.h"
#include "htmlbuild/page/PageData.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace htmlbuild {

// Which file a path named and whether it changed: a write, a truncation,
// a rename over it or a change of its status each changes one of these.
struct InputSignature {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // time of last write, nanoseconds since 1970
  std::int64_t changedNs = 0;   // time of last status change (ctime)

  bool operator==(const InputSignature& other) const noexcept {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
  bool operator!=(const InputSignature& other) const noexcept { return !(*this == other); }
};

// The signature of the regular file at `path` (links followed); false when
// there is none, or where the system gives no change time (Windows).
bool signatureOf(const std::string& path, InputSignature& signature);

// Whether a file with `signature` can vouch for its content in a build that
// started (before it read any input) at `startNs`: its last write and status
// change lie before the start by more than the file system's clock step
// (whole seconds where its times have no nanoseconds). A file written in the
// same step as a read could change again with the same signature; a time
// after the start (a clock set back, a server's clock ahead) is a doubt too.
// Example: a post saved 10 ms before the build is not settled.
bool isSettled(const InputSignature& signature, std::int64_t startNs);

// A 128-bit digest of the fields fed to it, each with its length, so that
// ("ab", "c") and ("a", "bc") differ. Not for secrets: for telling inputs apart.
class Fingerprinter {
 public:
  void add(std::string_view bytes);
  void add(std::uint64_t number);
  void add(const InputSignature& signature);

  struct Digest {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    bool operator==(const Digest& other) const noexcept {
      return high == other.high && low == other.low;
    }
    bool operator!=(const Digest& other) const noexcept { return !(*this == other); }
  };
  Digest digest() const { return {high_, low_}; }

 private:
  void mix(std::uint64_t word);
  std::uint64_t high_ = 0xcbf29ce484222325ULL;  // FNV-1a's offset basis
  std::uint64_t low_ = 0x84222325cbf29ce4ULL;
};

struct BuildState {
  // A page the build made: what it was made from and what it left.
  struct Page {
    Fingerprinter::Digest fingerprint;
    FileStamp output;  // its output as the build left it
  };
  // The values a listing kept of one listed file.
  struct Listed {
    InputSignature signature;  // the file's when it was read
    PageData::Items items;
  };

  std::map<std::string, Page> pages;  // by the page's resolved output
  // By the listed file's path and the names kept (listedValuesKey).
  std::map<std::string, Listed> listed;
};

// The key of BuildState::listed for the file at `path` cut to `keep`.
// Example: listedValuesKey("posts/a.md", {"date", "title"}).
std::string listedValuesKey(const std::string& path, const std::set<std::string>& keep);

// The path of a key listedValuesKey made (a view into it; empty when it
// is no such key).
std::string_view listedValuesPath(const std::string& key);

// The path and kept names of a key listedValuesKey made.
void splitListedValuesKey(const std::string& key, std::string& path, std::set<std::string>& keep);

// The state's file: the outputs record's name with ".state" after it
// (".site.json.htmlbuild-outputs.state"), so that no page may write it.
std::string buildStatePath(const std::string& recordPath);

// What the state must have been written with to be trusted: this build of
// the tool (its version and its program file, where the system tells), the
// manifest's resolved path, and `settings` (the options that change pages).
std::string buildStateIdentity(const std::string& manifestIdentity, const std::string& settings);

// The state at `path` when it is whole and was written under `identity`;
// otherwise an empty one (every page built).
BuildState readBuildState(const std::string& path, const std::string& identity);

// The bytes of `state` under `identity`, as readBuildState takes them.
std::string buildStateText(const BuildState& state, const std::string& identity);

}  // namespace htmlbuild
