/*
 * Builds font files in memory and reduces glyphs from two sources to one form, so that tests can
 * compare them pixel by pixel. Glyphs of the font code go through pictureOf, which unpacks bitmap
 * words or fills the polygons that polygonsOf makes of an outline. FreeType's own go through
 * ReferenceRenderer, which loads a glyph into the face's slot and copies it out in render. Both
 * end as a Picture placed relative to the glyph's origin, and differencesBeyond counts where two
 * disagree. Checks in the helpers are gtest expectations, which record a failure and let the
 * helper run on.
 */
#include "font_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/bytes.h"
#include "font/freetype_glue.h"

namespace xpsrender::test {

// Overwrites bytes that must already be there, as the vector is not grown. The highest byte goes
// first: 0x00010000 in four bytes is shifted by 24, 16, 8 and 0 and gives 00 01 00 00.
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

namespace {

struct Point {
  double x, y;
};

// Polygons of an outline stream, curves cut into short lines.
std::vector<std::vector<Point>> polygonsOf(const PDIGlyph& glyph) {
  std::vector<std::vector<Point>> polygons;
  const auto& words = glyph.words;
  EXPECT_EQ(outlineValue(words[0]), 6.0f);
  std::size_t i = 5;
  const auto value = [&] { return static_cast<double>(outlineValue(words[i++])); };
  Point pen{0, 0};
  while (i < words.size()) {
    const auto op = static_cast<OutlineOp>(static_cast<std::uint32_t>(outlineValue(words[i++])));
    if (op == OutlineOp::End) break;
    if (op == OutlineOp::MoveTo) {
      // Braced initialisers run left to right, so x is read before y.
      pen = {value(), value()};
      polygons.push_back({pen});
    } else if (op == OutlineOp::LineTo) {
      pen = {value(), value()};
      polygons.back().push_back(pen);
    } else if (op == OutlineOp::CurveTo) {
      const Point c1{value(), value()}, c2{value(), value()}, end{value(), value()};
      constexpr int kSteps = 32;
      // Step 0 is left out because the pen is already the polygon's last point; step 32 gives t =
      // 1 and lands on the end. The pen must keep the curve's start until the loop is over.
      for (int s = 1; s <= kSteps; ++s) {
        const double t = static_cast<double>(s) / kSteps, u = 1 - t;
        polygons.back().push_back(
            {u * u * u * pen.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * end.x,
             u * u * u * pen.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * end.y});
      }
      pen = end;
    } else {
      EXPECT_EQ(op, OutlineOp::Close);
    }
  }
  return polygons;
}

}  // namespace

std::vector<std::uint8_t> readFile(const char* path) {
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << path;
  return {std::istreambuf_iterator<char>(file), {}};
}

// Each font's tables are copied whole after the header and directories, and its directory's
// offsets moved to match.
std::vector<std::uint8_t> makeCollection(const std::vector<std::vector<std::uint8_t>>& fonts) {
  // Twelve bytes and a four-byte offset per font; each directory then takes 12 bytes and 16 per
  // table. Two fonts of one table each give 20 + 2 * 28 = 76, so their directories start at 20 and
  // 48 and the first table at 76.
  std::size_t headerSize = 12 + 4 * fonts.size();
  std::size_t directories = 0;
  for (const auto& font : fonts) directories += 12 + 16 * loadBigEndian<std::uint16_t>(&font[4]);
  std::vector<std::uint8_t> out(headerSize + directories);
  out[0] = 't', out[1] = 't', out[2] = 'c', out[3] = 'f';
  putBigEndian(out, 4, 0x00010000, 4);
  putBigEndian(out, 8, static_cast<std::uint32_t>(fonts.size()), 4);
  std::size_t directory = headerSize;
  for (std::size_t f = 0; f < fonts.size(); ++f) {
    const auto& font = fonts[f];
    const std::size_t tables = loadBigEndian<std::uint16_t>(&font[4]);
    putBigEndian(out, 12 + 4 * f, static_cast<std::uint32_t>(directory), 4);
    std::copy_n(font.begin(), 12 + 16 * tables, out.begin() + directory);
    // Padding goes before a table, not after it, so the last table ends exactly where the
    // collection does.
    for (std::size_t t = 0; t < tables; ++t) {
      const std::size_t record = 12 + 16 * t;
      const std::size_t offset = loadBigEndian<std::uint32_t>(&font[record + 8]);
      const std::size_t length = loadBigEndian<std::uint32_t>(&font[record + 12]);
      while (out.size() % 4 != 0) out.push_back(0);
      putBigEndian(out, directory + record + 8, static_cast<std::uint32_t>(out.size()), 4);
      out.insert(out.end(), font.begin() + offset, font.begin() + offset + length);
    }
    directory += 12 + 16 * tables;
  }
  return out;
}

std::shared_ptr<FontData> makeFont(pmContext& memory, const std::vector<std::uint8_t>& bytes, std::uint32_t face) {
  pmBuffer<std::uint8_t> copy;
  if (!copy.allocate(memory, bytes.size())) return nullptr;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return memory.makeShared<FontData>(std::move(copy), face);
}

int Picture::count() const { return static_cast<int>(std::count(ink.begin(), ink.end(), true)); }

// With margin 0 a pixel has only itself to look at, so each mismatch counts. Rectangles are not
// compared: the same ink in a wider picture is equal, which matters because pictureOf widens its
// pictures.
bool operator==(const Picture& a, const Picture& b) {
  return differencesBeyond(a, b, 0) == 0 && a.count() == b.count();
}

int differencesBeyond(const Picture& a, const Picture& b, int margin) {
  const int left = std::min(a.left, b.left) - 1, right = std::max(a.left + a.width, b.left + b.width) + 1;
  const int top = std::min(a.top, b.top) - 1, bottom = std::max(a.top + a.height, b.top + b.height) + 1;
  const auto near = [&](const Picture& picture, int x, int y, bool value) {
    for (int dy = -margin; dy <= margin; ++dy) {
      for (int dx = -margin; dx <= margin; ++dx) {
        if (picture.at(x + dx, y + dy) == value) return true;
      }
    }
    return false;
  };
  int differences = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const bool inA = a.at(x, y);
      // A mismatch is excused only if a has b's value nearby and b has a's. With margin 1, a
      // one-pixel stroke in column 3 of one and column 4 of the other passes, while a lone dot
      // missing from one counts.
      if (inA != b.at(x, y) && !(near(a, x, y, !inA) && near(b, x, y, inA))) ++differences;
    }
  }
  return differences;
}

