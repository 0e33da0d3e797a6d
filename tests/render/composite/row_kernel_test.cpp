#include "render/composite/row_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "base/cpu.h"

namespace xpsrender {
namespace {

template <typename Traits, bool Knockout, bool Backdrop, bool Blend, bool ShortCuts = true>
void compositePixel(typename Traits::Sample* G, std::uint8_t& g, std::uint8_t* h, const typename Traits::Sample* E,
                    std::uint8_t b, const typename Traits::Sample* P, std::uint8_t a, const std::uint8_t* s,
                    BlendFunction<Traits> blend = nullptr) {
  RowTarget<Traits> target{G, &g, h, E, &b};
  CoverageRow coverage{&a, 0, s, 0};
  compositeRow<Traits, Knockout, Backdrop, Blend, ShortCuts>(target, coverage, {P, 0}, blend, 1);
}

// The worked pixels: normal compositing with and without a backdrop, knockout with it.
TEST(RowKernel, WorkedPixels) {
  using T = Cmyk8Traits;
  {
    std::uint8_t G[4] = {200, 0, 100, 255}, P[4] = {0, 255, 100, 255}, g = 100, E[4] = {};
    compositePixel<T, false, true, false>(G, g, nullptr, E, 50, P, 128, nullptr);
    EXPECT_EQ(std::vector<int>(G, G + 4), (std::vector<int>{67, 168, 99, 254}));
    EXPECT_EQ(g, 178);
  }
  {
    std::uint8_t G[4] = {200, 0, 100, 255}, P[4] = {0, 255, 100, 255}, g = 100;
    compositePixel<T, false, false, false>(G, g, nullptr, nullptr, 0, P, 128, nullptr);
    EXPECT_EQ(std::vector<int>(G, G + 4), (std::vector<int>{55, 183, 99, 254}));
  }
  {  // The colour quotient passes 255 here; it is held at white instead of wrapping.
    std::uint8_t G[4] = {255, 255, 255, 255}, P[4] = {255, 255, 255, 255}, g = 2, E[4] = {};
    compositePixel<T, false, true, false>(G, g, nullptr, E, 85, P, 1, nullptr);
    EXPECT_EQ(std::vector<int>(G, G + 4), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(g, 3);
  }
  {  // Knockout, shape 255 and alpha 128 over a backdrop of alpha 100: the group keeps its own alpha.
    std::uint8_t G[4] = {50, 50, 50, 50}, E[4] = {200, 200, 200, 200}, P[4] = {}, g = 200, h = 30, s = 255;
    compositePixel<T, true, true, false>(G, g, &h, E, 100, P, 128, &s);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(h, 255);
    // (128*255*0 + 127*100*200) / (255 * U(100, 128)) with U = 178
    EXPECT_EQ(G[0], 127 * 100 * 200 / (255 * 178));
  }
  {  // Fully transparent knockout paint of full shape clears the group, leaving the backdrop.
    std::uint8_t G[1] = {50}, E[1] = {200}, P[1] = {0}, g = 200, h = 30, s = 255;
    compositePixel<Gray8Traits, true, true, false>(G, g, &h, E, 100, P, 0, &s);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(G[0], 200);
  }
}

TEST(RowKernel, SkipsWhatIsNotCoveredAndKeepsWhatTransparentPaintTouches) {
  using T = Rgb8Traits;
  std::uint8_t G[3] = {10, 20, 30}, P[3] = {255, 0, 0}, g = 200, h = 30, E[3] = {1, 2, 3};
  compositePixel<T, false, true, false>(G, g, &h, E, 40, P, 0, nullptr);
  EXPECT_EQ(g, 200);
  EXPECT_EQ(h, 30);
  const std::uint8_t noShape = 0, half = 128;
  compositePixel<T, true, true, false>(G, g, &h, E, 40, P, 200, &noShape);
  EXPECT_EQ(std::vector<int>(G, G + 3), (std::vector<int>{10, 20, 30}));
  // Alpha 0 with a shape: the shape grows, colour and alpha stay.
  compositePixel<T, false, true, false>(G, g, &h, E, 40, P, 0, &half);
  EXPECT_EQ(std::vector<int>(G, G + 3), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(g, 200);
  EXPECT_EQ(h, unite(30, 128));
}

// An independent model in real numbers: the group alone, premultiplied, composited over its
// backdrop only when it is read.
struct RealPixel {
  double c[4] = {};  // premultiplied colour of the group alone
  double alpha = 0;
  double backdrop[4] = {};
  double backdropAlpha = 0;

  double total() const { return backdropAlpha + alpha - backdropAlpha * alpha; }
  double composite(int k) const {
    const double t = total();
    return t == 0 ? 0 : (c[k] + (1 - alpha) * backdropAlpha * backdrop[k]) / t;
  }
  void paint(const double* p, double a, double s, bool knockout, int n) {
    for (int k = 0; k < n; ++k) c[k] = a * p[k] + (knockout ? 1 - s : 1 - a) * c[k];
    alpha = a + (knockout ? 1 - s : 1 - a) * alpha;
  }
};

template <typename Traits, bool Knockout, bool Backdrop>
void randomStacks(int layers, double bound, unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  const double full = Traits::kFull;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255), sample(0, Traits::kFull);
  double worst = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    RealPixel real;
    Sample G[N];
    std::uint8_t g = 0, h = 0, b = Backdrop ? static_cast<std::uint8_t>(byte(random)) : 0;
    Sample E[N];
    real.backdropAlpha = b / 255.0;
    for (int k = 0; k < N; ++k) {
      E[k] = static_cast<Sample>(sample(random));
      G[k] = Backdrop ? E[k] : 0;
      real.backdrop[k] = E[k] / full;
    }
    for (int layer = 0; layer < layers; ++layer) {
      Sample P[N];
      double p[N];
      for (int k = 0; k < N; ++k) p[k] = (P[k] = static_cast<Sample>(sample(random))) / full;
      std::uint8_t a = static_cast<std::uint8_t>(random() % 4 == 0 ? (random() % 2) * 255 : byte(random));
      std::uint8_t s = Knockout ? static_cast<std::uint8_t>(std::max(int(a), byte(random))) : 255;
      compositePixel<Traits, Knockout, Backdrop, false>(G, g, &h, E, b, P, a, Knockout ? &s : nullptr);
      real.paint(p, a / 255.0, s / 255.0, Knockout, N);
    }
    // What shows: the composite over white paper.
    worst = std::max(worst, std::abs(g - real.alpha * 255));
    const double total = unite(b, g) / 255.0;
    for (int k = 0; k < N; ++k) {
      const double shown = total * G[k] / full + 1 - total;
      const double expected = real.total() * real.composite(k) + 1 - real.total();
      worst = std::max(worst, std::abs(shown - expected) * 255);
    }
  }
  EXPECT_LE(worst, bound) << layers << " layers";
}

// What shows over white paper stays within 4 levels of real arithmetic for two layers and within 11
// for deep stacks, knockout ones too.
TEST(RowKernel, RandomStacksMatchRealArithmetic) {
  randomStacks<Rgb8Traits, false, false>(2, 4, 1);
  randomStacks<Rgb8Traits, false, true>(2, 4, 2);
  randomStacks<Rgb8Traits, true, true>(2, 4, 3);
  randomStacks<Rgb8Traits, true, false>(2, 4, 4);
  randomStacks<Rgb8Traits, false, true>(12, 11, 5);
  randomStacks<Rgb8Traits, true, true>(12, 11, 6);
  randomStacks<Rgb16Traits, false, true>(12, 11, 7);
  randomStacks<Rgb16Traits, true, true>(12, 11, 8);
}

// The short cuts for opaque paint and paint over nothing give the formula's own results.
template <typename Traits, bool Knockout, bool Backdrop>
void shortCutsAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  std::mt19937 random(seed);
  constexpr std::size_t n = 300;  // long enough for the tabulated path
  std::vector<Sample> color(n * (N > 0 ? N : 1)), paint(color.size()), backdrop(color.size());
  std::vector<std::uint8_t> alpha(n), shape(n), a(n), s(n), b(n);
  for (int trial = 0; trial < 400; ++trial) {
    for (auto& v : paint) v = static_cast<Sample>(random());
    for (auto& v : backdrop) v = static_cast<Sample>(random());
    for (std::size_t i = 0; i < n; ++i) {
      const auto pick = [&] { return static_cast<std::uint8_t>(random() % 3 == 0 ? (random() % 2) * 255 : random()); };
      a[i] = pick();
      s[i] = Knockout ? std::max(a[i], pick()) : pick();
      b[i] = Backdrop ? pick() : 0;
      alpha[i] = pick();
      shape[i] = pick();
    }
    // Every fourth row over opaque pixels (for knockout, an opaque backdrop), as most of a page is.
    if (trial % 4 == 1) {
      std::fill(alpha.begin(), alpha.end(), std::uint8_t{255});
      std::fill(b.begin(), b.end(), std::uint8_t{Backdrop ? 255 : 0});
    }
    // Every fourth row in stretches of one value each, clear, opaque or between, short and long:
    // pixels over opaque ones beside others, and chunks of paint that is wholly clear or opaque.
    if (trial % 4 == 3) {
      const auto stretches = [&](std::vector<std::uint8_t>& values) {
        for (std::size_t i = 0; i < n;) {
          const std::uint32_t kind = random() % 3;
          const auto value = static_cast<std::uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : random() % 254 + 1);
          const std::size_t length = random() % 2 == 0 ? random() % 8 + 1 : random() % 70 + 16;
          for (std::size_t j = i; j < std::min(n, i + length); ++j) values[j] = value;
          i += length;
        }
      };
      stretches(alpha);
      stretches(a);
      if (Backdrop) stretches(b);
      if (Knockout)
        for (std::size_t i = 0; i < n; ++i) s[i] = std::max(a[i], s[i]);
    }
    for (std::size_t i = 0; i < color.size(); ++i) color[i] = static_cast<Sample>(random());
    auto color2 = color;
    auto alpha2 = alpha;
    auto shape2 = shape;
    // Rows, and constants, opaque ones among them.
    // Half the rows in stretches are of one colour under constant coverage, as a filled shape is.
    const bool constant = trial % 8 == 3;
    const std::size_t step = trial % 3 == 0 || constant ? 0 : 1;
    if (step == 0 && trial % 2 == 1 && !constant) a[0] = 255;
    // Without a shape in every fifth trial, as a device that neither knocks out nor keeps one draws.
    const bool withShape = Knockout || trial % 5 != 4;
    const std::size_t shapeStep = trial % 7 < 3 || constant ? step : 1 - step;
    const CoverageRow coverage{a.data(), step, withShape ? s.data() : nullptr, shapeStep};
    const PaintRow<Traits> row{paint.data(), constant || random() % 2 == 0 ? 0 : std::size_t{N}};
    // Short runs too, which some short cuts take apart.
    const std::size_t count = random() % 3 == 0 ? random() % 40 + 1 : n;
    compositeRow<Traits, Knockout, Backdrop, false, true>(
        {color.data(), alpha.data(), withShape ? shape.data() : nullptr, backdrop.data(), b.data()}, coverage, row,
        nullptr, count);
    compositeRow<Traits, Knockout, Backdrop, false, false>(
        {color2.data(), alpha2.data(), withShape ? shape2.data() : nullptr, backdrop.data(), b.data()}, coverage, row,
        nullptr, count);
    ASSERT_EQ(color, color2);
    ASSERT_EQ(alpha, alpha2);
    ASSERT_EQ(shape, shape2);
  }
}

