// The template check: one more handler of the tokenizer. It renders
// nothing; it turns each event whose outcome is probably not what the author
// meant into a finding, and collects the names the template uses. With data
// it answers each placeholder as the renderer would (found or not), so the
// scan it sees is the scan of a build with that data.
#include "check/CheckData.h"
#include "check/CheckReport.h"
#include "check/FindingCodes.h"
#include "escape/EscapePolicy.h"
#include "escape/HtmlContext.h"
#include "render/ItemFinder.h"
#include "render/TemplateText.h"
#include "render/Tokenizer.h"

#include "model/ItemLookup.h"

#include <htmlbuilder/Check.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace htmlbuilder_detail {

namespace {

using htmlbuilder::Severity;

bool isBlank(char byte) noexcept {
  return byte == ' ' || byte == '\t';
}

bool holdsLineBreak(const char* first, const char* last) noexcept {
  return findChar(first, last, '\n') != last || findChar(first, last, '\r') != last;
}

// A small count as the messages write it: "nine".
std::string inWords(std::ptrdiff_t n) {
  static const char* const kWords[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                       "seven", "eight", "nine", "ten",   "eleven", "twelve"};
  return n >= 0 && n <= 12 ? kWords[n] : std::to_string(n);
}

// A piece boundary as the messages name it, with the rule that makes it
// matter: `what` ("tags", "sections") are read within one piece.
std::string pieceBoundaryAt(std::size_t offset, const char* what = "tags") {
  return "the piece boundary at offset " + std::to_string(offset) + " (" + what +
         " are read within one piece)";
}

// Reports findings by code: each code's name and severity come from the
// one table (FindingCodes.h).
class CodeReport {
 public:
  explicit CodeReport(const ByteReport& report) noexcept : report_(report) {}

  // A finding of `code`, with the code's severity, at the template byte `at`.
  void operator()(const char* at, Code code, std::string message) const {
    const FindingCode& entry = findingCode(code);
    report_(at, entry.severity, entry.name, std::move(message));
  }
  // The same with the code's alternative severity.
  void alternative(const char* at, Code code, std::string message) const {
    const FindingCode& entry = findingCode(code);
    report_(at, entry.alternative, entry.name, std::move(message));
  }

 private:
  const ByteReport& report_;
};

// What ends the range a placeholder lies in.
enum class RangeEnd { kBodyEnd, kFileEnd, kPieceBoundary };

// The "[" bytes that may end what the page holds so far, to catch a "["
// and a "%" that meet in the page without meeting in the template: across a
// piece boundary, around a section's repetitions, or around bytes a tag
// drops. Only bytes of the template count; an item's value ends a stretch
// unless it is empty.
class PageJoints {
 public:
  using Found = std::set<std::pair<const char*, const char*>>;

  void text(const char* first, const char* last) {
    if (*first == '%') {
      for (const char* bracket : brackets_) meet(bracket, first);
    }
    brackets_.clear();
    if (last[-1] == '[') brackets_.push_back(last - 1);
  }
  void value(bool empty) {
    if (!empty) brackets_.clear();
  }

  std::vector<const char*> state() const { return brackets_; }
  void join(const std::vector<const char*>& other) {
    for (const char* bracket : other) {
      if (std::find(brackets_.begin(), brackets_.end(), bracket) == brackets_.end()) {
        brackets_.push_back(bracket);
      }
    }
  }

  // Each "[" with the "%" it meets, once.
  const Found& found() const noexcept { return found_; }

 private:
  void meet(const char* bracket, const char* percent) { found_.emplace(bracket, percent); }

  std::vector<const char*> brackets_;
  Found found_;
};

// A section body as the renderer sees it without data: each placeholder
// kept, so that every tag in it is seen. Findings about the tags go to
// `report`; each use of a key to `keys`.
class BodyReader : public TokenHandler {
 public:
  BodyReader(const CodeReport& report, std::vector<KeyUse>& keys) : report_(report), keys_(keys) {}

  void text(const char*, const char*) noexcept {}
  bool placeholder(const Placeholder& tag);
  void unclosedTag(const char* open, const char* end) {
    report_(open, Code::kUnclosedTag,
            "\"[%\" is never closed before the end of the section body: it and the rest of "
            "the body (" +
                std::to_string(end - open) +
                " bytes) are copied as they stand in every repetition, and no tag in them is "
                "read");
  }

