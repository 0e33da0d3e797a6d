/*
 * Builds a raster with a single plane for tests and fills it from the caller's generator, so equal
 * generator states give equal bytes.
 */
#include "support/gray_raster.h"

#include <gtest/gtest.h>

namespace xpsrender {

std::shared_ptr<IMGRaster> grayRaster(pmContext& memory, std::mt19937& random, std::int32_t x, std::int32_t y,
                                      std::int32_t width, std::int32_t height, std::int32_t scale) {
  auto raster = std::make_shared<IMGRaster>();
  raster->band.x = x;
  raster->band.y = y;
  raster->band.width = width * scale;
  raster->band.height = height * scale;
  raster->band.format = format::kK8;
  raster->band.planeCount = 1;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
  const auto stride = std::uint32_t(width + 3) / 4 * 4;
  raster->band.planes[0] = {.width = std::uint32_t(width),
                            .height = std::uint32_t(height),
                            .stride = stride,
                            .size = stride * std::uint32_t(height),
                            .secondSize = stride * std::uint32_t(height),
                            .type = PlaneType::K};
  EXPECT_TRUE(raster->store.allocate(memory, raster->band, 0, stride * std::uint32_t(height)));
  // Padding bytes are drawn too, so the generator advances by stride times height, not width times
  // height.
  for (std::uint32_t i = 0; i < stride * std::uint32_t(height); ++i)
    raster->band.planes[0].data[i] = std::uint8_t(random());
  return raster;
}

}  // namespace xpsrender