TEST(RowKernel, ShortCutsGiveThePlainPathsPixels) {
  shortCutsAgree<AlphaTraits, true, true>(1);
  shortCutsAgree<AlphaTraits, false, false>(9);
  shortCutsAgree<AlphaTraits, false, true>(10);
  shortCutsAgree<Gray8Traits, false, true>(2);
  shortCutsAgree<Rgb8Traits, false, false>(3);
  shortCutsAgree<Rgb8Traits, false, true>(4);
  shortCutsAgree<Rgb8Traits, true, true>(5);
  shortCutsAgree<Rgb8Traits, true, false>(6);
  shortCutsAgree<Cmyk8Traits, true, true>(7);
  shortCutsAgree<Rgb16Traits, false, true>(8);
}

// Rows whose opaque and clear stretches are found eight pixels at a time: a table of alpha rows,
// each as the group's (or the backdrop's) and as the coverage's, against the plain formula.
std::vector<std::vector<std::uint8_t>> alphaRowTable(std::size_t n) {
  std::vector<std::vector<std::uint8_t>> rows;
  for (const std::uint8_t value : {0, 255, 128}) rows.emplace_back(n, value);
  for (const std::uint8_t ground : {0, 255})
    for (const std::uint8_t spot : {0, 1, 128, 254, 255}) {
      if (spot == ground) continue;
      std::vector<std::uint8_t> row(n, ground);
      for (std::size_t i = 3; i < n; i += 37) row[i] = spot;
      rows.push_back(row);
    }
  for (const auto& [even, odd] : {std::pair<std::uint8_t, std::uint8_t>{0, 255}, {0, 128}, {255, 128}}) {
    std::vector<std::uint8_t> row(n);
    for (std::size_t i = 0; i < n; ++i) row[i] = i % 2 == 0 ? even : odd;
    rows.push_back(row);
  }
  // Clear and opaque stretches about as long as the shortest one taken whole, starting at every
  // offset in a word, between translucent pixels.
  for (std::size_t offset = 0; offset < 16; ++offset)
    for (const std::size_t length : {7, 31, 32, 33, 47}) {
      std::vector<std::uint8_t> row(n, 128);
      for (std::size_t i = offset, kind = 0; i < n; i += length + 3, ++kind)
        for (std::size_t j = i; j < std::min(n, i + length); ++j) row[j] = kind % 2 == 0 ? 0 : 255;
      rows.push_back(row);
    }
  return rows;
}