 private:
  const CodeReport& report_;
  std::vector<KeyUse>& keys_;
};

}  // namespace

// The whole check of one template, with or without data.
class TemplateCheck : public TokenHandler {
 public:
  static constexpr bool kReadsDeclined = true;

  // `keptContexts`: the context findings of this text and policy, found
  // before; null to find them here.
  TemplateCheck(const TemplateText& file, const HtmlBuilder* data, const EscapePolicy& policy,
                const std::vector<RawFinding>* keptContexts = nullptr, bool unusedData = true)
      : file_(file),
        keptContexts_(keptContexts),
        unusedData_(unusedData),
        base_(file.bytes.data()),
        data_(data),
        policy_(policy),
        reporter_([this](const char* at, Severity severity, const char* code, std::string message) {
          report(at, severity, code, std::move(message));
        }) {
    if (data_ != nullptr) topItems_.reset(new ItemFinder(data_->getItems()));
  }

  void run() {
    const std::size_t pieces = file_.pieceEnds.size();
    for (std::size_t i = 0; i < pieces; ++i) {
      pieceBegin_ = base_ + file_.pieceBegin(i);
      pieceEnd_ = base_ + file_.pieceEnds[i];
      lastPiece_ = i + 1 == pieces;
      tokenizePiece(pieceBegin_, pieceEnd_, *this);
    }
    reportJoints();
    if (policy_.contextual) {
      if (keptContexts_ != nullptr) {
        findings_.insert(findings_.end(), keptContexts_->begin(), keptContexts_->end());
      } else {
        checkContexts();
      }
    }
    if (data_ != nullptr && unusedData_) {
      checkUnusedData(
          *data_, uses_, blockItems_,
          [this](std::size_t offset, Severity severity, const char* code, std::string message) {
            add(offset, severity, code, std::move(message));
          },
          unusedWork_);
    }
  }

  // What the name searches of the check against data cost (NameFinder::work).
  std::uint64_t searchWork() const noexcept {
    return (itemNames_ ? itemNames_->work() : 0) + (blockNames_ ? blockNames_->work() : 0) +
           blockItems_.work() + unusedWork_;
  }

  // The context findings alone: they depend on the text and the policy,
  // never on the data.
  void runContexts() {
    if (policy_.contextual) checkContexts();
  }

  std::vector<RawFinding>& findings() noexcept { return findings_; }
  const TemplateUses& uses() const noexcept { return uses_; }

  // Tokenizer events of a piece.
  void text(const char* first, const char* last) { joints_.text(first, last); }
  bool placeholder(const Placeholder& tag);
  void section(const Section& section);
  void unclosedName(const UnclosedName& tag);
  void declined(const Declined& tag);
  void unclosedTag(const char* open, const char* end);

  // A finding of `code` at the template byte `at`.
  void report(const char* at, Code code, std::string message) {
    codes_(at, code, std::move(message));
  }

  // Every finding comes through here; its code and severity are the table's.
  void report(const char* at, Severity severity, const char* code, std::string message) {
    add(offset(at), severity, code, std::move(message));
  }

