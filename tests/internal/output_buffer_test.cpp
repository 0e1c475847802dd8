// OutputBuffer: its documented capacities, what a caller sees of growth,
// and handing the page over.
#include "text/OutputBuffer.h"

#include <cpp/lang/Exception.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using htmlbuilder_detail::OutputBuffer;

namespace {

struct Page {
  std::string bytes;
  int length;
};

Page detachPage(OutputBuffer& buffer) {
  Page page{std::string(), -1};
  char* raw = buffer.detach(&page.length);
  page.bytes.assign(raw, static_cast<std::size_t>(page.length) + 1);
  std::free(raw);
  return page;
}

}  // namespace

TEST(OutputBuffer, NewBufferHasNoStorage) {
  OutputBuffer buffer;
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
}

// What a caller sees of growth: the content survives every append, an
// append that fits the free room fills it in place, and the page moves
// only a few times however many small appends it takes.
TEST(OutputBuffer, AppendsKeepTheContentAndFillTheRoomInPlace) {
  const unsigned lengths[] = {3, 5, 1, 7, 20, 20, 1, 0, 64, 2, 300, 9};
  OutputBuffer buffer;
  std::string expected;
  char next = 'a';
  for (const unsigned length : lengths) {
    const std::string bytes(length, next++);
    const char* before = buffer.data();
    const std::uint32_t room = buffer.room();
    buffer.append(bytes.data(), length);
    expected += bytes;
    ASSERT_EQ(std::string(buffer.data(), buffer.size()), expected) << length << " bytes";
    if (length <= room) {
      EXPECT_EQ(buffer.data(), before) << "an append of " << length << " that fits moved the page";
      EXPECT_EQ(buffer.room(), room - length);
    }
  }
}

TEST(OutputBuffer, ManySmallAppendsMoveThePageFewTimes) {
  OutputBuffer buffer;
  int moves = 0;
  const char* where = buffer.data();
  std::uint32_t total = 0;
  for (int i = 0; i < 100000; ++i) {
    const unsigned length = 1 + i % 7;
    buffer.append("1234567", length);
    total += length;
    if (buffer.data() != where) ++moves;
    where = buffer.data();
  }
  EXPECT_EQ(buffer.size(), total);
  // Growing by at least half on each move: about log1.5(400,000) moves.
  EXPECT_LE(moves, 40);
}

