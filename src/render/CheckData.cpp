// Data findings: what the template asks for that the data lacks, and what
// the data holds that the template never asks for.
#include "render/CheckData.h"

#include "model/ItemLookup.h"
#include "render/CheckReport.h"

#include <algorithm>

namespace htmlbuilder_detail {

using htmlbuilder::Severity;

namespace {

cpp::lang::String nameOf(const std::string& bytes) {
  return cpp::lang::String(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Keeps the first use of a name, so with uses added in template order its offset is the earliest
// one. Names are compared by their bytes here, while findUse() compares the converted strings.
void addUse(std::vector<NameUse>& uses, const std::string& bytes, std::size_t offset) {
  for (const NameUse& use : uses) {
    if (use.bytes == bytes) return;
  }
  uses.push_back(NameUse{bytes, nameOf(bytes), offset});
}

std::vector<const cpp::lang::String*> namesOf(const std::vector<NameUse>& uses) {
  std::vector<const cpp::lang::String*> names;
  for (const NameUse& use : uses) names.push_back(&use.name);
  return names;
}

const NameUse* findUse(const std::vector<NameUse>& uses, const cpp::lang::String& name) {
  for (const NameUse& use : uses) {
    if (use.name == name) return &use;
  }
  return nullptr;
}

// Orders by the strings and not by the pointers, whose order would follow memory addresses and
// could differ between runs.
std::vector<const cpp::lang::String*> sorted(std::vector<const cpp::lang::String*> names) {
  std::sort(names.begin(), names.end(),
            [](const cpp::lang::String* a, const cpp::lang::String* b) { return *a < *b; });
  return names;
}

// The keys that at least one of `blocks` has.
std::vector<const cpp::lang::String*> blockItemNames(const BlockList& blocks) {
  // Blocks with the keys {a, b} and {b, c} give a, b, c, each pointing into the key map of the
  // first block that has it.
  std::vector<const cpp::lang::String*> names;
  for (const HtmlBlock* block : blocks) {
    for (const auto& item : block->getKeyMap()) {
      const bool seen = std::any_of(names.begin(), names.end(),
                                    [&](const cpp::lang::String* n) { return *n == item.first; });
      if (!seen) names.push_back(&item.first);
    }
  }
  return sorted(std::move(names));
}

std::size_t blocksWith(const BlockList& blocks, const cpp::lang::String& key) {
  std::size_t count = 0;
  for (const HtmlBlock* block : blocks) {
    if (findItem(block->getKeyMap(), key) != nullptr) ++count;
  }
  return count;
}

// Data named `name` that the template never uses. The template's nearest
// name, when there is one, is where the finding points; it is a warning when
// the data has that nearest name too (so the unused one is likely a slip),
// and a note otherwise (the slip, if any, was reported where the template
// uses the name).
void reportUnused(const cpp::lang::String& name, const std::vector<NameUse>& templateNames,
                  bool dataHasNearest(const void*, const cpp::lang::String&), const void* context,
                  const char* code, const std::string& what, const OffsetReport& report) {
  // The callers pass a plain function with a `context` pointer, and that function casts it back to
  // the type it expects, so the two must be changed together.
  const std::vector<const cpp::lang::String*> candidates = namesOf(templateNames);
  const cpp::lang::String* nearest = nearestName(name, candidates);
  // With no similar name there is no place to point at, so the finding goes to offset 0.
  if (nearest == nullptr) {
    report(0, Severity::kNote, code, what);
    return;
  }
  // `use` is dereferenced untested and relies on `nearest` being one of the names from
  // `templateNames`. Say the data has `title` and `titel` and the template uses `title`: if that
  // is the nearest name, the unused `titel` is a warning, as the data has `title` too. With
  // `titel` alone in the data it is a note.
  const NameUse* use = findUse(templateNames, *nearest);
  const Severity severity =
      dataHasNearest(context, *nearest) ? Severity::kWarning : Severity::kNote;
  report(use->offset, severity, code, what + didYouMean(name, candidates));
}

}  // namespace

void SectionUse::addKey(const std::string& key, std::size_t offset) {
  addUse(keys, key, offset);
}

void TemplateUses::addKey(const std::string& key, std::size_t offset) {
  addUse(keys_, key, offset);
}

// Sections of the same name share one record, with the offset of the first. The reference leads
// into `sections_`, so adding a new section can invalidate it.
SectionUse& TemplateUses::addSection(const std::string& name, std::size_t offset) {
  for (SectionUse& use : sections_) {
    if (use.name.bytes == name) return use;
  }
  sections_.push_back(SectionUse{NameUse{name, nameOf(name), offset}, {}});
  return sections_.back();
}

htmlbuilder::TemplateKeys TemplateUses::names() const {
  htmlbuilder::TemplateKeys names;
  for (const NameUse& key : keys_) names.keys.push_back(key.bytes);
  for (const SectionUse& section : sections_) {
    htmlbuilder::SectionKeys entry;
    entry.name = section.name.bytes;
    for (const NameUse& key : section.keys) entry.keys.push_back(key.bytes);
    names.sections.push_back(std::move(entry));
  }
  return names;
}

// The empty result is also a signal: checkSectionData() takes it to mean that there is no similar
// name and picks the lower severity.
std::string didYouMean(const cpp::lang::String& name,
                       const std::vector<const cpp::lang::String*>& candidates) {
  const cpp::lang::String* nearest = nearestName(name, candidates);
  if (nearest == nullptr) return std::string();
  return "; did you mean " + quoted(utf8Of(*nearest)) + "?";
}

std::vector<const cpp::lang::String*> itemNames(const KeyMap& items) {
  std::vector<const cpp::lang::String*> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(&item.first);
  return sorted(std::move(names));
}

void checkSectionData(const HtmlBuilder& data, const char* open, const std::string& name,
                      const cpp::lang::String& blockName, const BlockList* blocks,
                      const std::vector<KeyUse>& keys, const ByteReport& report) {
  // Nothing is said about the section's keys in this case, since without blocks no tag in the body
  // reaches the page. A similar block name makes a misspelling likely and lifts the note to a
  // warning.
  if (blocks == nullptr) {
    std::vector<const cpp::lang::String*> names;
    for (const auto& entry : data.getBlocks()) names.push_back(&entry.first);
    const std::string hint = didYouMean(blockName, names);
    report(open, hint.empty() ? Severity::kNote : Severity::kWarning, "section-without-blocks",
           "no blocks are named " + quoted(name) + ": nothing is written for this section" + hint);
    return;
  }
  const std::vector<const cpp::lang::String*> blockKeys = blockItemNames(*blocks);
  // Goes by uses and not by distinct keys, so a key written twice can give a finding at each tag.
  for (const KeyUse& use : keys) {
    const cpp::lang::String key = nameOf(use.key);
    const std::size_t having = blocksWith(*blocks, key);
    // With three blocks of which one has the key, `having` is 1 and the message says 2 of the 3
    // lack it. This test comes first, so an empty list, with 0 of 0, gives no finding.
    if (having == blocks->size()) continue;
    if (having == 0) {
      report(use.open, Severity::kError, "missing-block-item",
             "no block " + quoted(name) + " has the item " + quoted(use.key) +
                 ": the tag stays in every repetition as written" + didYouMean(key, blockKeys));
    } else {
      report(use.open, Severity::kWarning, "missing-block-item",
             std::to_string(blocks->size() - having) + " of the " + std::to_string(blocks->size()) +
                 " blocks " + quoted(name) + " lack the item " + quoted(use.key) +
                 ": in their repetitions the tag stays as written");
    }
  }
}

// Needs the uses of the whole template, so it is called after the scan; a name used further down
// would otherwise be reported as unused.
void checkUnusedData(const HtmlBuilder& data, const TemplateUses& uses,
                     const OffsetReport& report) {
  const KeyMap& items = data.getItems();
  for (const cpp::lang::String* key : itemNames(items)) {
    if (findUse(uses.keys(), *key) != nullptr) continue;
    reportUnused(
        *key, uses.keys(),
        [](const void* context, const cpp::lang::String& nearest) {
          return findItem(*static_cast<const KeyMap*>(context), nearest) != nullptr;
        },
        &items, "unused-item",
        "the item " + quoted(utf8Of(*key)) + " is never used by the template", report);
  }

  // Filled in the order of uses.sections(), so that an index into one is an index into the other;
  // the subtraction below depends on it.
  std::vector<NameUse> sectionNames;
  for (const SectionUse& section : uses.sections()) sectionNames.push_back(section.name);
  const BlockMap& blocks = data.getBlocks();
  for (const auto& [name, list] : blocks) {
    const NameUse* section = findUse(sectionNames, name);
    if (section == nullptr) {
      reportUnused(
          name, sectionNames,
          [](const void* context, const cpp::lang::String& nearest) {
            return findBlocks(*static_cast<const BlockMap*>(context), nearest) != nullptr;
          },
          &blocks, "unused-section",
          "the blocks named " + quoted(utf8Of(name)) +
              " are never used by the template: no section has that name",
          report);
      // The blocks' items are not reported one by one when the whole name is unused.
      continue;
    }
    const SectionUse& use =
        uses.sections()[static_cast<std::size_t>(section - sectionNames.data())];
    // Keys from all sections of this name count as used, because addSection() gives them one
    // record.
    for (const cpp::lang::String* key : blockItemNames(list)) {
      if (findUse(use.keys, *key) != nullptr) continue;
      reportUnused(
          *key, use.keys,
          [](const void* context, const cpp::lang::String& nearest) {
            return blocksWith(*static_cast<const BlockList*>(context), nearest) != 0;
          },
          &list, "unused-block-item",
          "the item " + quoted(utf8Of(*key)) + " of the blocks " + quoted(utf8Of(name)) +
              " is never used by their section",
          report);
    }
  }
}

}  // namespace htmlbuilder_detail
