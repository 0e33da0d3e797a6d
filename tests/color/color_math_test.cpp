#include "color/icc/color_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace xpsrender {
namespace {

TEST(ColorMath, LabOfWhiteAndBlack) {
  float lab[3];
  CSXYZToLab(kD50.data(), lab, kD50);
  EXPECT_FLOAT_EQ(lab[0], 1.0F);
  EXPECT_NEAR(lab[1], 128.0F / 255.0F, 1e-6);
  EXPECT_NEAR(lab[2], 128.0F / 255.0F, 1e-6);
  const float black[3] = {0, 0, 0};
  CSXYZToLab(black, lab, kD50);
  EXPECT_FLOAT_EQ(lab[0], 0.0F);
  float xyz[3];
  const float mid[3] = {0.5F, 0.4F, 0.7F};
  CSLabToXYZ(mid, xyz, kD50);
  CSXYZToLab(xyz, lab, kD50);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], mid[i], 2e-4);
}

// A 2 x 2 x 2 table whose outputs are the three inputs, in 8 and 16 bits.
struct CubeTable {
  explicit CubeTable(int count) : points(count) {
    for (int r = 0; r < points; ++r)
      for (int g = 0; g < points; ++g)
        for (int b = 0; b < points; ++b)
          for (int v : {r, g, b}) {
            samples8.push_back(static_cast<std::uint8_t>(v * 255 / (points - 1)));
            samples16.push_back(static_cast<std::uint16_t>(v * 65535 / (points - 1)));
          }
  }
  CSTableView view(int precision) const {
    CSTableView table{3, 3, precision, {}, samples8.data(), samples16.data()};
    for (int d = 0; d < 3; ++d) table.grid[static_cast<std::size_t>(d)] = static_cast<std::uint16_t>(points);
    return table;
  }
  int points;
  std::vector<std::uint8_t> samples8;
  std::vector<std::uint16_t> samples16;
};

TEST(Interpolation, IntegerRunsAndTheirShortCuts) {
  const CubeTable cube(17);
  // 65535 everywhere takes the last grid point exactly; 65534 interpolates in the last cell.
  std::vector<std::uint16_t> in = {65535, 65535, 65535, 65534, 65534, 65534, 0, 32768, 65535};
  std::vector<std::uint16_t> out(in.size());
  ASSERT_TRUE(CSInterpolateND({3, 15, in.data()}, {3, 15, out.data()}, cube.view(16)));
  EXPECT_EQ(out[0], 65535);
  EXPECT_EQ(out[3], 65533);  // 2047/2048 of the way from node 15 (61439) to 16
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(out[7], 8 * 65535 / 16);
  // An 8-bit table into 16 bits scales by 257.
  std::vector<std::uint8_t> bytes = {255, 255, 255};
  ASSERT_TRUE(CSInterpolateND({1, 7, bytes.data()}, {1, 15, out.data()}, cube.view(8)));
  EXPECT_EQ(out[0], 65535);
  // A float source needs a float destination.
  float floats[3] = {0.5F, 0.5F, 0.5F};
  EXPECT_FALSE(CSInterpolateND({1, 31, floats}, {1, 7, bytes.data()}, cube.view(8)));
}

// Inputs outside 0..1, and NaN, stay inside the table.
TEST(Interpolation, KeepsWildInputsInsideTheTable) {
  const std::vector<std::uint8_t> table = {10, 20, 30, 40};
  const CSTableView view{2, 1, 8, {2, 2}, table.data(), nullptr};
  float wild[2] = {std::nanf(""), 7.0F}, out[1];
  CSEvalLUT(wild, out, view);
  EXPECT_FLOAT_EQ(out[0], 20.0F / 255.0F);
  float negative[2] = {-3.0F, 0.5F};
  CSEvalLUT(negative, out, view);
  EXPECT_FLOAT_EQ(out[0], 15.0F / 255.0F);
}

// The 17-point three-input loop against the general one: eight fraction bits against eleven.
TEST(Interpolation, TheFastLoopAgreesWithTheGeneralOne) {
  std::vector<std::uint8_t> samples;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b)
        for (int o = 0; o < 4; ++o)
          samples.push_back(
              static_cast<std::uint8_t>(std::lround(127.5 + 127.5 * std::sin(r * 0.3 + g * 0.2 * o - b * 0.1))));
  CSTableView table{3, 4, 8, {17, 17, 17}, samples.data(), nullptr};
  std::vector<std::uint8_t> pixels;
  std::uint32_t state = 5;
  for (int i = 0; i < 3000; ++i)
    pixels.push_back(static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24));
  pixels.insert(pixels.end(), {255, 255, 255, 255, 255, 255});
  const std::uint32_t count = static_cast<std::uint32_t>(pixels.size() / 3);
  std::vector<std::uint8_t> fast(count * 4);
  ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 7, fast.data()}, table));
  std::vector<std::uint16_t> wide(count * 4);  // 16 bits out take the general loop
  ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 15, wide.data()}, table));
  for (std::size_t i = 0; i < fast.size(); ++i) EXPECT_NEAR(fast[i] * 257, wide[i], 257 * 1.01) << i;
  EXPECT_EQ(fast[fast.size() - 1], samples.back());
}

