// The platform layer: strings, UTF-8, file streams, byte-order marks, paths
// and the application's settings.
#include "support/Render.h"
#include "support/SystemText.h"

#include <cpp/global/ResourceLoader.h>
#include <cpp/io/FileInputStream.h>
#include <cpp/io/FileStatus.h>
#include <cpp/io/Path.h>
#include <cpp/lang/Exception.h>
#include <cpp/system/AppContext.h>
#include <cpp/system/AppSettings.h>
#include <cpp/text/Encoding.h>
#include <cpp/text/UTF8Conversion.h>
#include <cpp/util/Locale.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using cpp::lang::String;
using testsupport::TempDir;

namespace {

// Widens each UTF-16 unit to unsigned, so a failed comparison prints numbers. The range comes from
// length(), not from a terminator, so zero units inside the string are kept, and a surrogate pair
// stays two elements.
std::vector<unsigned> units(const String& s) {
  return std::vector<unsigned>(s.data(), s.data() + s.length());
}

}  // namespace

// Valid sequences become UTF-16: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC, and U+1F600, being
// above 0xFFFF, splits into D83D DE00. Where the bytes are no valid UTF-8, every offending byte
// becomes one unit of the same value and decoding resumes at the next byte, which is why the '('
// after a stray C3 survives.
TEST(String, AssignFromBytesDecodesUtf8) {
  struct Case {
    std::string bytes;
    std::vector<unsigned> expected;
  };
  const Case cases[] = {
      {"abc", {'a', 'b', 'c'}},
      {"", {}},
      {std::string("a\0b", 3), {'a', 0, 'b'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xC3(", {0xC3, '('}},                          // truncated sequence
      {"\xC0\xAF", {0xC0, 0xAF}},                      // overlong
      {"\xED\xA0\x80", {0xED, 0xA0, 0x80}},            // encoded surrogate
      {"\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},  // beyond U+10FFFF
      {"\xE2\x82", {0xE2, 0x82}},                      // cut at the end
      {"\xFF", {0xFF}},
  };
  for (const Case& c : cases) {
    String s;
    // The length is passed explicitly because one case has a zero byte in the middle; a
    // terminator-based overload would stop after 'a'.
    s.assign(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    EXPECT_EQ(units(s), c.expected) << c.bytes;
  }
}

// The way back to UTF-8 gives the original bytes only for valid input. An invalid FF is held as
// unit 0x00FF, which is indistinguishable from a real U+00FF, so toUtf8() writes it as C3 BF.
TEST(String, FromStandardStringsAndBackToUtf8) {
  struct Case {
    std::string bytes;
    std::vector<unsigned> expected;
    std::string back;  // toUtf8()
  };
  const std::string longText(300, 'x');
  const Case cases[] = {
      {"", {}, ""},
      {"key", {'k', 'e', 'y'}, "key"},
      {std::string("a\0b\0", 4), {'a', 0, 'b', 0}, std::string("a\0b\0", 4)},
      {"caf\xC3\xA9", {'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"\xFF(", {0xFF, '('}, "\xC3\xBF("},  // an invalid byte is a unit of its own
      {longText, std::vector<unsigned>(300, 'x'), longText},
  };
  for (const Case& c : cases) {
    const String fromString(c.bytes);
    const String fromView{std::string_view(c.bytes)};
    EXPECT_EQ(units(fromString), c.expected) << c.bytes;
    EXPECT_EQ(units(fromView), c.expected) << c.bytes;
    EXPECT_EQ(fromString.toUtf8(), c.back) << c.bytes;
  }
  String unpaired;
  // A high surrogate with no low one after it has no UTF-8 form, so toUtf8() writes U+FFFD, the
  // bytes EF BF BD, in its place.
  const unsigned short lone[] = {'a', 0xD83D};
  unpaired.assign(lone, 2);
  EXPECT_EQ(unpaired.toUtf8(), "a\xEF\xBF\xBD");
}

// Path, key, value, block name and item value are all handed over as standard types, so this stops
// compiling if one of the conversions is lost. The expected page also shows that the line breaks
// right after the block's start and end markers are not output: "caf\xC3\xA9 " is followed
// directly by "<1>\n".
TEST(String, StandardStringsConvertWhereAStringIsWanted) {
  TempDir dir;
  const std::string path = dir.write("page.html", "[%name%] [%%block=rows%]\n<[%n%]>\n[%%end%]\n");
  const std::string key = "name";
  const std::string_view value = "caf\xC3\xA9";
  HtmlBuilder builder(path);
  builder.addItem(key, value);
  builder.createHtmlBlock(std::string("rows"))->addItem("n", std::string("1"));
  EXPECT_EQ(testsupport::build(builder).bytes, "caf\xC3\xA9 <1>\n");
}

TEST(String, ShortAndLongStringsCopyAndCompare) {
  const String shortOne("key");
  const String longOne(std::string(300, 'x').c_str());
  String copy(longOne);
  EXPECT_EQ(copy.compare(longOne), 0);
  copy = shortOne;
  EXPECT_EQ(copy.compare(shortOne), 0);
  // A string that is a prefix of the other sorts first. In the next check the first differing unit
  // decides, so "b" is greater than "abc" although it is shorter.
  EXPECT_LT(String("ab").compare(String("abc")), 0);
  EXPECT_GT(String("b").compare(String("abc")), 0);
  const unsigned short other[] = {'e', 'y'};
  // Compares a part: two units from index 1 of "key", which are "ey", against the raw array of two
  // units.
  EXPECT_EQ(shortOne.compare(1, 2, other, 2), 0);
  String part;
  part.assign(String("hello"), 1, 3);
  EXPECT_EQ(part.compare(String("ell")), 0);
  // A count beyond the end means "the rest". With this value start plus count would wrap in 32
  // bits (2 + 0xFFFFFFFF = 1), so the bound has to be worked out from the units left, here 5 - 2 =
  // 3.
  part.assign(String("hello"), 2, 0xFFFFFFFFu);
  EXPECT_EQ(part.compare(String("llo")), 0);
  String moved(std::move(copy));
  EXPECT_EQ(moved.compare(shortOne), 0);
  // One long and one short string, so that a swap has to exchange contents of very different sizes
  // in both directions.
  String swapA(longOne), swapB("b");
  swapA.swap(swapB);
  EXPECT_EQ(swapA.compare(String("b")), 0);
  EXPECT_EQ(swapB.compare(longOne), 0);
}

// getCharCount() gives the number of UTF-8 bytes, not characters, and has to match what the
// conversion really produces. An unpaired surrogate counts as the three bytes of U+FFFD, and the
// unit after it is still converted: DE00 'x' gives 3 + 1 = 4 bytes.
TEST(UTF8Conversion, CountsAndWritesAlike) {
  struct Case {
    std::vector<unsigned short> units;
    std::string expected;
  };
  const Case cases[] = {
      {{'a'}, "a"},
      {{0xE9}, "\xC3\xA9"},
      {{0x20AC}, "\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D}, "\xEF\xBF\xBD"},        // unpaired high surrogate
      {{0xDE00, 'x'}, "\xEF\xBF\xBDx"},  // unpaired low surrogate
      {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},
      {{0}, std::string(1, '\0')},
  };
  cpp::text::UTF8Conversion conversion;
  for (const Case& c : cases) {
    String s;
    s.assign(c.units.data(), static_cast<unsigned>(c.units.size()));
    EXPECT_EQ(conversion.getCharCount(s), c.expected.size());
    EXPECT_EQ(s.toUtf8(), c.expected);
  }
}

TEST(UTF8Conversion, NeverWritesPastItsLimit) {
  const unsigned short text[] = {'a', 0xE9, 0x20AC};  // 1 + 2 + 3 bytes
  String s;
  s.assign(text, 3);
  cpp::text::UTF8Conversion conversion;
  // The highest limit is 7 and the buffer holds 8, so at least one canary byte lies beyond the
  // limit in every round.
  for (unsigned limit = 0; limit <= 7; ++limit) {
    char out[8];
    std::memset(out, '#', sizeof out);  // canary
    const unsigned written = conversion.toChar(s, out, limit);
    // Only whole characters are written, so the count stops at the sums 1, 3 and 6. With limit 5,
    // 'a' and the two-byte character take 3 bytes, the last one needs 3 more, and the result is 3,
    // not a cut sequence.
    const unsigned whole = limit >= 6 ? 6 : limit >= 3 ? 3 : limit >= 1 ? 1 : 0;
    EXPECT_EQ(written, whole) << limit;
    // Everything after the reported count must be untouched, even below the limit. With limit 7
    // six bytes are written and out[6] is still '#', so no terminator is added either.
    for (unsigned i = written; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << limit;
  }
}

// A read returns fewer bytes than asked only when the file runs out: 8, then the 2 that are left,
// then -1, not 0, at the end.
TEST(FileInputStream, ReadsInFullRequestsAndReportsEnd) {
  TempDir dir;
  const std::string path = dir.write("f.bin", "0123456789");
  cpp::io::FileInputStream stream(String(path.c_str()), cpp::io::FileShare::ReadWrite);
  EXPECT_EQ(stream.available(), 10);
  unsigned char buffer[8];
  EXPECT_EQ(stream.read(buffer, 8), 8);
  EXPECT_EQ(stream.available(), 2);
  EXPECT_EQ(stream.read(buffer, 8), 2);
  EXPECT_EQ(stream.read(buffer, 8), -1);
  // Reaching the end is not a lasting state: from position 10 a seek of -3 lands on 7, and the 3
  // bytes from there can be read again.
  EXPECT_EQ(stream.seek(-3, cpp::io::SeekOrigin::Current), 7);
  EXPECT_EQ(stream.read(buffer, 8), 3);
}

// A file being read can be renamed away and another renamed into its place
// (on Windows too: a stream shares the file for deletion; Windows refuses
// a rename over a file that is open, so a deploy there moves the old file
// aside first). The stream reads on in the old file.
TEST(FileInputStream, AFileBeingReadCanBeReplacedByRename) {
  TempDir dir;
  const std::string path = dir.write("t.html", "old!");
  cpp::io::FileInputStream stream(String(path.c_str()), cpp::io::FileShare::ReadWrite);
  // The error_code overloads report a refused rename instead of throwing, so the test can say
  // which of the two steps failed.
  std::error_code refused;
  std::filesystem::rename(path, path + ".old", refused);
  EXPECT_FALSE(refused) << "moved aside: " << refused.message();
  std::filesystem::rename(dir.write("fresh.html", "new!"), path, refused);
  EXPECT_FALSE(refused) << "renamed into place: " << refused.message();
  unsigned char buffer[8];
  ASSERT_EQ(stream.read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "old!");
  // The first stream is still open here. A new open goes by name and so finds the new file, while
  // the first stays bound to the file it opened.
  cpp::io::FileInputStream again(String(path.c_str()), cpp::io::FileShare::ReadWrite);
  ASSERT_EQ(again.read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "new!");
}

namespace {

// Opening `missing` fails with a message naming the path and the reason.
void expectMissingFileFailure(const std::string& missing) {
  try {
    cpp::io::FileInputStream stream(String(missing.c_str()), cpp::io::FileShare::ReadWrite);
    ADD_FAILURE() << "no exception for " << missing;
  } catch (const cpp::lang::Exception& e) {
    // The reason's text differs between platforms, so it comes from the support code; the rest of
    // the message, with the path in quotes, is compared exactly.
    EXPECT_EQ(e.getMessage(0).toUtf8(),
              "cannot open '" + missing + "': " + testsupport::missingFileReason());
  }
}

}  // namespace

TEST(FileInputStream, OpenFailuresNameThePathAndReason) {
  TempDir dir;
  const std::string missing = (dir.path() / "nope.html").u8string();
  expectMissingFileFailure(missing);
  // A folder exists but cannot be read as a file. It has to be refused by the constructor, not by
  // the first read.
  EXPECT_THROW(cpp::io::FileInputStream(String(dir.path().u8string().c_str()),
                                        cpp::io::FileShare::ReadWrite),
               cpp::lang::Exception);
}

TEST(FileInputStream, OpensNonAsciiPaths) {
  // Japanese and the emoji fit no ANSI code page of Western Windows: only
  // UTF-16 paths reach them.
  const std::string names[] = {
      "caf\xC3\xA9.html",
      "\xE6\x97\xA5\xE6\x9C\xAC.html",
      "\xF0\x9F\x98\x80 \xD0\xB6.html",
      "d\xC3\xAFr/\xC3\xBC.html",
  };
  TempDir dir;
  for (const std::string& name : names) {
    // Each file contains its own name, so the bytes read back prove that the right file was opened
    // and not another with a similar name.
    const std::string path = dir.write(name, name);
    cpp::io::FileInputStream stream(String(path.c_str()), cpp::io::FileShare::ReadWrite);
    unsigned char buffer[64];
    const int got = stream.read(buffer, sizeof buffer);
    ASSERT_GT(got, 0) << name;
    EXPECT_EQ(std::string(buffer, buffer + got), name);
  }
  // The message must carry the name in UTF-8 unchanged, also when the open fails.
  const std::string missing =
      (dir.path() / std::filesystem::u8path("\xE6\x97\xA5-missing.html")).u8string();
  expectMissingFileFailure(missing);
}

TEST(FileInputStream, RefusesAPathHoldingNul) {
  TempDir dir;
  // The file "a.html" really exists, so an open that stopped at the NUL would succeed. Only a
  // check of the whole string can give the exception expected below.
  const String path(dir.write("a.html", "a").c_str());
  const unsigned short tail[] = {0, 'x'};
  String cut(path);
  cut.append(tail, 2);  // names "a.html\0x", not "a.html"
  EXPECT_THROW(cpp::io::FileInputStream(cut, cpp::io::FileShare::ReadWrite), cpp::lang::Exception);
}

TEST(FileInputStream, ReadsSeeksAndSizesAgreeInAnyOrder) {
  // Short and long reads, seeks from every origin and size queries, each
  // checked against the file's bytes; a seek before the start fails and
  // leaves the position alone.
  std::string bytes;
  // The letters repeat every 26 bytes, and 65536 is no multiple of 26 (the remainder is 16), so
  // data taken from a place 65536 bytes off would not match.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
  TempDir dir;
  const std::string path = dir.write("s.bin", bytes);
  cpp::io::FileInputStream stream(String(path.c_str()), cpp::io::FileShare::ReadWrite);
  // The position the stream should have, kept by the test itself. readAndCheck advances it; after
  // each successful seek it must be set by hand, or the later checks compare against the wrong
  // bytes.
  long long position = 0;
  std::vector<unsigned char> buffer(70000);
  // An ASSERT inside the lambda leaves only the lambda, not the test. It also requires the lambda
  // to return void.
  auto readAndCheck = [&](int count) {
    const int got = stream.read(buffer.data(), count);
    const long long left = static_cast<long long>(bytes.size()) - position;
    // The full count is expected unless the file ends first. At position 65531, asking 40000,
    // 100000 - 65531 = 34469 bytes are left and that is the result; with nothing left it is -1.
    const long long want = left <= 0 ? -1 : (left < count ? left : count);
    ASSERT_EQ(got, want) << "at " << position << ", asking " << count;
    if (got > 0) {
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + got), bytes.substr(position, got))
          << "at " << position;
      position += got;
    }
  };
  using cpp::io::SeekOrigin;
  readAndCheck(3);
  EXPECT_EQ(stream.seek(0, SeekOrigin::Begin), 0);
  position = 0;
  readAndCheck(65536);
  EXPECT_EQ(stream.available(), static_cast<long long>(bytes.size()) - position);
  readAndCheck(5);
  // Steps back over bytes already read: 65536 + 5 - 10 = 65531, which lies before the place where
  // the previous read began.
  EXPECT_EQ(stream.seek(-10, SeekOrigin::Current), position - 10);
  position -= 10;
  readAndCheck(40000);  // to the end
  readAndCheck(1);      // -1 at the end
  EXPECT_EQ(stream.available(), 0);
  EXPECT_EQ(stream.seek(-7, SeekOrigin::End), static_cast<long long>(bytes.size()) - 7);
  position = static_cast<long long>(bytes.size()) - 7;
  readAndCheck(2);
  // Seeking zero bytes from the current place, as the next line does, only asks for the position.
  // It must still be 99995, where the read of 2 bytes from 99993 ended.
  EXPECT_THROW(stream.seek(-1, SeekOrigin::Begin), cpp::lang::Exception);
  EXPECT_EQ(stream.seek(0, SeekOrigin::Current), position);
  // Asks for far more than the 5 bytes left, so the stream is at its end again before the seek
  // back to 12345.
  readAndCheck(65536);
  EXPECT_EQ(stream.seek(12345, SeekOrigin::Begin), 12345);
  position = 12345;
  readAndCheck(10);
  readAndCheck(65536);
}

// checkEncodingType only looks: it reports the kind of mark and its length and puts the stream
// back where it was. Skipping the mark is the caller's step. Two of the three UTF-8 mark bytes
// count as no mark, so those bytes stay part of the content.
TEST(Encoding, DetectsMarksAndLeavesTheStreamInPlace) {
  struct Case {
    std::string bytes;
    int markLength;
    cpp::text::EncodingType type;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFx", 3, cpp::text::EncodingType::Utf8},
      {"\xFF\xFEx", 2, cpp::text::EncodingType::Utf16LE},
      {"\xFE\xFFx", 2, cpp::text::EncodingType::Utf16BE},
      {"\xEF\xBBx", 0, cpp::text::EncodingType::Unknown},
      {"x", 0, cpp::text::EncodingType::Unknown},
      {"", 0, cpp::text::EncodingType::Unknown},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("m.txt", c.bytes);
    cpp::io::FileInputStream stream(String(path.c_str()), cpp::io::FileShare::ReadWrite);
    // Starts at -1 so that a length of 0 has to be written by the call and cannot be a leftover.
    int markLength = -1;
    EXPECT_EQ(cpp::text::Encoding::checkEncodingType(&stream, markLength), c.type);
    EXPECT_EQ(markLength, c.markLength);
    // Seeks relative to the current place on purpose: this reaches the first byte after the mark
    // only if the detection left the stream at the start.
    stream.seek(markLength, cpp::io::SeekOrigin::Current);
    unsigned char first = 0;
    if (c.bytes.size() > static_cast<std::size_t>(c.markLength)) {
      EXPECT_EQ(stream.read(&first, 1), 1);
      EXPECT_EQ(first, static_cast<unsigned char>(c.bytes[c.markLength]));
    } else {
      EXPECT_EQ(stream.read(&first, 1), -1);
    }
  }
}

TEST(Path, FileNameAndCombine) {
  using cpp::io::Path;
  EXPECT_EQ(Path::getFileName("/srv/t/a.html").toUtf8(), "a.html");
  EXPECT_EQ(Path::getFileName("a.html").toUtf8(), "a.html");
  // A path that ends in a separator names no file, so the result is empty and not the last
  // folder's name.
  EXPECT_EQ(Path::getFileName("/srv/t/").toUtf8(), "");
}

// A separator is added only when the directory lacks one, and an empty directory adds none, since
// a leading '/' would make the name absolute. An absolute name replaces the directory altogether.
// On Windows a drive letter with a colon, or a leading backslash, is enough to count as absolute;
// "1:" is not.
TEST(Path, CombineJoinsARelativeNameAndKeepsAnAbsoluteOne) {
  struct Case {
    const char* directory;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
    {"/srv/data", "x.template", "/srv/data/x.template"},
    {"/srv/data/", "x.template", "/srv/data/x.template"},
    {"", "x.template", "x.template"},
    {"/srv/data", "sub/x.template", "/srv/data/sub/x.template"},
    {"/srv/data", "/etc/x.template", "/etc/x.template"},
    {"/srv/data/", "/etc/x.template", "/etc/x.template"},
    {"", "/etc/x.template", "/etc/x.template"},
#if defined(_WIN32)
    {"D:\\data", "x.template", "D:\\data/x.template"},
    {"D:\\data\\", "x.template", "D:\\data\\x.template"},
    {"D:\\data", "C:\\x.template", "C:\\x.template"},
    {"D:\\data", "C:/x.template", "C:/x.template"},
    {"D:\\data", "c:x.template", "c:x.template"},
    {"D:\\data", "\\\\server\\share\\x.template", "\\\\server\\share\\x.template"},
    {"D:\\data", "\\x.template", "\\x.template"},
    {"D:\\data", "1:x.template", "D:\\data/1:x.template"},  // no drive letter
#else
    // Only '/' makes a name absolute here: the rest are names like any other.
    {"/srv/data", "C:\\x.template", "/srv/data/C:\\x.template"},
    {"/srv/data", "\\\\server\\share", "/srv/data/\\\\server\\share"},
    {"/srv/data", "\\x.template", "/srv/data/\\x.template"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpp::io::Path::combine(c.directory, c.name).toUtf8(), c.expected)
        << c.directory << " + " << c.name;
  }
}

// A byte that is not part of valid UTF-8 becomes the unit 0xDC00 plus its value, so E9 gives
// 0xDCE9. Valid UTF-8 never yields a lone low surrogate, so "lat\xE9" and "lat\xC3\xA9" stay
// different names. For the same reason the encoded surrogate ED B2 80 is kept as three such units:
// decoded to DC80 it would equal the single byte 80.
TEST(Path, FromNativeKeepsEveryByteOfAName) {
  // (native bytes, the units of the path String, as toDisplay shows it)
  struct Case {
    std::string bytes;
    std::vector<unsigned> expected;
    std::string shown;
  };
  const Case cases[] = {
      {"a.html", {'a', '.', 'h', 't', 'm', 'l'}, "a.html"},
      {"lat\xE9", {'l', 'a', 't', 0xDCE9}, "lat\\xE9"},
      {"caf\xC3\xA9", {'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xE9", {0xD83D, 0xDE00, 0xDCE9}, "\xF0\x9F\x98\x80\\xE9"},
      {"\xE2\x82!", {0xDCE2, 0xDC82, '!'}, "\\xE2\\x82!"},            // cut short
      {"\xC0\xAF", {0xDCC0, 0xDCAF}, "\\xC0\\xAF"},                   // overlong '/'
      {"\xED\xB2\x80", {0xDCED, 0xDCB2, 0xDC80}, "\\xED\\xB2\\x80"},  // encoded U+DC80
      {"\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}, "\\xF4\\x90\\x80\\x80"},
      {"\xFF\xFE", {0xDCFF, 0xDCFE}, "\\xFF\\xFE"},
  };
  for (const Case& c : cases) {
    const String path =
        cpp::io::Path::fromNative(c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    EXPECT_EQ(units(path), c.expected) << c.bytes;
    // The display form writes such a unit as the text \xE9, a backslash and three characters, so
    // that the result is valid UTF-8 whatever the name holds.
    EXPECT_EQ(cpp::io::Path::toDisplay(path).toUtf8(), c.shown) << c.bytes;
  }
  // The overload without a length takes the bytes up to the terminator and treats invalid ones
  // alike.
  EXPECT_EQ(units(cpp::io::Path::fromNative("x\xE9")), (std::vector<unsigned>{'x', 0xDCE9}));
}

#if !defined(_WIN32)
TEST(FileInputStream, OpensNamesThatAreNotUtf8) {
  const std::string names[] = {"lat\xE9.html", "\xFF\xFE", "\xED\xB2\x80", "\xF0\x9F\x98\x80\xE9",
                               "d\xE9/\xC3\xA9\xE9.html"};
  TempDir dir;
  for (const std::string& name : names) {
    const std::filesystem::path file = dir.path() / name;  // the bytes as they are
    // The last name has a folder in it, itself not valid UTF-8, which must exist before the file
    // can be created.
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before it is opened for reading.
    std::ofstream(file, std::ios::binary) << name;
    const std::string native = file.string();
    cpp::io::FileInputStream stream(
        cpp::io::Path::fromNative(native.data(), static_cast<unsigned>(native.size())),
        cpp::io::FileShare::ReadWrite);
    unsigned char buffer[64];
    const int got = stream.read(buffer, sizeof buffer);
    ASSERT_GT(got, 0) << name;
    EXPECT_EQ(std::string(buffer, buffer + got), name);
  }
  const std::string missing = (dir.path() / "gone\xE9.html").string();
  try {
    cpp::io::FileInputStream stream(cpp::io::Path::fromNative(missing.c_str()),
                                    cpp::io::FileShare::ReadWrite);
    ADD_FAILURE() << "no exception for " << missing;
  } catch (const cpp::lang::Exception& e) {
    // The path was opened by its raw bytes, but the message shows the display form, with \xE9
    // spelled out.
    EXPECT_EQ(e.getMessage(0).toUtf8(),
              "cannot open '" + dir.path().string() +
                  "/gone\\xE9.html': " + testsupport::missingFileReason());
  }
}
#endif

// The settings object is shared by the whole process, so the default language is set back to "en"
// at the end; tests that run later would otherwise look for "de" files.
TEST(Settings, LocalFileNameAndDefaultLanguage) {
  cpp::system::AppSettings* settings = cpp::system::AppSettings::getSettings();
  const cpp::util::Locale* english = settings->getDefaultLang();
  EXPECT_EQ(english->getTag().toUtf8(), "en");
  EXPECT_EQ(cpp::util::getLocalFileName("builderr", "template", english).toUtf8(),
            "builderr_en.template");
  settings->setDefaultLang("de");
  EXPECT_EQ(
      cpp::util::getLocalFileName("builderr", "template", settings->getDefaultLang()).toUtf8(),
      "builderr_de.template");
  EXPECT_EQ(english->getTag().toUtf8(), "en");  // earlier locales stay valid
  // Always a plain file name, whatever the language tag holds.
  const cpp::util::Locale withSeparators(String("../x\\y"));
  // Both kinds of separator become '_' while dots stay: "../x\y" turns into ".._x_y". The tag thus
  // cannot lead the name into another folder.
  EXPECT_EQ(cpp::util::getLocalFileName("builderr", "template", &withSeparators).toUtf8(),
            "builderr_.._x_y.template");
  settings->setDefaultLang("en");
  // Compares pointers, not tags: going back to "en" gives the same Locale object as before.
  EXPECT_EQ(settings->getDefaultLang(), english);
}

TEST(Settings, ContextAndResourceLoaderAreInstalledByTheApplication) {
  // Needs a process in which no context is installed yet, so a test that installs one has to
  // uninstall it again, as this one does.
  EXPECT_EQ(AppContext::getInstance(), nullptr);
  AppContext::install("/srv/data");
  ASSERT_NE(AppContext::getInstance(), nullptr);
  EXPECT_EQ(AppContext::getInstance()->getDataPath().toUtf8(), "/srv/data");
  AppContext::uninstall();
  EXPECT_EQ(AppContext::getInstance(), nullptr);

  EXPECT_FALSE(cpp::global::getResourceLoader()->getString(204).isEmpty());
  struct Loader : cpp::global::IResourceLoader {
    String getString(unsigned id) const override { return id == 204 ? String("custom") : String(); }
  } loader;
  cpp::global::setResourceLoader(&loader);
  EXPECT_EQ(cpp::global::getResourceLoader()->getString(204).toUtf8(), "custom");
  // The loader lives on this function's stack and must be taken out before the test returns. A
  // null pointer brings back the built-in texts, which the last check tells by the text no longer
  // being "custom".
  cpp::global::setResourceLoader(nullptr);
  EXPECT_NE(cpp::global::getResourceLoader()->getString(204).toUtf8(), "custom");
}

TEST(FileStatus, SizeTimeAndIdentityOfAFile) {
  TempDir dir;
  const std::string path = dir.write("a.html", "12345");
  const cpp::io::FileStatus status = cpp::io::getFileStatus(String(path.c_str()));
  EXPECT_EQ(status.size, 5);
  EXPECT_EQ(cpp::io::getFileStatus(String(path.c_str())), status);

  const std::string other = dir.write("b.html", "12345");
  // Both files have the same size and may have been written within the same clock tick, so the
  // comparison has to include the file's identity.
  EXPECT_NE(cpp::io::getFileStatus(String(other.c_str())), status) << "another file";
  // A probe reads the same status again and again, and none where there is none.
  const cpp::io::FileStatusProbe probe(String(path.c_str()));
  // The probe reports failure by its return value and fills this object on success, whereas
  // getFileStatus returns the status and throws on failure.
  cpp::io::FileStatus probed;
  ASSERT_TRUE(probe.read(probed));
  EXPECT_EQ(probed, status);
  // The probe was made before this write. It keeps the path, not a result, so the next read sees
  // the new size.
  dir.write("a.html", "123456");
  ASSERT_TRUE(probe.read(probed));
  EXPECT_EQ(probed.size, 6);
  const unsigned short withNul[] = {'a', 0, 'b'};
  String nul;
  nul.assign(withNul, 3);
  // A path with a NUL in it counts as no file: the probe can be constructed with it and read()
  // returns false, without an exception.
  EXPECT_FALSE(cpp::io::FileStatusProbe(nul).read(probed));
  EXPECT_FALSE(cpp::io::FileStatusProbe(String((dir.path() / "none.html").u8string().c_str())).read(probed));
  const std::string missing = (dir.path() / "missing.html").u8string();
  try {
    cpp::io::getFileStatus(String(missing.c_str()));
    ADD_FAILURE() << "no exception";
  } catch (const cpp::lang::Exception& failure) {
    EXPECT_EQ(failure.getMessage(0).toUtf8(),
              "cannot read the status of '" + missing + "': " + testsupport::missingFileReason());
  }
}
