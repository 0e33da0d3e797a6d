// Band-independent rendering: a page drawn in bands of any height, or one plane at a time, or with
// scratch memory that held anything before, gives the same bytes; and a level gives the same
// halftone whichever paint carries it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/checked.h"
#include "base/memory.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"

namespace xpsrender::band {
namespace {

// A threshold screen of 5 × 3 cells with a brick shift of 2; a level is screened to
// (level × max + threshold) / 256.
class TestScreen final : public LevelScreen {
 public:
  explicit TestScreen(int bits) : bits_(bits) {}

  std::uint32_t value(std::uint8_t level, std::int64_t x, std::int64_t y) const {
    const std::int64_t row = floorModulo<std::int64_t>(y, 3);
    const std::int64_t column = floorModulo<std::int64_t>(x + floorDivide<std::int64_t>(y, 3) * 2, 5);
    const std::uint32_t threshold = kThresholds[row * 5 + column];
    return (std::uint32_t{level} * ((1u << bits_) - 1) + threshold) / 256;
  }
  std::uint32_t classify(std::uint8_t level) const override {
    const std::uint32_t first = value(level, 0, 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 5; ++x)
        if (value(level, x, y) != first) return kNeedsScreening;
    return first;
  }
  std::uint32_t id() const override { return 7; }
  // Five columns, and fifteen rows for the brick shift to come round.
  std::pair<std::int32_t, std::int32_t> period() const override { return {5, 15}; }
  void screen(std::span<const std::uint8_t> levels, Word* destination, std::int32_t x, std::int32_t y) const override {
    const int perWord = 32 / bits_;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const std::int64_t index = floorModulo<std::int64_t>(x, perWord) + std::int64_t(i);
      Word& word = destination[index / perWord];
      const int shift = 32 - bits_ * (int(index % perWord) + 1);
      word = (word & ~(((Word{1} << bits_) - 1) << shift)) | (value(levels[i], x + std::int64_t(i), y) << shift);
    }
  }

 private:
  static constexpr std::array<std::uint32_t, 15> kThresholds{16, 200, 48, 96,  240, 128, 8,  176,
                                                             64, 224, 32, 144, 112, 80,  160};
  int bits_;
};

template <int Bits>
struct Page {
  std::int32_t width, height;
  std::vector<std::vector<Word>> planes;  // whole page, one stride
  std::int64_t strideWords;

  Page(std::int32_t w, std::int32_t h, std::size_t count)
      : width(w), height(h), planes(count), strideWords((std::int64_t{w} * Bits + 31) / 32) {
    for (auto& plane : planes) plane.assign(strideWords * h, 0);
  }
};

using Operation = std::function<void(void* core)>;

// A heap whose new bytes hold a pattern: `fill`, or bytes of a seeded sequence when it is negative.
class PatternHeap final : public pmHeap {
 public:
  explicit PatternHeap(int fill) : fill_(fill), random_(std::uint32_t(fill + 1000)) {}
  ~PatternHeap() override {
    for (const auto& [block, size] : sizes_) std::free(block);
  }
  void* reallocate(void* block, std::size_t size) noexcept override {
    const std::size_t old = block != nullptr ? sizes_[block] : 0;
    void* moved = std::realloc(block, size);
    if (moved == nullptr) return nullptr;
    sizes_.erase(block);
    sizes_[moved] = size;
    auto* bytes = static_cast<std::uint8_t*>(moved);
    for (std::size_t i = old; i < size; ++i) bytes[i] = fill_ >= 0 ? std::uint8_t(fill_) : std::uint8_t(random_());
    return moved;
  }
  void release(void* block) noexcept override {
    sizes_.erase(block);
    std::free(block);
  }

 private:
  int fill_;
  std::mt19937 random_;
  std::unordered_map<void*, std::size_t> sizes_;
};

// Renders the page in bands of `bandHeight` rows, with the planes listed in `only` (all when empty),
// the core's memory from `heap` when given.
template <int Bits>
Page<Bits> render(const BandFormat& format, std::int32_t width, std::int32_t height, std::int32_t bandHeight,
                  const std::vector<Operation>& operations, int only = -1, pmHeap* heap = nullptr) {
  pmContext memory(pmContext::kNoCap, heap != nullptr ? *heap : pmHeap::process());
  Page<Bits> page(width, height, format.planes.size());
  for (std::int32_t top = 0; top < height; top += bandHeight) {
    const std::int32_t rows = std::min(bandHeight, height - top);
    std::vector<std::vector<Word>> buffers;
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (std::size_t p = 0; p < format.planes.size(); ++p) {
      if (only >= 0 && int(p) != only) continue;
      buffers.emplace_back(page.strideWords * rows, 0);
    }
    std::size_t b = 0;
    for (std::size_t p = 0; p < format.planes.size(); ++p) {
      if (only >= 0 && int(p) != only) continue;
      targets.push_back({buffers[b++].data(), page.strideWords, format.planes[p].type});
    }
    BandCore<Bits> core(memory, format);
    EXPECT_TRUE(core.attach(0, top, width, rows, targets, std::nullopt));
    for (const Operation& operation : operations) operation(&core);
    b = 0;
    for (std::size_t p = 0; p < format.planes.size(); ++p) {
      if (only >= 0 && int(p) != only) continue;
      std::copy(buffers[b].begin(), buffers[b].end(), page.planes[p].begin() + top * page.strideWords);
      ++b;
    }
  }
  return page;
}

// Keeps the data of a scene alive for its operations.
struct SceneData {
  std::vector<std::vector<Word>> bits;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::vector<SamplePlane>> planes;
};

template <int Bits>
std::vector<Operation> makeScene(const BandFormat& format, std::uint32_t seed, std::int32_t width, std::int32_t height,
                                 SceneData& data) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<Operation> operations;
  const auto core = [](void* c) -> BandCore<Bits>& { return *static_cast<BandCore<Bits>*>(c); };
  data.bits.reserve(200);
  data.bytes.reserve(200);
  data.planes.reserve(100);
  if (format.halftoned) {
    auto screens = std::make_shared<std::vector<std::shared_ptr<const LevelScreen>>>();
    for (std::size_t p = 0; p < format.planes.size(); ++p) screens->push_back(std::make_shared<TestScreen>(Bits));
    operations.push_back([=](void* c) { core(c).setScreens(*screens); });
  }
  operations.push_back([=](void* c) { core(c).setMode(4); });
  bool clipped = false;
  std::uint8_t rop3 = 0xB8;
  for (int i = 0; i < 60; ++i) {
    switch (pick(0, 9)) {
      case 0: {
        std::array<std::uint8_t, 4> levels{};
        for (auto& l : levels) l = std::uint8_t(pick(0, 255));
        operations.push_back([=](void* c) { core(c).setColor(levels, false); });
        break;
      }
      case 1: {
        Ramp ramp;
        ramp.x0 = pick(0, width);
        ramp.y0 = pick(0, height);
        for (int k = 0; k < 4; ++k)
          ramp.dx[k] = pick(-0x30000, 0x30000), ramp.dy[k] = pick(-0x30000, 0x30000),
          ramp.base[k] = std::uint8_t(pick(0, 255));
        operations.push_back([=](void* c) { core(c).setRamp(ramp); });
        break;
      }
      case 2: {
        const std::int32_t w = pick(1, 11), h = pick(1, 9);
        const BandFormat& cellFormat = *DLBandFormat(format.cellFormat);
        std::vector<SamplePlane> planes;
        for (const PlaneColor& color : cellFormat.planes) {
          const int bits = color.type == Plane::Rgb32 ? 32 : 8;
          const std::int64_t stride = (std::int64_t{w} * bits + 31) / 32 * 4;
          data.bytes.emplace_back(stride * h);
          for (auto& v : data.bytes.back()) v = std::uint8_t(random());
          planes.push_back({color.type, bits, w, h, stride, data.bytes.back().data()});
        }
        data.bits.emplace_back(std::size_t((w + 31) / 32) * h);
        for (auto& v : data.bits.back()) v = Word(random());
        const SamplePlane coverage{Plane::Coverage,
                                   1,
                                   w,
                                   h,
                                   (w + 31) / 32 * 4,
                                   reinterpret_cast<const std::uint8_t*>(data.bits.back().data())};
        data.planes.push_back(planes);
        const CellView view{w, h, 0, data.planes.back(), coverage};
        const std::int32_t ox = pick(-20, 20), oy = pick(-20, 20);
        operations.push_back([=](void* c) {
          core(c).setPatternOrigin(ox, oy);
          core(c).setPattern(view, nullptr);
        });
        break;
      }
      case 3: {
        if (clipped) {
          operations.push_back([=](void* c) { core(c).setClip({0, 0, width - 1, height - 1}, std::nullopt); });
          clipped = false;
          break;
        }
        const Box rect{pick(-5, width / 2), pick(-5, height / 2), pick(width / 2, width + 5),
                       pick(height / 2, height + 5)};
        const std::int32_t x = floorDivide(rect.x0, 32) * 32;
        const std::int64_t stride = (rect.x1 - x) / 32 + 1;
        data.bits.emplace_back(stride * (rect.y1 - rect.y0 + 1));
        for (auto& v : data.bits.back()) v = Word(random()) | Word(random());
        const BitRows mask{data.bits.back().data(), stride, x, rect.y0, int(stride * 32), rect.y1 - rect.y0 + 1};
        operations.push_back([=](void* c) { core(c).setClip(rect, mask); });
        clipped = true;
        break;
      }
      case 4: {
        rop3 = std::array<std::uint8_t, 4>{0xB8, 0xCC, 0xFC, std::uint8_t(pick(0, 255))}[pick(0, 3)];
        operations.push_back([=](void* c) { core(c).setRop(rop3); });
        break;
      }
      case 5: {
        const Box rect{pick(-5, width), pick(-5, height), 0, 0};
        const Box full{rect.x0, rect.y0, rect.x0 + pick(0, 60), rect.y0 + pick(0, 30)};
        operations.push_back([=](void* c) { core(c).fillRect(full); });
        break;
      }
      case 6: {
        const std::int32_t y = pick(-5, height), rows = pick(1, 40), xl = pick(-10, width), xr = xl + pick(0, 30);
        const std::int32_t dxl = pick(-2, 2), dxr = pick(-2, 2);
        operations.push_back([=](void* c) {
          core(c).fillTrapezoid(y, rows, [=](std::int32_t k) {
            return std::pair<std::int64_t, std::int64_t>{xl + std::int64_t{k} * dxl,
                                                         xr + std::int64_t{k} * dxr + k / 3};
          });
        });
        break;
      }
      case 7: {
        const std::int32_t w = pick(1, 50), h = pick(1, 30), x = pick(-20, width), y = pick(-10, height);
        const std::int64_t stride = (w + 31) / 32;
        data.bits.emplace_back(stride * h);
        for (auto& v : data.bits.back()) v = Word(random());
        const BitRows mask{data.bits.back().data(), stride, x, y, w, h};
        operations.push_back([=](void* c) { core(c).maskFill(mask); });
        break;
      }
      case 8: {
        RasterView view;
        view.width = pick(1, 50);
        view.height = pick(1, 30);
        view.x = pick(-20, width);
        view.y = pick(-10, height);
        view.orientation = pick(0, 3);
        std::vector<SamplePlane> planes;
        for (const PlaneColor& color : format.planes) {
          if (pick(0, 3) == 0) continue;
          const int bits = color.type == Plane::Rgb32 ? 32 : 8;
          const std::int32_t w = pick(1, view.width), h = pick(1, view.height);
          const std::int64_t stride = (std::int64_t{w} * bits + 31) / 32 * 4;
          data.bytes.emplace_back(stride * h);
          for (auto& v : data.bytes.back()) v = std::uint8_t(random());
          planes.push_back({color.type, bits, w, h, stride, data.bytes.back().data()});
        }
        const std::int32_t cw = pick(1, view.width), ch = pick(1, view.height);
        data.bits.emplace_back(std::size_t((cw + 31) / 32) * ch);
        for (auto& v : data.bits.back()) v = Word(random()) | Word(random());
        data.planes.push_back(planes);
        view.colors = data.planes.back();
        view.coverage = SamplePlane{Plane::Coverage,
                                    1,
                                    cw,
                                    ch,
                                    (cw + 31) / 32 * 4,
                                    reinterpret_cast<const std::uint8_t*>(data.bits.back().data())};
        view.coverageEntry = true;
        view.entries = std::uint32_t(planes.size()) + 1;
        operations.push_back([=](void* c) { core(c).drawRaster(view); });
        break;
      }
      default:
        // Erases depend on the band only through the clip and the ROP.
        if (!clipped && rop3 == 0xB8) operations.push_back([=](void* c) { core(c).fillBand(); });
        break;
    }
  }
  return operations;
}

template <int Bits>
void checkFormat(const BandFormat& format) {
  constexpr std::int32_t width = 75, height = 40;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SceneData data;
    const auto scene = makeScene<Bits>(format, seed * 31 + format.code, width, height, data);
    const Page<Bits> whole = render<Bits>(format, width, height, height, scene);
    for (const std::int32_t band : {1, 7, 128}) {
      const Page<Bits> banded = render<Bits>(format, width, height, band, scene);
      ASSERT_EQ(banded.planes, whole.planes)
          << "format " << std::hex << format.code << std::dec << " bands of " << band << " seed " << seed;
    }
    for (std::size_t p = 0; format.planes.size() > 1 && p < format.planes.size(); ++p) {
      const Page<Bits> alone = render<Bits>(format, width, height, 7, scene, int(p));
      ASSERT_EQ(alone.planes[p], whole.planes[p]) << "format " << std::hex << format.code << " plane " << p;
    }
  }
}

// Runs check(std::integral_constant<int, Bits>, format) for every colour format until one fails.
template <typename Check>
void forEachColourFormat(Check&& check) {
  for (const BandFormat& format : DLBandFormats()) {
    if (format.tag) continue;
    switch (format.bits) {
      case 1: check(std::integral_constant<int, 1>{}, format); break;
      case 2: check(std::integral_constant<int, 2>{}, format); break;
      case 4: check(std::integral_constant<int, 4>{}, format); break;
      case 8: check(std::integral_constant<int, 8>{}, format); break;
      default: check(std::integral_constant<int, 32>{}, format); break;
    }
    if (testing::Test::HasFailure()) return;
  }
}

TEST(BandScene, AnyBandHeightAndAnyPlaneSetGivesTheSameBytes) {
  forEachColourFormat([](auto bits, const BandFormat& format) { checkFormat<decltype(bits)::value>(format); });
}

// Lines of text: glyph masks side by side, dense or sparse, small or large, some with their bytes
// and row spans as the glyph cache gives them, in colours that change now and then, with erases of
// the band between; glyphs cross band rows and cell columns wherever the seed puts them.
template <int Bits>
std::vector<Operation> makeTextScene(const BandFormat& format, std::uint32_t seed, std::int32_t width,
                                     std::int32_t height, SceneData& data) {
  std::mt19937 random(seed);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  const auto core = [](void* c) -> BandCore<Bits>& { return *static_cast<BandCore<Bits>*>(c); };
  std::vector<Operation> operations;
  if (format.halftoned) {
    auto screens = std::make_shared<std::vector<std::shared_ptr<const LevelScreen>>>();
    for (std::size_t p = 0; p < format.planes.size(); ++p) screens->push_back(std::make_shared<TestScreen>(Bits));
    operations.push_back([=](void* c) { core(c).setScreens(*screens); });
  }
  operations.push_back([=](void* c) { core(c).setMode(4); });
  operations.push_back([=](void* c) { core(c).fillBand(); });
  data.bits.reserve(4000);
  data.bytes.reserve(8000);
  for (std::int32_t y = pick(-20, 5); y < height;) {
    const bool cjk = pick(0, 2) == 0;
    const std::int32_t size = cjk ? pick(12, 70) : pick(4, 40);
    const std::int32_t gap = pick(0, 3) == 0 ? pick(-3, 30) : pick(0, 2);  // sparse or dense
    if (pick(0, 2) == 0) {
      std::array<std::uint8_t, 4> levels{};
      const int kind = pick(0, 2);  // no ink, full ink, anything
      for (auto& l : levels) l = kind == 0 ? 0 : kind == 1 ? 255 : std::uint8_t(pick(0, 255));
      operations.push_back([=](void* c) { core(c).setColor(levels, false); });
    }
    for (std::int32_t x = pick(-30, 40); x < width;) {
      const std::int32_t w = std::max(1, size * pick(cjk ? 80 : 30, 100) / 100), h = size;
      const std::int32_t gy = y + pick(-size / 4, size / 4);
      const std::int64_t stride = (w + 31) / 32 + pick(0, 1);
      std::vector<Word> bits(std::size_t(stride) * h, 0);
      std::vector<std::uint8_t> bytes(std::size_t(w) * h, 0);
      std::vector<std::uint8_t> spans(2 * std::size_t(h), 0);
      // Strokes: a few bars and blobs, so that rows have ink in runs and some rows none.
      for (int stroke = pick(1, cjk ? 9 : 3); stroke > 0; --stroke) {
        const bool across = pick(0, 1) == 0;
        const int sx = pick(0, w - 1), sy = pick(0, h - 1);
        const int length = pick(1, across ? w : h), thick = pick(1, std::max(1, size / 8));
        for (int i = 0; i < length; ++i)
          for (int t = 0; t < thick; ++t) {
            const int px = across ? sx + i : sx + t, py = across ? sy + t : sy + i;
            if (px >= w || py >= h) continue;
            bits[std::size_t(py) * stride + px / 32] |= Word{1} << (31 - px % 32);
            bytes[std::size_t(py) * w + px] = 0xFF;
          }
      }
      for (int r = 0; r < h; ++r) {
        int first = w, last = -1;
        for (int c = 0; c < w; ++c)
          if (bytes[std::size_t(r) * w + c] != 0) first = std::min(first, c), last = c;
        spans[2 * r] = std::uint8_t(std::min(first, 255));
        spans[2 * r + 1] = std::uint8_t(last < 0 ? 0 : last);
      }
      const bool narrow = w <= 255 && pick(0, 3) != 0;  // spans fit a byte
      data.bits.push_back(std::move(bits));
      BitRows mask{data.bits.back().data(), stride, x, gy, w, h};
      if (pick(0, 3) != 0) {
        data.bytes.push_back(std::move(bytes));
        mask.bytes = data.bytes.back().data();
        if (narrow) {
          data.bytes.push_back(std::move(spans));
          mask.spans = data.bytes.back().data();
        }
      }
      operations.push_back([=](void* c) { core(c).maskFill(mask); });
      x += w + gap;
    }
    y += size + pick(-size / 3, size);
    if (pick(0, 6) == 0) operations.push_back([=](void* c) { core(c).fillBand(); });
  }
  return operations;
}