// The 17-point loop gives the bytes of the tetrahedral sum walked corner by corner in the order of
// the weights: p0 × 256 + (p1 - p0) f1 + (p2 - p1) f2 + (p3 - p2) f3, rounded, with the cell and
// weight of a sample v at (4096 v + 127) / 255 in 256ths of a cell. Pixels with equal weights on
// two or three axes, and with 255s, are among them.
TEST(Interpolation, TheFastLoopGivesTheBytesOfTheTetrahedralSum) {
  std::mt19937 random(29);
  // Samples whose positions fall on nodes and at equal fractions of a cell, and random ones.
  const std::array<std::uint8_t, 8> ties{0, 16, 32, 48, 255, 8, 24, 40};
  for (const int outputs : {1, 3, 4, 5}) {
    std::vector<std::uint8_t> samples(std::size_t{17 * 17 * 17} * static_cast<std::size_t>(outputs));
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    const CSTableView table{3, outputs, 8, {17, 17, 17}, samples.data(), nullptr};
    std::vector<std::uint8_t> pixels;
    for (int v = 0; v < 256; ++v)  // every value on every axis
      pixels.insert(pixels.end(), {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v * 7)});
    // The table's first and last entries and their neighbours, each pixel unlike the one before.
    for (const std::uint8_t low : {0, 8, 16})
      pixels.insert(pixels.end(), {0, 0, low, 255, 255, 255, 0, low, 0, 250, 255, 255, low, 0, 0, 255, 255, 244});
    for (int i = 0; i < 20000; ++i)
      for (int c = 0; c < 3; ++c)
        pixels.push_back(random() % 3 == 0 ? ties[random() % ties.size()] : static_cast<std::uint8_t>(random()));
    const auto count = static_cast<std::uint32_t>(pixels.size() / 3);
    std::vector<std::uint8_t> fast(std::size_t{count} * static_cast<std::size_t>(outputs));
    ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 7, fast.data()}, table));
    const std::size_t sz = static_cast<std::size_t>(outputs), sy = 17 * sz, sx = 17 * sy;
    for (std::uint32_t p = 0; p < count; ++p) {
      std::array<int, 3> cell{}, weight{};
      for (int c = 0; c < 3; ++c) {
        const int at = (pixels[3 * p + c] * 4096 + 127) / 255;
        cell[c] = std::min(at >> 8, 15);
        weight[c] = at - cell[c] * 256;
      }
      std::array<int, 3> order{0, 1, 2};
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return weight[a] > weight[b]; });
      const std::array<std::size_t, 3> strides{sx, sy, sz};
      for (int o = 0; o < outputs; ++o) {
        std::size_t at = cell[0] * sx + cell[1] * sy + cell[2] * sz + o;
        int previous = samples[at], value = previous * 256;
        for (const int axis : order) {
          at += strides[axis];
          value += (samples[at] - previous) * weight[axis];
          previous = samples[at];
        }
        ASSERT_EQ(fast[p * sz + o], (value + 128) >> 8)
            << outputs << " outputs, pixel " << int(pixels[3 * p]) << "," << int(pixels[3 * p + 1]) << ","
            << int(pixels[3 * p + 2]) << " output " << o;
      }
    }
  }
}

// Both loops place a sample on the lattice by its value over 255, so that a table of a curve gives
// the curve back within a level everywhere, up to the last node.
TEST(Interpolation, SamplesLieWhereTheirValuesPutThem) {
  const auto curve = [](double x) { return 255.0 * x * x; };
  std::vector<std::uint8_t> samples;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b)
        for (int c : {r, g, b}) samples.push_back(static_cast<std::uint8_t>(std::lround(curve(c / 16.0))));
  const CSTableView table{3, 3, 8, {17, 17, 17}, samples.data(), nullptr};
  std::vector<std::uint8_t> pixels;
  for (int v = 0; v < 256; ++v)
    pixels.insert(pixels.end(), {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2)});
  const auto count = static_cast<std::uint32_t>(pixels.size() / 3);
  std::vector<std::uint8_t> fast(pixels.size());
  std::vector<std::uint16_t> wide(pixels.size());
  ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 7, fast.data()}, table));
  ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 15, wide.data()}, table));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double expected = curve(pixels[i] / 255.0);
    EXPECT_NEAR(fast[i], expected, 1.0) << i;
    EXPECT_NEAR(wide[i] / 257.0, expected, 1.0) << i;
  }
}

