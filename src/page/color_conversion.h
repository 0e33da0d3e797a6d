// The filter in front of a band renderer when a band of a transparent page has no transparency of
// its own: the band's objects arrive in the page's source colour space, and the renderer wants
// device colours and device rasters. Every colour and raster is converted from the current source
// space (through the blend space when there is one) into the device space, rasters for devices
// below 8 bits a component are screened with their converter's own screens (the band's when no
// converter below 8 bits is given), and all else passes through.
//
// The conversion itself is the job's: the owner that the compositing devices also use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "display/device.h"
#include "page/row_changes.h"
#include "page/tag_runs.h"
#include "raster/halftone/rendering.h"
#include "render/composite/compositor.h"

namespace xpsrender {

// The converters of the tags 0 to 3 of the tag plane, chosen from converters by object kind: each
// kind's converter serves its kind's tag (the first for a tag wins), and untagged pixels take
// that of graphics, else text, else images, as translucent ones do when no images came.
struct DLTagConverters {
  std::array<std::shared_ptr<DLColorConverter>, 4> byTag;
};
DLTagConverters DLTagConvertersOf(std::span<const std::shared_ptr<DLColorConverter>> byKind);

// The flat colours that the pixels of a page's composited bands converted to, one at a time, by
// their samples and the tag of their way: kept from band to band while the ways stay those they
// were converted by (the same spaces and converters, held so that no other takes their place at
// the same address), since the bands of a page mostly meet the same colours again.
struct DLFlatColors {
  struct Slot {
    std::uint64_t samples = 0;
    std::uint8_t tag = kNoTag;
    std::array<std::uint8_t, 8> device{};
  };
  static constexpr std::uint8_t kNoTag = 0xFF;
  static constexpr int kSlotBits = 14;  // the slot is the top bits of a hash
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  pmBuffer<Slot> slots;
  std::shared_ptr<DLColorSpace> source, device;
  std::array<std::shared_ptr<DLColorConverter>, 4> converters;
};

// What pixels alone in their rows of rasters converted without tags became, each by the exact
// formula of its way, by their samples and that way's ends (the source, blend and device spaces,
// the converter and the object class, held so that no other takes their place at the same
// address): kept from band to band, since a one-column raster, as a gradient image stretched
// across the page is, converts each of its rows alone and its bands meet the same colours again.
// The colours of a page's objects are kept so too, in a set of their own: a gradient's strips
// have colours that no strip beside them has, and each band that a strip crosses asks for its
// colour again.
struct DLLoneColors {
  // A way's number is new each time it joins the list, so that slots of ways that have left it
  // match no way; number 0, kNoWay, is none, and slots fresh from zeroed memory hold it.
  struct Way {
    std::shared_ptr<DLColorSpace> source, blend, device;
    std::shared_ptr<DLColorConverter> converter;
    std::uint32_t objectClass = 0;
    std::uint32_t number = kNoWay;
  };
  struct Slot {
    std::uint64_t samples = 0;
    std::uint32_t way = kNoWay;
    std::array<std::uint8_t, 8> device{};
  };
  static constexpr std::uint32_t kNoWay = 0;
  static constexpr std::size_t kWays = 16;  // when more are met, the list starts again
  // The slot is the top bits of a hash. The table starts small and grows with what the page
  // keeps in it, so that a page of few colours makes no large one.
  static constexpr int kFirstSlotBits = 6, kSlotBits = 12;
  pmBuffer<Slot> slots;
  int slotBits = 0;
  std::size_t stored = 0;  // slots written since the table was made or grew
  std::array<Way, kWays> ways;
  std::size_t wayCount = 0;
  std::uint32_t lastNumber = kNoWay;

  // The number of the way of these ends among the kept ways, which it joins when new (the list
  // starting again when it is full); kNoWay without memory for the slots.
  std::uint32_t wayOf(const std::shared_ptr<DLColorSpace>& source, const std::shared_ptr<DLColorSpace>& blend,
                      const std::shared_ptr<DLColorSpace>& device, const std::shared_ptr<DLColorConverter>& converter,
                      std::uint32_t objectClass, pmContext& memory);
  Slot& slotOf(std::uint64_t samples, std::uint32_t way) { return slots[slotIndex(samples, way, slotBits)]; }
  // Writes what the samples became by the way into the slot that slotOf gave for them, which the
  // table may then leave for a larger one.
  void keep(Slot& slot, std::uint64_t samples, std::uint32_t way, const std::uint8_t* device, std::size_t bytes,
            pmContext& memory);

