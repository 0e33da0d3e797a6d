// Makes the built-in colour resources: seven ICC profiles and three sets of four halftone screens.
//
//   xpsrender_color_data MEASUREMENTS OUTPUT_FOLDER
//
// MEASUREMENTS is the SWOP characterization data of ANSI CGATS/SWOP TR 005-2007 as a CGATS file
// (Debian's icc-profiles-free installs it as /usr/share/color/icc/TR005.ti3). The same input gives
// the same bytes.
#include <array>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "screens.h"
#include "simple_profiles.h"
#include "swop_profiles.h"

namespace {

using colordata::Bytes;

void write(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
  std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

// Four screens, for colorants 0 to 3. Each is a little-endian header {u16 width, u16 height, u16
// levels, u16 0}, its width x height thresholds, and zeros to the next multiple of 8 bytes.
Bytes screenSet(const std::array<colordata::Screen, 4>& screens) {
  Bytes out;
  for (const colordata::Screen& screen : screens) {
    for (int v : {screen.width, screen.height, 1, 0}) {
      out.push_back(std::uint8_t(v));
      out.push_back(std::uint8_t(v >> 8));
    }
    out.insert(out.end(), screen.thresholds.begin(), screen.thresholds.end());
    out.resize((out.size() + 7) & ~std::size_t{7}, 0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s MEASUREMENTS OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  try {
    const std::string folder = argv[2];
    using namespace colordata;
    write(folder + "/gray_input.icc", grayInputProfile());
    write(folder + "/gray_output.icc", grayOutputProfile());
    write(folder + "/srgb_output.icc", rgbOutputProfile(false));
    write(folder + "/scmy_output.icc", rgbOutputProfile(true));

    // Text at about 150 lines an inch at 600 dpi, graphics at about 115, each colorant at its own angle.
    write(folder + "/screens_text.bin",
          screenSet({clusteredDot(51, 4, 1), clusteredDot(51, 1, 4), clusteredDot(12, 3, 3), clusteredDot(16, 4, 0)}));
    write(folder + "/screens_graphics.bin",
          screenSet({clusteredDot(80, 4, 2), clusteredDot(80, 2, 4), clusteredDot(64, 4, 4), clusteredDot(96, 6, 0)}));
    write(folder + "/screens_image.bin",
          screenSet({voidAndCluster(32, 1), voidAndCluster(32, 2), voidAndCluster(32, 3), voidAndCluster(32, 4)}));

    const auto model = fitSwopModel(argv[1]);
    write(folder + "/swop_input.icc", swopProfile(*model, BlackGeneration::Input));
    write(folder + "/swop_pure_black.icc", swopProfile(*model, BlackGeneration::PureBlack));
    write(folder + "/swop_process_black.icc", swopProfile(*model, BlackGeneration::ProcessBlack));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  return 0;
}