 private:
  void add(std::size_t at, Severity severity, const char* code, std::string message) {
    assert(isTableCode(code, severity));
    findings_.push_back(RawFinding{at, severity, code, std::move(message)});
  }
  static bool isTableCode(const char* code, Severity severity) noexcept {
    const FindingCode* entry = findingCodeNamed(code);
    return entry != nullptr && (severity == entry->severity || severity == entry->alternative);
  }
  std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - base_); }
  std::string boundary(const char* what = "tags") const {
    return pieceBoundaryAt(offset(pieceEnd_), what);
  }

  void checkTagClose(const char* open, const TagTail& tail, const char* what);
  void checkEndTag(const Section& s, const std::string& name);
  void checkSectionName(const Section& s);
  void emitSection(const Section& s, const BlockList* blocks);
  void reportJoints();
  void checkContexts();
  // Finders among the data's top-level keys and block names, made on first use.
  const NameFinder& itemNames() {
    if (!itemNames_)
      itemNames_.reset(new NameFinder(htmlbuilder_detail::itemNames(data_->getItems())));
    return *itemNames_;
  }
  const NameFinder& blockNames() {
    if (!blockNames_)
      blockNames_.reset(new NameFinder(htmlbuilder_detail::blockNames(data_->getBlocks())));
    return *blockNames_;
  }

  const TemplateText& file_;
  const std::vector<RawFinding>* keptContexts_;
  bool unusedData_;
  const char* base_;
  const HtmlBuilder* data_;
  const EscapePolicy& policy_;
  std::unique_ptr<ItemFinder> topItems_;
  const char* pieceBegin_ = nullptr;
  const char* pieceEnd_ = nullptr;
  bool lastPiece_ = false;
  bool declinedTag_ = false;  // the next placeholder is a "[%%" that opens no section
  bool crlfNoted_ = false;
  PageJoints joints_;
  TemplateUses uses_;
  std::vector<RawFinding> findings_;
  std::unique_ptr<NameFinder> itemNames_;
  std::unique_ptr<NameFinder> blockNames_;
  BlockItemNames blockItems_;
  std::uint64_t unusedWork_ = 0;
  const ByteReport reporter_;  // report(), for the helpers that take a ByteReport
  const CodeReport codes_{reporter_};
};

namespace {

// The HTML context of each placeholder, as contextual escaping sees it:
// placeholders where text cannot be carried, sections that change the
// context, and a template that ends inside markup. Every placeholder is
// taken as replaced, as the program's steps take it; a raw key's value is
// written as it is, so nothing is said of its place.
class ContextCheck : public TokenHandler {
 public:
  ContextCheck(const CodeReport& report, const EscapePolicy& policy) noexcept
      : report_(report), policy_(policy) {}

  void text(const char* first, const char* last) {
    tracker_.text(first, distance(first, last));
    reportRefusal(first, "");
  }

  bool placeholder(const Placeholder& tag) {
    const std::string key = quoted(tag.keyBegin(), tag.keyEnd());
    if (policy_.partOutsideData(tag.keyBegin(), tag.keyEnd(), tracker_.context())) {
      report_(tag.open, Code::kPartOutsideData,
              "the placeholder " + key + " " + refusalCode(Refusal::kPartOutsideData).reason +
                  "; contextual escaping refuses the template");
    }
    policy_.escapeFor(tracker_, tag.keyBegin(), tag.keyEnd());
    // A raw key's place is refused as any other's (the load refuses it).
    reportRefusal(tag.open, key);
    if (policy_.isRaw(tag.keyBegin(), tag.keyEnd())) return true;
    if (tracker_.lastNote() == PlaceNote::kFiltered) {
      report_(tag.open, Code::kFilteredPlaceholder,
              "the placeholder " + key +
                  " is where no text can be carried safely (a tag or attribute name, a comment, "
                  "CSS outside a string): contextual escaping filters its value");
    } else if (tracker_.lastNote() == PlaceNote::kAfterBackslash) {
      report_(tag.open, Code::kPlaceholderAfterBackslash,
              "the placeholder " + key +
                  " follows a backslash in a script string: the backslash escapes the value's "
                  "first character");
    }
    return true;
  }

  void section(const Section& s) {
    if (!s.hasBody()) return;
    const HtmlContext start = tracker_.context();
    ContextCheck body(report_, policy_);
    body.tracker_ = tracker_;
    tokenizeBody(s.bodyBegin, s.bodyEnd, body);
    if (body.tracker_.context() != start) {
      report_(s.open, Code::kSectionChangesContext,
              "the section " + quoted(s.nameBegin, s.nameEnd) +
                  " ends in another HTML context than it starts in: each repetition starts "
                  "where the last one ended");
    }
  }

  // At the template's end.
  void finish(const char* end) {
    if (const char* open = tracker_.context().openConstruct()) {
      report_(end, Code::kEndsInsideMarkup, std::string("the template ends inside ") + open);
    }
  }

 private:
  // A place the tracker refuses: an error of the refusal's own code, at the
  // placeholder `key` (at `at`) or at the template byte that showed it.
  void reportRefusal(const char* at, const std::string& key) {
    const Refusal refusal = tracker_.refusal();
    if (refusal == Refusal::kNone) return;
    const RefusalCode& refused = refusalCode(refusal);
    const FindingCode* code = findingCodeNamed(refused.name);
    const char* textAt = tracker_.refusalAt();
    tracker_.clearRefusal();
    if (code == nullptr) return;  // kept in step by a test
    if (textAt != nullptr) at = textAt;
    const std::string what =
        key.empty() || textAt != nullptr ? std::string("a value here") : "the placeholder " + key;
    report_(at, code->code,
            what + " " + refused.reason +
                "; contextual escaping refuses the template (Template::fromFile and fromBytes "
                "throw)");
  }