 private:
  static std::size_t slotIndex(std::uint64_t samples, std::uint32_t way, int bits) {
    return static_cast<std::size_t>(((samples ^ way) * 0x9E3779B97F4A7C15u) >> (64 - bits));
  }
  // `count` slots, each empty; false without memory.
  static bool emptySlots(pmBuffer<Slot>& into, std::size_t count, pmContext& memory);
};

// Whether a composited band in `blendSpace` reaches `target`, a band of interleaved RGB words at
// its place and size, by DLInterleaveComposited in place of converting and drawing it as a
// raster: when the owner copies the blend space's pixels into the device space as they are,
// through each of the converters that its pixels may take (none when the list is empty).
bool DLComposedInterleaves(const DLXOwner& owner, const DLColorSpace& blendSpace, const DLColorSpace& deviceSpace,
                           const DLBandDesc& composited, const DLBandDesc& target,
                           std::span<const DLColorConverter* const> converters = {});
// Writes every pixel of the composited band's colour plane into the target's words, as drawing it
// as a raster does, and tells planes that their owner keeps that they hold drawn pixels. Given
// what the finished band tells of its rows, the pixels outside what each row drew are written
// from the background alone.
void DLInterleaveComposited(const DLBandDesc& composited, DLBandDesc& target, const DLXFinishedRows& finished = {});

class DLColCvt final : public DLForwardingDevice {
 public:
  // A filter over `next`, converting into `deviceSpace`, through `blendSpace` when given. Null
  // without a next device or a device space, or without memory.
  static std::shared_ptr<DLColCvt> DLColCvtCreate(DLXOwner& owner, std::shared_ptr<DLRenderDevice> next,
                                                  std::shared_ptr<DLColorSpace> deviceSpace,
                                                  std::shared_ptr<DLColorSpace> blendSpace);

