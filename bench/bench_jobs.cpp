#include "bench_jobs.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

#include "support/package_writer.h"

namespace xpsrender::bench {

namespace {

constexpr std::string_view kPageStart = R"(<FixedPage Width="816" Height="1056" xml:lang="en">)";
constexpr std::string_view kPageEnd = "</FixedPage>";

std::string format(const char* pattern, auto... values) {
  std::array<char, 512> text{};
  const int length = std::snprintf(text.data(), text.size(), pattern, values...);
  return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::string lightPage(std::uint32_t number) {
  std::string page(kPageStart);
  page += R"(<Path Fill="#FF1F4E79" Data="M 48,48 H 768 V 96 H 48 Z"/>)";
  for (std::uint32_t rule = 0; rule < 6; ++rule) {
    const std::uint32_t y = 160 + rule * 120 + number % 7;
    page += format(R"(<Path Stroke="#FF808080" StrokeThickness="1" Data="M 48,%u H 768"/>)", y);
  }
  page += kPageEnd;
  return page;
}

std::string pathsPage() {
  std::mt19937 random(20261228);
  std::uniform_real_distribution<double> x(0, 816), y(0, 1056), size(2, 40);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF), kind(0, 3);
  std::string page(kPageStart);
  for (int i = 0; i < 20000; ++i) {
    const double left = x(random), top = y(random), width = size(random), height = size(random);
    const std::uint32_t rgb = color(random);
    switch (kind(random)) {
      case 0:
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"/>)", rgb, left, top, width,
                       height, -width);
        break;
      case 1:
        page += format(R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f L %.2f,%.2f %.2f,%.2f Z"/>)", rgb, left, top,
                       left + width, top + height / 2, left, top + height);
        break;
      case 2:
        page += format(R"(<Path Stroke="#FF%06X" StrokeThickness="%.2f" Data="M %.2f,%.2f L %.2f,%.2f"/>)", rgb,
                       width / 20, left, top, left + width, top + height);
        break;
      default:
        page += format(
            R"(<Path Fill="#FF%06X" Stroke="#FF000000" StrokeThickness="0.5" Data="M %.2f,%.2f A %.2f,%.2f 0 1 1 %.2f,%.2f Z"/>)",
            rgb, left, top, width / 2, height / 2, left + 0.01, top);
        break;
    }
  }
  page += kPageEnd;
  return page;
}

std::string slide(std::uint32_t number) {
  std::string page(kPageStart);
  page += format(R"(<Path Fill="#FF%06X" Data="M 0,0 H 816 V 1056 H 0 Z"/>)", 0x203040 + number * 0x101010);
  for (std::uint32_t panel = 0; panel < 12; ++panel) {
    const std::uint32_t left = 40 + (panel % 3) * 250, top = 60 + (panel / 3) * 240;
    page += format(R"(<Path Fill="#FFFFFFFF" Opacity="0.%u" Data="M %u,%u h 220 v 200 h -220 Z"/>)", 3 + panel % 6,
                   left, top);
    page += format(R"(<Path Fill="#80FF8000" Data="M %u,%u h 120 v 60 h -120 Z"/>)", left + 20, top + 20);
  }
  page += kPageEnd;
  return page;
}

constexpr std::string_view kTextFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr std::string_view kTextFontPart = "Resources/Fonts/body.ttf";

// Words of seeded letters, set in lines of about 95 characters from the left margin.
std::string textPage() {
  std::mt19937 random(20261228);
  std::uniform_int_distribution<int> letter('a', 'z'), length(1, 9);
  std::string page(kPageStart);
  for (int line = 0; line < 66; ++line) {
    std::string text;
    while (text.size() < 90) {
      for (int i = length(random); i > 0; --i) text += static_cast<char>(letter(random));
      text += ' ';
    }
    page += format(R"(<Glyphs Fill="#FF000000" FontUri="/%s" FontRenderingEmSize="13.33" OriginX="48" )"
                   R"(OriginY="%.2f" UnicodeString="%s"/>)",
                   std::string(kTextFontPart).c_str(), 64 + line * 14.5, text.c_str());
  }
  page += kPageEnd;
  return page;
}

std::string writeJob(JobKind kind) {
  testing::DocumentBuilder document;
  for (std::uint32_t page = 0; page < benchJobPages(kind); ++page) {
    if (kind == JobKind::Text) {
      const std::string target = "/" + std::string(kTextFontPart);
      document.addPage(
          1, textPage(),
          testing::relationshipsPart({{"http://schemas.microsoft.com/xps/2005/06/required-resource", target, "font"}}));
      continue;
    }
    document.addPage(1, kind == JobKind::LightPages ? lightPage(page)
                        : kind == JobKind::Paths    ? pathsPage()
                                                    : slide(page));
  }
  if (kind == JobKind::Text) {
    std::ifstream font{std::string(kTextFont), std::ios::binary};
    document.addPart(std::string(kTextFontPart), {std::istreambuf_iterator<char>(font), {}});
    document.addContentTypeOverride("/" + std::string(kTextFontPart), "application/vnd.ms-opentype");
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / format("job-%d.xps", static_cast<int>(kind));
  std::ofstream(path, std::ios::binary) << testing::writeZip(document.items());
  return path.string();
}

}  // namespace

std::uint32_t benchJobPages(JobKind kind) {
  switch (kind) {
    case JobKind::LightPages: return 100;
    case JobKind::Paths: return 1;
    case JobKind::Slides: return 4;
    case JobKind::Text: return 1;
  }
  return 1;
}

const std::string& benchJob(JobKind kind) {
  static std::array<std::string, 4> paths;
  std::string& path = paths[static_cast<std::size_t>(kind)];
  if (path.empty()) path = writeJob(kind);
  return path;
}

}  // namespace xpsrender::bench
