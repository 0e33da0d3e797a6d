#include "render/composite/row_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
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

// Composites a run by the short cuts and, over copies of the group's planes, by the plain path;
// the planes keep the short cuts' result, and the answer says which plane differs.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend>
::testing::AssertionResult pathsAgree(std::vector<typename Traits::Sample>& color, std::vector<std::uint8_t>& alpha,
                                      std::vector<std::uint8_t>* shape, const typename Traits::Sample* backdrop,
                                      const std::uint8_t* backdropAlpha, const CoverageRow& coverage,
                                      const PaintRow<Traits>& paint, BlendFunction<Traits> blend, std::size_t count) {
  auto plainColor = color;
  auto plainAlpha = alpha;
  std::vector<std::uint8_t> plainShape = shape != nullptr ? *shape : std::vector<std::uint8_t>{};
  compositeRow<Traits, Knockout, Backdrop, Blend, true>(
      {color.data(), alpha.data(), shape != nullptr ? shape->data() : nullptr, backdrop, backdropAlpha}, coverage,
      paint, blend, count);
  compositeRow<Traits, Knockout, Backdrop, Blend, false>(
      {plainColor.data(), plainAlpha.data(), shape != nullptr ? plainShape.data() : nullptr, backdrop, backdropAlpha},
      coverage, paint, blend, count);
  if (color != plainColor) return ::testing::AssertionFailure() << "the colours differ";
  if (alpha != plainAlpha) return ::testing::AssertionFailure() << "the alphas differ";
  if (shape != nullptr && *shape != plainShape) return ::testing::AssertionFailure() << "the shapes differ";
  return ::testing::AssertionSuccess();
}

// The short cuts for opaque paint and paint over nothing give the formula's own results.
template <typename Traits, bool Knockout, bool Backdrop>
void shortCutsAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  std::mt19937 random(seed);
  constexpr std::size_t n = 300;  // long enough for steps of eight and long stretches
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
    ASSERT_TRUE((pathsAgree<Traits, Knockout, Backdrop, false>(
        color, alpha, withShape ? &shape : nullptr, backdrop.data(), b.data(), coverage, row, nullptr, count)));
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
        ASSERT_TRUE((pathsAgree<Traits, Knockout, Backdrop, false>(
            color, alpha, withShape ? &shape : nullptr, backdrop.data(), b.data(), coverage, row, nullptr, n)))
            << "group row " << g << ", coverage row " << c << ", " << n << " pixels";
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

// An image's row under one opacity over a group clear in stretches: each clear stretch takes the
// image's colours at once, at every constant alpha and shape (none, 0, translucent, full), a page
// wide and short, against the plain formula.
template <typename Traits, bool Backdrop>
void imageRowsOverNothingAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  std::mt19937 random(seed);
  for (const std::size_t n : {std::size_t{4961}, std::size_t{2550}, std::size_t{45}}) {
    const auto table = alphaRowTable(n);
    std::vector<std::uint8_t> paint(n * N), backdrop(n * N), color(n * N), shape(n);
    for (const std::uint8_t a : {0, 1, 128, 254, 255})
      for (const int s : {-1, 0, 100, 255})
        for (std::size_t g = 0; g < table.size(); g += 3) {
          for (auto* bytes : {&paint, &backdrop, &color, &shape})
            for (auto& v : *bytes) v = static_cast<std::uint8_t>(random());
          auto alpha = table[g];
          const std::uint8_t shapeValue = static_cast<std::uint8_t>(s < 0 ? 0 : s);
          const CoverageRow coverage{&a, 0, s < 0 ? nullptr : &shapeValue, 0};
          const PaintRow<Traits> row{paint.data(), std::size_t{N}};
          const std::vector<std::uint8_t>& b = Backdrop ? table[(g + 1) % table.size()] : table[0];
          ASSERT_TRUE((pathsAgree<Traits, false, Backdrop, false>(
              color, alpha, s < 0 ? nullptr : &shape, backdrop.data(), b.data(), coverage, row, nullptr, n - g % 5)))
              << "alpha " << int{a} << ", shape " << s << ", group row " << g << ", " << n << " pixels";
        }
  }
}

TEST(RowKernel, ImageRowsUnderOneOpacityOverNothingGiveThePlainPathsPixels) {
  imageRowsOverNothingAgree<Rgb8Traits, false>(51);
  imageRowsOverNothingAgree<Rgb8Traits, true>(52);
  imageRowsOverNothingAgree<Gray8Traits, false>(53);
  imageRowsOverNothingAgree<Cmyk8Traits, true>(54);
}