// A row of 8-bit pixels converted whole gives the bytes of each pixel converted alone, and
// nothing is written past its last.
void expectEachPixelAlone(const CSTableView& table, std::vector<std::uint8_t> pixels) {
  const auto inputs = static_cast<std::size_t>(table.inputs), outputs = static_cast<std::size_t>(table.outputs);
  const auto count = static_cast<std::uint32_t>(pixels.size() / inputs);
  const std::size_t bytes = std::size_t{count} * outputs;
  std::vector<std::uint8_t> whole(bytes + 64, 0xA5), alone(bytes);
  ASSERT_TRUE(CSInterpolateND({count, 7, pixels.data()}, {count, 7, whole.data()}, table));
  for (std::uint32_t p = 0; p < count; ++p)
    ASSERT_TRUE(CSInterpolateND({1, 7, pixels.data() + inputs * p}, {1, 7, alone.data() + p * outputs}, table));
  EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin()));
  EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(bytes), whole.end(),
                          [](std::uint8_t b) { return b == 0xA5; }));
}

// The 17-point loop copies a pixel's values along a run of its colour: a whole run, with runs of
// every length among random pixels and neighbours that differ in one channel only, gives the
// bytes of each pixel converted alone, and nothing is written past the last pixel, which ends
// runs of every length.
TEST(Interpolation, RunsOfOneColourGiveTheBytesOfEachPixelAlone) {
  std::mt19937 random(17);
  for (const int outputs : {1, 3, 4, 5}) {
    std::vector<std::uint8_t> samples(std::size_t{17 * 17 * 17} * static_cast<std::size_t>(outputs));
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    const CSTableView table{3, outputs, 8, {17, 17, 17}, samples.data(), nullptr};
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 3> colour{};
    while (pixels.size() < 3 * 4000) {
      if (random() % 3 == 0)
        ++colour[random() % 3];
      else
        for (auto& c : colour) c = static_cast<std::uint8_t>(random() % 5 == 0 ? 255 : random());
      for (std::uint32_t k = 1 + (random() % 3 == 0 ? random() % 40 : 0); k > 0; --k)
        pixels.insert(pixels.end(), colour.begin(), colour.end());
    }
    for (std::uint32_t last = 1; last <= 40; ++last) {
      std::vector<std::uint8_t> ending = pixels;
      for (std::uint32_t k = 0; k < last; ++k) ending.insert(ending.end(), {7, 77, 177});
      SCOPED_TRACE(::testing::Message() << outputs << " outputs, last run " << last);
      expectEachPixelAlone(table, ending);
    }
  }
}

// The 17-point loop's rows of every length up to a few blocks of eight and a page's width, their
// pixels unlike their neighbours, so that each row ends on its last pixels converted together: each
// gives the bytes of its pixels converted alone, reads nothing past the row (the input is sized to
// it) and writes nothing past it.
TEST(Interpolation, RowsOfEveryLengthEndOnTheBytesOfEachPixelAlone) {
  std::mt19937 random(23);
  std::vector<std::uint32_t> counts(40);
  std::iota(counts.begin(), counts.end(), 1u);
  counts.insert(counts.end(), {2550, 4961});
  for (const int outputs : {1, 3, 4}) {
    std::vector<std::uint8_t> samples(std::size_t{17 * 17 * 17} * static_cast<std::size_t>(outputs));
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    const CSTableView table{3, outputs, 8, {17, 17, 17}, samples.data(), nullptr};
    for (const std::uint32_t count : counts) {
      std::vector<std::uint8_t> pixels(std::size_t{count} * 3);
      for (auto& p : pixels) p = static_cast<std::uint8_t>(random());
      SCOPED_TRACE(::testing::Message() << outputs << " outputs, " << count << " pixels");
      expectEachPixelAlone(table, pixels);
    }
  }
}