  DLColCvt(DLXOwner& owner, pmContext& memory, std::shared_ptr<DLRenderDevice> next,
           std::shared_ptr<DLColorSpace> deviceSpace, std::shared_ptr<DLColorSpace> blendSpace);

  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  // Masks are painted in the converted colour in force: the run goes on as it is.
  DLResult DLFillMasks(std::span<const DLMaskPlace> masks, std::size_t& played) override {
    return next()->DLFillMasks(masks, played);
  }
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray>, std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetKnockout(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLSetBlendMode(std::uint8_t) override { return DLResult::Ok; }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override { return self(); }
  std::shared_ptr<DLRenderDevice> DLEndGroup() override { return self(); }

  // Rasters drawn from now on are converted run by run with the converter of each pixel's tag in
  // `tags`, a band of the tag plane over their rows, and screened below 8 bits a component with
  // that converter's screens (the band's where it has none); their flat colours are kept in
  // `flat` where given, else for each raster alone. All must outlive the drawing.
  void DLSetTagConversion(const DLBandDesc* tags, const DLTagConverters* converters, DLFlatColors* flat = nullptr) {
    tags_ = tags;
    tagConverters_ = converters;
    flatColors_ = flat;
  }
  // Pixels alone in their rows of rasters drawn without tags take the colours kept in `lone`, and
  // keep theirs there; it must outlive the drawing.
  void DLSetLoneColors(DLLoneColors* lone) { loneColors_ = lone; }
  // Colours set from now on take what they became in `kept` where the same way converted them
  // before, and keep theirs there; it must outlive the drawing.
  void DLSetKeptColors(DLLoneColors* kept) { setColors_ = kept; }

  // Pixels [start, end) of a row that changed since the row before.
  using Change = DLRowChange;

 private:
  // Converts one colour value, through the blend space when `blend` is set.
  DLResult convertColor(DLColorValue color, bool blend, std::array<std::uint8_t, 16>& converted);
  // The last colours converted and what they became, which the next objects often ask for again:
  // the same colour, or the fill and the stroke of shape after shape. The space and converter are
  // held, so that no other can take their place at the same address. The oldest one gives way.
  struct LastColor {
    std::shared_ptr<DLColorSpace> space;
    std::shared_ptr<DLColorConverter> converter;
    std::uint32_t objectClass = 0;
    bool blend = false;
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> converted{};
  };
  static constexpr std::size_t kLastColors = 8;
  std::array<LastColor, kLastColors> lastColors_;
  std::size_t lastColorsNext_ = 0;

  // Pixels of one tag along a row.
  using Run = DLTagRun;
  // Pixels [start, end) of a row whose tags have the screens of tag `tag`.
  struct Stretch {
    std::uint32_t start, end;
    std::uint8_t tag;
  };
  // The end of the runs from `first` on whose tags `group` maps to one tag.
  static std::size_t groupEnd(std::span<const Run> runs, std::size_t first, const std::array<std::uint8_t, 4>& group);
  DLResult makeConvertedRaster(const IMGRaster& raster, const DLPlaneDesc* coverage, RasterFormatCode target,
                               std::uint32_t rowPixels, std::uint32_t height, std::uint32_t stride,
                               std::shared_ptr<IMGRaster>& out);
  // A plane's screen rendering by tag (index 0 without tags) and plane.
  using ScreenRenderings = std::array<std::array<DLScreenRendering*, DLBandDesc::kMaxPlanes>, 4>;
  DLResult screenRenderings(std::uint32_t bits, std::uint32_t planes, bool byTag, ScreenRenderings& renderings);
  // A raster on its way through DLDrawRaster: its colour planes, the converted raster and the
  // buffers of one row.
  struct RasterPass;
  // Finds the raster's colour and coverage planes.
  void readColorPlanes(const IMGRaster& raster, RasterPass& pass);
  // Where some of the raster's colour planes or its coverage are produced on demand, makes
  // `resident`, the raster with each of those read once and held, which the pass then reads (and
  // crops as it would crop any raster of held planes).
  DLResult fetchPlanes(const IMGRaster& raster, RasterPass& pass, std::optional<IMGRaster>& resident);
  // Where an upright raster at its own size, of resident colour planes and coverage bits alone,
  // covers only some of its columns in every row, `cropped` is made the raster of those columns,
  // its colour planes those of the raster and its coverage bits moved to its first column, and the
  // pass reads it. Each pixel converts and screens as before (its screen by its place on the page,
  // its conversion by the table wherever two or more pixels go at once, which a raster of two
  // columns or more always sends), and the columns left out are drawn by nothing. A raster whose
  // samples are only copied into words is cropped only where the crop saves more than it costs.
  DLResult cropToCoverage(const IMGRaster& raster, RasterPass& pass, std::optional<IMGRaster>& cropped);
  // Makes the converted raster, its screens, the row buffers and the ways of its pixels.
  DLResult prepareConversion(const IMGRaster& raster, RasterPass& pass);
  // The flat colours of the raster's pixels: the page's where they were converted by the same ways.
  DLResult prepareFlatColors(RasterPass& pass);
  // The ways from the source space into the device space of each tag's pixels (of all pixels
  // without tags): in one step, or through the blend space in two.
  DLResult prepareRoutes(RasterPass& pass);
  // Whether the way into the device space through `converter` copies the pixels as they are, and
  // whether the way of every tag (the one way without tags) does.
  bool copiesThrough(const DLColorConverter* converter) const;
  bool copiesEveryWay(bool byTag) const;
  // Whether every way the raster's pixels may take (by tag where tags are given) copies the samples
  // as they are, into pixels of as many bytes.
  bool copiesSamples() const;
  // Converts row y of the source into the device row, run by run of one tag.
  DLResult convertRasterRow(RasterPass& pass, std::uint32_t y);
  // Whether row y of every colour plane holds the samples of row y - 1.
  static bool sameSamples(const RasterPass& pass, std::uint32_t y);
  // Pixels [start, end) of a row that convert by way `way` (see classifyRow).
  struct ClassRun {
    std::uint32_t start, end;
    std::uint8_t way;
  };
  // The ways that the row's pixels convert by, in runs of one way, into the pass's next classes;
  // and the stretches of pixels whose way differs between two rows' runs of them.
  static void classifyRow(RasterPass& pass);
  static void classChanges(std::span<const ClassRun> now, std::span<const ClassRun> before, std::uint32_t gap,
                           std::pmr::vector<Change>& out);
  // The stretches of `row` whose samples, or classes when `classified` is set, differ from those
  // of `above`, the row before; answers how many of the samples differ.
  static std::size_t findChanges(RasterPass& pass, const std::uint8_t* row, const std::uint8_t* above, bool classified);
  // The pixels of a group of runs, [from, end) of the row's runs, that the changes reach, among
  // the stretches of its way to convert; then their conversion into the device row.
  DLResult findStretchesToConvert(RasterPass& pass, const std::uint8_t* source, std::size_t from, std::size_t end,
                                  std::size_t& change);
  DLResult convertChanges(RasterPass& pass, const std::uint8_t* source);
  // Converts `stretches`, of runs of tag `groupTag`'s way, into the device row.
  DLResult convertStretches(RasterPass& pass, const std::uint8_t* source, std::uint8_t groupTag,
                            std::span<const Change> stretches);
  // Converts `count` pixels by a tag's ways, through `middle` on the way through the blend space.
  static DLResult convertThrough(const std::array<pmUnique<DLXPixelRoute>, 2>& routes, const std::uint8_t* from,
                                 std::uint8_t* middle, std::uint8_t* to, std::size_t count);
  // Converts one run of the row into the device row.
  DLResult convertRun(RasterPass& pass, const std::uint8_t* source, const Run& run);
  // Converts each pixel of stretches of flat colours of a tag by itself, as the colour of an object
  // is converted.
  static DLResult convertEach(RasterPass& pass, const std::uint8_t* source, std::uint8_t tag,
                              std::span<const Change> stretches);
  // Converts a run of one pixel of rows cut from wider ones as a pixel among others converts.
  static DLResult convertAmongOthers(RasterPass& pass, const std::uint8_t* source, const Run& run);
  // Converts pixel x of the row by itself, without tags, as a pixel alone in its run converts; and
  // the number of the pass's way among the kept lone colours' ways, kNoWay where none are kept.
  DLResult convertLone(RasterPass& pass, const std::uint8_t* source, std::uint32_t x);
  std::uint32_t loneWay(const RasterPass& pass);
  // Whether the raster's rows are narrow enough that their calls would cost more than their
  // pixels, and each of its pixels converts by its way's table wherever it stands: then
  // convertWhole converts the rows that do not repeat the row above side by side, in one call, and
  // wholeRow points the pass at row y's device pixels among them.
  static bool convertsWhole(const RasterPass& pass);
  DLResult convertWhole(RasterPass& pass);
  static void wholeRow(RasterPass& pass, std::uint32_t y);
  // Writes the device row into row y of every plane of the converted raster.
  void writeRasterRow(RasterPass& pass, std::uint32_t y);
  // Whether the raster's pixels go into RGB words as they are, whatever their tags, from rows read
  // in place; if so writeWords writes every row, a row of the samples above as a copy of its words.
  static bool copiesIntoWords(const RasterPass& pass);
  // Whether the raster is one plane of RGB pixels, whole rows of them, going into one plane of RGB
  // words.
  static bool wordsOfSamples(const RasterPass& pass);
  static void writeWords(RasterPass& pass);
  // The row's stretches of tags with one set of screens, and whether the planes may be screened
  // whole instead of stretch by stretch.
  static void findStretches(RasterPass& pass);
  // Screens `levels`, a component of the device row, into the row of plane `plane`, each run with
  // its tag's screen.
  static void screenLevels(RasterPass& pass, std::uint32_t plane, const std::uint8_t* levels, std::uint32_t* row,
                           std::int32_t y);
  // At one bit from threshold arrays alone: the sets of screens that the tags take, and which of
  // them each pixel of the row takes (found again only once the row's runs change).
  static void findScreenSets(RasterPass& pass);
  static void findPixelSets(RasterPass& pass);
  // Screens component `component` of the device row into the row of plane `plane`, each pixel with
  // its set's screen, straight from the device pixels.
  static void screenPixels(RasterPass& pass, std::uint32_t plane, std::uint32_t component, std::uint32_t* row,
                           std::int32_t y);
  // The same for four-byte pixels into the raster's four planes of one component each, all at once.
  static void screenFourPixels(RasterPass& pass, std::uint32_t y, std::int32_t rowY);

  DLXOwner& owner_;
  std::shared_ptr<DLColorSpace> deviceSpace_;
  std::shared_ptr<DLColorSpace> blendSpace_;
  std::shared_ptr<DLColorConverter> converter_;
  std::uint32_t objectClass_ = 0;
  std::pmr::vector<std::shared_ptr<DLScreen>> screens_;
  std::shared_ptr<DLPatternCell> pattern_;
  const DLBandDesc* tags_ = nullptr;
  const DLTagConverters* tagConverters_ = nullptr;
  DLFlatColors* flatColors_ = nullptr;
  DLLoneColors* loneColors_ = nullptr;
  DLLoneColors* setColors_ = nullptr;
};

}  // namespace xpsrender