// The colour divisors are 255 * t1, the sums at most 255 * 255 * 255; around every multiple of each
// divisor the one-multiplication quotient is the true one.
// Glyph rows: runs of coverage 0 and 255 of every length from 1 to 40, from every offset in a
// word, of one colour over a group that is translucent, clear or opaque in stretches of its own,
// a page wide, against the plain formula.
template <typename Traits, bool Knockout, bool Backdrop>
void glyphRowsAgree(unsigned seed) {
  using Sample = typename Traits::Sample;
  constexpr int N = Traits::kComponents;
  constexpr std::size_t kPixels = 2550;
  std::mt19937 random(seed);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<std::uint8_t> a(kPixels), alpha(kPixels), b(kPixels);
    for (std::size_t i = 0, kind = random() % 2; i < kPixels; ++kind) {
      const std::size_t length = 1 + random() % 40;
      std::fill_n(a.begin() + std::ptrdiff_t(i), std::min(length, kPixels - i), std::uint8_t(kind % 2 == 0 ? 0 : 255));
      i += length;
    }
    for (std::size_t i = 0; i < kPixels;) {
      const std::size_t length = 1 + random() % 300;
      const auto value = std::uint8_t(trial % 4 == 0 ? random() % 3 * 127 + random() % 2 : 1 + random() % 254);
      std::fill_n(alpha.begin() + std::ptrdiff_t(i), std::min(length, kPixels - i), value);
      i += length;
    }
    for (auto& v : b) v = std::uint8_t(random() % 3 == 0 ? 0 : random());
    std::vector<Sample> color(kPixels * N), backdrop(kPixels * N), paint(N);
    for (auto* samples : {&color, &backdrop, &paint})
      for (auto& v : *samples) v = static_cast<Sample>(random());
    const CoverageRow coverage{a.data(), 1, nullptr, 0};
    const PaintRow<Traits> row{paint.data(), 0};
    const std::size_t count = kPixels - random() % 9;
    ASSERT_TRUE((pathsAgree<Traits, Knockout, Backdrop, false>(color, alpha, nullptr, backdrop.data(), b.data(),
                                                               coverage, row, nullptr, count)))
        << "trial " << trial;
  }
}

TEST(RowKernel, GlyphRowsOfOneColourGiveThePlainPathsPixels) {
  glyphRowsAgree<Rgb8Traits, false, false>(41);
  glyphRowsAgree<Rgb8Traits, false, true>(42);
  glyphRowsAgree<Gray8Traits, false, false>(43);
  glyphRowsAgree<Cmyk8Traits, false, true>(44);
  glyphRowsAgree<Rgb16Traits, false, false>(45);
  glyphRowsAgree<AlphaTraits, false, false>(46);
}

// Rows over opaque pixels, as an image's or a glyph's over a filled page: every length from 1 to
// 40 (chunks of sixteen and steps of eight with every remainder) and a page wide, coverage of one
// alpha or an alpha a pixel, translucent throughout or in stretches of 0, 255 and between, under
// no shape, shape 0 and a translucent one, painted with one colour or a colour a pixel, against
// the plain formula. The alpha-only device's rows unite the same alphas.
template <typename Traits, bool Backdrop>
void rowsOverOpaqueAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  std::mt19937 random(seed);
  std::vector<std::size_t> counts = {2550, 4961, 2547};
  for (std::size_t n = 1; n <= 40; ++n) counts.push_back(n);
  for (const std::size_t n : counts)
    for (int pattern = 0; pattern < 3; ++pattern)
      for (const int s : {-1, 0, 130})
        for (const std::size_t step : {std::size_t{0}, std::size_t{N}})
          for (const std::size_t alphaStep : {std::size_t{0}, std::size_t{1}}) {
            std::vector<std::uint8_t> a(n), alpha(n, 255), b(n), shape(n);
            for (std::size_t i = 0; i < n;) {
              const std::size_t length = pattern == 0 ? n : 1 + random() % (pattern == 1 ? 6 : 40);
              const std::uint32_t kind = random() % 3;
              for (std::size_t j = i; j < std::min(n, i + length); ++j)
                a[j] = static_cast<std::uint8_t>(pattern == 0 || kind == 2 ? 1 + random() % 254 : kind == 0 ? 0 : 255);
              i += length;
            }
            for (auto& v : b) v = Backdrop ? static_cast<std::uint8_t>(random()) : 0;
            for (auto& v : shape) v = static_cast<std::uint8_t>(random());
            if constexpr (N == 0)
              for (auto& v : alpha) v = static_cast<std::uint8_t>(random());
            std::vector<Sample> color(n * (N > 0 ? N : 1)), backdrop(color.size()), paint(color.size());
            for (auto* samples : {&color, &backdrop, &paint})
              for (auto& v : *samples) v = static_cast<Sample>(random());
            const auto shapeValue = static_cast<std::uint8_t>(s < 0 ? 0 : s);
            const CoverageRow coverage{a.data(), alphaStep, s < 0 ? nullptr : &shapeValue, 0};
            ASSERT_TRUE(
                (pathsAgree<Traits, false, Backdrop, false>(color, alpha, s < 0 ? nullptr : &shape, backdrop.data(),
                                                            b.data(), coverage, {paint.data(), step}, nullptr, n)))
                << n << " pixels, pattern " << pattern << ", shape " << s << ", paint step " << step << ", alpha step "
                << alphaStep;
          }
}

TEST(RowKernel, RowsOverOpaquePixelsGiveThePlainPathsPixels) {
  rowsOverOpaqueAgree<Rgb8Traits, false>(61);
  rowsOverOpaqueAgree<Rgb8Traits, true>(62);
  rowsOverOpaqueAgree<Cmyk8Traits, false>(63);
  rowsOverOpaqueAgree<AlphaTraits, false>(64);
}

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

