// The stretches in which two rows differ hold every difference and begin and end with one, and are
// those that comparing the rows byte by byte gives, whichever vectors the processor compares them
// by: at any length, wherever the differences fall against those vectors. The bytes that differ
// are counted.
#include "page/row_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <random>
#include <vector>

#include "base/cpu.h"

namespace xpsrender {
namespace {

// What a row's stretches must be, checked against the bytes: every pixel with a differing byte
// lies in a stretch, each stretch begins and ends with such a pixel, and the stretches come in
// order, more than `gap` bytes between one's last differing byte and the next one's first. Within
// a stretch the differing bytes lie at most `gap` apart, or within the 32 bytes compared at once.
void expectStretchesOf(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t unit,
                       std::size_t gap, const std::pmr::vector<DLRowChange>& stretches) {
  constexpr std::size_t kCompared = 32;
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) differing.push_back(i);
  std::size_t next = 0;  // the first differing byte not yet in a stretch
  for (std::size_t s = 0; s < stretches.size(); ++s) {
    const DLRowChange stretch = stretches[s];
    ASSERT_LT(stretch.start, stretch.end) << "stretch " << s;
    ASSERT_LT(next, differing.size()) << "stretch " << s << " holds no difference";
    EXPECT_EQ(differing[next] / unit, stretch.start) << "stretch " << s << " begins where nothing differs";
    if (next > 0) {
      EXPECT_GT(differing[next] - differing[next - 1], gap) << "stretch " << s << " is not apart";
    }
    std::size_t last = next;
    while (last + 1 < differing.size() && differing[last + 1] / unit < stretch.end) {
      EXPECT_LE(differing[last + 1] - differing[last], std::max(gap, kCompared - 1)) << "stretch " << s;
      ++last;
    }
    EXPECT_EQ(differing[last] / unit + 1, stretch.end) << "stretch " << s << " ends where nothing differs";
    next = last + 1;
  }
  EXPECT_EQ(next, differing.size()) << "differences outside every stretch";
}

// The stretches as comparing the rows byte by byte gives them where each vector of `vector` bytes
// from the row's start (then of 16, then single bytes, for the rest) counts as differing from its
// first differing byte to its last: the stretches that every processor's vectors give, 32 bytes
// (compared in any number at once) with AVX2, 16 without.
std::vector<DLRowChange> plainStretches(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                        std::size_t unit, std::size_t gap, std::size_t vector) {
  std::vector<DLRowChange> stretches;
  bool open = false;
  std::size_t first = 0, last = 0;
  const auto take = [&](std::size_t from, std::size_t to) {
    if (open && from - last > gap) stretches.push_back({std::uint32_t(first / unit), std::uint32_t(last / unit + 1)});
    if (!open || from - last > gap) first = from;
    open = true;
    last = to;
  };
  std::size_t at = 0;
  for (const std::size_t size : {vector, std::size_t{16}, std::size_t{1}}) {
    for (; a.size() - at >= size; at += size) {
      std::size_t from = size, to = 0;
      for (std::size_t i = 0; i < size; ++i)
        if (a[at + i] != b[at + i]) from = std::min(from, i), to = i;
      if (from < size) take(at + from, at + to);
    }
  }
  if (open) stretches.push_back({std::uint32_t(first / unit), std::uint32_t(last / unit + 1)});
  return stretches;
}

TEST(RowChanges, StretchesHoldEveryDifferenceAndBeginAndEndWithOne) {
  struct Case {
    std::size_t unit, gap;
  };
  std::mt19937 random(29);
  // Lengths about the 16, 32 and 64 bytes compared at once; differences on and beside each
  // vector's first and last bytes, alone, in pairs across a vector's end and in long stretches.
  for (const Case c : {Case{1, 0}, Case{1, 8}, Case{3, 24}, Case{4, 32}, Case{3, 3}, Case{1, 100}}) {
    for (const std::size_t pixels : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 127u, 200u, 1707u}) {
      const std::size_t bytes = pixels * c.unit;
      std::vector<std::uint8_t> a(bytes);
      for (std::uint8_t& byte : a) byte = std::uint8_t(random());
      std::vector<std::vector<std::size_t>> edits{{}, {0}, {bytes - 1}};
      for (const std::size_t edge : {15u, 16u, 31u, 32u, 63u, 64u, 95u, 127u, 128u})
        if (edge < bytes) edits.push_back({edge - 1, edge});
      for (int many = 0; many < 6; ++many) {
        std::vector<std::size_t> at;
        for (int k = 0, count = int(random() % 40); k < count; ++k) {
          const std::size_t from = random() % bytes;
          const std::size_t length = random() % 3 == 0 ? random() % 70 : 1;
          for (std::size_t i = from; i < std::min(bytes, from + length); ++i) at.push_back(i);
        }
        edits.push_back(at);
      }
      for (const std::vector<std::size_t>& edit : edits) {
        std::vector<std::uint8_t> b = a;
        for (const std::size_t i : edit) b[i] ^= std::uint8_t(1 + random() % 255);
        std::pmr::vector<DLRowChange> found;
        const std::size_t differing = DLDifferingStretches(a.data(), b.data(), pixels, c.unit, c.gap, found);
        SCOPED_TRACE(::testing::Message() << "unit " << c.unit << " gap " << c.gap << " pixels " << pixels);
        expectStretchesOf(a, b, c.unit, c.gap, found);
        std::size_t bytesDiffering = 0;
        for (std::size_t i = 0; i < bytes; ++i) bytesDiffering += a[i] != b[i] ? 1 : 0;
        EXPECT_EQ(bytesDiffering, differing);
        const std::vector<DLRowChange> plain = plainStretches(a, b, c.unit, c.gap, CPUHasWideVectors() ? 32 : 16);
        ASSERT_EQ(plain.size(), found.size());
        for (std::size_t s = 0; s < plain.size(); ++s) {
          EXPECT_EQ(plain[s].start, found[s].start) << "stretch " << s;
          EXPECT_EQ(plain[s].end, found[s].end) << "stretch " << s;
        }
      }
    }
  }
}

