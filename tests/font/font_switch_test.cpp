/*
 * Tests the font switch first with fake technologies and then with FreeType itself. Each fake
 * appends its name and the call to one list shared by the test, so a single comparison shows which
 * technology was asked, in what order, and which requests the switch answered without asking. The
 * FreeType tests look at what remains instead: whether a face is still open, how many bytes are in
 * use and what was logged.
 */
#include "font/font_switch.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "font/font_start.h"
#include "font_fixture.h"
#include "support/failing_heap.h"
#include "support/recording_log.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;

// Writes down what the switch asks of it.
class FakeTechnology final : public FontTechnology {
 public:
  // Stands for any face, so no test can use it as the one face a fake opens.
  static constexpr std::uint32_t kEvery = 99;

  // Opens fonts of face `opens`, or every font.
  FakeTechnology(std::string name, std::vector<std::string>& calls, std::uint32_t opens = kEvery,
                 FRSResult starts = FRSResult::Ok, std::optional<FRSResult> accepts = std::nullopt)
      : name_(std::move(name)), calls_(calls), opens_(opens), starts_(starts), accepts_(accepts) {}

  FRSResult start() override { return note("start", starts_); }
  void terminate() override { static_cast<void>(note("terminate")); }
  // No value means that the fake takes no downloaded fonts, and the call then leaves no entry. A
  // fake that refuses with a result is noted like one that accepts.
  std::optional<FRSResult> acceptDownloadedFont(const FontData&, std::string_view, std::uint32_t) override {
    if (accepts_) static_cast<void>(note("accept"));
    return accepts_;
  }
  // Noted even when refused, so the list shows each technology that was tried.
  FRSResult openFont(FontData& font) override {
    return note("open", opens_ == kEvery || font.faceIndex() == opens_ ? FRSResult::Ok : FRSResult::Invalid);
  }
  FRSResult closeFont(FontData&) override { return note("close"); }
  void endSelection() override { static_cast<void>(note("end")); }
  FRSResult selectFont(const std::shared_ptr<FontData>&, const FontSelection&) override { return note("select"); }
  FRSResult renderGlyph(std::int32_t key, RenderedGlyph&) override { return note("render " + std::to_string(key)); }

 private:
  // Hands the result back so that an override can note and answer in one expression; those that
  // return nothing must cast it away because of nodiscard.
  [[nodiscard]] FRSResult note(const std::string& call, FRSResult result = FRSResult::Ok) {
    calls_.push_back(name_ + " " + call);
    return result;
  }

  std::string name_;
  // The test's own list, which must outlive the fake because terminate writes to it as well.
  std::vector<std::string>& calls_;
  std::uint32_t opens_;
  FRSResult starts_;
  std::optional<FRSResult> accepts_;
};

struct SwitchTest : testing::Test {
  // The trailing arguments are the fake's own after the list: the face it opens, the result of its
  // start and its answer to downloaded fonts.
  template <typename... Arguments>
  FRSResult install(std::uint32_t identifier, std::string name, Arguments... arguments) {
    return fonts.FRSinstallrip(identifier, memory.makeUnique<FakeTechnology>(std::move(name), calls, arguments...));
  }
  // The buffer can stay empty because the fakes look only at the face index.
  std::shared_ptr<FontData> font(std::uint32_t face = 0) {
    return memory.makeShared<FontData>(pmBuffer<std::uint8_t>(), face);
  }

  // The order matters: members are destroyed last to first, so the switch goes before the list its
  // fakes write to and the memory they were made in.
  pmContext memory;
  std::vector<std::string> calls;
  FRSSwitch fonts;
};

TEST_F(SwitchTest, InstallsTechnologiesOnceAndTerminatesThemLastFirst) {
  EXPECT_EQ(install(11, "a"), FRSResult::Ok);
  EXPECT_EQ(install(11, "again"), FRSResult::Ok);  // already there
  // A technology whose start fails is not kept: it takes up no place and is never terminated.
  EXPECT_EQ(install(12, "broken", FakeTechnology::kEvery, FRSResult::Failed), FRSResult::Failed);
  EXPECT_EQ(install(13, "b"), FRSResult::Ok);
  EXPECT_EQ(install(14, "c"), FRSResult::Ok);
  EXPECT_EQ(install(15, "d"), FRSResult::Ok);
  // The places are taken by a, b, c and d, and e is turned away before it is started, so it is
  // missing from the list.
  EXPECT_EQ(install(16, "e"), FRSResult::Exhausted);
  EXPECT_EQ(fonts.technologyCount(), 4U);
  fonts.FRSterm();
  EXPECT_EQ(fonts.technologyCount(), 0U);
  EXPECT_THAT(calls, ElementsAre("a start", "broken start", "b start", "c start", "d start", "d terminate",
                                 "c terminate", "b terminate", "a terminate"));
}

