// The build state's file: a header line, then fields each written as its
// length, ':' and its bytes (values may hold any byte), ending in "end".
#include "htmlbuild/site/BuildState.h"

#include "htmlbuild/files/StandardStreams.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef HTMLBUILD_VERSION
// Goes into buildStateIdentity, so a state written under another version string does not match and
// is dropped.
#define HTMLBUILD_VERSION "unknown"
#endif

namespace htmlbuild {

namespace {

// StoredState::read compares these bytes exactly. A change to the order or width of anything
// written below needs a new number here, so that a file in the old layout is turned away before
// its fields are read.
constexpr char kStateHeader[] = "htmlbuild-state 2\n";

// The length comes first, so the bytes need no escaping: "pages" is written as 5:pages and an
// empty value as 0: alone.
void putField(std::string& text, std::string_view bytes) {
  text += std::to_string(bytes.size());
  text += ':';
  text.append(bytes.data(), bytes.size());
}

// A number as eight bytes, least significant first.
void putNumber(std::string& text, std::uint64_t number) {
  for (int shift = 0; shift < 64; shift += 8) text += static_cast<char>((number >> shift) & 0xff);
}

// The cast wraps a negative time to its two's complement bits, and signedNumber casts it back to
// the same value.
void putSignedNumber(std::string& text, std::int64_t number) {
  putNumber(text, static_cast<std::uint64_t>(number));
}

// `bytes` as the length it shares with `previous` and the rest: the paths
// of a site's pages mostly share their folders.
void putSharing(std::string& text, std::string_view previous, std::string_view bytes) {
  // After "a/b/x.html", the path "a/b/y.html" shares 4 bytes, so it is written as the fields "4"
  // and "y.html". The reader must therefore go through the strings in the order they were written.
  std::size_t shared = 0;
  while (shared < previous.size() && shared < bytes.size() && previous[shared] == bytes[shared]) {
    ++shared;
  }
  putField(text, std::to_string(shared));
  putField(text, bytes.substr(shared));
}

// Reads the fields putField wrote; any flaw makes `ok` false for good.
class FieldReader {
 public:
  // `at` must not lie past the end of the text, since number() subtracts it from the size without
  // a sign. The text must outlive the reader and the views field() returns.
  FieldReader(std::string_view text, std::size_t at) : text_(text), at_(at) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }

  // After a flaw this returns an empty view and number() returns 0, so callers may read several
  // values in a row and check ok() once before using them.
  std::string_view field() {
    if (!ok_) return {};
    std::size_t length = 0;
    std::size_t digits = 0;
    // Nineteen digits still fit in 64 bits. A twentieth stops the loop and then fails the test for
    // ':' below, so the length cannot wrap there.
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && digits < 19) {
      length = length * 10 + static_cast<std::size_t>(text_[at_] - '0');
      ++at_;
      ++digits;
    }
    // The order of the tests matters: at_ is known to be inside the text before it is read or
    // subtracted. Comparing the length with what is left, rather than adding it to at_, keeps a
    // huge length from overflowing.
    if (digits == 0 || at_ >= text_.size() || text_[at_] != ':' ||
        length > text_.size() - at_ - 1) {
      ok_ = false;
      return {};
    }
    const std::string_view bytes(text_.data() + at_ + 1, length);
    at_ += 1 + length;
    return bytes;
  }

  std::uint64_t number() {
    // ok_ is tested here too, so a number after a flawed field is not taken from wherever the
    // reader stopped.
    if (!ok_ || text_.size() - at_ < 8) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int byte = 0; byte < 8; ++byte) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(text_[at_ + byte]))
               << (8 * byte);
    }
    at_ += 8;
    return value;
  }

  std::int64_t signedNumber() { return static_cast<std::int64_t>(number()); }

  // A string putSharing wrote after `previous`, which it becomes.
  void sharing(std::string& previous) {
    const std::string_view digits = field();
    std::size_t shared = 0;
    for (const char c : digits) {
      // A flaw only clears ok_; the loop runs on, and `previous` stays as it was because nothing
      // is changed until both fields have been read and checked.
      if (c < '0' || c > '9' || shared > previous.size()) ok_ = false;
      shared = shared * 10 + static_cast<std::size_t>(c - '0');
    }
    if (digits.empty() || digits.size() > 9 || shared > previous.size()) ok_ = false;
    const std::string_view rest = field();
    if (!ok_) return;
    previous.resize(shared);
    previous.append(rest.data(), rest.size());
  }

 private:
  std::string_view text_;
  std::size_t at_;
  bool ok_ = true;
};