template <typename Traits, bool Knockout, bool Backdrop>
void stretchesAgree(bool withShape, unsigned seed) {
  constexpr int N = Traits::kComponents;
  std::mt19937 random(seed);
  for (const std::size_t n : {std::size_t{203}, std::size_t{64}}) {
    const auto table = alphaRowTable(n);
    std::vector<std::uint8_t> paint(n * N), backdrop(n * N), color(n * N), shape(n), s(n);
    for (std::size_t g = 0; g < table.size(); ++g)
      for (std::size_t c = 0; c < table.size(); ++c) {
        for (auto& v : paint) v = static_cast<std::uint8_t>(random());
        for (auto& v : backdrop) v = static_cast<std::uint8_t>(random());
        for (auto& v : color) v = static_cast<std::uint8_t>(random());
        for (auto& v : shape) v = static_cast<std::uint8_t>(random());
        const std::vector<std::uint8_t>& a = table[c];
        for (std::size_t i = 0; i < n; ++i)
          s[i] = Knockout ? std::max<std::uint8_t>(a[i], random() % 4 == 0 ? 0 : 255) : (random() % 5 == 0 ? 0 : 255);
        // For knockout the backdrop's alpha tells opaque pixels; otherwise the group's.
        auto alpha = table[Knockout ? (g + c) % table.size() : g];
        const std::vector<std::uint8_t>& b = Backdrop ? table[Knockout ? g : (g + 1) % table.size()] : table[0];
        const CoverageRow coverage{a.data(), 1, withShape ? s.data() : nullptr, 1};
        const PaintRow<Traits> row{paint.data(), (g + c) % 3 == 0 ? 0 : std::size_t{N}};
        auto color2 = color;
        auto alpha2 = alpha;
        auto shape2 = shape;
        compositeRow<Traits, Knockout, Backdrop, false, true>(
            {color.data(), alpha.data(), withShape ? shape.data() : nullptr, backdrop.data(), b.data()}, coverage, row,
            nullptr, n);
        compositeRow<Traits, Knockout, Backdrop, false, false>(
            {color2.data(), alpha2.data(), withShape ? shape2.data() : nullptr, backdrop.data(), b.data()}, coverage,
            row, nullptr, n);
        ASSERT_EQ(color, color2) << "group row " << g << ", coverage row " << c << ", " << n << " pixels";
        ASSERT_EQ(alpha, alpha2) << "group row " << g << ", coverage row " << c << ", " << n << " pixels";
        ASSERT_EQ(shape, shape2) << "group row " << g << ", coverage row " << c << ", " << n << " pixels";
      }
  }
}