TEST_F(SwitchTest, OpensWithTheFirstTechnologyThatTakesTheFontAndRoutesItsCalls) {
  ASSERT_EQ(install(1, "a", 5), FRSResult::Ok);
  ASSERT_EQ(install(2, "b"), FRSResult::Ok);
  // Drops the start entries, so that the expected list begins with the first open.
  calls.clear();
  FRSSwitch::Handle first, second;
  // The font has face 0 and a opens only face 5, so a refuses and b gets the font and its later
  // calls.
  ASSERT_EQ(fonts.FRSpclfindfont(font(), first), FRSResult::Ok);
  ASSERT_TRUE(first);
  RenderedGlyph rendered;
  EXPECT_EQ(fonts.FRSripchar(7, rendered), FRSResult::Invalid);  // nothing selected yet
  ASSERT_EQ(fonts.FRSsetDirBoldOblFont(first, FontSelection()), FRSResult::Ok);
  EXPECT_EQ(fonts.FRSripchar(-3, rendered), FRSResult::Ok);
  EXPECT_EQ(fonts.FRSremovefont(first), FRSResult::Ok);
  // The handle still has its old value here, so it is the switch that must know it is closed. None
  // of the refused calls from here on reaches a technology.
  EXPECT_EQ(fonts.FRSremovefont(first), FRSResult::Invalid);  // closed already
  EXPECT_EQ(fonts.FRSremovefont(FRSSwitch::Handle()), FRSResult::Invalid);
  EXPECT_EQ(fonts.FRSsetDirBoldOblFont(first, FontSelection()), FRSResult::Invalid);
  EXPECT_EQ(fonts.FRSpclfindfont(nullptr, second), FRSResult::Invalid);
  EXPECT_THAT(calls, ElementsAre("a open", "b open", "b select", "b render -3", "b close"));
}

TEST_F(SwitchTest, EndsTheSelectionOfAnotherTechnologyAndOffersDownloadedFonts) {
  // For downloaded fonts a refuses, b accepts and c, made without an answer, takes none.
  ASSERT_EQ(install(1, "a", 1, FRSResult::Ok, FRSResult::Invalid), FRSResult::Ok);
  ASSERT_EQ(install(2, "b", FakeTechnology::kEvery, FRSResult::Ok, FRSResult::Ok), FRSResult::Ok);
  ASSERT_EQ(install(3, "c"), FRSResult::Ok);
  calls.clear();
  FRSSwitch::Handle ofA, ofB;
  ASSERT_EQ(fonts.FRSpclfindfont(font(1), ofA), FRSResult::Ok);
  ASSERT_EQ(fonts.FRSpclfindfont(font(2), ofB), FRSResult::Ok);
  // Selecting ofA twice ends nothing, as the technology stays the same. Going to ofB ends a's
  // selection before b selects, and going back ends b's before a selects.
  for (const FRSSwitch::Handle handle : {ofA, ofA, ofB, ofA}) {
    ASSERT_EQ(fonts.FRSsetDirBoldOblFont(handle, FontSelection()), FRSResult::Ok);
  }
  // Offered until one accepts; c takes no downloaded fonts.
  ASSERT_EQ(fonts.FRSsetdlfont(*font(), "/font.ttf", kOpenTypeFormat), FRSResult::Ok);
  EXPECT_THAT(calls, ElementsAre("a open", "a open", "b open", "a select", "a select", "a end", "b select", "b end",
                                 "a select", "a accept", "b accept"));
}