// Rows in stretches of alike pixels, as a gradient's strips leave them, give the plain path's
// pixels: every input (coverage, paint, the group's planes, the backdrop) comes in stretches of its
// own lengths, some shared by all inputs and some not, its values clear, opaque or between; the
// coverage constant or a row, knockout and not, over a backdrop and isolated, with and without a
// blend, at every depth.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend>
void alikeRowsAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  constexpr std::size_t W = N > 0 ? N : 1;
  const BlendFunction<Traits> blend = Blend ? blendFunction<Traits>(3, false) : nullptr;
  std::mt19937 random(seed);
  const auto value = [&]() -> std::uint32_t {
    const std::uint32_t kind = random() % 4;
    return kind == 0 ? 0 : kind == 1 ? 255 : random() % 256;
  };
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t n = random() % 4 == 0 ? random() % 12 + 1 : random() % 300 + 20;
    // Stretch boundaries shared by every input, or each input's own.
    const bool shared = trial % 2 == 0;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < n;) ends.push_back(i += random() % 3 == 0 ? random() % 3 + 1 : random() % 40 + 1);
    const auto fill = [&](auto& row, std::size_t unit, auto pick) {
      std::size_t i = 0;
      for (std::size_t k = 0; i < n; ++k) {
        const std::size_t end = shared ? std::min(n, ends[k]) : std::min(n, i + random() % 40 + 1);
        std::vector<std::uint32_t> pixel(unit);
        for (auto& v : pixel) v = pick();
        for (; i < end; ++i)
          for (std::size_t j = 0; j < unit; ++j)
            row[i * unit + j] = static_cast<std::remove_reference_t<decltype(row[0])>>(pixel[j]);
      }
    };
    const auto sample = [&]() -> std::uint32_t {
      const std::uint32_t v = value();
      return sizeof(Sample) == 2 ? v * 257 + (v == 0 || v == 255 ? 0 : random() % 257) : v;
    };
    std::vector<Sample> color(n * W), paint(n * W), backdrop(n * W);
    std::vector<std::uint8_t> alpha(n), shape(n), a(n), s(n), b(n, 0);
    fill(color, W, sample);
    fill(paint, W, sample);
    fill(backdrop, W, sample);
    fill(alpha, 1, value);
    fill(shape, 1, value);
    fill(a, 1, value);
    fill(s, 1, value);
    if (Backdrop) fill(b, 1, value);
    const bool constant = trial % 3 == 0;
    if (constant) {
      // One alpha for the run: every value in turn, with a shape of 255 (as a strip's) or any.
      a[0] = static_cast<std::uint8_t>(trial % 256);
      s[0] = trial % 2 == 0 ? 255 : static_cast<std::uint8_t>(value());
    }
    const bool withShape = Knockout || trial % 5 != 4;
    // A coverage that is one value for the run is a single byte, as the compositor's own
    // constants are: nothing may read past it.
    const std::vector<std::uint8_t> oneAlpha{a[0]}, oneShape{s[0]};
    const bool alphaRow = !constant, shapeRow = !constant && trial % 7 != 0;
    const CoverageRow coverage{alphaRow ? a.data() : oneAlpha.data(), alphaRow ? 1u : 0u,
                               withShape ? (shapeRow ? s.data() : oneShape.data()) : nullptr, shapeRow ? 1u : 0u};
    const PaintRow<Traits> row{paint.data(), trial % 4 == 1 ? 0 : std::size_t{N}};
    ASSERT_TRUE((pathsAgree<Traits, Knockout, Backdrop, Blend>(color, alpha, withShape ? &shape : nullptr,
                                                               backdrop.data(), b.data(), coverage, row, blend, n)))
        << "trial " << trial << ", " << n << " pixels";
  }
}

TEST(RowKernel, RowsOfAlikePixelsGiveThePlainPathsPixels) {
  alikeRowsAgree<AlphaTraits, false, false, false>(31);
  alikeRowsAgree<AlphaTraits, true, true, false>(32);
  alikeRowsAgree<Gray8Traits, false, true, false>(33);
  alikeRowsAgree<Gray8Traits, true, true, true>(34);
  alikeRowsAgree<Gray8Traits, true, false, false>(35);
  alikeRowsAgree<Rgb8Traits, false, false, false>(36);
  alikeRowsAgree<Rgb8Traits, false, true, true>(37);
  alikeRowsAgree<Rgb8Traits, true, true, false>(38);
  alikeRowsAgree<Rgb8Traits, true, false, false>(39);
  alikeRowsAgree<Cmyk8Traits, false, true, false>(40);
  alikeRowsAgree<Cmyk8Traits, true, true, false>(41);
  alikeRowsAgree<Cmyk8Traits, false, false, true>(42);
  alikeRowsAgree<Rgb16Traits, false, true, false>(43);
  alikeRowsAgree<Rgb16Traits, true, true, false>(44);
}