  const CodeReport& report_;
  const EscapePolicy& policy_;
  ContextTracker tracker_;
};

}  // namespace

void TemplateCheck::checkContexts() {
  ContextCheck check(codes_, policy_);
  const std::size_t pieces = file_.pieceEnds.size();
  for (std::size_t i = 0; i < pieces; ++i) {
    tokenizePiece(base_ + file_.pieceBegin(i), base_ + file_.pieceEnds[i], check);
  }
  if (pieces != 0 && file_.pieceEnds[pieces - 1] > file_.pieceBegin(0)) {
    check.finish(base_ + file_.pieceEnds[pieces - 1] - 1);  // the last byte
  }
}

namespace {

// Findings about a placeholder's key and the byte after its closing "%".
// `rangeEnd` says what ends the tag's range; `boundary` is its offset when
// that is a piece boundary.
void checkPlaceholderShape(const Placeholder& tag, const CodeReport& report, RangeEnd rangeEnd,
                           std::size_t boundary) {
  const char* key = tag.keyBegin();
  const char* keyEnd = tag.keyEnd();
  if (holdsLineBreak(key, keyEnd)) {
    report(tag.open, Code::kLineBreakInKey,
           "\"[%\" is not closed on its line (a \"%]\" is probably missing): the key " +
               quoted(key, keyEnd) +
               " runs over a line break to the next \"%\"; unless an item has this very key "
               "the bytes are copied as they stand, and no tag inside them is read");
  } else if (key != keyEnd && (isBlank(*key) || isBlank(keyEnd[-1]))) {
    report(tag.open, Code::kBlankInKey,
           "the key " + quoted(key, keyEnd) +
               " keeps its blanks: an item without them does not fill it, and the tag stays in "
               "the page as written");
  }
  if (!tag.hasNext()) {
    if (rangeEnd == RangeEnd::kBodyEnd) {
      report.alternative(
          tag.open, Code::kMissingBracket,
          "the section body ends right after the tag's \"%\": the tag is read, but its "
          "\"]\" is missing");
    } else if (rangeEnd == RangeEnd::kPieceBoundary) {
      report(tag.open, Code::kTagCutByPieceBoundary,
             "the tag's \"%\" is the last byte before " + pieceBoundaryAt(boundary) +
                 ": its \"]\" begins the next piece and "
                 "reaches the page as text");
    } else {
      report.alternative(
          tag.open, Code::kMissingBracket,
          "the file ends right after the tag's \"%\": the tag is read, but its \"]\" is "
          "missing");
    }
    return;
  }
  const char next = *tag.next();
  if (next == ']') return;
  std::string message = "the tag's \"%\" is followed by " + byteName(next) + ", not \"]\": when " +
                        quoted(key, keyEnd) + " has an item, its value replaces the tag and " +
                        byteName(next) + " is dropped";
  if (next == '[') message += ", so the tag it opens is not read";
  report(tag.open, Code::kMissingBracket, std::move(message));
}

void addKeyUse(std::vector<KeyUse>& keys, const Placeholder& tag) {
  keys.push_back(KeyUse{std::string(tag.keyBegin(), tag.keyEnd()), tag.open});
}

bool BodyReader::placeholder(const Placeholder& tag) {
  checkPlaceholderShape(tag, report_, RangeEnd::kBodyEnd, 0);
  addKeyUse(keys_, tag);
  return false;
}

// Tells the page joints what one repetition of a body writes for `items`.
class BodyWriter : public TokenHandler {
 public:
  BodyWriter(const KeyMap& items, PageJoints& joints) noexcept : items_(items), joints_(joints) {}

  void text(const char* first, const char* last) { joints_.text(first, last); }
  bool placeholder(const Placeholder& tag) {
    const cpp::lang::String* value = items_.find(tag.keyBegin(), tag.keyEnd(), tag.end);
    if (value == nullptr) return false;
    joints_.value(value->isEmpty());
    return true;
  }