// Writes 40 bytes, five numbers of eight. readSignature reads them in this same order, so the two
// must change together.
void putSignature(std::string& text, const InputSignature& signature) {
  putNumber(text, signature.device);
  putNumber(text, signature.inode);
  putNumber(text, signature.size);
  putSignedNumber(text, signature.modifiedNs);
  putSignedNumber(text, signature.changedNs);
}

InputSignature readSignature(FieldReader& reader) {
  InputSignature signature;
  signature.device = reader.number();
  signature.inode = reader.number();
  signature.size = reader.number();
  signature.modifiedNs = reader.signedNumber();
  signature.changedNs = reader.signedNumber();
  return signature;
}

// This program's file and the libraries it runs (htmlbuilder's, the
// Markdown and YAML readers'), as their signatures: a rebuilt tool of the
// same version, or a library updated under it, may render otherwise, so its
// state is not trusted.
std::optional<std::string> programIdentity() {
#if defined(__linux__)
  std::string maps;
  std::string error;
  if (!readAll("/proc/self/maps", maps, error)) return std::nullopt;
  // A library is mapped in several pieces and at addresses that can differ from run to run. The
  // set keeps each path once and in sorted order, so the same files give the same text.
  std::set<std::string> files;  // each mapped file that holds code
  std::size_t at = 0;
  while (at < maps.size()) {
    std::size_t end = maps.find('\n', at);
    if (end == std::string::npos) end = maps.size();
    const std::string line = maps.substr(at, end - at);
    at = end + 1;
    const std::size_t perms = line.find(' ');
    const std::size_t path = line.find('/');
    // A line starts "address perms", as in "7f00-7f10 r-xp ... /lib/x.so". `perms` is the space
    // before the four letters, so the x stands three past it. Mappings with no path, such as the
    // stack, have no '/' and are skipped.
    if (perms == std::string::npos || path == std::string::npos || line.size() < perms + 4 ||
        line[perms + 3] != 'x') {
      continue;
    }
    files.insert(line.substr(path));
  }
  std::string text;
  for (const std::string& file : files) {
    InputSignature signature;
    if (!signatureOf(file, signature)) return std::nullopt;  // replaced while running
    putField(text, file);
    putSignature(text, signature);
  }
  return text;
#else
  return std::string();
#endif
}

}  // namespace