// Runs of fewer pixels than a vector step, as a gradient's strips and the edges of shapes give
// them, go pixel by pixel, and through compositeRow's short cuts, and give the plain path's pixels:
// every run length below eight, every coverage alpha, shapes of none, 0, 1, between, 254 and 255,
// over group and backdrop alphas biased to 0, 1, 254 and 255, knockout and not, over a backdrop and
// isolated, with and without a blend, at every depth and of alpha alone in a knockout group (a
// mask's gradient rings); under one coverage and one colour, and under an alpha, a shape or a
// colour a pixel.
template <typename Traits, bool Knockout, bool Backdrop, bool Blend>
void fewPixelsAgree(unsigned seed) {
  constexpr int N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  constexpr std::size_t W = N > 0 ? N : 1;
  constexpr std::size_t kMost = kFew - 1;
  const BlendFunction<Traits> blend = Blend ? blendFunction<Traits>(3, false) : nullptr;
  std::mt19937 random(seed);
  const auto value = [&]() -> std::uint8_t {
    constexpr std::uint8_t kEdges[] = {0, 1, 254, 255};
    return random() % 2 == 0 ? kEdges[random() % 4] : static_cast<std::uint8_t>(random());
  };
  const auto sample = [&]() { return static_cast<Sample>(sizeof(Sample) == 2 ? random() % 65536 : random() % 256); };
  std::vector<Sample> color(kMost * W), paint(kMost * W), backdrop(kMost * W);
  std::vector<std::uint8_t> alpha(kMost), shape(kMost), b(kMost, 0), alphaRow(kMost), shapeRow(kMost);
  const int shapes[] = {-1, 0, 1, 100, 254, 255};
  enum class Varies { Nothing, Alpha, Shape, Paint };
  for (const Varies varies : {Varies::Nothing, Varies::Alpha, Varies::Shape, Varies::Paint}) {
    for (std::size_t count = 0; count <= kMost; ++count) {
      for (std::uint32_t a = 0; a < 256; ++a) {
        for (const int s : shapes) {
          if ((Knockout || varies == Varies::Shape) && s < 0) continue;  // a knockout run always has a shape
          for (auto& v : color) v = sample();
          for (auto& v : paint) v = sample();
          for (auto& v : backdrop) v = sample();
          for (std::size_t i = 0; i < kMost; ++i) {
            alpha[i] = value();
            shape[i] = value();
            alphaRow[i] = i == 0 ? static_cast<std::uint8_t>(a) : value();
            shapeRow[i] = i == 0 ? static_cast<std::uint8_t>(s) : value();
            if (Backdrop) b[i] = value();
          }
          // Single bytes, as the compositor's own constants are: nothing may read past them.
          const std::vector<std::uint8_t> oneAlpha{static_cast<std::uint8_t>(a)},
              oneShape{static_cast<std::uint8_t>(s)};
          const bool alphas = varies == Varies::Alpha, shapesVary = varies == Varies::Shape;
          const CoverageRow coverage{alphas ? alphaRow.data() : oneAlpha.data(), alphas ? 1u : 0u,
                                     s < 0        ? nullptr
                                     : shapesVary ? shapeRow.data()
                                                  : oneShape.data(),
                                     shapesVary ? 1u : 0u};
          const PaintRow<Traits> row{paint.data(), varies == Varies::Paint ? std::size_t{N} : 0};
          auto plainColor = color;
          auto plainAlpha = alpha;
          auto plainShape = shape;
          auto rowColor = color;
          auto rowAlpha = alpha;
          auto rowShape = shape;
          compositeRow<Traits, Knockout, Backdrop, Blend, true>(
              {rowColor.data(), rowAlpha.data(), s >= 0 ? rowShape.data() : nullptr, backdrop.data(), b.data()},
              coverage, row, blend, count);
          compositeFew<Traits, Knockout, Backdrop, Blend>(
              {color.data(), alpha.data(), s >= 0 ? shape.data() : nullptr, backdrop.data(), b.data()}, coverage, row,
              blend, count);
          compositeRow<Traits, Knockout, Backdrop, Blend, false>(
              {plainColor.data(), plainAlpha.data(), s >= 0 ? plainShape.data() : nullptr, backdrop.data(), b.data()},
              coverage, row, blend, count);
          const auto where = [&] {
            return testing::Message() << count << " pixels, alpha " << a << ", shape " << s << ", varying "
                                      << static_cast<int>(varies);
          };
          ASSERT_EQ(color, plainColor) << where();
          ASSERT_EQ(alpha, plainAlpha) << where();
          ASSERT_EQ(shape, plainShape) << where();
          ASSERT_EQ(rowColor, plainColor) << where() << " through compositeRow";
          ASSERT_EQ(rowAlpha, plainAlpha) << where() << " through compositeRow";
          ASSERT_EQ(rowShape, plainShape) << where() << " through compositeRow";
        }
      }
    }
  }
}

TEST(RowKernel, RunsOfFewPixelsGiveThePlainPathsPixels) {
  fewPixelsAgree<Gray8Traits, false, false, false>(51);
  fewPixelsAgree<Gray8Traits, true, true, true>(52);
  fewPixelsAgree<Rgb8Traits, false, false, false>(53);
  fewPixelsAgree<Rgb8Traits, false, true, false>(54);
  fewPixelsAgree<Rgb8Traits, true, true, false>(55);
  fewPixelsAgree<Rgb8Traits, true, false, false>(56);
  fewPixelsAgree<Rgb8Traits, false, true, true>(57);
  fewPixelsAgree<Cmyk8Traits, false, false, false>(58);
  fewPixelsAgree<Cmyk8Traits, true, true, false>(59);
  fewPixelsAgree<Cmyk8Traits, false, false, true>(60);
  fewPixelsAgree<Rgb16Traits, false, true, false>(61);
  fewPixelsAgree<Rgb16Traits, true, true, false>(62);
  fewPixelsAgree<Rgb16Traits, false, false, true>(63);
  fewPixelsAgree<AlphaTraits, true, true, false>(64);
  fewPixelsAgree<AlphaTraits, true, false, false>(65);
}

