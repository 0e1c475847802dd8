// The template check: one more handler of the tokenizer. It renders
// nothing; it turns each event whose outcome is probably not what the author
// meant into a finding, and collects the names the template uses. With data
// it answers each placeholder as the renderer would (found or not), so the
// scan it sees is the scan of a build with that data.
#include "render/CheckData.h"
#include "render/CheckReport.h"
#include "render/ItemFinder.h"
#include "render/TemplateText.h"
#include "render/Tokenizer.h"

#include "model/ItemLookup.h"

#include <htmlbuilder/Check.h>

#include <algorithm>
#include <cstring>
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

bool holds(const char* first, const char* last, const char* text) noexcept {
  const std::size_t n = std::strlen(text);
  return static_cast<std::size_t>(last - first) == n && std::memcmp(first, text, n) == 0;
}

// A piece boundary as the messages name it.
std::string pieceBoundaryAt(std::size_t offset) {
  return "the piece boundary at offset " + std::to_string(offset);
}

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

  // The range must not be empty, as its first and its last byte are both read. A leading "%" meets
  // each bracket still pending; after that the old ones are out of play, since these bytes now
  // stand between them and what follows. A range of the single byte "[" leaves just itself
  // pending.
  void text(const char* first, const char* last) {
    if (*first == '%') {
      for (const char* bracket : brackets_) meet(bracket, first);
    }
    brackets_.clear();
    if (last[-1] == '[') brackets_.push_back(last - 1);
  }
  // An empty value writes nothing, so a "[" before the tag can still meet a "%" after it. Any
  // other value stands between the two, and even a value that ends in "[" is not tracked.
  void value(bool empty) {
    if (!empty) brackets_.clear();
  }

  std::vector<const char*> state() const { return brackets_; }
  // Adds the brackets of another way the page may have gone, without doubling one that is in both.
  // Several brackets can be pending just because of this merge: text() alone leaves at most one.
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
  // A set, because the same pair can turn up again with every repetition of a section and should
  // give one finding.
  Found found_;
};

// A section body as the renderer sees it without data: each placeholder
// kept, so that every tag in it is seen. Findings about the tags go to
// `report`; each use of a key to `keys`.
class BodyReader : public TokenHandler {
 public:
  BodyReader(const ByteReport& report, std::vector<KeyUse>& keys) : report_(report), keys_(keys) {}

  void text(const char*, const char*) noexcept {}
  bool placeholder(const Placeholder& tag);
  void unclosedTag(const char* open, const char* end) {
    report_(open, Severity::kError, "unclosed-tag",
            "\"[%\" is never closed before the end of the section body: it and the rest of "
            "the body (" +
                std::to_string(end - open) +
                " bytes) are copied as they stand in every repetition, and no tag in them is "
                "read");
  }

 private:
  const ByteReport& report_;
  std::vector<KeyUse>& keys_;
};

}  // namespace

// The whole check of one template, with or without data.
class TemplateCheck : public TokenHandler {
 public:
  // The reporter captures `this`, so a copied or moved check would still write its findings into
  // the old object; keep it where it was made. `file` and `data` are held by reference and pointer
  // and must outlive the check. A null `data` leaves `topItems_` empty, and the other methods then
  // check the template alone.
  TemplateCheck(const TemplateText& file, const HtmlBuilder* data)
      : file_(file),
        base_(file.bytes.data()),
        data_(data),
        reporter_([this](const char* at, Severity severity, const char* code, std::string message) {
          report(at, severity, code, std::move(message));
        }) {
    if (data_ != nullptr) topItems_.reset(new ItemFinder(data_->getItems()));
  }