TEST_F(SwitchTest, HandsOutAtMost3000Handles) {
  ASSERT_EQ(install(11, "a"), FRSResult::Ok);
  const auto shared = font();
  std::vector<FRSSwitch::Handle> handles(FRSSwitch::kMaxHandles);
  for (auto& handle : handles) ASSERT_EQ(fonts.FRSpclfindfont(shared, handle), FRSResult::Ok);
  FRSSwitch::Handle more;
  EXPECT_EQ(fonts.FRSpclfindfont(shared, more), FRSResult::Exhausted);
  EXPECT_FALSE(more);
  EXPECT_EQ(fonts.FRSremovefont(handles[1234]), FRSResult::Ok);
  EXPECT_EQ(fonts.FRSpclfindfont(shared, more), FRSResult::Ok);
  // A freed place is given out again under the same handle value.
  EXPECT_EQ(more, handles[1234]);
  // One reference for each open handle and one for the local pointer; the handle removed above
  // gave its reference back before the place was reused.
  EXPECT_EQ(shared.use_count(), static_cast<long>(FRSSwitch::kMaxHandles) + 1);
  fonts.FRSterm();
  // Ending the switch lets go of fonts whose handles were never removed.
  EXPECT_EQ(shared.use_count(), 1);
}

// The cache may let go of a font before the switch does, or after the switch has ended: the face
// is closed before its bytes are freed, and the library lives until its last face is closed.
TEST(FontLifetime, FacesAreClosedBeforeTheirBytesWhateverLetsGoFirst) {
  const auto sans = test::readFile(test::kDejaVuSans);
  for (const bool switchFirst : {false, true}) {
    // Declared before the switch and the font, so that it outlives both.
    pmContext memory;
    auto fonts = std::make_unique<test::FreeTypeSwitch>(memory);
    auto font = test::makeFont(memory, sans);
    FRSSwitch::Handle handle;
    ASSERT_EQ(fonts->fonts.FRSpclfindfont(font, handle), FRSResult::Ok);
    ASSERT_EQ(fonts->fonts.FRSsetDirBoldOblFont(handle, test::upright(20)), FRSResult::Ok);
    ASSERT_NE(font->face().get(), nullptr);
    if (switchFirst) {
      fonts.reset();
      // The font still holds its face, so the FreeType library has to stay until the reset below.
      EXPECT_NE(font->face().get(), nullptr);
      font.reset();
    } else {
      font.reset();  // the handle still holds it
      // Local to this branch, so it is gone before the bytes are counted.
      RenderedGlyph rendered;
      EXPECT_EQ(fonts->fonts.FRSripchar('x', rendered), FRSResult::Ok);
      EXPECT_EQ(fonts->fonts.FRSremovefont(handle), FRSResult::Ok);
      fonts.reset();
    }
    EXPECT_EQ(memory.bytesInUse(), 0U);
  }
}

TEST(FontStart, InstallsFreeTypeOrLogsWhyNot) {
  RecordingLog log;
  {
    pmContext memory;
    FRSSwitch fonts;
    EXPECT_EQ(XPSStartUpFonts(fonts, memory, log), XPSResult::Ok);
    EXPECT_EQ(XPSStartUpFonts(fonts, memory, log), XPSResult::Ok);  // a second job
    EXPECT_EQ(fonts.technologyCount(), 1U);
  }
  // Fails from the first allocation on, so no technology can be made or installed.
  FailingHeap heap(0, FailingHeap::Failure::FromThenOn);
  pmContext memory(pmContext::kNoCap, heap);
  FRSSwitch fonts;
  EXPECT_EQ(XPSStartUpFonts(fonts, memory, log), XPSResult::FontInitError);
  EXPECT_EQ(fonts.technologyCount(), 0U);
  // The whole log is compared, which also shows that the two successful starts above wrote
  // nothing.
  EXPECT_EQ(log.text(),
            "(42:" + std::string(XPSErrorText(XPSResult::FontInitError)) + "): Failure reported by FRSinstallrip\n");
  // The plain mapping keeps OutOfMemory as it is, whereas the start-up above reports its failure
  // as FontInitError.
  EXPECT_EQ(XPSFontResult(FRSResult::OutOfMemory), XPSResult::OutOfMemory);
  EXPECT_EQ(XPSFontResult(FRSResult::Exhausted), XPSResult::PDIError);
}

}  // namespace
}  // namespace xpsrender