namespace {

#if !defined(_WIN32)
// Only a regular file gets a signature; for a folder or a device it returns false and leaves
// `signature` alone. Times become one count of nanoseconds: 1 s and 500 ns give 1000000500.
bool signatureFrom(const struct stat& node, InputSignature& signature) {
  if (!S_ISREG(node.st_mode)) return false;
  signature.device = static_cast<std::uint64_t>(node.st_dev);
  signature.inode = static_cast<std::uint64_t>(node.st_ino);
  signature.size = static_cast<std::uint64_t>(node.st_size);
  signature.modifiedNs = static_cast<std::int64_t>(node.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(node.st_mtim.tv_nsec);
  signature.changedNs = static_cast<std::int64_t>(node.st_ctim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(node.st_ctim.tv_nsec);
  return true;
}
#endif

}  // namespace

bool signatureOf(const std::string& path, InputSignature& signature) {
#if defined(_WIN32)
  (void)path;
  (void)signature;
  return false;
#else
  struct stat node {};
  return stat(path.c_str(), &node) == 0 && signatureFrom(node, signature);
#endif
}

FolderStatus::~FolderStatus() {
#if !defined(_WIN32)
  if (fd_ >= 0) close(fd_);
#endif
}

#if !defined(_WIN32)
// Keeps the folder of the last path open and looks names up from there, so files of one folder
// asked for in a row do not have their whole path walked again. Switching folders closes one and
// opens the next. fd_ and folder_ change without a lock, so threads must not share one object at
// the same time.
bool FolderStatus::status(const std::string& path, struct stat& node) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return stat(path.c_str(), &node) == 0;  // one step already, or a folder's name
  }
  // For "/site/a.html" the slash is at 5, the folder is "/site" and the name starts at 6. For
  // "/a.html" the slash itself is the folder, hence the 1.
  const std::size_t folderSize = slash == 0 ? 1 : slash;
  if (!opened_ || folder_.size() != folderSize || path.compare(0, folderSize, folder_) != 0) {
    if (fd_ >= 0) close(fd_);
    folder_.assign(path, 0, folderSize);
#if defined(O_PATH)
    // O_PATH needs no read permission on the folder, only the right to search it, as stat does.
    fd_ = open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    fd_ = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    // Set even when the open failed, so further files of that folder go straight to the plain stat
    // below instead of trying the open each time.
    opened_ = true;
  }
  if (fd_ < 0) return stat(path.c_str(), &node) == 0;  // it says why for itself
  // Flag 0 follows symbolic links, as stat does, so both ways give the same answer for a link.
  return fstatat(fd_, path.c_str() + slash + 1, &node, 0) == 0;
}
#endif

bool FolderStatus::signatureOf(const std::string& path, InputSignature& signature) {
#if defined(_WIN32)
  return htmlbuild::signatureOf(path, signature);
#else
  struct stat node {};
  return status(path, node) && signatureFrom(node, signature);
#endif
}

bool FolderStatus::stampOf(const std::string& path, FileStamp& stamp) {
#if defined(_WIN32)
  return htmlbuild::stampOf(path, stamp);
#else
  struct stat node {};
  if (!status(path, node) || !S_ISREG(node.st_mode)) return false;
  stamp = stampFrom(node);
  return true;
#endif
}

// Tells whether both times lie far enough before `startNs` that a later write would show as a
// different time. A file changed within the clock's step could change again and keep the same
// times.
bool isSettled(const InputSignature& signature, std::int64_t startNs) {
  constexpr std::int64_t kSecond = 1000000000;
  // A clock step of a jiffy at most where times have nanoseconds; where
  // both are whole seconds the file system may count in steps of two.
  const bool wholeSeconds =
      signature.modifiedNs % kSecond == 0 && signature.changedNs % kSecond == 0;
  // With whole seconds, a file of second 10 is not settled for a start at 12 (10 is not below 10)
  // but is for 12.5. With nanoseconds, a file of 10.95 is not settled for a start at 11, where the
  // limit is 10.9.
  const std::int64_t step = wholeSeconds ? 2 * kSecond : kSecond / 10;
  return signature.modifiedNs < startNs - step && signature.changedNs < startNs - step;
}

// Two 64-bit halves take in the same word by different steps, and each depends on what came
// before, so the order of the add calls is part of the result. The + 1 makes a zero word change
// low_ even when it is zero.
void Fingerprinter::mix(std::uint64_t word) {
  high_ = (high_ ^ word) * 0x100000001b3ULL;  // FNV-1a's step, a word at a time
  low_ = (low_ + word + 1) * 0x9e3779b97f4a7c15ULL;
  low_ ^= low_ >> 29;
}

void Fingerprinter::add(std::string_view bytes) {
  // The length goes first, so that adding "ab" then "c" differs from adding "a" then "bc".
  add(static_cast<std::uint64_t>(bytes.size()));
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // memcpy because the bytes need not be aligned for a 64-bit read. The word takes the machine's
    // byte order, so digests are comparable only between machines of the same order.
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::uint64_t rest = 0;
  for (std::size_t shift = 0; at < bytes.size(); ++at, shift += 8) {
    rest |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << shift;
  }
  // Mixed even when nothing is left over. Eleven bytes give three words: the length, the first
  // eight bytes and the last three; an empty string gives two zeros.
  mix(rest);
}

