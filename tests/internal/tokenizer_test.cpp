// The tokenizer's events: what each reader of a template is told, with the
// positions that steer the scan.
#include "render/Tokenizer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace htmlbuilder_detail;

namespace {

// Logs every event as text; answers "replaced" for the keys in `known`.
class Recorder : public TokenHandler {
 public:
  static constexpr bool kReadsDeclined = true;

  // Positions are logged as distances from the start of text, so text must be the very string that
  // is scanned and must outlive the recorder.
  Recorder(const std::string& text, std::set<std::string> known)
      : begin_(text.data()), known_(std::move(known)) {}

  void text(const char* first, const char* last) { log += "T(" + std::string(first, last) + ")"; }

  // The answer steers the scan: true drops the tag and the byte after its closing "%", false
  // leaves the tag's bytes to be reported as text. close[1] is read only when hasNext() says a
  // byte follows, otherwise "none" is logged.
  bool placeholder(const Placeholder& tag) {
    const std::string key(tag.keyBegin(), tag.keyEnd());
    log += "P(" + key + "," + (tag.hasNext() ? std::string(1, tag.close[1]) : "none") + ")";
    return known_.count(key) != 0;
  }

  // The body is logged raw, so tags inside it show up as part of the body and not as events of
  // their own. The index into kinds relies on EndTag's values running 0, 1, 2 in the order found,
  // in reach, missing.
  void section(const Section& s) {
    static const char* const kinds[] = {"found", "reach", "missing"};
    log += "S(" + std::string(s.keyword, s.equals) + "=" + std::string(s.nameBegin, s.nameEnd) +
           (s.openQuote ? ",q<" : "") + (s.closeQuote ? ",q>" : "") + ",body " +
           (s.hasBody() ? std::string(s.bodyBegin, s.bodyEnd) : std::string()) + "," +
           kinds[static_cast<int>(s.endTag)] + "@" + at(s.endOpen) + ",resume@" + at(s.resume) +
           ")";
  }

  void unclosedName(const UnclosedName& tag) {
    log += "N(" + std::string(tag.nameBegin, tag.end) + (tag.openQuote ? ",q<" : "") + ")";
  }

  // equals standing at end means that no "=" was found; otherwise the bytes from keyword up to it
  // are logged, even when they run across later tags.
  void declined(const Declined& tag) {
    log += tag.equals == tag.end ? "D(no =)" : "D(" + std::string(tag.keyword, tag.equals) + ")";
  }

  void unclosedTag(const char* open, const char*) { log += "U@" + at(open); }

  std::string log;

 private:
  std::string at(const char* p) const { return std::to_string(p - begin_); }

  const char* begin_;
  std::set<std::string> known_;
};

// One scan: the input text, the keys answered as replaced, and the exact log expected. Since the
// log is a single string, the order of events is checked as well as their content.
struct Case {
  const char* what;
  std::string text;
  std::set<std::string> known;
  std::string events;
};

// The recorder and the scan both use c.text itself, which keeps the logged offsets valid.
std::string piece(const Case& c) {
  Recorder recorder(c.text, c.known);
  tokenizePiece(c.text.data(), c.text.data() + c.text.size(), recorder);
  return recorder.log;
}

}  // namespace

TEST(Tokenizer, PlaceholdersAndTheAnswerThatSteersTheScan) {
  // In "[%a%[%b%]" with "a" replaced, the "[" after the closing "%" is consumed, so "%b%]" is left
  // as plain text. With "a" kept, the scan goes on at that same "[" and finds the tag for "b".
  // Kept tags are not given as text at once but join the run that follows, which is why U@7 comes
  // before the text holding the unclosed tag.
  const Case cases[] = {
      {"no tags", "plain", {}, "T(plain)"},
      {"empty", "", {}, ""},
      {"replaced", "a[%k%]b", {"k"}, "T(a)P(k,])T(b)"},
      {"kept: the tag joins the next run", "a[%k%]b", {}, "T(a)P(k,])T([%k%]b)"},
      {"replaced consumes the next tag's [", "[%a%[%b%]", {"a", "b"}, "P(a,[)T(%b%])"},
      {"kept lets the [ open the next tag", "[%a%[%b%]", {"b"}, "P(a,[)T([%a%)P(b,])"},
      {"closing % last: consumed alone", "x[%k%", {"k"}, "T(x)P(k,none)"},
      {"never closed", "a[%k%]b[%x", {"k"}, "T(a)P(k,])U@7T(b[%x)"},
      {"never closed, after a kept tag", "a[%k%]b[%x", {}, "T(a)P(k,])U@7T([%k%]b[%x)"},
      {"[% as the last two bytes", "ab[%", {}, "U@2T(ab[%)"},
      {"[ last opens nothing", "ab[", {}, "T(ab[)"},
      {"the key runs to the next %", "[%a[%b%]", {}, "P(a[,b)T([%a[%b%])"},
      {"[%% with no = is the empty key", "[%%]", {""}, "D(no =)P(,])"},
  };
  for (const Case& c : cases) EXPECT_EQ(piece(c), c.events) << c.what;
}

