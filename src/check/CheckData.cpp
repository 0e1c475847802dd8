// Data findings: what the template asks for that the data lacks, and what
// the data holds that the template never asks for.
#include "check/CheckData.h"

#include "model/ItemLookup.h"
#include "check/CheckReport.h"
#include "check/FindingCodes.h"

#include <algorithm>
#include <unordered_set>

namespace htmlbuilder_detail {

namespace {

// Whether `a` sorts before `b` (as String's operator< has it, unit by
// unit), inline: sorting many names is mostly these comparisons.
bool unitsBefore(const cpp::lang::String* a, const cpp::lang::String* b) noexcept {
  return std::lexicographical_compare(a->data(), a->data() + a->length(), b->data(),
                                      b->data() + b->length());
}

// A name with its first eight units packed, four to a word, the first
// unit highest (0 past the end): most comparisons of a sort end in the
// words, without reading the name.
struct SortKey {
  std::uint64_t first;
  std::uint64_t second;
  const cpp::lang::String* name;
};

SortKey sortKey(const cpp::lang::String* name) noexcept {
  std::uint64_t words[2] = {0, 0};
  const unsigned n = std::min(name->length(), 8u);
  const unsigned short* units = name->data();
  for (unsigned i = 0; i < n; ++i) words[i / 4] |= std::uint64_t{units[i]} << (48 - 16 * (i % 4));
  return SortKey{words[0], words[1], name};
}

// Words that differ order the names as their units do (a unit past the end
// packs as 0, below any unit but 0 itself); equal words leave it to the units.
bool keyBefore(const SortKey& a, const SortKey& b) noexcept {
  if (a.first != b.first) return a.first < b.first;
  if (a.second != b.second) return a.second < b.second;
  return unitsBefore(a.name, b.name);
}

std::vector<const cpp::lang::String*> sorted(std::vector<const cpp::lang::String*> names) {
  std::vector<SortKey> keys;
  keys.reserve(names.size());
  for (const cpp::lang::String* name : names) keys.push_back(sortKey(name));
  std::stable_sort(keys.begin(), keys.end(), keyBefore);
  for (std::size_t i = 0; i < keys.size(); ++i) names[i] = keys[i].name;
  return names;
}

// The keys that at least one of `blocks` has, each once, sorted.
std::vector<const cpp::lang::String*> blockItemNames(const BlockList& blocks) {
  std::vector<const cpp::lang::String*> names;
  for (const HtmlBlock* block : blocks) {
    for (const auto& item : block->getKeyMap()) names.push_back(&item.first);
  }
  names = sorted(std::move(names));
  names.erase(
      std::unique(names.begin(), names.end(),
                  [](const cpp::lang::String* a, const cpp::lang::String* b) { return *a == *b; }),
      names.end());
  return names;
}

std::size_t blocksWith(const BlockList& blocks, const cpp::lang::String& key) {
  std::size_t count = 0;
  for (const HtmlBlock* block : blocks) {
    if (findItem(block->getKeyMap(), key) != nullptr) ++count;
  }
  return count;
}

// A finding of `code`, named and graded by the one table (FindingCodes.h):
// the code's severity, or with `alternative` its alternative one.
template <typename Report, typename At>
void reportCode(const Report& report, At at, Code code, bool alternative, std::string message) {
  const FindingCode& entry = findingCode(code);
  report(at, alternative ? entry.alternative : entry.severity, entry.name, std::move(message));
}

// Data named `name` that the template never uses. The template's nearest
// name, when there is one, is where the finding points; it is the code's
// alternative (a warning) when the data has that nearest name too (so the
// unused one is likely a slip), and its severity (a note) otherwise (the
// slip, if any, was reported where the template uses the name).
template <typename DataHas>
void reportUnused(const cpp::lang::String& name, const NameList& templateNames,
                  const NameFinder& finder, const DataHas& dataHas, Code code,
                  const std::string& what, const OffsetReport& report) {
  const cpp::lang::String* nearest = finder.nearest(name);
  if (nearest == nullptr) {
    reportCode(report, std::size_t{0}, code, false, what);
    return;
  }
  const NameUse* use = templateNames.find(*nearest);
  reportCode(report, use->offset, code, dataHas(*nearest), what + meant(nearest));
}

}  // namespace

cpp::lang::String nameOf(const std::string& bytes) {
  return cpp::lang::String(bytes.data(), static_cast<unsigned>(bytes.size()));
}

namespace {

// unitsHash of the String that the bytes [first, last) make, when they are
// all ASCII (each byte one unit); false otherwise.
bool asciiNameHash(const char* first, const char* last, std::uint64_t& hash) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (const char* p = first; p != last; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x80) return false;
    h = (h ^ byte) * 1099511628211ull;
  }
  hash = h;
  return true;
}