// Runs of one alpha of alpha alone, as a mask's gradient strips and its clear rings give them, of
// every length to well past a word, over a group clear but for none, the first, a middle, the last
// or every pixel: without a shape a run over clear pixels is filled, and in a knockout group a run
// under a full shape is filled with its alpha, 0 too; every road gives the plain path's pixels,
// and nothing past the run is touched.
template <bool Knockout, bool Backdrop>
void clearRunsAgree(unsigned seed) {
  using T = AlphaTraits;
  constexpr std::size_t kLongest = 70, kPast = 9;
  std::mt19937 random(seed);
  const auto value = [&] { return static_cast<std::uint8_t>(random() % 255 + 1); };
  enum class Set { None, First, Middle, Last, Every };
  const int shapes[] = {-1, 0, 100, 255};
  for (std::size_t count = 1; count <= kLongest; ++count)
    for (const Set set : {Set::None, Set::First, Set::Middle, Set::Last, Set::Every})
      for (const std::uint8_t a : {0, 1, 128, 255})
        for (const int s : shapes) {
          if (Knockout && s < 0) continue;  // a knockout run always has a shape
          std::vector<std::uint8_t> alpha(count + kPast), shape(count + kPast), b(count + kPast);
          for (std::size_t i = 0; i < alpha.size(); ++i) {
            const bool isSet = i >= count || set == Set::Every || (set == Set::First && i == 0) ||
                               (set == Set::Middle && i == count / 2) || (set == Set::Last && i == count - 1);
            alpha[i] = isSet ? value() : 0;
            shape[i] = static_cast<std::uint8_t>(random());
            b[i] = Backdrop ? static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random()) : 0;
          }
          std::vector<T::Sample> none;
          const std::uint8_t oneAlpha = a, oneShape = static_cast<std::uint8_t>(s);
          const CoverageRow coverage{&oneAlpha, 0, s < 0 ? nullptr : &oneShape, 0};
          ASSERT_TRUE(
              (pathsAgree<T, Knockout, Backdrop, false>(none, alpha, s < 0 ? nullptr : &shape, nullptr,
                                                        Backdrop ? b.data() : nullptr, coverage, {}, nullptr, count)))
              << count << " pixels, set " << static_cast<int>(set) << ", alpha " << int{a} << ", shape " << s;
        }
}

TEST(RowKernel, RunsOfOneAlphaOverClearPixelsGiveThePlainPathsPixels) {
  clearRunsAgree<false, false>(71);
  clearRunsAgree<true, true>(72);
  clearRunsAgree<true, false>(73);
}

// The formula pixel by pixel under one alpha for the run reads that alpha alone, also where its
// short cuts look at rows of an alpha a pixel: the coverage is a single byte, as the compositor's
// own constants are (the address checker fails a read past it), over a group clear, opaque
// and translucent in turn, against the plain formula.
TEST(RowKernel, OneAlphaForTheRunIsReadAsOneByte) {
  using T = Rgb8Traits;
  constexpr std::size_t n = 300;
  std::mt19937 random(46);
  for (const int a : {0, 1, 128, 240, 255}) {
    std::vector<std::uint8_t> color(n * 3), alpha(n);
    for (auto& v : color) v = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < n; ++i) alpha[i] = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : std::uint8_t(random());
    auto plainColor = color;
    auto plainAlpha = alpha;
    const std::vector<std::uint8_t> one{static_cast<std::uint8_t>(a)};
    const std::uint8_t paint[3] = {10, 200, 90};
    row_kernel::compositePixels<T, false, false, false, true>({color.data(), alpha.data(), nullptr, nullptr, nullptr},
                                                              {one.data(), 0, nullptr, 0}, {paint, 0}, nullptr, n);
    row_kernel::compositePixels<T, false, false, false, false>(
        {plainColor.data(), plainAlpha.data(), nullptr, nullptr, nullptr}, {one.data(), 0, nullptr, 0}, {paint, 0},
        nullptr, n);
    EXPECT_EQ(color, plainColor) << "alpha " << a;
    EXPECT_EQ(alpha, plainAlpha) << "alpha " << a;
  }
}

// A knockout strip of one colour at shape 255 replaces what the group held: over every pair of
// strip and backdrop alpha, each stretch of equal backdrop pixels takes one colour whatever the
// group's colours and alphas were, and that colour is the plain path's.
TEST(RowKernel, KnockoutStripsOverEveryAlphaPairGiveThePlainPathsPixels) {
  using T = Rgb8Traits;
  std::mt19937 random(45);
  constexpr std::size_t kStretches = 24, kLength = 5, n = kStretches * kLength;
  std::vector<std::uint8_t> color(n * 3), backdrop(n * 3), alpha(n), shape(n), b(n);
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t behind = 0; behind < 256; ++behind) {
      const std::uint8_t paint[3] = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
      const std::uint8_t alphaRow = static_cast<std::uint8_t>(a), shapeRow = 255;
      for (std::size_t i = 0; i < n; ++i) {
        alpha[i] = static_cast<std::uint8_t>(random());
        shape[i] = static_cast<std::uint8_t>(random());
        b[i] = static_cast<std::uint8_t>(behind);
        for (int k = 0; k < 3; ++k) {
          color[i * 3 + k] = static_cast<std::uint8_t>(random());
          backdrop[i * 3 + k] = i % kLength == 0 ? static_cast<std::uint8_t>(random()) : backdrop[(i - 1) * 3 + k];
        }
      }
      const CoverageRow coverage{&alphaRow, 0, &shapeRow, 0};
      ASSERT_TRUE((pathsAgree<T, true, true, false>(color, alpha, &shape, backdrop.data(), b.data(), coverage,
                                                    {paint, 0}, nullptr, n)))
          << "alpha " << a << " over " << behind;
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

  // Rows in stretches, alike in all four inputs or only in some, as a gradient's strips over a
  // uniform backdrop leave them: each pixel as the formula in wide signed arithmetic gives it.
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t n = random() % 300 + 1;
    std::vector<std::uint8_t> groupAlpha(n), backdropAlpha(n), colors(n * 3), backdrop(n * 3);
    const auto stretches = [&](std::vector<std::uint8_t>& row, std::size_t unit, bool opaqueOrClear) {
      for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, i + (random() % 4 == 0 ? random() % 3 + 1 : random() % 60 + 1));
        std::uint8_t pixel[3];
        for (auto& v : pixel)
          v = static_cast<std::uint8_t>(opaqueOrClear && random() % 3 == 0 ? (random() % 2) * 255 : random());
        for (; i < end; ++i) std::copy_n(pixel, unit, row.begin() + static_cast<std::ptrdiff_t>(i * unit));
      }
    };
    stretches(groupAlpha, 1, true);
    stretches(backdropAlpha, 1, true);
    stretches(colors, 3, false);
    stretches(backdrop, 3, false);
    auto expected = colors;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t g = groupAlpha[i], b = backdropAlpha[i];
      if (g == 0 || b == 0) continue;
      const std::int64_t t = b * 255 / g - b;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::int64_t c = colors[i * 3 + k];
        expected[i * 3 + k] =
            static_cast<std::uint8_t>(std::clamp<std::int64_t>(c + (c - backdrop[i * 3 + k]) * t / 255, 0, 255));
      }
    }
    removeBackdrop<Rgb8Traits>(colors.data(), groupAlpha.data(), backdrop.data(), backdropAlpha.data(), n);
    ASSERT_EQ(colors, expected) << "trial " << trial;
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