TEST(OutputBuffer, AppendFiveToSixOfEightGivesTwentyFour) {
  OutputBuffer buffer;
  buffer.reserve(8);
  buffer.append("abcdef", 6);
  buffer.append("ghijk", 5);  // grow(8 + 10 = 18) -> 24
  EXPECT_EQ(buffer.capacity(), 24u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abcdefghijk");
}

TEST(OutputBuffer, EmptyAppendsAllocateNothing) {
  OutputBuffer buffer;
  buffer.append("x", 0);
  buffer.append(nullptr, 100);
  buffer.appendUtf8(cpp::lang::String());
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(OutputBuffer, ReserveRoundsUpAndGrowKeepsContent) {
  OutputBuffer buffer;
  buffer.reserve(0);
  EXPECT_NE(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
  buffer.append("abc", 3);  // 0 + 2 * 3 = 6 -> 8
  EXPECT_EQ(buffer.capacity(), 8u);
  buffer.reserve(5);  // has storage: grow(5) does nothing
  EXPECT_EQ(buffer.capacity(), 8u);
  buffer.grow(9);
  EXPECT_EQ(buffer.capacity(), 16u);
  buffer.reserve(17);
  EXPECT_EQ(buffer.capacity(), 24u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abc");

  OutputBuffer fresh;
  fresh.reserve(13);
  EXPECT_EQ(fresh.capacity(), 16u);
  EXPECT_EQ(fresh.size(), 0u);
}

TEST(OutputBuffer, DetachWithoutStorageGivesEightByteEmptyPage) {
  OutputBuffer buffer;
  const Page page = detachPage(buffer);
  EXPECT_EQ(page.length, 0);
  EXPECT_EQ(page.bytes, std::string(1, '\0'));
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(OutputBuffer, DetachOfFullBufferGrowsByEight) {
  OutputBuffer buffer;
  buffer.reserve(8);
  buffer.append("12345678", 8);
  ASSERT_EQ(buffer.capacity(), 8u);
  int length = -1;
  char* raw = buffer.detach(&length);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(std::string(raw, 9), std::string("12345678\0", 9));
  std::free(raw);
}

TEST(OutputBuffer, DetachWithNullLengthStillTerminates) {
  OutputBuffer buffer;
  buffer.append("ab", 2);
  char* raw = buffer.detach(nullptr);
  EXPECT_STREQ(raw, "ab");
  std::free(raw);
}

TEST(OutputBuffer, ReusableAfterDetach) {
  OutputBuffer buffer;
  buffer.append("first", 5);
  const Page first = detachPage(buffer);
  buffer.append("second", 6);
  EXPECT_EQ(buffer.capacity(), 16u);  // new storage: 2 * 6 -> 16
  const Page second = detachPage(buffer);
  EXPECT_EQ(first.bytes, std::string("first\0", 6));
  EXPECT_EQ(second.bytes, std::string("second\0", 7));
}

TEST(OutputBuffer, AppendUtf8WritesUtf8AndGrowsByByteCount) {
  OutputBuffer buffer;
  const unsigned short units[] = {'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00};
  cpp::lang::String text;
  text.assign(units, 5);
  buffer.appendUtf8(text);  // 1 + 2 + 3 + 4 = 10 bytes; 2 * 10 = 20 -> 24
  EXPECT_EQ(buffer.capacity(), 24u);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(OutputBuffer, AmountsBeyondThirtyTwoBitsThrowLengthError) {
  OutputBuffer buffer;
  EXPECT_THROW(buffer.reserve(0xFFFFFFFDu), std::length_error);  // rounds past 2^32
  EXPECT_EQ(buffer.data(), nullptr);
  buffer.reserve(8);
  buffer.append("abcdefgh", 8);
  // capacity + 2 * len would wrap around; nothing may be written.
  volatile unsigned hugeLength = 0x80000000u;  // never read: the check comes first
  EXPECT_THROW(buffer.append("x", hugeLength), std::length_error);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abcdefgh");
}

TEST(OutputBuffer, PageLongerThanAnIntThrowsItsOwnPlatformException) {
  OutputBuffer buffer;
  buffer.append("abcdefgh", 8);
  volatile unsigned hugeLength = OutputBuffer::kMaxStorage - 7;  // one byte too many
  try {
    buffer.append("x", hugeLength);
    FAIL() << "no exception";
  } catch (const cpp::lang::Exception& failure) {
    // buildHtml catches this kind and shows its message on the error page.
    EXPECT_TRUE(failure.getMessage(0) ==
                cpp::lang::String("the page would be longer than 2147483647 bytes"));
  }
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "abcdefgh");
}

TEST(OutputBuffer, ManySmallAppendsMoveTheStorageRarely) {
  // Each append past the capacity asks for only 2 more bytes; the storage
  // behind the capacity must still grow geometrically, or a large page is
  // copied once per append.
  OutputBuffer buffer;
  buffer.reserve(64);
  const char* storage = buffer.data();
  int moves = 0;
  for (int i = 0; i < 200000; ++i) {
    buffer.append("x", 1);
    if (buffer.data() != storage) {
      ++moves;
      storage = buffer.data();
    }
  }
  EXPECT_EQ(buffer.size(), 200000u);
  EXPECT_LT(moves, 40);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(200000, 'x'));
}

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<unsigned short> withUnit(std::vector<unsigned short> units, std::size_t at,
                                     unsigned short unit) {
  units[at] = unit;
  return units;
}

TEST(OutputBuffer, MixedAppendsFollowTheGrowthRuleExactly) {
  // However a value is written (short ASCII, one pass, counted first) and
  // wherever its block lies, the capacity after every append is the one
  // the rule gives: capacity + 2 * bytes, rounded up to 8, when they do not fit.
  struct Piece {
    std::vector<unsigned short> units;  // appendUtf8 when not empty
    std::string bytes;                  // the UTF-8 form, or what append adds
  };
  const Piece pieces[] = {
      {{'a'}, "a"},
      {{'t', 'd', '>'}, "td>"},
      {std::vector<unsigned short>(16, 'x'), std::string(16, 'x')},
      {std::vector<unsigned short>(17, 'y'), std::string(17, 'y')},
      {std::vector<unsigned short>(40, 'z'), std::string(40, 'z')},
      {std::vector<unsigned short>(257, 'v'), std::string(257, 'v')},
      {withUnit(std::vector<unsigned short>(130, 'p'), 100, 0xE9),
       repeat("p", 100) + "\xC3\xA9" + repeat("p", 29)},
      {withUnit(withUnit(std::vector<unsigned short>(66, 'r'), 64, 0xD83D), 65, 0xDE00),
       repeat("r", 64) + "\xF0\x9F\x98\x80"},
      {withUnit(withUnit(std::vector<unsigned short>(20, 's'), 18, 0xD83D), 19, 0xDE00),
       repeat("s", 18) + "\xF0\x9F\x98\x80"},
      {std::vector<unsigned short>(63, 'm'), std::string(63, 'm')},
      {withUnit(std::vector<unsigned short>(30, 'w'), 29, 0xE9), repeat("w", 29) + "\xC3\xA9"},
      {withUnit(std::vector<unsigned short>(21, 'u'), 9, 0x80),
       "uuuuuuuuu\xC2\x80" + repeat("u", 11)},
      {withUnit(std::vector<unsigned short>(13, 'q'), 0, 0x7FF), "\xDF\xBF" + repeat("q", 12)},
      {{'c', 'a', 'f', 0xE9}, "caf\xC3\xA9"},
      {std::vector<unsigned short>(9, 0x20AC), repeat("\xE2\x82\xAC", 9)},
      {{0xD83D, 0xDE00, 'k'}, "\xF0\x9F\x98\x80k"},
      {{'a', 0xD83D, 'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {{}, "<tr><td>"},
      {{}, std::string(300, '.')},
  };
  for (const unsigned reserved : {0u, 1u, 8u, 100u, 1000u}) {
    OutputBuffer buffer;
    if (reserved != 0) buffer.reserve(reserved);
    std::uint64_t capacity = buffer.capacity();
    bool hasStorage = reserved != 0;
    std::string expected;
    std::uint32_t seed = 7;
    for (int step = 0; step < 3000; ++step) {
      seed = seed * 1103515245u + 12345u;
      const Piece& piece = pieces[(seed >> 16) % (sizeof pieces / sizeof pieces[0])];
      if (piece.units.empty()) {
        buffer.append(piece.bytes.data(), static_cast<std::uint32_t>(piece.bytes.size()));
      } else {
        cpp::lang::String value;
        value.assign(piece.units.data(), static_cast<unsigned>(piece.units.size()));
        buffer.appendUtf8(value);
      }
      const std::uint64_t count = piece.bytes.size();
      if (!hasStorage || expected.size() + count > capacity) {
        capacity = (capacity + 2 * count + 7) & ~std::uint64_t{7};
        hasStorage = true;
      }
      expected += piece.bytes;
      ASSERT_EQ(buffer.capacity(), capacity) << "reserved " << reserved << ", step " << step;
      ASSERT_EQ(buffer.size(), expected.size()) << "reserved " << reserved << ", step " << step;
    }
    EXPECT_TRUE(std::string(buffer.data(), buffer.size()) == expected) << "reserved " << reserved;
  }
}

TEST(OutputBuffer, PagesTakenForHugePagesKeepTheirBytesAndAreFreedWithFree) {
  // Blocks past malloc's largest mmap threshold (32 MiB on 64-bit, 2 MiB
  // taken on 32-bit) are taken aligned for huge pages; the page must read
  // the same, follow the same growth rule and still be freed with free (the
  // sanitizer and valgrind builds check the pairing).
  OutputBuffer buffer;
  buffer.reserve(1u << 20);
  std::string expected;
  cpp::lang::String value("caf\xC3\xA9 ");
  const std::size_t size = sizeof(void*) == 8 ? 33u << 20 : 9u << 20;
  expected.reserve(size + 9000);
  for (int i = 0; expected.size() < size; ++i) {
    const std::string run(1000 + i % 7000, static_cast<char>('a' + i % 26));
    buffer.append(run.data(), static_cast<std::uint32_t>(run.size()));
    buffer.appendUtf8(value);
    expected += run + "caf\xC3\xA9 ";
    ASSERT_GE(buffer.capacity(), buffer.size());
  }
#if defined(__linux__)
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % (2u << 20), 0u)
      << "a block this large is 2 MiB-aligned, so the kernel can back it with huge pages";
#endif
  const Page page = detachPage(buffer);
  EXPECT_EQ(page.length, static_cast<int>(expected.size()));
  EXPECT_EQ(page.bytes, expected + '\0');
}

// Short values are read from the String's own buffer in fixed loads: every
// length that fits there, with a unit past ASCII (or the last ASCII one) at
// each place, after a longer value of such units has filled the buffer, and
// with the room before and after the block's end.
TEST(OutputBuffer, ShortValuesGiveTheirUtf8AtEveryLengthAndPlace) {
  const unsigned short stale[cpp::lang::String::kInlineCapacity] = {
      0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9,
      0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9, 0xE9};
  const struct {
    unsigned short unit;
    const char* utf8;
  } odd[] = {{0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}};
  for (std::uint32_t lead : {0u, 5u, 40u}) {
    for (unsigned n = 1; n <= cpp::lang::String::kInlineCapacity; ++n) {
      for (unsigned place = 0; place <= n; ++place) {  // n: all ASCII
        for (const auto& unit : odd) {
          std::vector<unsigned short> units(n, 'a');
          std::string expected(lead, '-');
          for (unsigned i = 0; i < n; ++i) {
            if (i == place) {
              units[i] = unit.unit;
              expected += unit.utf8;
            } else {
              expected += 'a';
            }
          }
          cpp::lang::String value;
          value.assign(stale, cpp::lang::String::kInlineCapacity);
          value.assign(units.data(), n);
          OutputBuffer buffer;
          buffer.append(std::string(lead, '-').c_str(), lead);
          buffer.appendUtf8(value);
          ASSERT_EQ(std::string(buffer.data(), buffer.size()), expected)
              << "lead " << lead << ", length " << n << ", place " << place;
        }
      }
    }
  }
}
