// Rasters of random 8-bit gray samples, as the page and its filters are sent images.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "base/memory.h"
#include "raster/raster.h"

namespace xpsrender {

// A raster of width × height samples at (x, y), drawn `scale` times its plane's size.
std::shared_ptr<IMGRaster> grayRaster(pmContext& memory, std::mt19937& random, std::int32_t x, std::int32_t y,
                                      std::int32_t width, std::int32_t height, std::int32_t scale = 1);

}  // namespace xpsrender
