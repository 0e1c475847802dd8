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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Status calls for many files in few folders: each folder opened once in a
// row of files in it, and each file asked for by its name there, so that
// the system walks one step of a path instead of all. One per thread.
// Example: FolderStatus status; for (...) status.signatureOf(path, signature);
class FolderStatus {
 public:
  FolderStatus() = default;
  FolderStatus(const FolderStatus&) = delete;
  FolderStatus& operator=(const FolderStatus&) = delete;
  ~FolderStatus();

  // As htmlbuild::signatureOf(path, signature).
  bool signatureOf(const std::string& path, InputSignature& signature);
  // As htmlbuild::stampOf(path, stamp).
  bool stampOf(const std::string& path, FileStamp& stamp);

 private:
#if !defined(_WIN32)
  bool status(const std::string& path, struct stat& node);
#endif
  std::string folder_;  // the one open, or that could not be opened
  int fd_ = -1;
  bool opened_ = false;  // whether folder_ was tried
};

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
};

// A state as its file holds it, read whole and kept in few allocations (its
// bytes, and each page's entry under a digest of its target), so that a
// state of many pages costs little room while the pages are built.
class StoredState {
 public:
  // The state at `path` when it is whole and was written under `identity`;
  // otherwise an empty one (every page built).
  static StoredState read(const std::string& path, const std::string& identity);

  // What the state says of the page written to `target`, or null.
  const BuildState::Page* page(std::string_view target) const;
  std::size_t pageCount() const { return pages_.size(); }

  // A listed file's values: its key (listedValuesKey), the signature of
  // the file, and its items as the state holds them (decodeItems).
  struct ListedEntry {
    std::string key;
    InputSignature signature;
    std::string_view items;
  };
  // Calls `visit` with each listed entry, in the state's order.
  void forEachListed(const std::function<void(const ListedEntry&)>& visit) const;

  // The items of a ListedEntry; false when they do not decode.
  static bool decodeItems(std::string_view encoded, PageData::Items& items);

  // `items` as a ListedEntry holds them, after `text`: the form decodeItems
  // reads. Example: encodeItems(items, text); decodeItems(text, back).
  static void encodeItems(const PageData::Items& items, std::string& text);

 private:
  struct PageAt {
    Fingerprinter::Digest target;  // of the page's target, which is not kept
    BuildState::Page page;
  };

  std::string text_;
  std::size_t listedAt_ = 0;  // where the listed values start in text_
  std::size_t listedCount_ = 0;
  std::vector<PageAt> pages_;  // by target digest
};

// The key of the listed values of the file at `path` cut to `keep`.
// Example: listedValuesKey("posts/a.md", {"date", "title"}).
std::string listedValuesKey(const std::string& path, const std::set<std::string>& keep);

// The path of a key listedValuesKey made (a view into it; empty when it
// is no such key).
std::string_view listedValuesPath(std::string_view key);

// The path and kept names of a key listedValuesKey made.
void splitListedValuesKey(std::string_view key, std::string& path, std::set<std::string>& keep);

// The state's file: the outputs record's name with ".state" after it
// (".site.json.htmlbuild-outputs.state"), so that no page may write it.
std::string buildStatePath(const std::string& recordPath);

// What the state must have been written with to be trusted: this build of
// the tool (its version, and where the system tells, the signatures of its
// program file and the libraries it runs), the manifest's resolved path, and
// `settings` (the options that change pages). Nothing when the program's
// files cannot be told (one replaced while it runs): no state is trusted.
std::optional<std::string> buildStateIdentity(const std::string& manifestIdentity,
                                              const std::string& settings);

// The bytes of a state as StoredState::read takes them, entry by entry, so
// that a build need not gather a whole state to write one: the pages (as
// many as said first), then the listed values (as many as said).
// Example: BuildStateWriter w(identity, 1, 0); w.page(t, p); w.startListed(0);
//          write(w.finish());
class BuildStateWriter {
 public:
  // `room`: about how many bytes the whole takes (0 when not known).
  BuildStateWriter(const std::string& identity, std::size_t pages, std::size_t room);
  void page(const std::string& target, const BuildState::Page& page);
  void startListed(std::size_t count);
  void listed(const std::string& key, const BuildState::Listed& values);
  // A listed entry as a StoredState holds it, its items as they are.
  void listed(const StoredState::ListedEntry& entry);
  std::string finish();

  // About how many bytes an entry takes, for `room`.
  static std::size_t pageRoom(const std::string& target) { return target.size() / 2 + 64; }
  static std::size_t listedRoom(const std::string& key, const BuildState::Listed& values);

 private:
  std::string text_;
  std::string previous_;  // the last target or key, which the next shares a start with
};

}  // namespace htmlbuild
