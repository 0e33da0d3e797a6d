// Prints one page of markup through the filter, as the command does, and reads back its pixels:
// for tests that check what page content looks like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/package_writer.h"
#include "xpsrender/ids.h"

namespace xpsrender::testing {

// The samples of a printed page, one byte each, `depth` to a pixel.
struct PrintedPage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t depth = 0;
  std::string samples;

  bool printed() const { return width > 0; }
  // Sample `channel` of pixel (x, y).
  int at(std::size_t x, std::size_t y, std::size_t channel = 0) const {
    return static_cast<unsigned char>(samples[(y * width + x) * depth + channel]);
  }
};

// Root attributes that mark the page Opaque: drawn in device colours, without transparency.
inline constexpr const char* kOpaquePage =
    " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0ignorable\" o:Opaque=\"true\"";

// An A5 page at 96 dpi, so that a unit is a device pixel; `rootAttributes` go on the FixedPage,
// and the package also holds `profiles`, ICC profile parts. Nothing printed (width 0) when the job
// fails.
PrintedPage printMarkup(const std::string& content, OutputMode mode = OutputMode::Rgb24,
                        const std::string& rootAttributes = "", const std::vector<PackageItem>& profiles = {});
// One job of such pages, one content each; empty when the job fails. With `log`, every line that
// the job's log writes is added to it; with `fontFile`, every page requires that font as the part
// /Resources/font.ttf.
std::vector<PrintedPage> printPages(const std::vector<std::string>& contents, OutputMode mode = OutputMode::Rgb24,
                                    const std::string& rootAttributes = "",
                                    const std::vector<PackageItem>& profiles = {},
                                    std::vector<std::string>* log = nullptr, const std::string& fontFile = "");

// Prints a whole package of `pageCount` pages as printPages does, at `dpi`.
std::vector<PrintedPage> printPackage(const std::string& zip, std::size_t pageCount,
                                      OutputMode mode = OutputMode::Rgb24, std::vector<std::string>* log = nullptr,
                                      std::uint32_t dpi = 96);

}  // namespace xpsrender::testing