TEST(RowKernel, StretchesOfOpaqueAndClearPixelsGiveThePlainPathsPixels) {
  stretchesAgree<Rgb8Traits, false, false>(false, 1);
  stretchesAgree<Rgb8Traits, false, false>(true, 2);
  stretchesAgree<Rgb8Traits, false, true>(false, 3);
  stretchesAgree<Rgb8Traits, true, true>(true, 4);
  stretchesAgree<Gray8Traits, false, false>(false, 5);
  stretchesAgree<Gray8Traits, false, true>(true, 6);
  stretchesAgree<Cmyk8Traits, false, false>(false, 7);
  stretchesAgree<Cmyk8Traits, true, true>(true, 8);
}

// The colour divisors are 255 * t1, the sums at most 255 * 255 * 255; around every multiple of each
// divisor the one-multiplication quotient is the true one.
TEST(RowKernel, ReciprocalDivisionIsExact) {
  for (std::uint32_t t1 = 1; t1 <= 255; ++t1) {
    const std::uint32_t d = 255 * t1;
    const std::uint64_t m = reciprocal40(d);
    for (std::uint32_t n = 0; n < (1u << 24); n += d) {
      ASSERT_EQ(divideBy(n, m), n / d);
      if (n > 0) {
        ASSERT_EQ(divideBy(n - 1, m), (n - 1) / d);
      }
    }
    ASSERT_EQ(divideBy((1u << 24) - 1, m), ((1u << 24) - 1) / d);
  }
}