TEST(Tokenizer, SectionsWithTheirKeywordNameBodyAndEndTag) {
  const std::string end = "[%%end%]\n..........";  // enough bytes for the end tag to count
  // Offsets count from the start of the piece. In the first case "<" takes byte 0, the opening tag
  // bytes 1 to 15, its line end 16 and the body 17 to 23, so the end tag is found at 24; its nine
  // bytes, line end included, make the scan resume at 33. Where the end tag has no "e", everything
  // up to the next "e", the "%" after it, the bracket and the line end is skipped: "mor%]" is lost
  // and the scan resumes at 33.
  const Case cases[] = {
      {"a section",
       "<[%%block=rows%]\nB[%n%]\n" + end,
       {},
       "T(<)S(block=rows,body B[%n%]\n,found@24,resume@33)T(..........)"},
      {"keyword prefixes",
       "[%%b=r%]\nX" + end,
       {},
       "S(b=r,body X,found@10,resume@19)T(..........)"},
      {"empty keyword", "[%%=r%]\nX" + end, {}, "S(=r,body X,found@9,resume@18)T(..........)"},
      {"quotes both sides",
       "[%%block=\"r\"%]\nX" + end,
       {},
       "S(block=r,q<,q>,body X,found@16,resume@25)T(..........)"},
      {"opening quote only",
       "[%%block=\"r%]\nX" + end,
       {},
       "S(block=r,q<,body X,found@15,resume@24)T(..........)"},
      {"closing quote only",
       "[%%block=r\"%]\nX" + end,
       {},
       "S(block=r,q>,body X,found@15,resume@24)T(..........)"},
      {"a lone quote is the opening one",
       "[%%block=\"%]\nX" + end,
       {},
       "S(block=,q<,body X,found@14,resume@23)T(..........)"},
      {"open then end, no body",
       "[%%block=r%][%%end%]\n.........",
       {},
       "S(block=r,body ,found@12,resume@21)T(.........)"},
      {"end tag without e: resume after the next e and %",
       "[%%block=r%]\nX[%%/%]\nmor%]\nend%]\nT..........",
       {},
       "S(block=r,body X,found@14,resume@33)T(T..........)"},
      {"end tag in the last nine bytes",
       "[%%block=r%]\nX[%%end%]\n",
       {},
       "S(block=r,body X,reach@14,resume@23)"},
      {"no end tag", "[%%block=r%]\nXYZ", {}, "S(block=r,body XYZ,missing@16,resume@16)"},
      {"a second opening tag ends the body",
       "[%%block=a%]\nA[%%block=b%]\nB%]\n" + end,
       {},
       "S(block=a,body A,found@14,resume@40)T(..........)"},
      {"tag close cut at the end", "[%%block=r%", {}, "S(block=r,body ,missing@11,resume@11)"},
  };
  for (const Case& c : cases) EXPECT_EQ(piece(c), c.events) << c.what;
}