// The wider vectors' mix of RGB rows, (a x + (255 - a) y) / 255 by each pixel's alpha, against
// the formula: every alpha at every place in steps of eight and sixteen pixels, into a third row
// and over either input, a page wide and short, the bytes after the row left alone.
TEST(RowKernel, WideMixMatchesTheFormula) {
  if (!CPUHasWideVectors()) GTEST_SKIP() << "no wider vectors here";
  std::mt19937 random(81);
  for (const std::size_t count :
       {std::size_t{8}, std::size_t{16}, std::size_t{24}, std::size_t{40}, std::size_t{2552}, std::size_t{4968}})
    for (int trial = 0; trial < 8; ++trial) {
      std::vector<std::uint8_t> alpha(count), x(count * 3 + 5), y(count * 3 + 5);
      for (std::size_t i = 0; i < count; ++i) alpha[i] = static_cast<std::uint8_t>((i * 37 + std::size_t(trial)) % 256);
      if (trial % 2 == 1)
        for (auto& v : alpha) v = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 2 * 255 : random());
      for (auto* bytes : {&x, &y})
        for (auto& v : *bytes) v = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> expected = y;
      for (std::size_t j = 0; j < count * 3; ++j)
        expected[j] = static_cast<std::uint8_t>((alpha[j / 3] * x[j] + (255 - alpha[j / 3]) * y[j]) / 255);
      std::vector<std::uint8_t> out(y.size(), 7), overX = x, overY = y;
      mixRgb8Wide(alpha.data(), x.data(), y.data(), out.data(), count);
      mixRgb8Wide(alpha.data(), overX.data(), y.data(), overX.data(), count);
      mixRgb8Wide(alpha.data(), x.data(), overY.data(), overY.data(), count);
      for (std::size_t j = count * 3; j < out.size(); ++j) {
        ASSERT_EQ(out[j], 7) << count << " pixels";
        ASSERT_EQ(overX[j], x[j]) << count << " pixels";
      }
      out.resize(count * 3);
      overX.resize(count * 3);
      ASSERT_EQ(out, std::vector<std::uint8_t>(expected.begin(), expected.begin() + std::ptrdiff_t(count * 3)))
          << count << " pixels, trial " << trial;
      ASSERT_EQ(overX, out) << count << " pixels, trial " << trial;
      ASSERT_EQ(overY, expected) << count << " pixels, trial " << trial;
    }
}