  // Feeds the pieces in template order through one set of joints, which is not reset in between:
  // that is how a "[" at the end of one piece meets a "%" at the start of the next. The joints are
  // reported after the last piece, and unused data after that, when `uses_` holds the names from
  // the whole template.
  void run() {
    const std::size_t pieces = file_.pieceEnds.size();
    for (std::size_t i = 0; i < pieces; ++i) {
      pieceBegin_ = base_ + file_.pieceBegin(i);
      pieceEnd_ = base_ + file_.pieceEnds[i];
      lastPiece_ = i + 1 == pieces;
      tokenizePiece(pieceBegin_, pieceEnd_, *this);
    }
    reportJoints();
    if (data_ != nullptr) {
      checkUnusedData(
          *data_, uses_, blockItems_,
          [this](std::size_t offset, Severity severity, const char* code, std::string message) {
            findings_.push_back(RawFinding{offset, severity, code, std::move(message)});
          });
    }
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

  // A finding at the template byte `at`.
  void report(const char* at, Severity severity, const char* code, std::string message) {
    findings_.push_back(RawFinding{offset(at), severity, code, std::move(message)});
  }

 private:
  std::size_t offset(const char* p) const noexcept { return static_cast<std::size_t>(p - base_); }
  std::string boundary() const { return pieceBoundaryAt(offset(pieceEnd_)); }

  void checkTagClose(const char* open, const char* close, const char* what);
  void checkEndTag(const Section& s, const std::string& name);
  void checkSectionName(const Section& s);
  void emitSection(const Section& s, const BlockList* blocks);
  void reportJoints();
  // Finders among the data's top-level keys and block names, made on first use.
  const NameFinder& itemNames() {
    // The free function needs its namespace spelled out, because the member of the same name hides
    // it. `data_` is dereferenced untested, so there must be data.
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
  const char* base_;
  const HtmlBuilder* data_;
  std::unique_ptr<ItemFinder> topItems_;
  const char* pieceBegin_ = nullptr;
  const char* pieceEnd_ = nullptr;
  bool lastPiece_ = false;
  bool declinedTag_ = false;  // the next placeholder is a "[%%" that opens no section
  // Set with the first CRLF finding, so that a file with such line ends gets the note once and not
  // at each tag.
  bool crlfNoted_ = false;
  PageJoints joints_;
  TemplateUses uses_;
  std::vector<RawFinding> findings_;
  std::unique_ptr<NameFinder> itemNames_;
  std::unique_ptr<NameFinder> blockNames_;
  BlockItemNames blockItems_;
  const ByteReport reporter_;  // report(), for the helpers that take a ByteReport
};

namespace {

// Findings about a placeholder's key and the byte after its closing "%".
// `rangeEnd` says what ends the tag's range; `boundary` is its offset when
// that is a piece boundary.
void checkPlaceholderShape(const Placeholder& tag, const ByteReport& report, RangeEnd rangeEnd,
                           std::size_t boundary) {
  const char* key = tag.keyBegin();
  const char* keyEnd = tag.keyEnd();
  // A line break outranks blanks, so a key that has both gets one finding. The test for an empty
  // key comes before the reads of its first and last byte, which it does not have.
  if (holdsLineBreak(key, keyEnd)) {
    report(tag.open, Severity::kError, "line-break-in-key",
           "the key " + quoted(key, keyEnd) +
               " runs over a line break to the next \"%\" (a \"%]\" is probably missing); "
               "unless an item has this very key the bytes are copied as they stand, and no "
               "tag inside them is read");
  } else if (key != keyEnd && (isBlank(*key) || isBlank(keyEnd[-1]))) {
    report(tag.open, Severity::kWarning, "blank-in-key",
           "the key " + quoted(key, keyEnd) +
               " keeps its blanks: an item without them does not fill it, and the tag stays in "
               "the page as written");
  }
  // The "%" is the last byte of the range, so there is no close[1] to read. What follows the range
  // decides the severity: another piece makes it an error, the end of a body or of the file a
  // warning.
  if (!tag.hasNext()) {
    if (rangeEnd == RangeEnd::kBodyEnd) {
      report(tag.open, Severity::kWarning, "missing-bracket",
             "the section body ends right after the tag's \"%\": the tag is read, but its "
             "\"]\" is missing");
    } else if (rangeEnd == RangeEnd::kPieceBoundary) {
      report(tag.open, Severity::kError, "tag-cut-by-piece-boundary",
             "the tag's \"%\" is the last byte before " + pieceBoundaryAt(boundary) +
                 " (tags are read within one piece): its \"]\" begins the next piece and "
                 "reaches the page as text");
    } else {
      report(tag.open, Severity::kWarning, "missing-bracket",
             "the file ends right after the tag's \"%\": the tag is read, but its \"]\" is "
             "missing");
    }
    return;
  }
  const char next = tag.close[1];
  if (next == ']') return;
  // For "[%a%[%b%]" the byte after the first tag's "%" is "[": if `a` has an item, its value
  // stands for "[%a%[", and "%b%]" is left without an opening bracket.
  std::string message = "the tag's \"%\" is followed by " + byteName(next) + ", not \"]\": when " +
                        quoted(key, keyEnd) + " has an item, its value replaces the tag and " +
                        byteName(next) + " is dropped";
  if (next == '[') message += ", so the tag it opens is not read";
  report(tag.open, Severity::kError, "missing-bracket", std::move(message));
}

void addKeyUse(std::vector<KeyUse>& keys, const Placeholder& tag) {
  keys.push_back(KeyUse{std::string(tag.keyBegin(), tag.keyEnd()), tag.open});
}

bool BodyReader::placeholder(const Placeholder& tag) {
  // The 0 is a filler: the offset is read for kPieceBoundary alone.
  checkPlaceholderShape(tag, report_, RangeEnd::kBodyEnd, 0);
  addKeyUse(keys_, tag);
  return false;
}

// Tells the page joints what one repetition of a body writes for `items`.
class BodyWriter : public TokenHandler {
 public:
  BodyWriter(const KeyMap& items, PageJoints& joints) noexcept : items_(items), joints_(joints) {}

  void text(const char* first, const char* last) { joints_.text(first, last); }
  // Answers as TemplateCheck::placeholder() does, but from one block's items. It reports nothing,
  // so going through a body once per block does not repeat findings.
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

// The answer steers the scan: true when the data has an item for the key, and false for each tag
// without data, as `topItems_` is null then. The value is looked up before the declined case is
// told apart, since a "[%%" taken as the empty key can be filled by an item too.
bool TemplateCheck::placeholder(const Placeholder& tag) {
  const std::string key(tag.keyBegin(), tag.keyEnd());
  const cpp::lang::String* value =
      topItems_ ? topItems_->find(tag.keyBegin(), tag.keyEnd(), tag.end) : nullptr;
  if (declinedTag_) {
    // Reported as the "[%%" it is; only the answer matters here.
    declinedTag_ = false;
  } else {
    checkPlaceholderShape(tag, reporter_,
                          lastPiece_ ? RangeEnd::kFileEnd : RangeEnd::kPieceBoundary,
                          offset(pieceEnd_));
    // Used keys are recorded with or without data: keysOf() returns them, and checkUnusedData()
    // compares them with the items. A declined tag's empty key is not recorded.
    uses_.addKey(key, offset(tag.open));
    if (data_ != nullptr && value == nullptr) {
      report(tag.open, Severity::kError, "missing-item",
             "no item " + quoted(key) + ": the tag stays in the page as written" +
                 meant(itemNames().nearest(nameOf(key))));
    }
  }
  if (value != nullptr) joints_.value(value->isEmpty());
  return value != nullptr;
}

// Sets the mark for the placeholder event that follows, ahead of the early return, so that the tag
// is not reported a second time there. The word after "[%%" then decides on one finding: "[%%]"
// and "[%%%]" have an empty key, "[%%blok=a%]" has an unknown keyword, "[%%abc%]" has neither "="
// nor "e", and "[%%end%]" would end a section if one were open.
void TemplateCheck::declined(const Declined& tag) {
  declinedTag_ = true;
  const char* word = tag.open + 3;
  // In the last piece an unclosed tag goes on with `wordEnd` at the end of the file, so the tests
  // below look at all the bytes that are left.
  const char* wordEnd = findChar(word, pieceEnd_, '%');
  if (wordEnd == pieceEnd_ && !lastPiece_) {
    report(tag.open, Severity::kError, "tag-cut-by-piece-boundary",
           "the tag is not closed before " + boundary() +
               " (tags are read within one piece): \"[%%\" is taken as a placeholder with the "
               "empty key, and the rest of the tag is read as text");
    return;
  }
  const char* shownEnd = advanceClamped(wordEnd, 2, pieceEnd_);
  const std::string shown = quoted(tag.open, shownEnd);
  const char* equals = findChar(word, wordEnd, '=');
  // The test against `pieceEnd_` must stay first, as it guards the read of *word when "[%%" is the
  // last thing in the file.
  if (word == pieceEnd_ || *word == ']' || word == wordEnd) {
    report(tag.open, Severity::kWarning, "empty-key",
           shown +
               " is a placeholder with the empty key: unless an item has the empty key, it "
               "stays in the page as written");
  } else if (equals != wordEnd) {
    report(tag.open, Severity::kError, "unknown-keyword",
           quoted(word, equals) +
               " is not \"block\" or a leading part of it (letter case counts), so this opens "
               "no section: the tag is a placeholder with the empty key, copied as it stands, "
               "and the text after it is filled from the top-level items");
  } else if (findChar(word, wordEnd, 'e') == wordEnd) {
    report(tag.open, Severity::kError, "unknown-keyword",
           shown +
               " has no \"=\", so it opens no section (and, with no \"e\", it is no end tag "
               "either): it is a placeholder with the empty key, copied as it stands");
  } else {
    report(tag.open, Severity::kError, "end-without-section",
           shown +
               " ends no section, since none is open here: it is a placeholder with the empty "
               "key and is copied to the page as it stands");
  }
}

void TemplateCheck::unclosedTag(const char* open, const char* end) {
  if (!lastPiece_) {
    report(open, Severity::kError, "tag-cut-by-piece-boundary",
           "the tag is not closed before " + boundary() +
               " (tags are read within one piece): it and the rest of the piece are copied as "
               "they stand, and the rest of the tag is read as text");
    return;
  }
  report(open, Severity::kError, "unclosed-tag",
         "\"[%\" is never closed: it and the rest of the file (" + std::to_string(end - open) +
             " bytes) are copied as they stand, and no tag in them is read");
}

// Unlike the bytes of unclosedTag(), these are dropped and do not reach the page. Nothing is told
// to the joints, so a "[" from before the tag can still meet a "%" that begins the next piece.
void TemplateCheck::unclosedName(const UnclosedName& tag) {
  if (!lastPiece_) {
    report(tag.open, Severity::kError, "tag-cut-by-piece-boundary",
           "the section tag is not closed before " + boundary() +
               " (tags are read within one piece): it and the rest of the piece are dropped, "
               "and the rest of the tag is read as text");
    return;
  }
  report(tag.open, Severity::kError, "unclosed-section-name",
         "the section name is never closed by \"%\": this tag and the rest of the file (" +
             std::to_string(tag.end - tag.open) + " bytes) are dropped");
}

// `close` is the "%" that ends a section tag or an end tag: the byte after it
// should be "]", and the byte after that, which the tag takes too, a line end.
void TemplateCheck::checkTagClose(const char* open, const char* close, const char* what) {
  // The tag takes up to three bytes: "%]" and a line end. A length test comes before each read, so
  // close[1] is read with at least two bytes left and close[2] with three.
  const char* end = pieceEnd_;
  if (end - close < 2) return;  // the piece or the file ends here: nothing is taken
  const char next = close[1];
  if (next != ']') {
    std::string message = std::string("the ") + what + "'s \"%\" is followed by " + byteName(next) +
                          ", not \"]\": it is skipped";
    if (end - close >= 3) message += " with the byte after it, " + byteName(close[2]);
    report(open, Severity::kError, "missing-bracket", std::move(message));
    return;
  }
  if (end - close < 3) return;
  const char* taken = close + 2;
  if (*taken == '\n') return;
  if (*taken == '\r') {
    // Of "%]\r\n" the tag takes the "\r" and leaves the "\n". The finding points at the "\r" and
    // not at the tag. A "\r" without a "\n" counts as a line end and gives no finding.
    if (end - taken >= 2 && taken[1] == '\n' && !crlfNoted_) {
      crlfNoted_ = true;
      report(taken, Severity::kNote, "crlf-line-ends",
             "the template has CRLF line ends: a section tag takes the carriage return after "
             "its \"%]\", so each repetition of a body, and the text after an end tag, begins "
             "with the line feed that follows it");
    }
    return;
  }
  report(open, Severity::kError, "byte-swallowed-after-tag",
         std::string("the ") + what +
             " is not followed by a line end: the byte after its \"%]\", " + byteName(*taken) +
             ", is dropped with it");
}

// The keyword, the quotes and the name are tested separately, so one tag can give up to three
// findings. The tag [%%bl="row%] gives short-keyword for "bl" and unpaired-quote for the lone
// quote, and the section is "row". The empty name is sorted out ahead of the blank test, which
// reads the name's first and last byte.
void TemplateCheck::checkSectionName(const Section& s) {
  if (!holds(s.keyword, s.equals, "block")) {
    report(s.open, Severity::kWarning, "short-keyword",
           "the keyword " + quoted(s.keyword, s.equals) +
               " is taken for \"block\": this tag opens the section " +
               quoted(s.nameBegin, s.nameEnd));
  }
  if (s.openQuote != s.closeQuote) {
    report(s.open, Severity::kWarning, "unpaired-quote",
           "the name has a double quote on one side only: the quote is dropped and the section "
           "is " +
               quoted(s.nameBegin, s.nameEnd));
  }
  if (s.nameBegin == s.nameEnd) {
    report(s.open, Severity::kWarning, "empty-name",
           "the section has the empty name: only blocks made under the empty name fill it");
  } else if (holdsLineBreak(s.nameBegin, s.nameEnd)) {
    report(s.open, Severity::kError, "line-break-in-name",
           "the section name " + quoted(s.nameBegin, s.nameEnd) +
               " runs over a line break to the next \"%\" (a \"%]\" is probably missing)");
  } else if (isBlank(*s.nameBegin) || isBlank(s.nameEnd[-1])) {
    report(s.open, Severity::kWarning, "blank-in-name",
           "the section name " + quoted(s.nameBegin, s.nameEnd) +
               " keeps its blanks: blocks made under the name without them do not fill it");
  }
}

void TemplateCheck::checkEndTag(const Section& s, const std::string& name) {
  const std::string section = "the section " + quoted(name);
  // In a piece that is not the last, the boundary is the cause whether the end tag is missing, too
  // near the end or never closed, so one finding stands for all three. Past this test, these
  // states mean the end of the file.
  if (s.endTag != EndTag::kFound || s.endClose == s.end) {
    if (!lastPiece_) {
      report(s.open, Severity::kError, "section-cut-by-piece-boundary",
             section + " does not end before " + boundary() +
                 " (sections are read within one piece): the body up to there is written once "
                 "per block, and the rest is read at top level");
      return;
    }
  }
  if (s.endTag == EndTag::kMissing) {
    report(s.open, Severity::kError, "missing-end-tag",
           section +
               " has no end tag: its body runs to the end of the file and is written once per "
               "block");
    return;
  }
  const char* endOpen = s.endOpen;
  const std::size_t left = static_cast<std::size_t>(s.end - endOpen);
  if (s.endTag == EndTag::kInReach) {
    // The length is tested first so that endOpen[1] and endOpen[2] lie inside the file. A plain
    // "[" near the end, as in "a[1]", is enough to end the body, and then there is no end tag at
    // all.
    const bool endTag = left >= 3 && endOpen[1] == '%' && endOpen[2] == '%';
    if (!endTag) {
      report(s.open, Severity::kError, "missing-end-tag",
             section +
                 " has no end tag: its body ends at the \"[\" among the file's last nine "
                 "bytes, and the " +
                 std::to_string(left) + " bytes from there are dropped");
    } else if (left >= 8 && std::memcmp(endOpen, "[%%end%]", 8) == 0) {
      // "[%%end%]" and a line end as the file's last bytes: the body ends
      // at its "[", and nothing after it is lost.
    } else {
      report(endOpen, Severity::kWarning, "end-tag-in-last-bytes",
             "the end tag lies in the file's last nine bytes, where no end tag is read: the "
             "body ends at its \"[\", and the " +
                 std::to_string(left) + " bytes from there are dropped");
    }
    return;
  }

  // Found: "[%%" ends the body; the scan goes on after the first "%" that
  // follows the first "e".
  const char* word = endOpen + 3;
  const char* wordEnd = findChar(word, s.end, '%');
  if (findChar(word, wordEnd, '=') != wordEnd) {
    report(endOpen, Severity::kError, "nested-section",
           "sections do not nest: this opening tag ends the body of " + section +
               " and is skipped like an end tag (up to the first \"%\" after an \"e\"); the "
               "text after it is read at top level");
    return;
  }
  // This must come before the tests below, which read the byte at s.endClose and so need a real
  // "%" there.
  if (s.endClose == s.end) {
    report(endOpen, Severity::kError, "malformed-end-tag",
           "the end tag has no \"e\" followed by \"%\" in the rest of the file: it and "
           "everything after it are dropped");
    return;
  }
  // In "[%%fin%] more% x" `wordEnd` is the "%" after "fin", but the first "e" is in "more", so the
  // tag closes at the "%" after that word and the text between is lost.
  if (s.endE > wordEnd) {
    report(endOpen, Severity::kError, "malformed-end-tag",
           "the end tag has no \"e\" before its \"%\": the scan skips on to the first \"%\" "
           "after the next \"e\", and the " +
               std::to_string(s.resume - wordEnd) + " bytes after the tag up to there are dropped");
    return;
  }
  // A word with an "e" is enough to end a section, so "[%%e%]" and "[%%ende%]" work as well. The
  // check goes on after this note, since the bytes behind the "%" can still be wrong.
  if (!holds(endOpen, s.endClose + 1, "[%%end%")) {
    report(endOpen, Severity::kNote, "end-tag-spelling",
           quoted(endOpen, advanceClamped(s.endClose, 2, s.end)) +
               " ends the section as \"[%%end%]\" does");
  }
  if (!lastPiece_ && s.end - s.endClose < 3) {
    report(endOpen, Severity::kError, "tag-cut-by-piece-boundary",
           "the end tag ends at " + boundary() +
               " (tags are read within one piece): the bytes it would take after its \"%\" "
               "begin the next piece and reach the page as text");
    return;
  }
  checkTagClose(endOpen, s.endClose, "end tag");
}

// Findings about the tags come first, then the body is read once for its tags and keys, then the
// data is compared, and last the joints hear what the section writes. The body's findings come
// from that one reading, whatever the number of blocks.
void TemplateCheck::section(const Section& s) {
  const std::string name(s.nameBegin, s.nameEnd);
  checkSectionName(s);
  if (!lastPiece_ && s.end - s.close < 3) {
    report(s.open, Severity::kError, "tag-cut-by-piece-boundary",
           "the section tag ends at " + boundary() +
               " (tags are read within one piece): the bytes it would take after its \"%\" "
               "begin the next piece and reach the page as text");
  } else {
    checkTagClose(s.open, s.close, "section tag");
  }
  checkEndTag(s, name);

  // This section's own uses, doubles included. checkSectionData() gets these and not the merged
  // record in `uses_`, so a finding points at the tag in this section even when an earlier section
  // has the same name and key.
  std::vector<KeyUse> keys;
  if (s.hasBody()) {
    BodyReader reader(reporter_, keys);
    tokenizeBody(s.bodyBegin, s.bodyEnd, reader);
  }
  // A second section with the same name adds to the first one's record. The reference may not
  // survive the next new section, so it is used at once.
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
    // Nothing is written here, so the joints stay as they are and a "[" before the section can
    // meet a "%" behind its end tag.
    if (blocks == nullptr) return;
    for (const HtmlBlock* block : *blocks) {
      // Each block has its own items and so its own writer; the joints are shared, which lets the
      // end of one repetition meet the start of the next.
      BodyWriter writer(block->getKeyMap(), joints_);
      tokenizeBody(s.bodyBegin, s.bodyEnd, writer);
    }
    return;
  }
  // Take a "[" before the section and the body "%a[". The first text() pairs the outer "[" with
  // the "%", the second pairs the body's "[" with the "%" of the next repetition. join() then
  // brings the outer "[" back for the case of no repetition, so both brackets are pending for the
  // text that follows.
  const std::vector<const char*> none = joints_.state();
  joints_.text(s.bodyBegin, s.bodyEnd);
  joints_.text(s.bodyBegin, s.bodyEnd);
  joints_.join(none);
}

void TemplateCheck::reportJoints() {
  for (const auto& [bracket, percent] : joints_.found()) {
    // Neighbouring bytes that were not read as "[%" were parted by a piece boundary, which lies at
    // the offset of the "%". In other pairs the two meet in the page alone, and the "%" may even
    // lie before its "[", as in a repeated body.
    if (percent == bracket + 1) {
      report(bracket, Severity::kError, "tag-cut-by-piece-boundary",
             "the \"[\" is the last byte before " + pieceBoundaryAt(offset(percent)) +
                 " (tags are read within one piece): no tag opens, and \"[%\" reaches the page "
                 "as text");
    } else {
      report(percent, Severity::kWarning, "bracket-meets-percent",
             "this \"%\" follows, in the page, the \"[\" at offset " +
                 std::to_string(offset(bracket)) +
                 " (through the bytes a tag drops or a section's repetitions): the page holds "
                 "\"[%\" where no tag opens");
    }
  }
}

namespace {

// The sort is stable, so findings at the same offset stay in the order they were made. The
// messages are moved out, which leaves `raw` spent.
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

std::vector<htmlbuilder::Finding> checkText(const TemplateText& file, const HtmlBuilder* data) {
  TemplateCheck check(file, data);
  check.run();
  return located(file, check.findings());
}

// The same scan without data: the findings made along the way are thrown away, and what is kept is
// the record of names.
htmlbuilder::TemplateKeys keysOf(const TemplateText& file) {
  TemplateCheck check(file, nullptr);
  check.run();
  return check.uses().names();
}

}  // namespace

}  // namespace htmlbuilder_detail

namespace htmlbuilder {

// The text read here is a temporary that lives until checkText() has returned, which is long
// enough for the pointers the check keeps into it. A null `data` checks the template alone.
std::vector<Finding> checkTemplateFile(const cpp::lang::String& path, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::readTemplateFile(path), data);
}

std::vector<Finding> checkTemplateBytes(const char* bytes, std::size_t size,
                                        const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::templateFromBytes(bytes, size), data);
}

TemplateKeys templateKeysOfFile(const cpp::lang::String& path) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::readTemplateFile(path));
}

TemplateKeys templateKeysOfBytes(const char* bytes, std::size_t size) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::templateFromBytes(bytes, size));
}

std::vector<Finding> checkTemplate(const Template& page, const HtmlBuilder* data) {
  return htmlbuilder_detail::checkText(htmlbuilder_detail::textOfTemplate(page), data);
}

// Names come back as the template's own bytes, in the order of their first use.
TemplateKeys templateKeysOf(const Template& page) {
  return htmlbuilder_detail::keysOf(htmlbuilder_detail::textOfTemplate(page));
}

}  // namespace htmlbuilder