TEST(RowKernel, BackdropRemovalAndFinish) {
  const struct {
    std::uint8_t c, e, g, b, expected;
  } cases[] = {
      {100, 150, 128, 255, 51},  {200, 100, 128, 255, 255}, {100, 150, 128, 128, 76},
      {100, 150, 255, 255, 100}, {100, 150, 0, 255, 100},
  };
  for (const auto& c : cases) {
    std::uint8_t color = c.c;
    removeBackdrop<Gray8Traits>(&color, &c.g, &c.e, &c.b, 1);
    EXPECT_EQ(color, c.expected) << int(c.c) << " over " << int(c.e);
  }
  // Random pixels against the formula in wide signed arithmetic.
  std::mt19937 pick(13);
  for (int trial = 0; trial < 200000; ++trial) {
    const std::uint8_t c = std::uint8_t(pick()), e = std::uint8_t(pick()), g = std::uint8_t(pick() % 255 + 1),
                       b = std::uint8_t(pick() % 255 + 1);
    const std::int64_t t = std::int64_t{b} * 255 / g - b;
    const auto expected = std::clamp<std::int64_t>(c + (std::int64_t{c} - e) * t / 255, 0, 255);
    std::uint8_t color = c;
    removeBackdrop<Gray8Traits>(&color, &g, &e, &b, 1);
    ASSERT_EQ(color, expected) << int(c) << " over " << int(e) << " alpha " << int(g) << " backdrop " << int(b);
  }
  std::uint8_t color[9] = {200, 100, 50, 1, 2, 3, 4, 5, 6}, alpha[3] = {128, 0, 255};
  const std::uint8_t background[3] = {10, 20, 30};
  finishOverBackground<Rgb8Traits>(color, alpha, background, 3);
  EXPECT_EQ(std::vector<int>(color, color + 9), (std::vector<int>{105, 60, 40, 10, 20, 30, 4, 5, 6}));

  // A whole row, whose long opaque and clear stretches go eight pixels at a time, finishes
  // as its pixels one by one do.
  std::mt19937 random(12);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<std::uint8_t> rowAlpha;
    while (rowAlpha.size() < 200) {
      const std::uint32_t kind = random() % 3;
      const auto value = static_cast<std::uint8_t>(kind == 0 ? 255 : kind == 1 ? 0 : random() % 256);
      rowAlpha.insert(rowAlpha.end(), random() % 20 + 1, value);
    }
    std::vector<std::uint8_t> row(rowAlpha.size() * 3);
    for (auto& v : row) v = static_cast<std::uint8_t>(random());
    auto single = row;
    const std::size_t first = random() % 8;
    finishOverBackground<Rgb8Traits>(row.data() + first * 3, rowAlpha.data() + first, background,
                                     rowAlpha.size() - first);
    for (std::size_t i = first; i < rowAlpha.size(); ++i)
      finishOverBackground<Rgb8Traits>(single.data() + i * 3, rowAlpha.data() + i, background, 1);
    ASSERT_EQ(row, single) << "trial " << trial;
  }

  // So does taking the backdrop out of a row, whose opaque stretches go eight pixels at a time,
  // at 8 and 16 bits, over alphas of 1 and 254 between them.
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<std::uint8_t> groupAlpha, backdropAlpha;
    while (groupAlpha.size() < 200) {
      const std::uint32_t kind = random() % 4;
      const auto value = static_cast<std::uint8_t>(kind == 0   ? 255
                                                   : kind == 1 ? 0
                                                   : kind == 2 ? (random() % 2 == 0 ? 1 : 254)
                                                               : random() % 256);
      groupAlpha.insert(groupAlpha.end(), random() % 20 + 1, value);
    }
    for (std::size_t i = 0; i < groupAlpha.size(); ++i)
      backdropAlpha.push_back(static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 256 : 255));
    const std::size_t first = random() % 8, count = groupAlpha.size() - first;
    std::vector<std::uint8_t> colors(groupAlpha.size() * 3), backdrop(colors.size());
    for (auto& v : colors) v = static_cast<std::uint8_t>(random());
    for (auto& v : backdrop) v = static_cast<std::uint8_t>(random());
    auto single = colors;
    removeBackdrop<Rgb8Traits>(colors.data() + first * 3, groupAlpha.data() + first, backdrop.data() + first * 3,
                               backdropAlpha.data() + first, count);
    for (std::size_t i = first; i < groupAlpha.size(); ++i)
      removeBackdrop<Rgb8Traits>(single.data() + i * 3, groupAlpha.data() + i, backdrop.data() + i * 3,
                                 backdropAlpha.data() + i, 1);
    ASSERT_EQ(colors, single) << "trial " << trial;
    std::vector<std::uint16_t> deep(colors.size()), deepBackdrop(colors.size());
    for (auto& v : deep) v = static_cast<std::uint16_t>(random());
    for (auto& v : deepBackdrop) v = static_cast<std::uint16_t>(random());
    auto deepSingle = deep;
    removeBackdrop<Rgb16Traits>(deep.data() + first * 3, groupAlpha.data() + first, deepBackdrop.data() + first * 3,
                                backdropAlpha.data() + first, count);
    for (std::size_t i = first; i < groupAlpha.size(); ++i)
      removeBackdrop<Rgb16Traits>(deepSingle.data() + i * 3, groupAlpha.data() + i, deepBackdrop.data() + i * 3,
                                  backdropAlpha.data() + i, 1);
    ASSERT_EQ(deep, deepSingle) << "trial " << trial;
  }
}