// Finishing a band row by row, taking the results of the row above where a row repeats it, gives
// what finishing it as one run gives: bands a page wide, of 8- and 16-bit samples, whose rows
// repeat the row above but for stretches of new colours or alphas (single pixels, one sample,
// stretches across the 32 pixels compared at once, opaque and clear ones), a row all new, and
// rows that repeat the colours but not the alphas.
template <typename Traits>
void finishRowsAgree(unsigned seed,
                     void (*finish)(typename Traits::Sample*, const std::uint8_t*, const typename Traits::Sample*,
                                    std::size_t) = &finishOverBackground<Traits>) {
  constexpr std::size_t N = Traits::kComponents;
  using Sample = typename Traits::Sample;
  std::mt19937 random(seed);
  for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{2550, 128}, {1001, 37}, {31, 5}, {64, 1}}) {
    SCOPED_TRACE(::testing::Message() << N << " samples of " << sizeof(Sample) * 8 << " bits, " << width << " x "
                                      << height);
    Sample background[N];
    for (auto& v : background) v = static_cast<Sample>(random());
    std::vector<Sample> color(width * height * N);
    std::vector<std::uint8_t> alpha(width * height);
    for (std::size_t x = 0; x < width; ++x) {
      alpha[x] = static_cast<std::uint8_t>(x < width / 3 ? 255 : x < width / 2 ? 0 : 96 + x % 7);
      for (std::size_t k = 0; k < N; ++k) color[x * N + k] = static_cast<Sample>(x / 40 * 3 + k);
    }
    for (std::size_t y = 1; y < height; ++y) {
      Sample* row = color.data() + y * width * N;
      std::uint8_t* rowAlpha = alpha.data() + y * width;
      std::copy_n(row - width * N, width * N, row);
      std::copy_n(rowAlpha - width, width, rowAlpha);
      if (y == height / 2) {
        for (std::size_t i = 0; i < width * N; ++i) row[i] = static_cast<Sample>(random());
        continue;
      }
      for (int edit = 0, edits = static_cast<int>(random() % 6); edit < edits; ++edit) {
        const std::size_t x = random() % width;
        const std::size_t length = std::min<std::size_t>(width - x, random() % 2 == 0 ? 1 : random() % 80);
        switch (random() % 4) {
          case 0: row[x * N + random() % N] ^= static_cast<Sample>(1 + random() % 200); break;
          case 1: std::fill_n(rowAlpha + x, length, static_cast<std::uint8_t>(random() % 3 * 127)); break;
          case 2: rowAlpha[x] = static_cast<std::uint8_t>(rowAlpha[x] + 1); break;
          default:
            for (std::size_t i = x * N; i < (x + length) * N; ++i) row[i] = static_cast<Sample>(random());
        }
      }
    }
    std::vector<Sample> expected = color;
    finishOverBackground<Traits>(expected.data(), alpha.data(), background, width * height);
    std::vector<std::uint8_t> marks((width + 31) / 32 * 2);
    finishRowsOverBackground<Traits>(color.data(), alpha.data(), background, width, height, marks.data(), finish);
    for (std::size_t i = 0; i < color.size(); ++i)
      ASSERT_EQ(color[i], expected[i]) << "pixel " << i / N % width << " of row " << i / N / width;
  }
}

TEST(RowKernel, FinishingRowByRowGivesWhatFinishingTheBandGives) {
  finishRowsAgree<Gray8Traits>(31);
  finishRowsAgree<Rgb8Traits>(32);
  finishRowsAgree<Cmyk8Traits>(33);
  finishRowsAgree<Rgb16Traits>(34);
  if (CPUHasWideVectors()) finishRowsAgree<Rgb8Traits>(35, &finishRgb8OverBackgroundWide);
}

// The vector kernels against the scalar ones, at 8 bits: compositePixels without a blend and the
// removal of a backdrop, in every vector form that the processor has (the masked one taking the
// last pixels of a run too) and through the row kernel that picks them. A table of inputs: every
// coverage alpha against every group alpha and every group alpha against every backdrop alpha,
// samples at 0, 1, 254 and 255 among random ones, and runs of every length to 70 from every
// offset in a step of eight.
struct VectorInputs {
  std::vector<std::uint8_t> color, alpha, shape, backdrop, backdropAlpha, a, s, paint;
};

enum class Sweep { CoverageOverGroup, GroupOverBackdrop, Lengths };

template <int N>
VectorInputs vectorInputs(Sweep sweep, std::size_t n, std::mt19937& random) {
  constexpr std::uint8_t kEdges[] = {0, 1, 254, 255};
  const auto edgy = [&] { return static_cast<std::uint8_t>(random() % 2 == 0 ? kEdges[random() % 4] : random()); };
  VectorInputs in;
  for (auto* row : {&in.alpha, &in.shape, &in.backdropAlpha, &in.a, &in.s}) {
    row->resize(n);
    for (auto& v : *row) v = edgy();
  }
  for (auto* row : {&in.color, &in.backdrop, &in.paint}) {
    row->resize(n * N);
    for (auto& v : *row) v = edgy();
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (sweep == Sweep::CoverageOverGroup) {
      in.a[i] = static_cast<std::uint8_t>(i);
      in.alpha[i] = static_cast<std::uint8_t>(i >> 8);
    } else if (sweep == Sweep::GroupOverBackdrop) {
      in.alpha[i] = static_cast<std::uint8_t>(i);
      in.backdropAlpha[i] = static_cast<std::uint8_t>(i >> 8);
    }
  }
  return in;
}

// The vector forms that this processor can run, each with its name.
std::vector<std::pair<RowVectors, const char*>> vectorForms() {
  std::vector<std::pair<RowVectors, const char*>> forms{{RowVectors::Baseline, "narrow"}};
  if (CPUHasWideVectors()) forms.emplace_back(RowVectors::Wide, "wide");
  if (CPUHasMaskedStores()) forms.emplace_back(RowVectors::Masked, "masked");
  return forms;
}