 private:
  ItemFinder items_;
  PageJoints& joints_;
};

}  // namespace

bool TemplateCheck::placeholder(const Placeholder& tag) {
  const cpp::lang::String* value =
      topItems_ ? topItems_->find(tag.keyBegin(), tag.keyEnd(), tag.end) : nullptr;
  if (declinedTag_) {
    // Reported as the "[%%" it is; only the answer matters here.
    declinedTag_ = false;
  } else {
    checkPlaceholderShape(tag, codes_, lastPiece_ ? RangeEnd::kFileEnd : RangeEnd::kPieceBoundary,
                          offset(pieceEnd_));
    const NameUse& key = uses_.addKey(tag.keyBegin(), tag.keyEnd(), offset(tag.open));
    if (data_ != nullptr && value == nullptr) {
      report(tag.open, Code::kMissingItem,
             "no item " + quoted(tag.keyBegin(), tag.keyEnd()) +
                 ": the tag stays in the page as written" + meant(itemNames().nearest(key.name)));
    }
  }
  if (value != nullptr) joints_.value(value->isEmpty());
  return value != nullptr;
}

void TemplateCheck::declined(const Declined& tag) {
  declinedTag_ = true;
  if (tag.cutByEnd() && !lastPiece_) {
    report(tag.open, Code::kTagCutByPieceBoundary,
           "the tag is not closed before " + boundary() +
               ": \"[%%\" is taken as a placeholder with the "
               "empty key, and the rest of the tag is read as text");
    return;
  }
  const std::string shown = quoted(tag.open, tag.shownEnd);
  switch (tag.kind) {
    case DeclinedKind::kEmptyKey:
      report(tag.open, Code::kEmptyKey,
             shown +
                 " is a placeholder with the empty key: unless an item has the empty key, it "
                 "stays in the page as written");
      return;
    case DeclinedKind::kNotKeyword:
      report(tag.open, Code::kUnknownKeyword,
             quoted(tag.keyword, tag.equals) + " is not " + quoted(std::string(kKeyword)) +
                 " or a leading part of it (letter case counts), so this opens "
                 "no section: the tag is a placeholder with the empty key, copied as it stands, "
                 "and the text after it is filled from the top-level items");
      return;
    case DeclinedKind::kNoKeyword:
      report(tag.open, Code::kUnknownKeyword,
             shown +
                 " has no \"=\", so it opens no section (and, with no \"e\", it is no end tag "
                 "either): it is a placeholder with the empty key, copied as it stands");
      return;
    case DeclinedKind::kEndWithoutSection:
      report(tag.open, Code::kEndWithoutSection,
             shown +
                 " ends no section, since none is open here: it is a placeholder with the empty "
                 "key and is copied to the page as it stands");
      return;
  }
}

void TemplateCheck::unclosedTag(const char* open, const char* end) {
  if (!lastPiece_) {
    report(open, Code::kTagCutByPieceBoundary,
           "the tag is not closed before " + boundary() +
               ": it and the rest of the piece are copied as "
               "they stand, and the rest of the tag is read as text");
    return;
  }
  report(open, Code::kUnclosedTag,
         "\"[%\" is never closed: it and the rest of the file (" + std::to_string(end - open) +
             " bytes) are copied as they stand, and no tag in them is read");
}

void TemplateCheck::unclosedName(const UnclosedName& tag) {
  if (!lastPiece_) {
    report(tag.open, Code::kTagCutByPieceBoundary,
           "the section tag is not closed before " + boundary() +
               ": it and the rest of the piece are dropped, "
               "and the rest of the tag is read as text");
    return;
  }
  report(tag.open, Code::kUnclosedSectionName,
         "the section name is never closed by \"%\": this tag and the rest of the file (" +
             std::to_string(tag.end - tag.open) + " bytes) are dropped");
}