// The 17-point loop gives a block only the pixels that differ from their left neighbours where a
// pixel's right neighbour repeats it, as in the rows of an enlarged image: rows of every length up
// to a few blocks and a page's width, of runs mostly of two to four pixels, some of one, and some
// long enough to fill whole blocks, their colours apart in one channel or in all, give the bytes of
// each pixel converted alone, read nothing past the row and write nothing past it.
TEST(Interpolation, RowsOfRepeatedPixelsGiveTheBytesOfEachPixelAlone) {
  std::mt19937 random(29);
  std::vector<std::uint32_t> counts(80);
  std::iota(counts.begin(), counts.end(), 1u);
  counts.insert(counts.end(), {127, 128, 129, 2550, 4961});
  for (const int outputs : {1, 3, 4}) {
    std::vector<std::uint8_t> samples(std::size_t{17 * 17 * 17} * static_cast<std::size_t>(outputs));
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    const CSTableView table{3, outputs, 8, {17, 17, 17}, samples.data(), nullptr};
    for (const std::uint32_t count : counts) {
      std::vector<std::uint8_t> pixels;
      std::array<std::uint8_t, 3> colour{};
      while (pixels.size() < std::size_t{count} * 3) {
        if (random() % 2 == 0)
          ++colour[random() % 3];
        else
          for (auto& c : colour) c = static_cast<std::uint8_t>(random());
        const std::uint32_t kind = random() % 10;
        const std::uint32_t run = kind == 0 ? 1 : kind == 1 ? 16 + random() % 60 : 2 + random() % 3;
        for (std::uint32_t k = 0; k < run && pixels.size() < std::size_t{count} * 3; ++k)
          pixels.insert(pixels.end(), colour.begin(), colour.end());
      }
      SCOPED_TRACE(::testing::Message() << outputs << " outputs, " << count << " pixels");
      expectEachPixelAlone(table, pixels);
    }
  }
}

// A table of some shape filled with random samples, in 8 and 16 bits alike.
struct TableShape {
  int inputs, outputs, precision;
  std::array<std::uint16_t, kMaxChannels> grid;

  std::string name() const {
    return std::to_string(inputs) + " to " + std::to_string(outputs) + " at " + std::to_string(precision);
  }
};
struct RandomTable {
  RandomTable(const TableShape& shape, std::mt19937& random) {
    std::size_t entries = static_cast<std::size_t>(shape.outputs);
    for (int d = 0; d < shape.inputs; ++d) entries *= shape.grid[static_cast<std::size_t>(d)];
    samples8.resize(entries);
    samples16.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) samples8[i] = static_cast<std::uint8_t>(samples16[i] = random() & 0xFFFF);
    view = {shape.inputs, shape.outputs, shape.precision, shape.grid, samples8.data(), samples16.data()};
  }
  std::vector<std::uint8_t> samples8;
  std::vector<std::uint16_t> samples16;
  CSTableView view;
};

