// The build state's file: a header line, then fields each written as its
// length, ':' and its bytes (values may hold any byte), ending in "end".
#include "htmlbuild/site/BuildState.h"

#include "htmlbuild/files/StandardStreams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#ifndef HTMLBUILD_VERSION
#define HTMLBUILD_VERSION "unknown"
#endif

namespace htmlbuild {

namespace {

constexpr char kStateHeader[] = "htmlbuild-state 1\n";

void putField(std::string& text, std::string_view bytes) {
  text += std::to_string(bytes.size());
  text += ':';
  text.append(bytes.data(), bytes.size());
}

void putNumber(std::string& text, std::uint64_t number) { putField(text, std::to_string(number)); }

void putSignedNumber(std::string& text, std::int64_t number) {
  putField(text, std::to_string(number));
}

// Reads the fields putField wrote; any flaw makes `ok` false for good.
class FieldReader {
 public:
  FieldReader(const std::string& text, std::size_t at) : text_(text), at_(at) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }

  std::string_view field() {
    if (!ok_) return {};
    std::size_t length = 0;
    std::size_t digits = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && digits < 19) {
      length = length * 10 + static_cast<std::size_t>(text_[at_] - '0');
      ++at_;
      ++digits;
    }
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
    const std::string_view digits = field();
    if (digits.empty() || digits.size() > 20) ok_ = false;
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') ok_ = false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return ok_ ? value : 0;
  }

  std::int64_t signedNumber() {
    const std::string_view digits = field();
    if (!ok_) return 0;
    const std::string copy(digits);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    if (copy.empty() || errno != 0 || end != copy.c_str() + copy.size()) ok_ = false;
    return ok_ ? value : 0;
  }

 private:
  const std::string& text_;
  std::size_t at_;
  bool ok_ = true;
};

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

// This program's file, as a signature's fields: a rebuilt tool of the same
// version may render otherwise, so its state is not trusted.
std::string programIdentity() {
#if defined(__linux__)
  InputSignature program;
  if (!signatureOf("/proc/self/exe", program)) return "";
  std::string text;
  putSignature(text, program);
  return text;
#else
  return "";
#endif
}

}  // namespace