// `tail` is what a section tag or an end tag takes after its closing "%":
// the byte after it should be "]", and the one after that a line end.
void TemplateCheck::checkTagClose(const char* open, const TagTail& tail, const char* what) {
  if (tail.bracket == nullptr) return;  // the piece or the file ends here: nothing is taken
  const char next = *tail.bracket;
  if (next != ']') {
    std::string message = std::string("the ") + what + "'s \"%\" is followed by " + byteName(next) +
                          ", not \"]\": it is skipped";
    if (tail.taken != nullptr) message += " with the byte after it, " + byteName(*tail.taken);
    report(open, Code::kMissingBracket, std::move(message));
    return;
  }
  if (tail.taken == nullptr) return;
  const char* taken = tail.taken;
  if (*taken == '\n') return;
  if (*taken == '\r') {
    if (tail.takesCrOfCrlf(pieceEnd_) && !crlfNoted_) {
      crlfNoted_ = true;
      report(taken, Code::kCrlfLineEnds,
             "the template has CRLF line ends: a section tag takes the carriage return after "
             "its \"%]\", so each repetition of a body, and the text after an end tag, begins "
             "with the line feed that follows it");
    }
    return;
  }
  report(open, Code::kByteSwallowedAfterTag,
         std::string("the ") + what +
             " is not followed by a line end: the byte after its \"%]\", " + byteName(*taken) +
             ", is dropped with it");
}

void TemplateCheck::checkSectionName(const Section& s) {
  if (s.shortKeyword) {
    report(s.open, Code::kShortKeyword,
           "the keyword " + quoted(s.keyword, s.equals) + " is taken for " +
               quoted(std::string(kKeyword)) + ": this tag opens the section " +
               quoted(s.nameBegin, s.nameEnd));
  }
  if (s.openQuote != s.closeQuote) {
    report(s.open, Code::kUnpairedQuote,
           "the name has a double quote on one side only: the quote is dropped and the section "
           "is " +
               quoted(s.nameBegin, s.nameEnd));
  }
  if (s.nameBegin == s.nameEnd) {
    report(s.open, Code::kEmptyName,
           "the section has the empty name: only blocks made under the empty name fill it");
  } else if (holdsLineBreak(s.nameBegin, s.nameEnd)) {
    report(s.open, Code::kLineBreakInName,
           "the section name " + quoted(s.nameBegin, s.nameEnd) +
               " runs over a line break to the next \"%\" (a \"%]\" is probably missing)");
  } else if (isBlank(*s.nameBegin) || isBlank(s.nameEnd[-1])) {
    report(s.open, Code::kBlankInName,
           "the section name " + quoted(s.nameBegin, s.nameEnd) +
               " keeps its blanks: blocks made under the name without them do not fill it");
  }
}

void TemplateCheck::checkEndTag(const Section& s, const std::string& name) {
  const std::string section = "the section " + quoted(name);
  if (s.endTag != EndTag::kFound || s.endClose == s.end) {
    if (!lastPiece_) {
      report(s.open, Code::kSectionCutByPieceBoundary,
             section + " does not end before " + boundary("sections") +
                 ": the body up to there is written once "
                 "per block, and the rest is read at top level");
      return;
    }
  }
  if (s.endTag == EndTag::kMissing) {
    report(s.open, Code::kMissingEndTag,
           section +
               " has no end tag: its body runs to the end of the file and is written once per "
               "block");
    return;
  }
  const char* endOpen = s.endOpen;
  const std::size_t left = static_cast<std::size_t>(s.end - endOpen);
  if (s.endTag == EndTag::kInReach) {
    const std::string reach = inWords(kEndTagReach);
    if (!s.endTagInReach) {
      report(s.open, Code::kMissingEndTag,
             section + " has no end tag: its body ends at the \"[\" among the file's last " +
                 reach + " bytes, and the " + std::to_string(left) +
                 " bytes from there are dropped");
    } else if (s.endSpelledAsText) {
      // The end tag and a line end as the file's last bytes: the body ends
      // at its "[", and nothing after it is lost.
    } else {
      report(endOpen, Code::kEndTagInLastBytes,
             "the end tag lies in the file's last " + reach +
                 " bytes, where no end tag is read: the body ends at its \"[\", and the " +
                 std::to_string(left) + " bytes from there are dropped");
    }
    return;
  }

  // Found: "[%%" ends the body; the scan goes on after the first "%" that
  // follows the first "e".
  if (s.endOpensSection) {
    report(endOpen, Code::kNestedSection,
           "sections do not nest: this opening tag ends the body of " + section +
               " and is skipped like an end tag (up to the first \"%\" after an \"e\"); the "
               "text after it is read at top level");
    return;
  }
  if (s.endClose == s.end) {
    report(endOpen, Code::kMalformedEndTag,
           "the end tag has no \"e\" followed by \"%\" in the rest of the file: it and "
           "everything after it are dropped");
    return;
  }
  if (s.endE > s.endFirstPercent) {
    report(endOpen, Code::kMalformedEndTag,
           "the end tag has no \"e\" before its \"%\": the scan skips on to the first \"%\" "
           "after the next \"e\", and the " +
               std::to_string(s.resume - s.endFirstPercent) +
               " bytes after the tag up to there are dropped");
    return;
  }
  if (!s.endSpelledAsText) {
    report(endOpen, Code::kEndTagSpelling,
           quoted(endOpen, s.endTail.tagEnd) + " ends the section as " +
               quoted(std::string(kEndTagText)) + " does");
  }
  if (!lastPiece_ && s.endTail.taken == nullptr) {
    report(endOpen, Code::kTagCutByPieceBoundary,
           "the end tag ends at " + boundary() +
               ": the bytes it would take after its \"%\" "
               "begin the next piece and reach the page as text");
    return;
  }
  checkTagClose(endOpen, s.endTail, "end tag");
}

void TemplateCheck::section(const Section& s) {
  const std::string name(s.nameBegin, s.nameEnd);
  checkSectionName(s);
  if (!lastPiece_ && s.closeTail.taken == nullptr) {
    report(s.open, Code::kTagCutByPieceBoundary,
           "the section tag ends at " + boundary() +
               ": the bytes it would take after its \"%\" "
               "begin the next piece and reach the page as text");
  } else {
    checkTagClose(s.open, s.closeTail, "section tag");
  }
  checkEndTag(s, name);

  std::vector<KeyUse> keys;
  if (s.hasBody()) {
    BodyReader reader(codes_, keys);
    tokenizeBody(s.bodyBegin, s.bodyEnd, reader);
  }
  SectionUse& use = uses_.addSection(name, offset(s.open));
  for (const KeyUse& key : keys) use.keys.add(key.key, offset(key.open));

  const cpp::lang::String blockName = nameOf(name);
  const BlockList* blocks = data_ != nullptr ? findBlocks(data_->getBlocks(), blockName) : nullptr;
  if (data_ != nullptr) {
    checkSectionData(blockNames(), blockItems_, s.open, name, blockName, blocks, keys, reporter_);
  }
  emitSection(s, blocks);
}

// What the page holds for a section, as far as the joints care: with data
// each block's repetition; without, the body as it stands, written any
// number of times (none, once, twice).
void TemplateCheck::emitSection(const Section& s, const BlockList* blocks) {
  if (!s.hasBody()) return;
  if (data_ != nullptr) {
    if (blocks == nullptr) return;
    for (const HtmlBlock* block : *blocks) {
      BodyWriter writer(block->getKeyMap(), joints_);
      tokenizeBody(s.bodyBegin, s.bodyEnd, writer);
    }
    return;
  }
  const std::vector<const char*> none = joints_.state();
  joints_.text(s.bodyBegin, s.bodyEnd);
  joints_.text(s.bodyBegin, s.bodyEnd);
  joints_.join(none);
}

void TemplateCheck::reportJoints() {
  for (const auto& [bracket, percent] : joints_.found()) {
    if (percent == bracket + 1) {
      report(bracket, Code::kTagCutByPieceBoundary,
             "the \"[\" is the last byte before " + pieceBoundaryAt(offset(percent)) +
                 ": no tag opens, and \"[%\" reaches the page "
                 "as text");
    } else {
      report(percent, Code::kBracketMeetsPercent,
             "this \"%\" follows, in the page, the \"[\" at offset " +
                 std::to_string(offset(bracket)) +
                 " (through the bytes a tag drops or a section's repetitions): the page holds "
                 "\"[%\" where no tag opens");
    }
  }
}

namespace {

std::vector<htmlbuilder::Finding> located(const TemplateText& file, std::vector<RawFinding>& raw) {
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawFinding& a, const RawFinding& b) { return a.offset < b.offset; });
  std::vector<htmlbuilder::Finding> findings;
  if (raw.empty()) return findings;
  LineIndex lines(file.bytes, file.markLength);
  findings.reserve(raw.size());
  for (RawFinding& r : raw) {
    htmlbuilder::Finding finding;
    finding.offset = r.offset;
    finding.severity = r.severity;
    finding.code = r.code;
    finding.message = std::move(r.message);
    lines.locate(finding);
    findings.push_back(std::move(finding));
  }
  return findings;
}