template <typename Traits, bool Knockout, bool Backdrop>
void vectorsAgree(const VectorInputs& in, std::size_t offset, std::size_t length, int form) {
  constexpr int N = Traits::kComponents;
  // The form picks constant or varying coverage and paint, and whether there is a shape.
  const std::size_t alphaStep = form % 2, paintStep = (form / 2) % 2 == 0 ? N : 0;
  const int shaping = (form / 4) % 3;  // none, a row, a constant
  const std::size_t shapeStep = shaping == 1 ? 1 : 0;
  const auto run = [&](VectorInputs& out, auto&& composite) {
    RowTarget<Traits> target{
        out.color.data() + offset * N, out.alpha.data() + offset, shaping != 0 ? out.shape.data() + offset : nullptr,
        Backdrop ? in.backdrop.data() + offset * N : nullptr, Backdrop ? in.backdropAlpha.data() + offset : nullptr};
    const CoverageRow coverage{in.a.data() + offset * alphaStep, alphaStep,
                               shaping != 0 ? in.s.data() + offset * shapeStep : nullptr, shapeStep};
    composite(target, coverage, PaintRow<Traits>{in.paint.data() + offset * paintStep, paintStep});
  };
  const auto plain = [&](const RowTarget<Traits>& target, const CoverageRow& coverage, const PaintRow<Traits>& paint,
                         std::size_t count) {
    row_kernel::compositePixels<Traits, Knockout, Backdrop, false, false>(target, coverage, paint, nullptr, count);
  };
  VectorInputs expected = in;
  run(expected, [&](auto& target, auto& coverage, auto paint) { plain(target, coverage, paint, length); });
  const auto same = [&](const VectorInputs& out) {
    return out.color == expected.color && out.alpha == expected.alpha && out.shape == expected.shape;
  };
  VectorInputs picked = in;
  run(picked, [&](auto& target, auto& coverage, auto paint) {
    row_kernel::compositePixels<Traits, Knockout, Backdrop, false, true>(target, coverage, paint, nullptr, length);
  });
  ASSERT_TRUE(same(picked)) << "picked, form " << form << ", " << length << " from " << offset;
  for (const auto& [vectors, name] : vectorForms()) {
    VectorInputs out = in;
    run(out, [&](auto& target, auto& coverage, auto paint) {
      const TranslucentRun whole{target.color,         target.alpha,   target.shape,       target.backdropColor,
                                 target.backdropAlpha, coverage.alpha, coverage.alphaStep, coverage.shape,
                                 coverage.shapeStep,   paint.color,    paint.step};
      const std::size_t done = compositeTranslucent<N, Knockout>(whole, length, vectors);
      ASSERT_EQ(done, vectors == RowVectors::Masked ? length : length / 8 * 8);
      const row_kernel::RunFrom<Traits> rest(target, coverage, paint, done);
      plain(rest.target, rest.coverage, rest.paint, length - done);
    });
    ASSERT_TRUE(same(out)) << name << ", form " << form << ", " << length << " from " << offset;
  }
  if constexpr (!Knockout && Backdrop) {
    if (form != 0) return;
    // The same inputs as a finished group over its backdrop.
    const auto remove = [&](VectorInputs& out, auto&& removal) {
      removal(out.color.data() + offset * N, in.alpha.data() + offset, in.backdrop.data() + offset * N,
              in.backdropAlpha.data() + offset);
    };
    VectorInputs removed = in, byPixels = in;
    remove(removed, [&](auto* c, auto* g, auto* e, auto* b) { removeBackdrop<Traits>(c, g, e, b, length); });
    remove(byPixels, [&](auto* c, auto* g, auto* e, auto* b) { removeBackdrop<Traits, false>(c, g, e, b, length); });
    ASSERT_EQ(removed.color, byPixels.color) << "removal, " << length << " from " << offset;
    for (const auto& [vectors, name] : vectorForms()) {
      VectorInputs eights = in;
      remove(eights, [&](auto* c, auto* g, auto* e, auto* b) {
        const std::size_t done = vectors == RowVectors::Masked ? length : length / 8 * 8;
        removeBackdropEights<N>(c, g, e, b, done, vectors);
        removeBackdrop<Traits, false>(c + done * N, g + done, e + done * N, b + done, length - done);
      });
      ASSERT_EQ(eights.color, byPixels.color) << name << " removal, " << length << " from " << offset;
    }
  }
}

template <typename Traits, bool Knockout, bool Backdrop>
void vectorSweeps(unsigned seed) {
  constexpr int N = Traits::kComponents;
  std::mt19937 random(seed);
  const struct {
    Sweep sweep;
    std::size_t pixels;
  } sweeps[] = {{Sweep::CoverageOverGroup, 65536}, {Sweep::GroupOverBackdrop, 65536}, {Sweep::Lengths, 80}};
  for (const auto& [sweep, pixels] : sweeps) {
    for (int form = 0; form < 12; ++form) {
      if (sweep != Sweep::Lengths) {
        const VectorInputs in = vectorInputs<N>(sweep, pixels, random);
        vectorsAgree<Traits, Knockout, Backdrop>(in, 0, pixels, form);
        continue;
      }
      for (std::size_t length = 0; length <= 70; ++length)
        for (std::size_t offset = 0; offset < 8; ++offset) {
          const VectorInputs in = vectorInputs<N>(sweep, pixels, random);
          vectorsAgree<Traits, Knockout, Backdrop>(in, offset, length, form);
        }
    }
  }
}

TEST(RowKernel, VectorKernelsGiveTheScalarKernelsPixels) {
  vectorSweeps<Gray8Traits, false, false>(21);
  vectorSweeps<Gray8Traits, false, true>(22);
  vectorSweeps<Gray8Traits, true, true>(23);
  vectorSweeps<Rgb8Traits, false, false>(24);
  vectorSweeps<Rgb8Traits, false, true>(25);
  vectorSweeps<Rgb8Traits, true, true>(26);
  vectorSweeps<Rgb8Traits, true, false>(27);
  vectorSweeps<Cmyk8Traits, false, true>(28);
  vectorSweeps<Cmyk8Traits, true, true>(29);
  vectorSweeps<Cmyk8Traits, false, false>(30);
}

}  // namespace
}  // namespace xpsrender