void Fingerprinter::add(std::uint64_t number) { mix(number); }

void Fingerprinter::add(const InputSignature& signature) {
  add(signature.device);
  add(signature.inode);
  add(signature.size);
  add(static_cast<std::uint64_t>(signature.modifiedNs));
  add(static_cast<std::uint64_t>(signature.changedNs));
}

namespace {

Fingerprinter::Digest digestOf(std::string_view bytes) {
  Fingerprinter digest;
  digest.add(bytes);
  return digest.digest();
}

}  // namespace

// The names {"date", "title"} and the path "blog/a.md" give 1:2, 4:date, 5:title, 9:blog/a.md run
// together. The set is sorted, so the same names make the same key.
std::string listedValuesKey(const std::string& path, const std::set<std::string>& keep) {
  // The names first: the keys of one listing then share them and the folder.
  std::string key;
  putField(key, std::to_string(keep.size()));
  for (const std::string& name : keep) putField(key, name);
  putField(key, path);
  return key;
}

namespace {

// Reads a listedValuesKey: the names into `keep` when given, then the path.
std::string_view readListedValuesKey(std::string_view key, std::set<std::string>* keep) {
  FieldReader reader(key, 0);
  const std::string_view count = reader.field();
  std::size_t names = 0;
  // A character that is no digit sets the count to the key's size. Since a field takes at least
  // two bytes, that many cannot be read, and the key is refused.
  for (const char c : count) names = c >= '0' && c <= '9' ? names * 10 + (c - '0') : key.size();
  if (count.empty() || count.size() > 9 || names > key.size()) return {};
  for (std::size_t name = 0; name < names && reader.ok(); ++name) {
    const std::string_view one = reader.field();
    if (keep != nullptr) keep->insert(std::string(one));
  }
  const std::string_view path = reader.field();
  // The path is a view into `key`. An empty result means a flawed key, and `keep` may by then hold
  // names read before the flaw.
  return reader.ok() && reader.atEnd() ? path : std::string_view();
}

}  // namespace

std::string_view listedValuesPath(std::string_view key) {
  return readListedValuesKey(key, nullptr);
}

void splitListedValuesKey(std::string_view key, std::string& path, std::set<std::string>& keep) {
  // readListedValuesKey only inserts, so names left from an earlier key would otherwise stay.
  keep.clear();
  path = std::string(readListedValuesKey(key, &keep));
}

std::string buildStatePath(const std::string& recordPath) { return recordPath + ".state"; }

std::optional<std::string> buildStateIdentity(const std::string& manifestIdentity,
                                              const std::string& settings) {
  // Without the program's own signature nothing can vouch for an old state, so no identity is
  // given at all.
  const std::optional<std::string> program = programIdentity();
  if (!program) return std::nullopt;
  std::string identity;
  // Each part is a field with its length, so text cannot move from one part to the next and still
  // give the same identity.
  putField(identity, HTMLBUILD_VERSION);
  putField(identity, *program);
  putField(identity, manifestIdentity);
  putField(identity, settings);
  return identity;
}

namespace {

Fingerprinter::Digest targetDigest(std::string_view target) {
  Fingerprinter digest;
  digest.add(target);
  return digest.digest();
}

// The sort in read() and the search in page() must both use this order, or the search misses pages
// that are there.
bool digestBefore(const Fingerprinter::Digest& a, const Fingerprinter::Digest& b) {
  return a.high != b.high ? a.high < b.high : a.low < b.low;
}

// Reads one listed entry at `reader` after the key `key` of the one before.
bool readListedEntry(FieldReader& reader, std::string_view text, StoredState::ListedEntry& entry) {
  // entry.key must still hold the key of the entry before, or be empty for the first. Entries can
  // thus only be read from the start, with one `entry` carried along.
  reader.sharing(entry.key);
  entry.signature = readSignature(reader);
  const std::size_t items = reader.at();
  const std::uint64_t count = reader.number();
  for (std::uint64_t item = 0; reader.ok() && item < count; ++item) {
    reader.field();
    reader.field();
  }
  // The items are stepped over, not decoded. The view covers their count and fields as written,
  // for decodeItems to read or a writer to copy, and lasts as long as the text.
  entry.items = text.substr(items, reader.at() - items);
  return reader.ok();
}

}  // namespace