// The general loop, for every shape of table and with the common ones' sizes fixed, and the loop
// of four or more inputs by the weights of the corners, give the bytes of the sum along the cell's
// edges in the order of decreasing fractions (the lower input first among equals): p0 × 2048 +
// Σ (p_k - p_k-1) f_k over the inputs with a fraction, a sample v of at most `top` lying
// (2048 (grid - 1) v + top / 2) / top of a step along its input, a pixel of maxima on the last
// node, the result in 2048ths rounded to the table's bits and scaled to the destination's. Samples
// of 8 and 16 bits in and out, tables of 2 to 17 points an axis, and one axis of a single point.
TEST(Interpolation, TheGeneralLoopGivesTheBytesOfTheSumAlongTheEdges) {
  std::mt19937 random(41);
  const TableShape shapes[] = {
      {4, 3, 8, {9, 9, 9, 9}},
      {4, 3, 16, {9, 5, 7, 3}},
      {4, 4, 8, {5, 9, 2, 9}},
      {4, 4, 16, {9, 9, 9, 9}},
      {4, 1, 8, {3, 4, 5, 6}},
      {3, 3, 16, {17, 17, 17}},
      {3, 3, 8, {9, 33, 5}},
      {3, 4, 16, {17, 17, 17}},
      {3, 4, 8, {33, 33, 33}},
      {3, 1, 8, {9, 9, 9}},
      {2, 3, 8, {17, 5}},
      {5, 4, 8, {3, 5, 3, 5, 3}},
      {1, 4, 16, {256}},
      {1, 3, 8, {256}},
      {1, 1, 8, {33}},
      {1, 5, 16, {2}},
      {1, 8, 8, {17}},
      {4, 2, 8, {5, 5, 5, 5}},
      {6, 3, 16, {2, 3, 2, 3, 2, 3}},
      {4, 3, 8, {2, 2, 2, 2}},
      {4, 5, 16, {3, 9, 2, 4}},
      {4, 4, 8, {2, 3, 17, 9}},
      {4, 1, 16, {9, 9, 9, 9}},
      {4, 3, 16, {9, 9, 9, 9}},
      {4, 8, 8, {3, 3, 3, 3}},
      {6, 3, 8, {5, 5, 5, 5, 5, 5}},
      {6, 4, 16, {5, 5, 5, 5, 5, 5}},
      {5, 3, 8, {2, 3, 4, 3, 2}},
      {7, 1, 16, {3, 2, 3, 2, 3, 2, 3}},
      {8, 4, 8, {2, 2, 2, 2, 2, 2, 2, 2}},
      {8, 2, 16, {3, 2, 2, 2, 2, 2, 2, 3}},
      {4, 3, 8, {1, 9, 9, 9}},
  };
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.name());
    const auto n = static_cast<std::size_t>(shape.inputs), m = static_cast<std::size_t>(shape.outputs);
    const RandomTable randomTable(shape, random);
    const CSTableView& table = randomTable.view;
    const std::vector<std::uint8_t>& samples8 = randomTable.samples8;
    const std::vector<std::uint16_t>& samples16 = randomTable.samples16;
    // Nodes, ties between inputs, repeats, maxima and random samples, in 8 bits and in 16.
    for (const int inBits : {8, 16}) {
      const std::uint32_t top = inBits == 8 ? 255 : 65535;
      const std::array<std::uint32_t, 6> ties{0, top / 8, top / 4, top, 3 * (top / 8), top / 2 + 1};
      std::vector<std::uint16_t> pixels;
      for (int i = 0; i < 3000; ++i) {
        const std::size_t at = pixels.size();
        for (std::size_t d = 0; d < n; ++d)
          pixels.push_back(
              static_cast<std::uint16_t>(random() % 3 == 0 ? ties[random() % ties.size()] : random() % (top + 1)));
        if (random() % 7 == 0) pixels.insert(pixels.end(), pixels.begin() + at, pixels.begin() + at + n);
      }
      pixels.insert(pixels.end(), n, static_cast<std::uint16_t>(top));
      std::vector<std::uint8_t> bytes(pixels.begin(), pixels.end());
      const auto count = static_cast<std::uint32_t>(pixels.size() / n);
      void* const source = inBits == 8 ? static_cast<void*>(bytes.data()) : pixels.data();
      std::vector<std::uint8_t> out8(count * m);
      std::vector<std::uint16_t> out16(count * m);
      const std::uint32_t format = static_cast<std::uint32_t>(inBits - 1);
      ASSERT_TRUE(CSInterpolateND({count, format, source}, {count, 7, out8.data()}, table));
      ASSERT_TRUE(CSInterpolateND({count, format, source}, {count, 15, out16.data()}, table));
      // A table that carries the steps of byte samples gives the same bytes: found there for 8
      // bits in, passed over for 16.
      std::vector<CSAxisStep> steps(256 * n);
      if (CSFillAxisSteps(table, steps)) {
        CSTableView stepped = table;
        stepped.axisSteps = steps.data();
        std::vector<std::uint8_t> stepped8(count * m);
        std::vector<std::uint16_t> stepped16(count * m);
        ASSERT_TRUE(CSInterpolateND({count, format, source}, {count, 7, stepped8.data()}, stepped));
        ASSERT_TRUE(CSInterpolateND({count, format, source}, {count, 15, stepped16.data()}, stepped));
        ASSERT_EQ(stepped8, out8) << inBits << " bits in, with steps";
        ASSERT_EQ(stepped16, out16) << inBits << " bits in, with steps";
      }
      for (std::uint32_t p = 0; p < count; ++p) {
        std::size_t base = 0, stride = m;
        std::vector<std::pair<int, std::size_t>> edges;  // fraction, stride
        for (std::size_t d = n; d-- > 0;) {
          const auto x =
              static_cast<int>((std::uint64_t{shape.grid[d] - 1u} * pixels[p * n + d] * 2048 + top / 2) / top);
          base += static_cast<std::size_t>(x >> 11) * stride;
          if ((x & 0x7FF) != 0) edges.emplace_back(x & 0x7FF, stride);
          stride *= shape.grid[d];
        }
        std::reverse(edges.begin(), edges.end());  // the lower input first
        std::stable_sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t o = 0; o < m; ++o) {
          const auto sample = [&](std::size_t at) {
            return shape.precision == 8 ? std::int32_t{samples8[at]} : std::int32_t{samples16[at]};
          };
          std::size_t at = base + o;
          std::int32_t previous = sample(at), sum = previous * 2048;
          for (const auto& [fraction, step] : edges) {
            at += step;
            sum += (sample(at) - previous) * fraction;
            previous = sample(at);
          }
          const std::int32_t value = (sum + 1024) >> 11;
          ASSERT_EQ(out8[p * m + o], shape.precision == 16 ? value >> 8 : value)
              << inBits << " bits in, pixel " << p << " output " << o;
          ASSERT_EQ(out16[p * m + o], shape.precision == 8 ? value * 257 : value)
              << inBits << " bits in, pixel " << p << " output " << o << " in 16 bits";
        }
      }
    }
  }
}