// Finishing a band over its background, eight pixels at a time, against the exact formula
// ((255 - a) B + a C) / 255 in wide arithmetic, pixel by pixel: at one, three and four samples a
// pixel, over alphas that vary in every pixel, that are only 0 and 255 mixed in a chunk, and that
// come in stretches; from any first pixel and with a tail.
template <typename Traits>
void finishAgrees(unsigned seed, void (*finish)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                                                std::size_t) = &finishOverBackground<Traits>) {
  constexpr int N = Traits::kComponents;
  std::mt19937 random(seed);
  std::uint8_t background[N];
  for (int trial = 0; trial < 300; ++trial) {
    for (auto& v : background) v = static_cast<std::uint8_t>(trial % 5 == 0 ? 255 : random());
    const std::size_t count = random() % 3 == 0 ? random() % 20 + 1 : random() % 400 + 8;
    std::vector<std::uint8_t> alpha(count);
    const int kind = trial % 3;
    for (std::size_t i = 0; i < count;) {
      const std::size_t length = kind == 2 ? random() % 24 + 1 : 1;
      const auto value = static_cast<std::uint8_t>(kind == 1           ? (random() % 2) * 255
                                                   : random() % 4 == 0 ? 255
                                                                       : random());
      for (std::size_t j = i; j < std::min(count, i + length); ++j) alpha[j] = value;
      i += length;
    }
    std::vector<std::uint8_t> color(count * N);
    for (auto& v : color) v = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> expected = color;
    for (std::size_t i = 0; i < count; ++i)
      for (int k = 0; k < N; ++k) {
        const std::int64_t a = alpha[i];
        expected[i * N + k] = static_cast<std::uint8_t>(((255 - a) * background[k] + a * color[i * N + k]) / 255);
      }
    finish(color.data(), alpha.data(), background, count);
    ASSERT_EQ(color, expected) << "trial " << trial << ", " << N << " samples, " << count << " pixels";
  }
}

TEST(RowKernel, FinishOverBackgroundMatchesTheFormula) {
  finishAgrees<Gray8Traits>(21);
  finishAgrees<Rgb8Traits>(22);
  finishAgrees<Cmyk8Traits>(23);
  if (CPUHasWideVectors()) finishAgrees<Rgb8Traits>(24, &finishRgb8OverBackgroundWide);
}

}  // namespace
}  // namespace xpsrender