Picture pictureOf(const PDIGlyph& glyph) {
  Picture picture{glyph.xOffset, glyph.yOffset, static_cast<int>(glyph.width), static_cast<int>(glyph.rows), {}};
  if (glyph.kind == GlyphKind::Empty) return Picture{};
  if (glyph.kind == GlyphKind::Bitmap) {
    EXPECT_EQ(glyph.words.size(), glyph.rowBytes() / 4 * glyph.rows);
    // Widened to the padded row, so that the loop also visits the bits past the glyph's width and
    // can check that they are blank.
    picture.width = static_cast<int>(glyph.rowBytes() * 8);
    picture.ink.resize(static_cast<std::size_t>(picture.width) * glyph.rows);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        // The top bit is the leftmost pixel: x = 33 is bit 30 of the row's second word.
        const std::uint32_t word = glyph.words[y * glyph.rowBytes() / 4 + x / 32];
        const bool set = (word >> (31 - x % 32) & 1) != 0;
        picture.ink[y * picture.width + x] = set;
        EXPECT_FALSE(set && x >= static_cast<int>(glyph.width)) << "ink right of the width";
      }
    }
    return picture;
  }
  EXPECT_EQ(glyph.kind, GlyphKind::FloatOutline);
  // Non-zero winding at each pixel's centre.
  const auto polygons = polygonsOf(glyph);
  // Two spare columns and rows let ink past the stated right and bottom edges show up in a
  // comparison.
  picture.width += 2;
  picture.height += 2;
  picture.ink.assign(static_cast<std::size_t>(picture.width) * picture.height, false);
  for (int row = 0; row < picture.height; ++row) {
    const double y = row + 0.5;
    std::vector<std::pair<double, int>> crossings;
    for (const auto& polygon : polygons) {
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        // An end point on the line counts as above it for both edges that meet there, so a contour
        // passing through is counted once. Horizontal edges are skipped too, which keeps the
        // divisor below from being zero.
        if ((a.y <= y) == (b.y <= y)) continue;
        crossings.emplace_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? 1 : -1);
      }
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
      winding += crossings[i].second;
      if (winding == 0) continue;
      // A centre on the left crossing is in and one on the right crossing is out, so neighbouring
      // spans share no pixel: crossings at 2.5 and 4.5 fill columns 2 and 3.
      for (int column = static_cast<int>(std::ceil(crossings[i].first - 0.5));
           column + 0.5 < crossings[i + 1].first && column < picture.width; ++column) {
        if (column >= 0) picture.ink[row * picture.width + column] = true;
      }
    }
  }
  return picture;
}

