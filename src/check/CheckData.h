// The half of a template check that needs data: the names the template
// uses, compared with a builder's items and blocks.
#pragma once

#include "check/CheckReport.h"

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace htmlbuilder_detail {

// The name a renderer looks up for the template bytes `bytes`.
cpp::lang::String nameOf(const std::string& bytes);

// A name the template uses, at its first use.
struct NameUse {
  std::string bytes;       // as the template holds it
  cpp::lang::String name;  // as the renderer looks it up
  std::size_t offset;      // the "[" of its first tag
};

// A placeholder key of a section body, at its tag (a key may come more
// than once).
struct KeyUse {
  std::string key;
  const char* open;
};

// Names in the order of first use, each once, found by their bytes or by
// the String they make (two byte strings may make one String: the first
// use is the one found).
class NameList {
 public:
  // Adds the bytes [first, last) used at `offset`, unless they are there
  // already; returns their index in uses().
  // Example: add("a"), add("b"), add("a") give 0, 1, 0.
  std::size_t add(const char* first, const char* last, std::size_t offset);
  std::size_t add(const std::string& bytes, std::size_t offset) {
    return add(bytes.data(), bytes.data() + bytes.size(), offset);
  }
  // The first use of a name that makes `name`, or null.
  const NameUse* find(const cpp::lang::String& name) const;
  const std::vector<NameUse>& uses() const noexcept { return uses_; }
  std::vector<const cpp::lang::String*> names() const;

 private:
  static constexpr std::uint32_t kEmpty = 0;

  // The slot a probe for `hash` starts at.
  std::size_t firstSlot(std::uint64_t hash) const noexcept;
  void grow();

  std::vector<NameUse> uses_;
  std::vector<std::uint64_t> hashes_;  // per use: the hash of its name's units
  // Open addressing, linear probing: 1 + an index into uses_, or kEmpty.
  // Nothing is ever removed, so of the uses that make one name the first
  // lies first along the probe.
  std::vector<std::uint32_t> slots_;
  unsigned shift_ = 64;  // 64 - log2(slots_.size())
};

// A section name and the keys of every body under that name.
struct SectionUse {
  NameUse name;
  NameList keys;
};

// The names of one template.
class TemplateUses {
 public:
  // The key [first, last) used at `offset`: its first use.
  const NameUse& addKey(const char* first, const char* last, std::size_t offset) {
    return keys_.uses()[keys_.add(first, last, offset)];
  }
  // The use of section `name`, made at `offset` when it is new.
  SectionUse& addSection(const std::string& name, std::size_t offset);

  const NameList& keys() const noexcept { return keys_; }
  const NameList& sectionNames() const noexcept { return sectionNames_; }
  // The section whose name makes `name`, or null.
  const SectionUse* findSection(const cpp::lang::String& name) const;
  htmlbuilder::TemplateKeys names() const;

 private:
  NameList keys_;
  NameList sectionNames_;
  std::vector<SectionUse> sections_;  // in the order of sectionNames_
};

using OffsetReport =
    std::function<void(std::size_t, htmlbuilder::Severity, const char*, std::string)>;
using ByteReport =
    std::function<void(const char*, htmlbuilder::Severity, const char*, std::string)>;

// "; did you mean \"title\"?" for `nearest`, or "" when it is null.
std::string meant(const cpp::lang::String* nearest);

// The keys of `items`, in order.
std::vector<const cpp::lang::String*> itemNames(const KeyMap& items);

// The names of `blocks`, in order.
std::vector<const cpp::lang::String*> blockNames(const BlockMap& blocks);

// The item names of each block list a check looks at, gathered once per
// check however many sections open with that name: the keys that at least
// one of the blocks has, sorted, and a finder among them.
class BlockItemNames {
 public:
  const std::vector<const cpp::lang::String*>& names(const BlockList& blocks);
  const NameFinder& finder(const BlockList& blocks);
  // The work of gathering the names (one unit per name of each block) and
  // of the finders' searches (NameFinder::work).
  std::uint64_t work() const noexcept;

 private:
  struct Names {
    std::vector<const cpp::lang::String*> sorted;
    std::unique_ptr<NameFinder> finder;  // made on first use
  };
  std::unordered_map<const BlockList*, Names> lists_;
  std::uint64_t gathered_ = 0;
};

// Findings for a section tag at `open` named `name` (`blockName` as looked
// up; `blocks` what the data holds under it, or null; `blockNames` finds
// among the data's block names; `items` holds the blocks' item names) whose
// bodies use `keys`: no blocks, or keys that no block, or only some blocks,
// have.
void checkSectionData(const NameFinder& blockNames, BlockItemNames& items, const char* open,
                      const std::string& name, const cpp::lang::String& blockName,
                      const BlockList* blocks, const std::vector<KeyUse>& keys,
                      const ByteReport& report);

// checkTemplateBytes(bytes, size, &data), and in `work` what its name
// searches cost: for the tests that bound that against the input's size.
std::vector<htmlbuilder::Finding> checkBytesCountingWork(const char* bytes, std::size_t size,
                                                         const HtmlBuilder& data,
                                                         std::uint64_t& work);

// Findings for the data the template never uses: top-level items, block
// names, and items of the blocks of a section the template has
// (`blockItems` holds the blocks' item names). Adds the work of its name
// searches to `work`.
void checkUnusedData(const HtmlBuilder& data, const TemplateUses& uses, BlockItemNames& blockItems,
                     const OffsetReport& report, std::uint64_t& work);

}  // namespace htmlbuilder_detail