bool signatureOf(const std::string& path, InputSignature& signature) {
#if defined(_WIN32)
  (void)path;
  (void)signature;
  return false;
#else
  struct stat node {};
  if (stat(path.c_str(), &node) != 0 || !S_ISREG(node.st_mode)) return false;
  signature.device = static_cast<std::uint64_t>(node.st_dev);
  signature.inode = static_cast<std::uint64_t>(node.st_ino);
  signature.size = static_cast<std::uint64_t>(node.st_size);
  signature.modifiedNs = static_cast<std::int64_t>(node.st_mtim.tv_sec) * 1000000000 +
                         static_cast<std::int64_t>(node.st_mtim.tv_nsec);
  signature.changedNs = static_cast<std::int64_t>(node.st_ctim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(node.st_ctim.tv_nsec);
  return true;
#endif
}

bool isSettled(const InputSignature& signature, std::int64_t startNs) {
  constexpr std::int64_t kSecond = 1000000000;
  // A clock step of a jiffy at most where times have nanoseconds; where
  // both are whole seconds the file system may count in steps of two.
  const bool wholeSeconds =
      signature.modifiedNs % kSecond == 0 && signature.changedNs % kSecond == 0;
  const std::int64_t step = wholeSeconds ? 2 * kSecond : kSecond / 10;
  return signature.modifiedNs < startNs - step && signature.changedNs < startNs - step;
}

void Fingerprinter::mix(std::uint64_t word) {
  high_ = (high_ ^ word) * 0x100000001b3ULL;  // FNV-1a's step, a word at a time
  low_ = (low_ + word + 1) * 0x9e3779b97f4a7c15ULL;
  low_ ^= low_ >> 29;
}

void Fingerprinter::add(std::string_view bytes) {
  add(static_cast<std::uint64_t>(bytes.size()));
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    mix(word);
  }
  std::uint64_t rest = 0;
  for (std::size_t shift = 0; at < bytes.size(); ++at, shift += 8) {
    rest |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << shift;
  }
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

std::string listedValuesKey(const std::string& path, const std::set<std::string>& keep) {
  std::string key;
  putField(key, path);
  for (const std::string& name : keep) putField(key, name);
  return key;
}

std::string_view listedValuesPath(const std::string& key) {
  FieldReader reader(key, 0);
  const std::string_view path = reader.field();
  return reader.ok() ? path : std::string_view();
}

void splitListedValuesKey(const std::string& key, std::string& path, std::set<std::string>& keep) {
  FieldReader reader(key, 0);
  path = std::string(reader.field());
  keep.clear();
  while (reader.ok() && !reader.atEnd()) keep.insert(std::string(reader.field()));
}

std::string buildStatePath(const std::string& recordPath) { return recordPath + ".state"; }

std::string buildStateIdentity(const std::string& manifestIdentity, const std::string& settings) {
  std::string identity;
  putField(identity, HTMLBUILD_VERSION);
  putField(identity, programIdentity());
  putField(identity, manifestIdentity);
  putField(identity, settings);
  return identity;
}

BuildState readBuildState(const std::string& path, const std::string& identity) {
  BuildState state;
  std::string text;
  std::string error;
  if (!readAll(path, text, error)) return state;
  const std::size_t headerSize = sizeof kStateHeader - 1;
  if (text.compare(0, headerSize, kStateHeader) != 0) return state;
  FieldReader reader(text, headerSize);
  if (reader.field() != identity || !reader.ok()) return state;
  BuildState read;
  if (reader.field() != "pages") return state;
  const std::uint64_t pages = reader.number();
  for (std::uint64_t index = 0; reader.ok() && index < pages; ++index) {
    std::string target(reader.field());
    BuildState::Page page;
    page.fingerprint.high = reader.number();
    page.fingerprint.low = reader.number();
    page.output.device = reader.number();
    page.output.inode = reader.number();
    page.output.modifiedNs = reader.signedNumber();
    page.output.size = reader.number();
    read.pages.emplace(std::move(target), page);
  }
  if (reader.field() != "listed") return state;
  const std::uint64_t listed = reader.number();
  for (std::uint64_t index = 0; reader.ok() && index < listed; ++index) {
    std::string key(reader.field());
    BuildState::Listed values;
    values.signature = readSignature(reader);
    const std::uint64_t items = reader.number();
    for (std::uint64_t item = 0; reader.ok() && item < items; ++item) {
      std::string name(reader.field());
      values.items.emplace_back(std::move(name), std::string(reader.field()));
    }
    read.listed.emplace(std::move(key), std::move(values));
  }
  if (reader.field() != "end" || !reader.ok()) return state;
  // A digest of all before it: a state changed in place, which would
  // still parse, is not taken for this build's.
  const Fingerprinter::Digest digest = digestOf(std::string_view(text).substr(0, reader.at()));
  if (reader.number() != digest.high || reader.number() != digest.low || !reader.ok() ||
      !reader.atEnd()) {
    return state;
  }
  return read;
}

std::string buildStateText(const BuildState& state, const std::string& identity) {
  std::string text = kStateHeader;
  putField(text, identity);
  putField(text, "pages");
  putNumber(text, state.pages.size());
  for (const auto& [target, page] : state.pages) {
    putField(text, target);
    putNumber(text, page.fingerprint.high);
    putNumber(text, page.fingerprint.low);
    putNumber(text, page.output.device);
    putNumber(text, page.output.inode);
    putSignedNumber(text, page.output.modifiedNs);
    putNumber(text, page.output.size);
  }
  putField(text, "listed");
  putNumber(text, state.listed.size());
  for (const auto& [key, values] : state.listed) {
    putField(text, key);
    putSignature(text, values.signature);
    putNumber(text, values.items.size());
    for (const auto& [name, value] : values.items) {
      putField(text, name);
      putField(text, value);
    }
  }
  putField(text, "end");
  const Fingerprinter::Digest digest = digestOf(text);
  putNumber(text, digest.high);
  putNumber(text, digest.low);
  return text;
}

}  // namespace htmlbuild