// Any flaw, or another identity, gives an empty state in which page() finds nothing; no part of a
// damaged file is used.
StoredState StoredState::read(const std::string& path, const std::string& identity) {
  StoredState state;
  std::string error;
#if !defined(_WIN32)
  // Room for the whole file at once: a string grown by appending takes up
  // to twice a state's size, and three times while it moves.
  struct stat node {};
  if (stat(path.c_str(), &node) == 0 && node.st_size > 0) {
    state.text_.reserve(static_cast<std::size_t>(node.st_size));
  }
#endif
  if (!readAll(path, state.text_, error)) return StoredState();
  const std::string_view text = state.text_;
  const std::size_t headerSize = sizeof kStateHeader - 1;
  if (text.compare(0, headerSize, kStateHeader) != 0) return StoredState();
  FieldReader reader(text, headerSize);
  if (reader.field() != identity || !reader.ok()) return StoredState();
  if (reader.field() != "pages") return StoredState();
  const std::uint64_t pages = reader.number();
  // A page takes far more than one byte, so a larger count is false. Checking it first keeps a
  // damaged number from reserving a huge amount of memory.
  if (!reader.ok() || pages > text.size()) return StoredState();
  state.pages_.reserve(pages);
  std::string key;
  for (std::uint64_t index = 0; reader.ok() && index < pages; ++index) {
    reader.sharing(key);
    PageAt at;
    // Only the digest of the target is kept, so the index does not hold a path for each page.
    at.target = targetDigest(key);
    at.page.fingerprint.high = reader.number();
    at.page.fingerprint.low = reader.number();
    at.page.output.device = reader.number();
    at.page.output.inode = reader.number();
    at.page.output.modifiedNs = reader.signedNumber();
    at.page.output.size = reader.number();
    state.pages_.push_back(at);
  }
  if (reader.field() != "listed") return StoredState();
  state.listedCount_ = reader.number();
  if (!reader.ok() || state.listedCount_ > text.size()) return StoredState();
  // An offset rather than a view, so it still holds when the state is moved and its text with it.
  state.listedAt_ = reader.at();
  ListedEntry entry;
  for (std::size_t index = 0; index < state.listedCount_; ++index) {
    // This pass only checks that the entries parse. They stay encoded in text_, and forEachListed
    // reads them again when asked.
    if (!readListedEntry(reader, text, entry)) return StoredState();
  }
  if (reader.field() != "end" || !reader.ok()) return StoredState();
  // A digest of all before it: a state changed in place, which would
  // still parse, is not taken for this build's.
  const Fingerprinter::Digest digest = digestOf(text.substr(0, reader.at()));
  // The high half was written first and must be read first; || keeps that order. The digest covers
  // the header through "end", just as finish() computed it.
  if (reader.number() != digest.high || reader.number() != digest.low || !reader.ok() ||
      !reader.atEnd()) {
    return StoredState();
  }
  // The file has the pages in the order they were written, while page() needs them in order of
  // digest.
  std::sort(state.pages_.begin(), state.pages_.end(),
            [](const PageAt& a, const PageAt& b) { return digestBefore(a.target, b.target); });
  return state;
}

// The pointer goes into pages_, so it is valid only while this state lives and is not moved from
// or assigned to. Null means the target is not in the state.
const BuildState::Page* StoredState::page(std::string_view target) const {
  const Fingerprinter::Digest wanted = targetDigest(target);
  const auto found = std::lower_bound(
      pages_.begin(), pages_.end(), wanted,
      [](const PageAt& at, const Fingerprinter::Digest& digest) { return digestBefore(at.target, digest); });
  return found != pages_.end() && found->target == wanted ? &found->page : nullptr;
}