// A table of one input gives each pixel of a row the outputs that it has converted alone, as the
// table of a grey image's 256 colours takes for granted: rows of every kind that grey and one-bit
// scans send (two values, a few, all 256 in random order, runs of one value), short and long, in
// 8 and 16 bits and in floats, and nothing is written past the row.
TEST(Interpolation, TablesOfOneInputGiveEachPixelItsOwnOutputsWhateverItsRow) {
  std::mt19937 random(59);
  const TableShape shapes[] = {{1, 3, 8, {256}}, {1, 1, 16, {4096}}, {1, 4, 8, {2}}, {1, 6, 16, {33}}, {1, 8, 8, {1}}};
  for (const TableShape& shape : shapes) {
    const RandomTable randomTable(shape, random);
    const auto m = static_cast<std::size_t>(shape.outputs);
    for (const std::uint32_t count : {1u, 15u, 16u, 17u, 300u, 2550u}) {
      for (const int kind : {0, 1, 2, 3}) {
        SCOPED_TRACE(::testing::Message() << shape.name() << ", " << count << " pixels, row kind " << kind);
        std::vector<std::uint8_t> row(count);
        for (std::uint32_t p = 0; p < count; ++p) {
          const auto any = static_cast<std::uint8_t>(random());
          const std::uint8_t few[] = {0, 1, 128, 254, 255};
          row[p] = kind == 0   ? (random() % 2 == 0 ? 0 : 255)
                   : kind == 1 ? few[random() % 5]
                   : kind == 2 ? any
                               : (p > 0 && random() % 8 != 0 ? row[p - 1] : any);
        }
        const auto convert = [&](auto sample, int format) {
          using Out = decltype(sample);
          std::vector<Out> whole(count * m + 8, Out{7}), alone(count * m);
          EXPECT_TRUE(CSInterpolateND({count, 7, row.data()}, {count, static_cast<std::uint32_t>(format), whole.data()},
                                      randomTable.view));
          for (std::uint32_t p = 0; p < count; ++p)
            EXPECT_TRUE(CSInterpolateND({1, 7, row.data() + p},
                                        {1, static_cast<std::uint32_t>(format), alone.data() + p * m},
                                        randomTable.view));
          EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin()));
          EXPECT_TRUE(std::all_of(whole.begin() + static_cast<std::ptrdiff_t>(count * m), whole.end(),
                                  [](Out v) { return v == Out{7}; }));
        };
        convert(std::uint8_t{}, 7);
        convert(std::uint16_t{}, 15);
        convert(float{}, 31);
      }
    }
  }
}

