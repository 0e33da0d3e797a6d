#include "font/embolden.h"

#include <gtest/gtest.h>

#include FT_OUTLINE_H
#include FT_TRIGONOMETRY_H

#include <algorithm>
#include <random>
#include <string_view>
#include <vector>

#include "font_fixture.h"

namespace xpsrender {
namespace {

class FreeTypeFace {
 public:
  explicit FreeTypeFace(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
    EXPECT_EQ(FT_Init_FreeType(&library_), 0);
    EXPECT_EQ(FT_New_Memory_Face(library_, bytes_.data(), static_cast<FT_Long>(bytes_.size()), 0, &face_), 0);
  }
  ~FreeTypeFace() { FT_Done_FreeType(library_); }
  FT_Face operator->() const { return face_; }
  FT_Face get() const { return face_; }
  FT_Library library() const { return library_; }

 private:
  std::vector<std::uint8_t> bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST(Embolden, WidensByAFiftiethOfTheEmAwayFromTheOrigin) {
  FreeTypeFace face(test::readFile(test::kDejaVuSans));
  ASSERT_EQ(FT_Set_Char_Size(face.get(), 0, 50 * 64, 72, 72), 0);  // an em of 3200 in 26.6
  ASSERT_EQ(FT_Load_Char(face.get(), 'H', FT_LOAD_NO_HINTING), 0);
  const FT_GlyphSlot slot = face->glyph;
  const FT_Glyph_Metrics before = slot->metrics;
  const FT_Vector advance = slot->advance;
  FT_BBox box;
  FT_Outline_Get_CBox(&slot->outline, &box);

  emboldenGlyphSlot(slot);  // strength 64: each point moves by 32 outwards and 32 away from the origin
  EXPECT_EQ(slot->advance.x, advance.x + 128);
  EXPECT_EQ(slot->advance.y, 0);
  EXPECT_EQ(slot->metrics.width, before.width + 128);
  EXPECT_EQ(slot->metrics.height, before.height + 128);
  EXPECT_EQ(slot->metrics.horiAdvance, before.horiAdvance + 128);
  EXPECT_EQ(slot->metrics.horiBearingY, before.horiBearingY + 128);
  EXPECT_EQ(slot->metrics.vertBearingX, before.vertBearingX - 64);
  EXPECT_EQ(slot->metrics.vertAdvance, before.vertAdvance + 128);

  // The H stands right of the origin and on the baseline: its left and bottom edges stay.
  FT_BBox bold;
  FT_Outline_Get_CBox(&slot->outline, &bold);
  EXPECT_NEAR(bold.xMin, box.xMin, 1);
  EXPECT_NEAR(bold.yMin, box.yMin, 1);
  EXPECT_NEAR(bold.xMax, box.xMax + 64, 1);
  EXPECT_NEAR(bold.yMax, box.yMax + 64, 1);

  // Left of the origin the constant part moves the other way.
  FT_Outline_Translate(&slot->outline, -box.xMax - 1000, 0);
  FT_Outline_Get_CBox(&slot->outline, &box);
  ASSERT_EQ(emboldenOutline(&slot->outline, 64, nullptr), 0);
  FT_Outline_Get_CBox(&slot->outline, &bold);
  EXPECT_NEAR(bold.xMin, box.xMin - 64, 1);
  EXPECT_NEAR(bold.xMax, box.xMax, 1);
}

// Each point moved as it is worked out alone: by the directions into it from the point before and
// out of it to the point after, all as they were before the pass.
std::vector<FT_Vector> emboldenedPointByPoint(const FT_Outline& outline, FT_Pos strength, FT_Angle rotation) {
  const FT_Pos shift = strength / 2;
  std::vector<FT_Vector> moved(outline.points, outline.points + outline.n_points);
  int first = 0;
  for (int c = 0; c < outline.n_contours; ++c) {
    const int last = outline.contours[c];
    for (int p = first; p <= last; ++p) {
      const FT_Vector previous = outline.points[p > first ? p - 1 : last];
      const FT_Vector current = outline.points[p];
      const FT_Vector next = outline.points[p < last ? p + 1 : first];
      moved[p] = emboldenedPoint(current, FT_Atan2(current.x - previous.x, current.y - previous.y),
                                 FT_Atan2(next.x - current.x, next.y - current.y), shift, rotation);
    }
    first = last + 1;
  }
  return moved;
}

// Every glyph of a TrueType and a CFF font, hinted and not, at sizes whose strengths round
// differently, and outlines of one and two points, come out point for point as worked out alone.
TEST(Embolden, MovesEveryPointAsWorkedOutAlone) {
  const struct {
    const char* path;
    FT_F26Dot6 size;
    FT_Int32 flags;
  } cases[] = {
      {test::kDejaVuSans, 12 * 64, FT_LOAD_TARGET_MONO},
      {test::kDejaVuSerif, 75 * 64, FT_LOAD_NO_HINTING},
      {test::kCantarell, 33 * 64 + 17, FT_LOAD_NO_HINTING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FreeTypeFace face(test::readFile(c.path));
    ASSERT_EQ(FT_Set_Char_Size(face.get(), 0, c.size, 600, 600), 0);
    const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 50;
    int compared = 0;
    for (FT_Long glyph = 0; glyph < face->num_glyphs; glyph += 3) {
      if (FT_Load_Glyph(face.get(), static_cast<FT_UInt>(glyph), FT_LOAD_NO_BITMAP | c.flags) != 0) continue;
      FT_Outline& outline = face->glyph->outline;
      const FT_Orientation orientation = FT_Outline_Get_Orientation(&outline);
      if (orientation == FT_ORIENTATION_NONE) continue;
      const auto expected = emboldenedPointByPoint(
          outline, strength, orientation == FT_ORIENTATION_TRUETYPE ? -FT_ANGLE_PI2 : FT_ANGLE_PI2);
      ASSERT_EQ(emboldenOutline(&outline, strength, nullptr), 0);
      for (int p = 0; p < outline.n_points; ++p) {
        ASSERT_EQ(outline.points[p].x, expected[static_cast<std::size_t>(p)].x) << "glyph " << glyph << " point " << p;
        ASSERT_EQ(outline.points[p].y, expected[static_cast<std::size_t>(p)].y) << "glyph " << glyph << " point " << p;
      }
      ++compared;
    }
    EXPECT_GT(compared, 100);
  }

  // A contour of one point, one of two (there and back) and a triangle, in one outline.
  FreeTypeFace face(test::readFile(test::kDejaVuSans));
  FT_Outline outline;
  ASSERT_EQ(FT_Outline_New(face.library(), 6, 3, &outline), 0);
  const FT_Vector points[6] = {{500, 500}, {-300, 40}, {900, -700}, {0, 0}, {800, 0}, {400, 640}};
  std::copy(std::begin(points), std::end(points), outline.points);
  std::fill_n(outline.tags, 6, FT_CURVE_TAG_ON);
  outline.contours[0] = 0;
  outline.contours[1] = 2;
  outline.contours[2] = 5;
  const FT_Orientation orientation = FT_Outline_Get_Orientation(&outline);
  ASSERT_NE(orientation, FT_ORIENTATION_NONE);
  const auto expected =
      emboldenedPointByPoint(outline, 90, orientation == FT_ORIENTATION_TRUETYPE ? -FT_ANGLE_PI2 : FT_ANGLE_PI2);
  ASSERT_EQ(emboldenOutline(&outline, 90, nullptr), 0);
  for (int p = 0; p < 6; ++p) {
    EXPECT_EQ(outline.points[p].x, expected[static_cast<std::size_t>(p)].x) << p;
    EXPECT_EQ(outline.points[p].y, expected[static_cast<std::size_t>(p)].y) << p;
  }
  FT_Outline_Done(face.library(), &outline);
}

// The second name record of DejaVu Sans is its family name in Mac Roman.
std::vector<std::uint8_t> renamed(std::string_view family) {
  auto bytes = test::readFile(test::kDejaVuSans);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = text.find("DejaVu Sans");
  EXPECT_NE(at, std::string_view::npos);
  std::copy(family.begin(), family.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

TEST(Embolden, KnowsTheFacesWhoseContoursNeedTurning) {
  EXPECT_FALSE(faceNeedsEmboldenFix(FreeTypeFace(test::readFile(test::kDejaVuSans)).get()));
  EXPECT_TRUE(faceNeedsEmboldenFix(FreeTypeFace(renamed("Batang")).get()));
  EXPECT_TRUE(faceNeedsEmboldenFix(FreeTypeFace(renamed("Gulim ")).get()));
  EXPECT_FALSE(faceNeedsEmboldenFix(FreeTypeFace(renamed("Times ")).get()));
  EXPECT_TRUE(faceNeedsEmboldenFix(FreeTypeFace(test::readFile(test::kCantarell)).get()));  // names in UTF-16
}

double signedArea(const FT_Outline& outline, int first, int last) {
  double sum = 0;
  for (int p = first; p <= last; ++p) {
    const FT_Vector& a = outline.points[p];
    const FT_Vector& b = outline.points[p < last ? p + 1 : first];
    sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return sum / 2;  // positive: counter-clockwise with y up
}

TEST(Embolden, TurnsOuterContoursClockwiseAndHolesCounterClockwise) {
  FreeTypeFace face(test::readFile(test::kDejaVuSans));
  FT_Outline outline;
  ASSERT_EQ(FT_Outline_New(face.library(), 12, 3, &outline), 0);
  const FT_Vector points[12] = {
      {0, 0},     {1000, 0},  {1000, 1000}, {0, 1000},   // outer, counter-clockwise
      {250, 250}, {250, 750}, {750, 750},   {750, 250},  // its hole, clockwise
      {300, 300}, {700, 300}, {700, 700},   {300, 700},  // an island in the hole, counter-clockwise
  };
  std::copy(std::begin(points), std::end(points), outline.points);
  std::fill_n(outline.tags, 12, FT_CURVE_TAG_ON);
  outline.contours[0] = 3;
  outline.contours[1] = 7;
  outline.contours[2] = 11;

  orientContours(outline, face->memory);
  EXPECT_LT(signedArea(outline, 0, 3), 0);
  EXPECT_GT(signedArea(outline, 4, 7), 0);
  EXPECT_LT(signedArea(outline, 8, 11), 0);
  EXPECT_EQ(FT_Outline_Check(&outline), 0);

  // Put right once, they stay.
  const std::vector<FT_Vector> oriented(outline.points, outline.points + 12);
  orientContours(outline, face->memory);
  EXPECT_TRUE(std::equal(oriented.begin(), oriented.end(), outline.points,
                         [](const FT_Vector& a, const FT_Vector& b) { return a.x == b.x && a.y == b.y; }));
  FT_Outline_Done(face.library(), &outline);
}

// Rectangles that nest or lie apart, never crossing: each one's depth is the number of those
// around it, whatever their order in the outline and the way each runs.
struct Rectangle {
  FT_Pos left, bottom, right, top;
  int depth;
};

void nestRectangles(std::mt19937& random, Rectangle box, int depth, std::vector<Rectangle>& out) {
  out.push_back(box);
  if (depth == 4 || box.right - box.left < 64) return;
  const int cells = std::uniform_int_distribution<int>(1, 3)(random);
  const FT_Pos width = (box.right - box.left) / (cells + 1);
  const FT_Pos height = (box.top - box.bottom) / (cells + 1);
  for (int i = 0; i < cells; ++i) {
    for (int j = 0; j < cells; ++j) {
      if (random() % 4 == 0) continue;
      const FT_Pos left = box.left + width / 2 + i * width + 2;
      const FT_Pos bottom = box.bottom + height / 2 + j * height + 2;
      nestRectangles(random, {left, bottom, left + width - 4, bottom + height - 4, depth + 1}, depth + 1, out);
    }
  }
}

// Outer contours end up clockwise and every level in runs the other way: in random scenes, and in
// thousands of nested squares in either order, which are found in a moment.
TEST(Embolden, TurnsNestedContoursByTheirDepthInAnyOrder) {
  FreeTypeFace face(test::readFile(test::kDejaVuSans));
  std::mt19937 random(7);
  std::vector<std::vector<Rectangle>> scenes;
  for (int scene = 0; scene < 40; ++scene) {
    std::vector<Rectangle> rectangles;
    nestRectangles(random, {0, 0, 4000, 4000, 0}, 0, rectangles);
    std::shuffle(rectangles.begin(), rectangles.end(), random);
    scenes.push_back(rectangles);
  }
  constexpr int kSquares = 5000;
  std::vector<Rectangle> inward, outward;
  for (int k = 0; k < kSquares; ++k) {
    outward.push_back({-2 * k - 2, -2 * k - 2, 2 * k + 2, 2 * k + 2, kSquares - 1 - k});
  }
  inward.assign(outward.rbegin(), outward.rend());
  scenes.push_back(outward);
  scenes.push_back(inward);

  for (std::size_t scene = 0; scene < scenes.size(); ++scene) {
    SCOPED_TRACE(testing::Message() << "scene " << scene);
    const auto& rectangles = scenes[scene];
    const auto contours = static_cast<FT_Int>(rectangles.size());
    FT_Outline outline;
    ASSERT_EQ(FT_Outline_New(face.library(), static_cast<FT_UInt>(4 * contours), contours, &outline), 0);
    for (FT_Int c = 0; c < contours; ++c) {
      const Rectangle& r = rectangles[c];
      FT_Vector corners[4] = {{r.left, r.bottom}, {r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}};
      if (random() % 2 == 0) std::reverse(std::begin(corners), std::end(corners));
      std::copy(std::begin(corners), std::end(corners), outline.points + 4 * c);
      outline.contours[c] = static_cast<short>(4 * c + 3);
    }
    std::fill_n(outline.tags, 4 * contours, FT_CURVE_TAG_ON);

    orientContours(outline, face->memory);
    int wrong = 0;
    for (FT_Int c = 0; c < contours; ++c) {
      const double area = signedArea(outline, 4 * c, 4 * c + 3);
      if ((area < 0) != (rectangles[c].depth % 2 == 0)) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    FT_Outline_Done(face.library(), &outline);
  }
}

// A contour of cubic curves must start on the curve: one that ends in two control points is turned
// round from the same first point, and FreeType still reads it.
TEST(Embolden, TurnsCubicContoursAndKeepsThemReadable) {
  FreeTypeFace face(test::readFile(test::kCantarell));
  FT_Outline outline;
  ASSERT_EQ(FT_Outline_New(face.library(), 5, 1, &outline), 0);
  const FT_Vector points[5] = {{0, 0}, {1000, 0}, {1000, 1000}, {700, 1300}, {0, 1300}};  // counter-clockwise
  const char tags[5] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_CUBIC};
  std::copy(std::begin(points), std::end(points), outline.points);
  std::copy(std::begin(tags), std::end(tags), outline.tags);
  outline.contours[0] = 4;

  orientContours(outline, face->memory);
  EXPECT_LT(signedArea(outline, 0, 4), 0);
  EXPECT_EQ(outline.points[0].x, 0);
  EXPECT_EQ(outline.points[0].y, 0);
  EXPECT_EQ(outline.tags[0], FT_CURVE_TAG_ON);
  // The control points still come in order between the same two points on the curve.
  EXPECT_EQ(outline.points[2].x, 700);
  EXPECT_EQ(outline.tags[1] | outline.tags[2], FT_CURVE_TAG_CUBIC);
  int segments = 0;
  const FT_Outline_Funcs count = {
      [](const FT_Vector*, void*) { return 0; },
      [](const FT_Vector*, void* user) { return ++*static_cast<int*>(user), 0; },
      [](const FT_Vector*, const FT_Vector*, void*) { return 1; },
      [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* user) { return ++*static_cast<int*>(user), 0; },
      0,
      0,
  };
  EXPECT_EQ(FT_Outline_Decompose(&outline, &count, &segments), 0);
  EXPECT_EQ(segments, 3);  // a cubic, a line and the closing line
  FT_Outline_Done(face.library(), &outline);
}

}  // namespace
}  // namespace xpsrender