TEST(Tokenizer, MalformedSectionTagsByKind) {
  // An unclosed name ends the piece without a text event for the dropped bytes. A declined tag
  // instead yields two events, the refusal and then a placeholder with the empty key, because its
  // second "%" closes the key at once. So in "[%%]x=" the replaced key takes "[%%]" and leaves
  // "x=".
  const Case cases[] = {
      {"name never closed: the rest is dropped",
       "a[%%block=rows and more",
       {},
       "T(a)N(rows and more)"},
      {"name never closed after a quote", "[%%block=\"rows", {}, "N(rows,q<)"},
      {"name never closed at the =", "[%%block=", {}, "N()"},
      {"no = anywhere: a placeholder with the empty key",
       "[%%end%]",
       {},
       "D(no =)P(,e)T([%%end%])"},
      {"a keyword that is no prefix of block",
       "[%%blocks=r%]",
       {},
       "D(blocks)P(,b)T([%%blocks=r%])"},
      {"letter case counts", "[%%Block=r%]", {}, "D(Block)P(,B)T([%%Block=r%])"},
      {"[%% as the last three bytes", "x[%%", {}, "T(x)D(no =)P(,none)T([%%)"},
      {"[%% declined, replaced empty key", "[%%]x=", {""}, "D(]x)P(,])T(x=)"},
  };
  for (const Case& c : cases) EXPECT_EQ(piece(c), c.events) << c.what;
}

// A body scan reads the same opening bytes as an empty-key placeholder followed by "b", and
// reports neither a section nor a declined tag.
TEST(Tokenizer, BodiesOpenNoSections) {
  const std::string text = "[%%block=r%]x[%k%]";
  Recorder recorder(text, {"k"});
  tokenizeBody(text.data(), text.data() + text.size(), recorder);
  EXPECT_EQ(recorder.log, "P(,b)T([%%block=r%]x)P(k,])");
}

TEST(Tokenizer, RunsOfDeclinedTagsGiveTheSameEventsWhateverTheirNumber) {
  // Each "[%%" without "=" is a placeholder with the empty key; the search
  // for "=" is remembered across them (and a far "=" is found once).
  constexpr int kTags = 1000;
  for (const std::string tail : {"", "x=r%]"}) {
    std::string text;
    for (int i = 0; i < kTags; ++i) text += "[%%";
    text += tail;
    // With the second tail the "=" lies at 3001, after 3000 bytes of tags and the "x". The first
    // tag's word therefore has 2998 bytes, from 3 up to the "=", and the last tag's word is just
    // "x".
    const std::size_t equals = text.find('=');
    std::string expected;
    for (int i = 0; i < kTags; ++i) {
      // Each tag is three bytes long, so tag i has its word at 3i + 3. For the last tag that is
      // 3000, the end of the text when the tail is empty, hence "none".
      const std::size_t keyword = 3 * static_cast<std::size_t>(i) + 3;
      expected += equals == std::string::npos ? "D(no =)"
                                              : "D(" + text.substr(keyword, equals - keyword) + ")";
      expected += keyword < text.size() ? "P(," + text.substr(keyword, 1) + ")" : "P(,none)";
      // The last kept tag has no tag after it to end its run, so it is logged after the loop
      // together with the tail.
      if (i + 1 < kTags) expected += "T([%%)";
    }
    expected += "T([%%" + tail + ")";
    Recorder recorder(text, {});
    tokenizePiece(text.data(), text.data() + text.size(), recorder);
    EXPECT_EQ(recorder.log, expected) << "tail \"" << tail << "\"";
  }
}

namespace {

// The facts of the first declined tag and of the first section of a piece.
struct Facts : TokenHandler {
  static constexpr bool kReadsDeclined = true;

  void text(const char*, const char*) {}
  // Keeping each placeholder means no byte after a tag is consumed, so the scan can still see a
  // tag that starts there.
  bool placeholder(const Placeholder&) { return false; }
  void declined(const Declined& tag) {
    // Later tags in the same piece must not overwrite the first one, which is the one the tests
    // ask about.
    if (!declinedSeen) declinedTag = tag;
    declinedSeen = true;
  }
  void section(const Section& s) {
    if (!sectionSeen) first = s;
    sectionSeen = true;
  }
  bool declinedSeen = false;
  bool sectionSeen = false;
  Declined declinedTag{};
  Section first{};
};

// The copied tags hold pointers into text, so a caller that reads bytes through them needs text to
// stay alive, as the named strings further down do.
Facts factsOf(const std::string& text) {
  Facts facts;
  tokenizePiece(text.data(), text.data() + text.size(), facts);
  return facts;
}

}  // namespace