// The policy of the calls that take no options: every contextual finding,
// as for a template made with Escaping::contextual and no raw keys.
EscapePolicy everyContext() {
  htmlbuilder::TemplateOptions options;
  options.escaping = htmlbuilder::Escaping::contextual;
  return EscapePolicy::of(options);
}

std::vector<htmlbuilder::Finding> checkText(const TemplateText& file, const HtmlBuilder* data,
                                            const EscapePolicy& policy,
                                            const std::vector<RawFinding>* keptContexts = nullptr,
                                            bool unusedData = true) {
  TemplateCheck check(file, data, policy, keptContexts, unusedData);
  check.run();
  return located(file, check.findings());
}

}  // namespace

// What a Template keeps for its checks: its context findings, the same for
// every page checked against it.
struct CheckKept {
  std::vector<RawFinding> contexts;
};

namespace {

std::shared_ptr<const CheckKept> findKept(const htmlbuilder::Template& page) {
  auto kept = std::make_shared<CheckKept>();
  TemplateCheck check(textOfTemplate(page), nullptr, policyOfTemplate(page));
  check.runContexts();
  kept->contexts = std::move(check.findings());
  return kept;
}

std::vector<htmlbuilder::Finding> checkOfTemplate(const htmlbuilder::Template& page,
                                                  const HtmlBuilder* data,
                                                  const htmlbuilder::CheckOptions& options) {
  const CheckKept* kept = keptForCheck(page, findKept);
  return checkText(textOfTemplate(page), data, policyOfTemplate(page),
                   kept != nullptr ? &kept->contexts : nullptr,
                   options.version() < 1 || options.unusedData);
}

}  // namespace

std::vector<htmlbuilder::Finding> checkBytesCountingWork(const char* bytes, std::size_t size,
                                                         const HtmlBuilder& data,
                                                         std::uint64_t& work) {
  const TemplateText file = templateFromBytes(bytes, size);
  const EscapePolicy policy = everyContext();
  TemplateCheck check(file, &data, policy);
  check.run();
  work = check.searchWork();
  return located(file, check.findings());
}

namespace {

htmlbuilder::TemplateKeys keysOf(const TemplateText& file) {
  const EscapePolicy asTheyAre;  // the names only: no context pass
  TemplateCheck check(file, nullptr, asTheyAre);
  check.run();
  return check.uses().names();
}

}  // namespace

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

const char* severityName(Severity severity) noexcept {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      break;
  }
  return "note";
}

std::vector<Finding> checkTemplateFile(const cpp::lang::String& path, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::readTemplateFile(path), data,
                                       htmlbuilder_detail::everyContext());
}

std::vector<Finding> checkTemplateFile(const cpp::lang::String& path,
                                       const TemplateOptions& options, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::readTemplateFile(path), data,
                                       htmlbuilder_detail::EscapePolicy::of(options));
}

std::vector<Finding> checkTemplateBytes(const char* bytes, std::size_t size,
                                        const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::templateFromBytes(bytes, size), data,
                                       htmlbuilder_detail::everyContext());
}

std::vector<Finding> checkTemplateBytes(const char* bytes, std::size_t size,
                                        const TemplateOptions& options, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::templateFromBytes(bytes, size), data,
                                       htmlbuilder_detail::EscapePolicy::of(options));
}

std::vector<Finding> checkTemplate(const Template& page, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkOfTemplate(page, data, CheckOptions());
}

std::vector<Finding> checkTemplate(const Template& page, const HtmlBuilder* data,
                                   const CheckOptions& options) {
  return htmlbuilder_detail::checkOfTemplate(page, data, options);
}

TemplateKeys templateKeysOfFile(const cpp::lang::String& path) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::readTemplateFile(path));
}

TemplateKeys templateKeysOfBytes(const char* bytes, std::size_t size) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::templateFromBytes(bytes, size));
}

TemplateKeys templateKeysOf(const Template& page) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::textOfTemplate(page));
}

}  // namespace htmlbuilder