// The steps of byte samples, for tables of four to eight inputs with sizes fixed and not, through
// rows of a page's width that hold every byte on every input: the bytes that the positions worked
// out pixel by pixel give. Tables that the steps cannot serve are refused.
TEST(Interpolation, AxisStepsGiveTheBytesOfPositionsWorkedOut) {
  std::mt19937 random(7);
  const TableShape shapes[] = {
      {4, 3, 8, {9, 9, 9, 9}},       {4, 4, 8, {9, 9, 9, 9}},          {4, 1, 16, {2, 17, 3, 9}},
      {5, 3, 8, {5, 5, 5, 5, 5}},    {6, 3, 8, {5, 5, 5, 5, 5, 5}},    {6, 4, 16, {5, 5, 5, 5, 5, 5}},
      {6, 2, 8, {2, 3, 5, 7, 4, 5}}, {7, 3, 8, {3, 2, 3, 2, 3, 2, 3}}, {8, 4, 8, {2, 2, 2, 2, 2, 2, 2, 2}},
  };
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.name());
    const auto n = static_cast<std::size_t>(shape.inputs), m = static_cast<std::size_t>(shape.outputs);
    const RandomTable randomTable(shape, random);
    std::vector<CSAxisStep> steps(256 * n);
    ASSERT_TRUE(CSFillAxisSteps(randomTable.view, steps));
    CSTableView stepped = randomTable.view;
    stepped.axisSteps = steps.data();
    for (const std::uint32_t width : {2550u, 4961u}) {
      std::vector<std::uint8_t> pixels(width * n);
      for (std::uint32_t p = 0; p < width; ++p)
        for (std::size_t d = 0; d < n; ++d)
          pixels[p * n + d] = static_cast<std::uint8_t>(p < 256 * 3 ? (p + 37 * d) % 256 : random() % 256);
      std::fill_n(pixels.end() - static_cast<std::ptrdiff_t>(n), n, 255);
      std::vector<std::uint8_t> plain8(width * m), stepped8(width * m);
      std::vector<std::uint16_t> plain16(width * m), stepped16(width * m);
      ASSERT_TRUE(CSInterpolateND({width, 7, pixels.data()}, {width, 7, plain8.data()}, randomTable.view));
      ASSERT_TRUE(CSInterpolateND({width, 7, pixels.data()}, {width, 7, stepped8.data()}, stepped));
      ASSERT_TRUE(CSInterpolateND({width, 7, pixels.data()}, {width, 15, plain16.data()}, randomTable.view));
      ASSERT_TRUE(CSInterpolateND({width, 7, pixels.data()}, {width, 15, stepped16.data()}, stepped));
      EXPECT_EQ(stepped8, plain8) << width;
      EXPECT_EQ(stepped16, plain16) << width;
    }
  }
  const RandomTable three({3, 3, 8, {17, 17, 17}}, random), single({4, 3, 8, {9, 1, 9, 9}}, random),
      four({4, 3, 8, {9, 9, 9, 9}}, random);
  std::vector<CSAxisStep> steps(256 * 4, CSAxisStep{1, 1});
  EXPECT_FALSE(CSFillAxisSteps(three.view, steps));
  EXPECT_FALSE(CSFillAxisSteps(single.view, steps));
  EXPECT_FALSE(CSFillAxisSteps(four.view, std::span(steps).first(256 * 4 - 1)));
  // Entries past 32 bits, and 2^64 of them, which a product of 64 bits would take for none.
  CSTableView huge = four.view;
  huge.grid = {257, 257, 257, 257};
  EXPECT_FALSE(CSFillAxisSteps(huge, steps));
  std::vector<CSAxisStep> wide(256 * 8, CSAxisStep{1, 1});
  huge.inputs = 8, huge.outputs = 1;
  huge.grid = {256, 256, 256, 256, 256, 256, 256, 256};
  EXPECT_FALSE(CSFillAxisSteps(huge, wide));
  EXPECT_EQ(wide.front().offset, 1u);
  EXPECT_EQ(steps.front().offset, 1u);
  EXPECT_EQ(steps.back().key, 1u);
}

// Rows of CMYK bytes through tables of four inputs that carry their axis steps, as images' tables
// do, which go eight pixels at a time where the processor allows: every row length up to a few
// blocks of eight and two of a page's width, with runs of one colour of every length, give the
// bytes of each pixel converted alone, and write nothing past the row (whose input is sized to
// it). Tables of 2 to 33 points an axis, 3 and 4 outputs, 8-bit samples and 16; samples of 0 and
// 255, on nodes, and equal on several inputs, which ties their fractions where the axes agree.
TEST(Interpolation, FourInputRowsGiveTheBytesOfEachPixelAlone) {
  std::mt19937 random(61);
  const TableShape shapes[] = {
      {4, 3, 8, {9, 9, 9, 9}},   {4, 4, 8, {9, 9, 9, 9}},   {4, 3, 8, {2, 2, 2, 2}},  {4, 4, 8, {33, 33, 33, 33}},
      {4, 3, 8, {3, 17, 5, 33}}, {4, 4, 8, {33, 2, 9, 17}}, {4, 3, 16, {9, 9, 9, 9}}, {4, 4, 16, {5, 33, 2, 9}},
  };
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.name());
    const RandomTable randomTable(shape, random);
    std::vector<CSAxisStep> steps(256 * 4);
    ASSERT_TRUE(CSFillAxisSteps(randomTable.view, steps));
    CSTableView table = randomTable.view;
    table.axisSteps = steps.data();
    const auto pixel = [&] {
      std::array<std::uint8_t, 4> cmyk{};
      for (std::size_t d = 0; d < 4; ++d) {
        const int nodes = shape.grid[d] - 1;
        switch (random() % 6) {
          case 0: cmyk[d] = random() % 2 == 0 ? 0 : 255; break;
          case 1:
            cmyk[d] = static_cast<std::uint8_t>((255 * static_cast<int>(random() % (nodes + 1)) + nodes / 2) / nodes);
            break;
          case 2: cmyk[d] = cmyk[random() % 4]; break;
          default: cmyk[d] = static_cast<std::uint8_t>(random());
        }
      }
      return cmyk;
    };
    const auto row = [&](std::uint32_t count) {
      std::vector<std::uint8_t> pixels;
      while (pixels.size() < std::size_t{count} * 4) {
        const std::array<std::uint8_t, 4> cmyk = pixel();
        for (std::uint32_t k = random() % 4 == 0 ? 1 + random() % 40 : 1; k > 0; --k)
          pixels.insert(pixels.end(), cmyk.begin(), cmyk.end());
      }
      pixels.resize(std::size_t{count} * 4);
      return pixels;
    };
    for (std::uint32_t count = 0; count <= 40; ++count) {
      SCOPED_TRACE(::testing::Message() << count << " pixels");
      for (int i = 0; i < 8; ++i) expectEachPixelAlone(table, row(count));
    }
    for (const std::uint32_t count : {2550u, 4961u}) {
      SCOPED_TRACE(::testing::Message() << count << " pixels");
      expectEachPixelAlone(table, row(count));
    }
  }
}

// A profile's table is evaluated a point at a time: each point gives the very floats that a run of
// points gives, for tables of every shape at 8 and 16 bits, with points on nodes, on the last node,
// with equal fractions on several inputs, outside 0..1 and NaN; and in place.
TEST(Interpolation, APointAloneGivesTheFloatsOfARun) {
  std::mt19937 random(53);
  const TableShape shapes[] = {
      {3, 4, 16, {33, 33, 33}},
      {3, 3, 8, {17, 9, 5}},
      {4, 3, 16, {9, 9, 9, 9}},
      {4, 4, 8, {2, 5, 3, 9}},
      {1, 3, 16, {256}},
      {2, 1, 8, {17, 2}},
      {3, 1, 16, {5, 5, 5}},
      {6, 5, 8, {3, 3, 2, 3, 3, 2}},
      {8, 8, 16, {2, 2, 2, 2, 2, 2, 2, 2}},
      {3, 2, 8, {1, 9, 9}},
  };
  for (const TableShape& shape : shapes) {
    SCOPED_TRACE(shape.name());
    const auto n = static_cast<std::size_t>(shape.inputs), m = static_cast<std::size_t>(shape.outputs);
    const RandomTable randomTable(shape, random);
    const CSTableView& table = randomTable.view;
    const std::array<float, 8> special{0.0F, 1.0F, 0.5F, 0.25F, 1.5F, -0.25F, std::nanf(""), 0.125F};
    std::vector<float> points;
    for (int i = 0; i < 2000; ++i)
      for (std::size_t d = 0; d < n; ++d)
        points.push_back(random() % 3 == 0 ? special[random() % special.size()]
                                           : static_cast<float>(random() % 100000) / 99999.0F);
    points.insert(points.end(), n, 1.0F);
    const auto count = static_cast<std::uint32_t>(points.size() / n);
    std::vector<float> run(count * m);
    ASSERT_TRUE(CSInterpolateND({count, 31, points.data()}, {count, 31, run.data()}, table));
    for (std::uint32_t p = 0; p < count; ++p) {
      std::array<float, kMaxChannels> alone{}, inPlace{};
      CSEvalLUT(points.data() + p * n, alone.data(), table);
      std::copy_n(points.begin() + p * n, n, inPlace.begin());
      CSEvalLUT(inPlace.data(), inPlace.data(), table);
      for (std::size_t o = 0; o < m; ++o) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(alone[o]), std::bit_cast<std::uint32_t>(run[p * m + o]))
            << "point " << p << " output " << o;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(inPlace[o]), std::bit_cast<std::uint32_t>(run[p * m + o]))
            << "point " << p << " output " << o << " in place";
      }
    }
  }
}

TEST(Pipeline, AppliesANonIdentityMatrix) {
  CSTransform transform;
  transform.header.pcs = sig("XYZ ");
  transform.inputs = transform.outputs = 3;
  transform.adaptation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  transform.stageCount = 1;
  transform.stages[0].code = CSStageCode::Matrix;
  transform.stages[0].values = {1, 0.5F, 0.5F, 0.5F, 1, 0.5F, 0.5F, 0.5F, 1};
  const float in[3] = {0.2F, 0.4F, 0.6F};
  float out[3];
  CSEvalPipeline(transform, in, out);
  EXPECT_FLOAT_EQ(out[0], 0.2F + 0.2F + 0.3F);
  EXPECT_FLOAT_EQ(out[2], 0.1F + 0.2F + 0.6F);
}

}  // namespace
}  // namespace xpsrender