TEST(Tokenizer, DeclinedTagsSayWhyTheyOpenNoSection) {
  struct KindCase {
    const char* text;
    DeclinedKind kind;
    bool cut;  // the piece ends before a "%" closes the word
  };
  // The word is what follows "[%%". In "[%%]" no further "%" comes, so it is cut by the end, while
  // the third "%" of "[%%%]" closes an empty word. In "[%%x%] [%%Block=r%]" the first "=" belongs
  // to the second tag, so the first has no keyword of its own.
  const KindCase cases[] = {
      {"[%%]", DeclinedKind::kEmptyKey, true},
      {"[%%%]", DeclinedKind::kEmptyKey, false},
      {"[%%", DeclinedKind::kEmptyKey, true},
      {"[%%blocks=r%]", DeclinedKind::kNotKeyword, false},
      {"[%%x%] [%%Block=r%]", DeclinedKind::kNoKeyword, false},  // an "=" only after the "%"
      {"[%%end%]", DeclinedKind::kEndWithoutSection, false},
      {"[%%end%] [%%block=r", DeclinedKind::kEndWithoutSection, false},
      {"[%%end", DeclinedKind::kEndWithoutSection, true},
  };
  for (const KindCase& c : cases) {
    const Facts facts = factsOf(c.text);
    // This has to stop the test, because without a declined tag the lines below would compare a
    // default-made one.
    ASSERT_TRUE(facts.declinedSeen) << c.text;
    EXPECT_EQ(facts.declinedTag.kind, c.kind) << c.text;
    EXPECT_EQ(facts.declinedTag.cutByEnd(), c.cut) << c.text;
  }
}

TEST(Tokenizer, SectionsStateWhatTheirTagsTakeAndHowTheirEndTagReads) {
  const std::string body = "[%%block=r%]\nX";
  const std::string pad(12, '.');  // keeps the end tag out of the last bytes
  // The bytes after the opening tag's "%": "]" and a line end, taken; or cut.
  const std::string text1 = body + "[%%end%]\n" + pad;
  const Facts taken = factsOf(text1);
  EXPECT_EQ(*taken.first.closeTail.bracket, ']');
  EXPECT_EQ(*taken.first.closeTail.taken, '\n');
  EXPECT_EQ(taken.first.closeTail.after, taken.first.bodyBegin);
  EXPECT_TRUE(taken.first.endSpelledAsText);
  EXPECT_FALSE(taken.first.endOpensSection);
  EXPECT_EQ(*taken.first.endTail.taken, '\n');
  EXPECT_FALSE(taken.first.shortKeyword);

  // The piece stops right at the closing "%", so there is neither a bracket nor a line end to
  // point to, and both pointers are null. The keyword "b" is accepted but reported as short,
  // unlike "block" above.
  const std::string text2 = "[%%b=r%";
  const Facts cut = factsOf(text2);
  EXPECT_EQ(cut.first.closeTail.bracket, nullptr);
  EXPECT_EQ(cut.first.closeTail.taken, nullptr);
  EXPECT_TRUE(cut.first.shortKeyword);

  const std::string text3 = body + "[%%block=s%]\n" + pad;
  const Facts nested = factsOf(text3);
  EXPECT_TRUE(nested.first.endOpensSection);
  const std::string text4 = body + "[%%endblock%]\n" + pad;
  const Facts spelled = factsOf(text4);
  EXPECT_FALSE(spelled.first.endSpelledAsText);
  // The end tag closes with "%]" before any "e" has come, so the "e" is found only after that "%".
  const std::string text5 = body + "[%%x%] e%" + pad;
  const Facts noE = factsOf(text5);
  EXPECT_LT(noE.first.endFirstPercent, noE.first.endE);

  // In the last nine bytes an end tag is not read; whether one is there is told.
  const std::string text6 = body + "[%%end%]\n";
  const Facts inReach = factsOf(text6);
  EXPECT_EQ(inReach.first.endTag, EndTag::kInReach);
  EXPECT_TRUE(inReach.first.endTagInReach);
  EXPECT_TRUE(inReach.first.endSpelledAsText);
  // A lone "[" in those last bytes is enough for kInReach, so endTagInReach is what tells a real
  // end tag from a stray bracket.
  const std::string text7 = body + "[x]";
  const Facts bracketInReach = factsOf(text7);
  EXPECT_EQ(bracketInReach.first.endTag, EndTag::kInReach);
  EXPECT_FALSE(bracketInReach.first.endTagInReach);
}