// The same hash of a String's units (64 bits on every platform, as the
// table keeps it).
std::uint64_t unitsHash(const cpp::lang::String& name) noexcept {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned i = 0; i < name.length(); ++i) h = (h ^ name.at(i)) * 1099511628211ull;
  return h;
}

bool sameBytes(const std::string& bytes, const char* first, const char* last) noexcept {
  const auto size = static_cast<std::size_t>(last - first);
  return bytes.size() == size && std::equal(first, last, bytes.data());
}

}  // namespace

std::size_t NameList::firstSlot(std::uint64_t hash) const noexcept {
  // The hash's low bits follow the units' low bits only: mix before taking
  // the high ones.
  return static_cast<std::size_t>(((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull) >> shift_);
}

void NameList::grow() {
  const std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  shift_ = 64;
  for (std::size_t n = size; n > 1; n /= 2) --shift_;
  slots_.assign(size, kEmpty);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < uses_.size(); ++i) {
    std::size_t s = firstSlot(hashes_[i]);
    while (slots_[s] != kEmpty) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(i + 1);
  }
}

std::size_t NameList::add(const char* first, const char* last, std::size_t offset) {
  std::uint64_t hash = 0;
  cpp::lang::String name;
  const bool ascii = asciiNameHash(first, last, hash);
  if (!ascii) {
    name = cpp::lang::String(first, static_cast<unsigned>(last - first));
    hash = unitsHash(name);
  }
  if (2 * (uses_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = firstSlot(hash);
  for (; slots_[s] != kEmpty; s = (s + 1) & mask) {
    const std::size_t i = slots_[s] - 1;
    if (hashes_[i] == hash && sameBytes(uses_[i].bytes, first, last)) return i;
  }
  if (ascii) name = cpp::lang::String(first, static_cast<unsigned>(last - first));
  slots_[s] = static_cast<std::uint32_t>(uses_.size() + 1);
  hashes_.push_back(hash);
  uses_.push_back(NameUse{std::string(first, last), std::move(name), offset});
  return uses_.size() - 1;
}

const NameUse* NameList::find(const cpp::lang::String& name) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t hash = unitsHash(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = firstSlot(hash); slots_[s] != kEmpty; s = (s + 1) & mask) {
    const NameUse& use = uses_[slots_[s] - 1];
    if (hashes_[slots_[s] - 1] == hash && KeyMapEqual()(use.name, name)) return &use;
  }
  return nullptr;
}

std::vector<const cpp::lang::String*> NameList::names() const {
  std::vector<const cpp::lang::String*> names;
  names.reserve(uses_.size());
  for (const NameUse& use : uses_) names.push_back(&use.name);
  return names;
}

SectionUse& TemplateUses::addSection(const std::string& name, std::size_t offset) {
  const std::size_t index = sectionNames_.add(name, offset);
  if (index == sections_.size())
    sections_.push_back(SectionUse{sectionNames_.uses()[index], NameList()});
  return sections_[index];
}

const SectionUse* TemplateUses::findSection(const cpp::lang::String& name) const {
  const NameUse* use = sectionNames_.find(name);
  return use == nullptr ? nullptr
                        : &sections_[static_cast<std::size_t>(use - sectionNames_.uses().data())];
}

htmlbuilder::TemplateKeys TemplateUses::names() const {
  htmlbuilder::TemplateKeys names;
  for (const NameUse& key : keys_.uses()) names.keys.push_back(key.bytes);
  for (const SectionUse& section : sections_) {
    htmlbuilder::SectionKeys entry;
    entry.name = section.name.bytes;
    for (const NameUse& key : section.keys.uses()) entry.keys.push_back(key.bytes);
    names.sections.push_back(std::move(entry));
  }
  return names;
}

const std::vector<const cpp::lang::String*>& BlockItemNames::names(const BlockList& blocks) {
  Names& entry = lists_[&blocks];
  if (entry.sorted.empty() && !blocks.empty()) {
    for (const HtmlBlock* block : blocks) gathered_ += block->getKeyMap().size();
    entry.sorted = blockItemNames(blocks);
  }
  return entry.sorted;
}

std::uint64_t BlockItemNames::work() const noexcept {
  std::uint64_t work = gathered_;
  for (const auto& list : lists_) {
    if (list.second.finder) work += list.second.finder->work();
  }
  return work;
}

const NameFinder& BlockItemNames::finder(const BlockList& blocks) {
  Names& entry = lists_[&blocks];
  if (!entry.finder) entry.finder.reset(new NameFinder(names(blocks)));
  return *entry.finder;
}

std::string meant(const cpp::lang::String* nearest) {
  if (nearest == nullptr) return std::string();
  return "; did you mean " + quoted(nearest->toUtf8()) + "?";
}

std::vector<const cpp::lang::String*> itemNames(const KeyMap& items) {
  std::vector<const cpp::lang::String*> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(&item.first);
  return sorted(std::move(names));
}

std::vector<const cpp::lang::String*> blockNames(const BlockMap& blocks) {
  std::vector<const cpp::lang::String*> names;
  for (const auto& entry : blocks) names.push_back(&entry.first);
  return names;
}

void checkSectionData(const NameFinder& blockNames, BlockItemNames& items, const char* open,
                      const std::string& name, const cpp::lang::String& blockName,
                      const BlockList* blocks, const std::vector<KeyUse>& keys,
                      const ByteReport& report) {
  if (blocks == nullptr) {
    const std::string hint = meant(blockNames.nearest(blockName));
    // The milder grade when no block name is near.
    reportCode(
        report, open, Code::kSectionWithoutBlocks, hint.empty(),
        "no blocks are named " + quoted(name) + ": nothing is written for this section" + hint);
    return;
  }
  std::unordered_set<std::string> seen;
  for (const KeyUse& use : keys) {
    if (!seen.insert(use.key).second) continue;
    const cpp::lang::String key = nameOf(use.key);
    const std::size_t having = blocksWith(*blocks, key);
    if (having == blocks->size()) continue;
    if (having == 0) {
      reportCode(report, use.open, Code::kMissingBlockItem, false,
                 "no block " + quoted(name) + " has the item " + quoted(use.key) +
                     ": the tag stays in every repetition as written" +
                     meant(items.finder(*blocks).nearest(key)));
    } else {
      // The milder grade: only some blocks lack it.
      reportCode(report, use.open, Code::kMissingBlockItem, true,
                 std::to_string(blocks->size() - having) + " of the " +
                     std::to_string(blocks->size()) + " blocks " + quoted(name) +
                     " lack the item " + quoted(use.key) +
                     ": in their repetitions the tag stays as written");
    }
  }
}

namespace {

// The names of `names` that `used` lacks, sorted: the data a template never
// uses. Most data is used, so the finder among the template's names is
// made only when one is not.
template <typename Names>
std::vector<const cpp::lang::String*> unusedNames(const Names& names, const NameList& used) {
  std::vector<const cpp::lang::String*> unused;
  for (const cpp::lang::String* name : names) {
    if (used.find(*name) == nullptr) unused.push_back(name);
  }
  return sorted(std::move(unused));
}

std::vector<const cpp::lang::String*> keysOf(const KeyMap& items) {
  std::vector<const cpp::lang::String*> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(&item.first);
  return keys;
}

}  // namespace

void checkUnusedData(const HtmlBuilder& data, const TemplateUses& uses, BlockItemNames& blockItems,
                     const OffsetReport& report, std::uint64_t& work) {
  const KeyMap& items = data.getItems();
  const std::vector<const cpp::lang::String*> unusedItems = unusedNames(keysOf(items), uses.keys());
  if (!unusedItems.empty()) {
    const NameFinder keys(uses.keys().names());
    for (const cpp::lang::String* key : unusedItems) {
      reportUnused(
          *key, uses.keys(), keys,
          [&](const cpp::lang::String& nearest) { return findItem(items, nearest) != nullptr; },
          Code::kUnusedItem, "the item " + quoted(key->toUtf8()) + " is never used by the template",
          report);
    }
    work += keys.work();
  }

  const BlockMap& blocks = data.getBlocks();
  std::unique_ptr<NameFinder> sections;  // made on first use
  for (const auto& [name, list] : blocks) {
    const SectionUse* section = uses.findSection(name);
    if (section == nullptr) {
      if (!sections) sections.reset(new NameFinder(uses.sectionNames().names()));
      reportUnused(
          name, uses.sectionNames(), *sections,
          [&](const cpp::lang::String& nearest) { return findBlocks(blocks, nearest) != nullptr; },
          Code::kUnusedSection,
          "the blocks named " + quoted(name.toUtf8()) +
              " are never used by the template: no section has that name",
          report);
      continue;
    }
    const BlockList& sectionBlocks = list;
    const std::vector<const cpp::lang::String*> unusedKeys =
        unusedNames(blockItems.names(list), section->keys);
    if (unusedKeys.empty()) continue;
    const NameFinder sectionKeys(section->keys.names());
    for (const cpp::lang::String* key : unusedKeys) {
      reportUnused(
          *key, section->keys, sectionKeys,
          [&](const cpp::lang::String& nearest) { return blocksWith(sectionBlocks, nearest) != 0; },
          Code::kUnusedBlockItem,
          "the item " + quoted(key->toUtf8()) + " of the blocks " + quoted(name.toUtf8()) +
              " is never used by their section",
          report);
    }
    work += sectionKeys.work();
  }
  if (sections) work += sections->work();
}

}  // namespace htmlbuilder_detail