// The pixels that repeat the first are counted as comparing them one by one counts them, and a
// pixel's copies go into exactly the pixels asked for: for the pixel sizes that rows have, runs
// about the sixteen and eight bytes compared at once, a differing byte at every place in its pixel,
// and starts at every alignment.
TEST(RowChanges, RepeatsOfAPixelAreFoundAndWrittenAsOneByOne) {
  std::mt19937 random(37);
  for (const std::size_t unit : {1u, 2u, 3u, 4u, 6u, 8u}) {
    for (std::size_t count = 0; count <= 40; ++count) {
      for (std::size_t repeats = 0; repeats < std::max<std::size_t>(count, 1); ++repeats) {
        for (std::size_t differing = 0; differing < unit; ++differing) {
          const std::size_t offset = random() % 16;
          std::vector<std::uint8_t> buffer(offset + count * unit);
          for (std::uint8_t& byte : buffer) byte = std::uint8_t(random());
          std::uint8_t* pixels = buffer.data() + offset;
          // Pixels 1 to `repeats` repeat pixel 0; the next differs in byte `differing`; the rest
          // repeat it or not.
          for (std::size_t k = 1; k <= repeats && k < count; ++k) std::memcpy(pixels + k * unit, pixels, unit);
          if (repeats + 1 < count) {
            std::memcpy(pixels + (repeats + 1) * unit, pixels, unit);
            pixels[(repeats + 1) * unit + differing] ^= std::uint8_t(1 + random() % 255);
          }
          std::size_t plain = 0;
          while (plain + 1 < count && std::memcmp(pixels + (plain + 1) * unit, pixels, unit) == 0) ++plain;
          SCOPED_TRACE(::testing::Message() << "unit " << unit << " count " << count << " repeats " << repeats
                                            << " differing " << differing << " offset " << offset);
          ASSERT_EQ(plain, DLLeadingRepeats(pixels, count, unit));

          // Into a row with bytes on both sides that must keep what they hold.
          std::vector<std::uint8_t> row(offset + count * unit + 24), expected;
          for (std::uint8_t& byte : row) byte = std::uint8_t(random());
          expected = row;
          for (std::size_t k = 0; k < count; ++k) std::memcpy(expected.data() + offset + 8 + k * unit, pixels, unit);
          DLRepeatPixel(row.data() + offset + 8, pixels, count, unit);
          ASSERT_EQ(expected, row);
        }
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender
