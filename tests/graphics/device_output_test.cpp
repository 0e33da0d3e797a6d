#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/null_device.h"
#include "graphics/device_output.h"
#include "raster/format.h"

namespace xpsrender {
namespace {

// Keeps every row it is asked to paint, trapezoids walked row by row.
class RowDevice final : public DLNullBase {
 public:
  explicit RowDevice(pmContext& memory) : DLNullBase(memory, DLDeviceType::Null, format::kK8) {}
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    return DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
      rows.push_back(span);
      return DLResult::Ok;
    });
  }
  std::vector<DLSpan> rows;
};

bool carry(const std::vector<std::uint8_t>& stream, std::uint32_t bit) {
  return !stream.empty() && ((stream[bit >> 3] >> (bit & 7)) & 1) != 0;
}

// The fill hands over its carries placed for the page row; a device whose origin is not a whole
// byte of rows away reads them from another bit. Every row must land where the page row says.
TEST(DeviceOutput, PlacesCarriesForTheDeviceRowAtEveryPhase) {
  std::mt19937 random(7);
  pmContext memory;
  for (const std::int32_t originY : {0, 8, 3, 5, 7, 13, -6})
    for (const std::int32_t height : {1, 2, 7, 8, 9, 130, 2049})
      for (std::int32_t phase = 0; phase < 8; ++phase)
        for (int edges = 0; edges < 4; ++edges) {
          SCOPED_TRACE(testing::Message() << originY << ' ' << height << ' ' << phase << ' ' << edges);
          PDITrapezoid t;
          t.top = 4096 + phase;
          t.height = height;
          t.left = static_cast<std::int32_t>(random() % 4961);
          t.right = t.left + static_cast<std::int32_t>(random() % 200);
          t.leftStep = static_cast<std::int8_t>(static_cast<int>(random() % 3) - 1);
          t.rightStep = static_cast<std::int8_t>(static_cast<int>(random() % 3) - 1);
          t.bitOffset = static_cast<std::uint32_t>(t.top & 7);
          // As the fill sizes them, noise in every bit around the steps.
          const std::size_t bytes = (t.bitOffset + static_cast<std::size_t>(height) + 7) / 8;
          std::vector<std::uint8_t> left((edges & 1) != 0 ? bytes : 0), right((edges & 2) != 0 ? bytes : 0);
          for (auto& byte : left) byte = static_cast<std::uint8_t>(random());
          for (auto& byte : right) byte = static_cast<std::uint8_t>(random());
          t.leftCarry = left;
          t.rightCarry = right;

          auto device = memory.makeShared<RowDevice>(memory);
          PDIDeviceOutput output(*device, 2550, originY);
          ASSERT_EQ(output.fillTrapezoid(t), GlueResult::Ok);
          ASSERT_EQ(device->rows.size(), static_cast<std::size_t>(height));
          std::int64_t xl = t.left, xr = t.right;
          for (std::int32_t k = 0; k < height; ++k) {
            const DLSpan& row = device->rows[static_cast<std::size_t>(k)];
            ASSERT_EQ(row.y, t.top + k - originY);
            ASSERT_EQ(row.x0, xl - 2550) << k;
            ASSERT_EQ(row.x1, xr - 2550) << k;
            const auto bit = t.bitOffset + static_cast<std::uint32_t>(k);
            xl += t.leftStep + (carry(left, bit) ? 1 : 0);
            xr += t.rightStep + (carry(right, bit) ? 1 : 0);
          }
        }
}

}  // namespace
}  // namespace xpsrender