FontSelection upright(float em, float dpi) {
  FontSelection selection;
  selection.glyphMatrix = {em, 0, 0, -em, 0, 0};
  selection.xResolution = selection.yResolution = dpi;
  return selection;
}

// FreeType reads the face from the caller's bytes without copying them, so they must outlive the
// renderer.
ReferenceRenderer::ReferenceRenderer(const std::vector<std::uint8_t>& bytes, float em, float dpi, int face) {
  EXPECT_EQ(FT_Init_FreeType(&library_), 0);
  EXPECT_EQ(FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), face, &face_), 0);
  // FreeType wants 64ths of a point, and a point is dpi / 72 pixels. An em of 30 pixels at 600 dpi
  // gives 230.4, cut to 230.
  const auto size = static_cast<FT_F26Dot6>(em * 64 * 72 / dpi);
  EXPECT_EQ(FT_Set_Char_Size(face_, size, size, static_cast<FT_UInt>(dpi), static_cast<FT_UInt>(dpi)), 0);
}

// Ending the library also frees the face opened from it.
ReferenceRenderer::~ReferenceRenderer() { FT_Done_FreeType(library_); }

// A code the font does not map gives index 0, so the missing-glyph shape is drawn.
Picture ReferenceRenderer::character(FT_ULong code) { return glyph(FT_Get_Char_Index(face_, code)); }

Picture ReferenceRenderer::glyph(FT_UInt index) {
  // Embedded bitmaps are kept out so that the ink comes from the outline; the monochrome flags
  // give the one bit per pixel that render reads.
  EXPECT_EQ(FT_Load_Glyph(face_, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO | FT_LOAD_RENDER | FT_LOAD_MONOCHROME),
            0);
  return render();
}

Picture ReferenceRenderer::render() {
  const FT_GlyphSlot slot = face_->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // FreeType counts bitmap_top upwards from the baseline, hence the minus sign for a y that runs
  // downwards.
  Picture picture{
      slot->bitmap_left, -slot->bitmap_top, static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows), {}};
  picture.ink.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      picture.ink[y * picture.width + x] = (bitmap.buffer[y * bitmap.pitch + x / 8] >> (7 - x % 8) & 1) != 0;
    }
  }
  return picture;
}

FreeTypeSwitch::FreeTypeSwitch(pmContext& memory) {
  auto technology = makeFreeTypeTechnology(memory);
  installed =
      technology != nullptr ? fonts.FRSinstallrip(kFreeTypeTechnology, std::move(technology)) : FRSResult::OutOfMemory;
}

}  // namespace xpsrender::test