void StoredState::forEachListed(const std::function<void(const ListedEntry&)>& visit) const {
  FieldReader reader(text_, listedAt_);
  ListedEntry entry;
  for (std::size_t index = 0; index < listedCount_; ++index) {
    if (!readListedEntry(reader, text_, entry)) return;  // read already, whole
    // `entry` is reused for the next one and its items point into text_, so a visitor must copy
    // what it wants to keep.
    visit(entry);
  }
}

bool StoredState::decodeItems(std::string_view encoded, PageData::Items& items) {
  FieldReader reader(encoded, 0);
  const std::uint64_t count = reader.number();
  if (!reader.ok() || count > encoded.size()) return false;
  items.clear();
  items.reserve(count);
  for (std::uint64_t item = 0; reader.ok() && item < count; ++item) {
    // Read in a statement of its own: two reads among one call's arguments could run in either
    // order and swap name and value. When this function returns false, `items` may be partly
    // filled.
    std::string name(reader.field());
    items.emplace_back(std::move(name), std::string(reader.field()));
  }
  return reader.ok() && reader.atEnd();
}

// The page count is written before the pages, so exactly `pages` calls of page() must follow, then
// startListed, its `count` calls of listed, and finish. A wrong count makes read() refuse the
// file.
BuildStateWriter::BuildStateWriter(const std::string& identity, std::size_t pages,
                                   std::size_t room) {
  text_.reserve(room + identity.size() + 128);  // a string grown by doubling holds it twice over
  text_ = kStateHeader;
  putField(text_, identity);
  putField(text_, "pages");
  putNumber(text_, pages);
}

void BuildStateWriter::page(const std::string& target, const BuildState::Page& page) {
  putSharing(text_, previous_, target);
  previous_ = target;
  putNumber(text_, page.fingerprint.high);
  putNumber(text_, page.fingerprint.low);
  putNumber(text_, page.output.device);
  putNumber(text_, page.output.inode);
  putSignedNumber(text_, page.output.modifiedNs);
  putNumber(text_, page.output.size);
}

void BuildStateWriter::startListed(std::size_t count) {
  putField(text_, "listed");
  putNumber(text_, count);
  // The reader starts the listed keys from an empty string, so the last page's target must not be
  // shared with.
  previous_.clear();
}

void StoredState::encodeItems(const PageData::Items& items, std::string& text) {
  putNumber(text, items.size());
  for (const auto& [name, value] : items) {
    putField(text, name);
    putField(text, value);
  }
}

void BuildStateWriter::listed(const std::string& key, const BuildState::Listed& values) {
  putSharing(text_, previous_, key);
  previous_ = key;
  putSignature(text_, values.signature);
  StoredState::encodeItems(values.items, text_);
}

// Carries an entry over from an earlier state. The key is shared anew, since the one before it may
// differ in this file, but the items are copied as they stand.
void BuildStateWriter::listed(const StoredState::ListedEntry& entry) {
  putSharing(text_, previous_, entry.key);
  previous_ = entry.key;
  putSignature(text_, entry.signature);
  text_.append(entry.items.data(), entry.items.size());
}

std::size_t BuildStateWriter::listedRoom(const std::string& key, const BuildState::Listed& values) {
  std::size_t room = key.size() / 2 + 64;  // a key shares half with the one before, say
  // The 8 is for the two lengths and their colons: "title" and "Home" count 17, and take 13. This
  // is an estimate for reserve, so a low one costs only a move of the text.
  for (const auto& [name, value] : values.items) room += name.size() + value.size() + 8;
  return room;
}

std::string BuildStateWriter::finish() {
  putField(text_, "end");
  const Fingerprinter::Digest digest = digestOf(text_);
  putNumber(text_, digest.high);
  putNumber(text_, digest.low);
  // text_ is a member, so without the move it would be copied whole. The writer is used up after
  // this.
  return std::move(text_);
}

}  // namespace htmlbuild