// Scratch memory that held anything before (a pattern of bytes, or random ones) gives the bytes
// that zeroed scratch gives, for text and for the general scenes, in bands of every height.
template <int Bits>
void checkScratch(const BandFormat& format) {
  constexpr std::int32_t width = 300, height = 90;
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    for (const bool text : {true, false}) {
      SceneData data;
      const auto scene = text ? makeTextScene<Bits>(format, seed * 17 + format.code, width, height, data)
                              : makeScene<Bits>(format, seed * 29 + format.code, width, height, data);
      PatternHeap zeroed(0);
      for (const std::int32_t band : {7, 32, 90}) {
        const Page<Bits> plain = render<Bits>(format, width, height, band, scene, -1, &zeroed);
        for (const int fill : {0xFF, 0xA5, -1}) {
          PatternHeap heap(fill);
          const Page<Bits> page = render<Bits>(format, width, height, band, scene, -1, &heap);
          ASSERT_EQ(page.planes, plain.planes)
              << "format " << std::hex << format.code << std::dec << " seed " << seed << (text ? " text" : " scene")
              << " bands of " << band << " fill " << fill;
        }
      }
    }
  }
}

TEST(BandScene, ScratchThatHeldAnythingGivesTheSameBytes) {
  forEachColourFormat([](auto bits, const BandFormat& format) { checkScratch<decltype(bits)::value>(format); });
}

// One level as a solid colour, a raster, a pattern and a ramp: the same dots at the same place.
template <int Bits>
void checkHalftone(const BandFormat& format, std::uint8_t level) {
  constexpr std::int32_t width = 70, height = 9, top = 23;
  pmContext memory;
  const auto screens =
      std::vector<std::shared_ptr<const LevelScreen>>(format.planes.size(), std::make_shared<TestScreen>(Bits));
  std::vector<std::uint8_t> samples(std::size_t(width) * height, level);
  const std::array<std::uint8_t, 4> levels{level, level, level, level};
  std::vector<std::vector<Word>> results;
  for (int paint = 0; paint < 4; ++paint) {
    const std::int64_t stride = (std::int64_t{width} * Bits + 31) / 32;
    std::vector<std::vector<Word>> planes(format.planes.size(), std::vector<Word>(stride * height, 0));
    std::vector<typename BandCore<Bits>::PlaneTarget> targets;
    for (std::size_t p = 0; p < planes.size(); ++p)
      targets.push_back({planes[p].data(), stride, format.planes[p].type});
    BandCore<Bits> core(memory, format);
    ASSERT_TRUE(core.attach(0, top, width, height, targets, std::nullopt));
    core.setScreens(screens);
    core.setMode(4);
    const Box box{3, top + 1, width - 2, top + height - 2};
    std::vector<SamplePlane> cellPlanes;
    switch (paint) {
      case 0:
        core.setColor(levels, false);
        core.fillRect(box);
        break;
      case 1: {
        core.setColor(levels, false);
        core.setRop(0xCC);
        for (const PlaneColor& color : format.planes)
          cellPlanes.push_back({color.type, 8, width, height, width, samples.data()});
        RasterView view;
        view.x = box.x0, view.y = box.y0, view.width = box.x1 - box.x0 + 1, view.height = box.y1 - box.y0 + 1;
        view.colors = cellPlanes;
        view.entries = std::uint32_t(cellPlanes.size());
        core.drawRaster(view);
        break;
      }
      case 2: {
        for (const PlaneColor& color : DLBandFormat(format.cellFormat)->planes)
          cellPlanes.push_back({color.type, 8, 3, 2, 4, samples.data()});
        core.setPatternOrigin(1, 1);
        core.setPattern({3, 2, 0, cellPlanes, std::nullopt}, nullptr);
        core.fillRect(box);
        break;
      }
      default: {
        Ramp ramp;  // rises by less than half a level over the band
        ramp.x0 = -5;
        ramp.dx.fill(1);
        ramp.base = levels;
        core.setRamp(ramp);
        core.fillRect(box);
        break;
      }
    }
    std::vector<Word> all;
    for (auto& plane : planes) all.insert(all.end(), plane.begin(), plane.end());
    results.push_back(all);
  }
  for (int paint = 1; paint < 4; ++paint)
    EXPECT_EQ(results[paint], results[0]) << "paint " << paint << " level " << int(level);
}

TEST(BandScene, ALevelGivesTheSameHalftoneWhicheverPaintCarriesIt) {
  for (const BandFormat& format : DLBandFormats()) {
    if (!format.halftoned) continue;
    for (const std::uint8_t level : {std::uint8_t(1), std::uint8_t(77), std::uint8_t(128), std::uint8_t(250)}) {
      switch (format.bits) {
        case 1: checkHalftone<1>(format, level); break;
        case 2: checkHalftone<2>(format, level); break;
        default: checkHalftone<4>(format, level); break;
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender::band
