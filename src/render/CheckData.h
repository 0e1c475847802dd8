// The half of a template check that needs data: the names the template
// uses, compared with a builder's items and blocks.
#pragma once

#include <htmlbuilder/Check.h>
#include <htmlbuilder/HtmlBuilder.h>

#include <cpp/lang/String.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace htmlbuilder_detail {

// A name the template uses, at its first use.
struct NameUse {
  std::string bytes;       // as the template holds it
  cpp::lang::String name;  // as the renderer looks it up
  std::size_t offset;      // the "[" of its first tag
};

// A placeholder key of a section body, at its tag.
struct KeyUse {
  std::string key;
  const char* open;
};

// A section name and the keys of every body under that name.
struct SectionUse {
  NameUse name;
  std::vector<NameUse> keys;

  void addKey(const std::string& key, std::size_t offset);
};

// The names of one template, each once, in the order of first use.
class TemplateUses {
 public:
  void addKey(const std::string& key, std::size_t offset);
  // The use of section `name`, made at `offset` when it is new.
  SectionUse& addSection(const std::string& name, std::size_t offset);

  const std::vector<NameUse>& keys() const noexcept { return keys_; }
  const std::vector<SectionUse>& sections() const noexcept { return sections_; }
  htmlbuilder::TemplateKeys names() const;

 private:
  std::vector<NameUse> keys_;
  std::vector<SectionUse> sections_;
};

using OffsetReport =
    std::function<void(std::size_t, htmlbuilder::Severity, const char*, std::string)>;
using ByteReport =
    std::function<void(const char*, htmlbuilder::Severity, const char*, std::string)>;

// "; did you mean \"title\"?" for the nearest of `candidates`, or "".
std::string didYouMean(const cpp::lang::String& name,
                       const std::vector<const cpp::lang::String*>& candidates);

// The keys of `items`.
std::vector<const cpp::lang::String*> itemNames(const KeyMap& items);

// Findings for a section tag at `open` named `name` (`blockName` as looked
// up; `blocks` what `data` holds under it, or null) whose bodies use `keys`:
// no blocks, or keys that no block, or only some blocks, have.
void checkSectionData(const HtmlBuilder& data, const char* open, const std::string& name,
                      const cpp::lang::String& blockName, const BlockList* blocks,
                      const std::vector<KeyUse>& keys, const ByteReport& report);

// Findings for the data the template never uses: top-level items, block
// names, and items of the blocks of a section the template has.
void checkUnusedData(const HtmlBuilder& data, const TemplateUses& uses, const OffsetReport& report);

}  // namespace htmlbuilder_detail
