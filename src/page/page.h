// The banded page display list: the device into which the graphics layer draws one page.
//
// The page is cut into bands of a fixed height, and each band records its own objects. An object
// goes only to the bands it can touch, clamped to the bands of the current clip, and a band gets
// the drawing state its objects need only when it next receives one: colour-like state is one
// pending setting per band, so that a run of colour changes costs one record at most, and the
// rest is held as dirty bits with their values.
//
// A band whose recording passes its memory limit is rendered at once into a band raster of its
// own (early rendering); from then on its device is the band renderer over that raster and later
// objects are painted directly, so that a page of any complexity fits in bounded memory.
//
// When the page is finished it is the page object that the band loop fetches from: DLGetBand
// answers a band and plane that the colour summaries show blank or solid without rendering,
// copies the rows of bands rendered early, and replays the others into a renderer over the
// caller's buffer. No recording is consumed, so every band can be fetched again, in any order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "display/device.h"
#include "display/recorder.h"
#include "page/color_conversion.h"
#include "raster/band.h"
#include "raster/raster.h"
#include "render/composite/compositor.h"

namespace xpsrender {

class DLScreenRendering;

class DLPage final : public DLRenderDevice {
 public:
  static constexpr std::uint32_t kDefaultBandHeight = 128;
  static constexpr std::uint32_t kMaxGroupDepth = 32;
  // A band fill on an opaque page renews a recording of at least this many bytes, which it covers.
  static constexpr std::uint64_t kRenewBytes = 2048;

  // Paint kinds: the statistics' columns and the object class table's.
  enum class PaintKind : std::uint8_t { Solid, Gradient, Pattern, Black };
  // Object kinds: the statistics' rows.
  enum class ObjectKind : std::uint8_t { Span, Rectangle, Trapezoid, Character, Raster, Erase };

  struct Options {
    // Bytes a band's recording may hold before the band is rendered early; zero for the size
    // of one band raster, the default.
    std::uint32_t bandLimit = 0;
    // With a blend space the page is transparent: nothing is rendered before the page is
    // finished, bands with transparency are composited in the blend space and the others drawn
    // through a colour conversion, both with the owner's conversions.
    std::shared_ptr<DLColorSpace> blendSpace;
    DLXOwner* owner = nullptr;
    // Whether a transparent page gives its bands its class and converter when they are next
    // looked at, and leaves unrecorded the converter or the class that a band's devices hold
    // already; off, each class or converter set marks every band at once and each setting is
    // recorded again, the plain way.
    bool holdBandState = true;
    // Whether a band of a transparent page is composited only once it is drawn on while a partial
    // alpha or a soft mask is in force in it, where composited bands give the device their pixels
    // as they are; off, from the moment such a state reaches it, the plain way. A group's opacity
    // or mask reaches every band of the group's box, most of which its content may never draw on.
    bool compositeWhereDrawn = true;
  };

  // A page of `format`, width × height pixels in bands of `bandHeight` rows; the colour spaces
  // may be absent but for a transparent page, which needs a device space and an owner. Null for
  // an empty page, a format without a fixed list of planes, sizes whose bands do not fit 32
  // bits, and without memory.
  static std::shared_ptr<DLPage> DLPageCreate(pmContext& memory, RasterFormatCode format,
                                              std::shared_ptr<DLColorSpace> deviceSpace,
                                              std::shared_ptr<DLColorSpace> sourceSpace, std::int32_t width,
                                              std::int32_t height, std::int32_t bandHeight, Options options);
  static std::shared_ptr<DLPage> DLPageCreate(pmContext& memory, RasterFormatCode format,
                                              std::shared_ptr<DLColorSpace> deviceSpace,
                                              std::shared_ptr<DLColorSpace> sourceSpace, std::int32_t width,
                                              std::int32_t height, std::int32_t bandHeight) {
    return DLPageCreate(memory, format, std::move(deviceSpace), std::move(sourceSpace), width, height, bandHeight,
                        Options{});
  }

  struct Private;
  DLPage(Private, pmContext& memory, RasterFormatCode format, std::int32_t width, std::int32_t height,
         std::int32_t bandHeight);
  ~DLPage() override;

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  std::int32_t bandHeight() const { return bandHeight_; }
  std::uint32_t bandCount() const { return static_cast<std::uint32_t>(bands_.size()); }
  bool finished() const { return finished_; }
  bool transparent() const { return blendSpace_ != nullptr; }
  // How band `index` will be drawn: 1 composited, 2 through a colour conversion, 3 directly.
  std::uint32_t renderPath(std::uint32_t index) const { return bands_[index].path; }
  // Whether band `index` has been rendered early: it keeps its tag plane from then on.
  bool bandRenderedEarly(std::uint32_t index) const { return bands_[index].tagRenderer != nullptr; }
  // The object counts by kind and paint.
  std::uint32_t statistic(ObjectKind object, PaintKind paint) const {
    return statistics_[static_cast<int>(object)][static_cast<int>(paint)];
  }

  // Renders one band into a raster of its own now; the band's device then paints directly.
  // OutOfMemory when the band is busy, already holds a tag renderer, or memory is short;
  // Impossible when its device no longer records; else the replay's answer.
  DLResult DLPageRenderBand(std::uint32_t index);

  // The group pass of a finished transparent page: composites or converts every band once and
  // hands it to `visit` while the fetch buffers hold it, all planes together. Nothing is kept:
  // the recordings stay, so a band is remade whenever it is asked for again. Bands that find no
  // memory are tried again, after the band devices gave back what they can, in up to four passes
  // while a pass makes progress. Ok on an opaque page and when every band was visited;
  // OutOfMemory when some were not; Impossible on an unfinished page; else the first failure of
  // a band or of `visit`.
  using BandVisitor = std::function<DLResult(std::uint32_t index, const DLBandDesc& band)>;
  DLResult DLPageRenderGroupBands(const BandVisitor& visit);

  DLResult DLFinish() override;
  DLResult DLSetColor(DLColorValue color) override;
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override;
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override;
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override;
  DLResult DLSetColor2(DLColorValue color) override;
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override;
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override;
  DLResult DLPopClip() override;
  DLResult DLSetRop(std::uint8_t) override { return DLResult::Ok; }
  DLResult DLSetMode(std::uint32_t) override { return DLResult::Ok; }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override;
  DLResult DLFillRect(DLRect rect) override;
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override;
  DLResult DLFillSpan(DLSpan span) override;
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override;
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override;
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override;
  DLResult DLGetBand(DLBandDesc& request) override;
  std::uint32_t DLBandChecksum() override;
  // Format negotiation as a device of a fixed format, or, on a transparent page, as a compositor
  // in the blend space; the neutral page and colour ink questions of the band loop.
  DLResult DLQuery(DLQueryKey key, DLQueryData data) override;
  std::uint64_t DLQueryMemory(DLMemoryKey key) override;
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override;
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override;
  DLResult DLSetAlpha(std::uint8_t alpha) override;
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override;
  DLResult DLSetKnockout(std::uint32_t knockout) override;
  DLResult DLSetBlendMode(std::uint8_t mode) override;
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override;
  std::shared_ptr<DLRenderDevice> DLEndGroup() override;
  DLResult DLReserved() override { return DLResult::NotSupported; }
  DLResult DLSetParams(const Params&) override { return DLResult::Ok; }

  // 9 when every band from `first` to `last` holds only zeros in planes of `type`, 10 when only
  // ones, else 0.
  DLResult DLPagePlaneUniform(PlaneType type, std::uint32_t first, std::uint32_t last) const;

 private:
  // The colour-like state still to be sent to a band.
  enum class Pending : std::uint8_t { None, Color, Color2, Ramp, Pattern };
  // State held for a band and not yet sent; the same bits mark state the band device holds.
  enum Dirty : std::uint16_t {
    kSpace = 0x1,
    kColor = 0x2,
    kAlpha = 0x4,
    kKnockout = 0x8,
    kSoftMask = 0x10,
    kClass = 0x20,
    kBlend = 0x40,
    kRamp = 0x80,
    kPattern = 0x100,
    kOrigin = 0x200,
    kColor2 = 0x400,
    kGroup = 0x800,
    kConverter = 0x1000,
  };
  // Render paths.
  static constexpr std::uint32_t kComposite = 1;
  static constexpr std::uint32_t kConvert = 2;
  static constexpr std::uint32_t kDirect = 3;
  // Preparation modes: what kind of object the band is about to receive.
  enum class Mode : std::uint8_t { Erase, Geometry, Mask, Raster };

  DLResult negotiateFormat(DLQueryKey key, DLQueryData data);

  struct Band {
    std::shared_ptr<DLRenderDevice> device;  // the recorder, or the renderer once rendered
    bool rendered = false;
    DLBandDesc raster;  // the band's raster, once rendered
    DLPlaneStore rasterStore;
    std::shared_ptr<DLRenderDevice> tagRenderer;  // kept from early rendering on
    DLBandDesc tagRaster;
    DLPlaneStore tagStore;
    Pending pending = Pending::None;
    // The AND and OR of the colour words the band received since its last reset; AND 0 with OR
    // all ones tells nothing.
    std::uint32_t colorAnd = 0;
    std::uint32_t colorOr = 0xFFFFFFFF;
    bool allNeutral = true;
    bool originSent = false;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    bool busy = false;
    bool solidCopy = false;
    std::uint16_t dirty = 0;
    std::uint16_t applied = 0;
    std::shared_ptr<DLColorSpace> space;
    std::uint8_t alpha = 255;
    std::uint32_t knockout = 0;
    std::shared_ptr<const DLSoftMaskArray> softMasks;
    std::uint8_t softMaskFlag = 0;
    std::uint8_t blendMode = 0;
    DLGroupInfo group;
    std::uint16_t openGroups = 0;
    // A partial alpha, or soft masks, in force in the band's devices: what is drawn there now, and
    // a group opened there, which takes them when it ends, is composited.
    bool translucentSent = false;
    bool masksSent = false;
    // Such a state, or an empty list of masks, has reached the band's devices at some time; a
    // raster has been drawn in the band.
    bool reachedTranslucent = false;
    bool drewRaster = false;
    // Held for a transparent page, where every piece of state waits for the band's next object.
    // The colour is the page's solid colour instead while `pageColor` is set.
    std::array<std::uint8_t, 16> color{};
    bool pageColor = false;
    std::array<std::uint8_t, 16> color2{};
    DLColorRamp ramp;
    std::shared_ptr<DLPatternCell> pattern;
    std::int32_t patternX = 0;
    std::int32_t patternY = 0;
    std::uint32_t objectClass = 0;
    std::uint8_t classFlag = 0;
    // On a transparent page, the converter and the class that the band's devices hold, where
    // `holds` has their bits: sent again, neither would change anything, so it is not recorded.
    // A page's elements each set their kind and put the page's back, which marks every band.
    std::shared_ptr<DLColorConverter> heldConverter;
    std::uint32_t heldClass = 0;
    std::uint8_t heldClassFlag = 0;
    std::uint16_t holds = 0;
    // The page's counts of classes set and of classes changed when the band last took its class,
    // and of converters set when it last took its converter.
    std::uint64_t classSets = 0;
    std::uint64_t classChanges = 0;
    std::uint64_t converterSets = 0;
    std::uint32_t path = kDirect;
    bool groupPassDone = false;  // visited by the running group pass
    // On a transparent page: nothing but the page's last erase, a plain copy of one colour over
    // the whole band, has reached the band, in the same state as every other such band.
    bool eraseOnly = false;

    void clearSummary() {
      colorAnd = 0;
      colorOr = 0xFFFFFFFF;
    }
    DLBuild* recorder() const {
      return device != nullptr && device->deviceType() == DLDeviceType::Build ? static_cast<DLBuild*>(device.get())
                                                                              : nullptr;
    }
  };

  struct Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };

  std::uint32_t bandOfRow(std::int64_t row) const;
  Range rangeOfRows(std::int64_t top, std::int64_t bottom) const;
  void updateClipRange();
  std::int32_t bandTop(std::uint32_t index) const { return static_cast<std::int32_t>(index) * bandHeight_; }
  std::int32_t bandRows(std::uint32_t index) const;
  std::shared_ptr<DLBuild> newRecorder(std::uint32_t index);

  // Sends `object` to each band of the range, prepared for `mode`, and to its tag renderer.
  // The band's recorder when its next object paints a plain colour by copying it, so that a
  // band-high object may replace the one before.
  DLBuild* replaceableRecorder(std::uint32_t index);
  // What becomes of an object in one band: sent, or replacing the band's previous object.
  enum class Replacement : std::uint8_t { Send, Skip, PrepareOnly };
  template <typename Send, typename Offer>
  DLResult sendObject(ObjectKind kind, Range range, Mode mode, Send&& send, Offer&& offer);
  template <typename Send>
  DLResult sendObject(ObjectKind kind, Range range, Mode mode, Send&& send) {
    return sendObject(kind, range, mode, std::forward<Send>(send), [](std::uint32_t) { return Replacement::Send; });
  }
  // An answer of a band device: OverLimit renders the band early, and its failures to do so for
  // lack of memory count as success.
  DLResult afterDevice(std::uint32_t index, DLResult result);
  DLResult prepareBand(std::uint32_t index, Mode mode);
  // prepareBand's work, with `send` giving an operation to the band's devices.
  template <typename Send>
  DLResult prepareWith(std::uint32_t index, Mode mode, Send&& send);
  DLResult flushBand(std::uint32_t index);
  // Of a list of band-sized soft masks, a list of band `index`'s alone in `masks`.
  DLResult bandsOwnMasks(std::uint32_t index, std::shared_ptr<const DLSoftMaskArray>& masks);
  // Brings the band's class and converter up to the page's sets since it last looked; inline, as
  // every object asks it of every band it reaches. A converter set since marks the band, as
  // marking every band at each set would have.
  void syncBand(Band& band) const {
    if (band.classSets != classSets_) takeClass(band);
    if (band.converterSets != converterSets_) {
      band.dirty |= kConverter;
      band.converterSets = converterSets_;
    }
  }
  void takeClass(Band& band) const;
  // Whether the band's devices hold its pending converter, or its pending class, already.
  bool holdsConverter(const Band& band) const;
  static bool holdsClass(const Band& band);
  // What the band's devices hold once its converter, or its class, was sent. A renderer of tags
  // takes a converter's kind as its class, so each undoes the other unless they agree.
  void keepConverter(Band& band) const;
  void keepClass(Band& band) const;
  DLResult runPending(std::uint32_t index, Mode mode);
  void trackColor(Band& band, Mode mode) const;
  std::uint8_t effectiveRop(Mode mode) const;
  // Gives every band `pending`. Once all bands were given one setting, only those whose own has
  // changed since are written again: a colour set between small objects touches the few bands
  // that the objects went to, not every band of the page.
  void setPending(Pending pending);
  // Sets one band's pending setting other than through setPending, noting the band as changed.
  void setBandPending(std::uint32_t index, Pending pending);
  // Notes that band `index`'s colour state may have changed since it was last set for all bands.
  void noteBandChanged(std::uint32_t index) {
    if (changedFirst_ > changedLast_) {
      changedFirst_ = changedLast_ = index;
    } else {
      changedFirst_ = std::min(changedFirst_, index);
      changedLast_ = std::max(changedLast_, index);
    }
  }
  // Records a piece of state for the bands of the innermost group that do not hold it already.
  template <typename Same, typename Store>
  void recordState(std::uint16_t bit, Same&& same, Store&& store);
  DLResult commonColor(DLColorValue color, PaintKind kind);
  // Below 8 bits a component the rendering of a screen for the page's depth and polarity, made
  // on first need; null without a screen or memory.
  DLScreenRendering* screenRendering(const std::shared_ptr<DLScreen>& screen) const;
  bool halftoned() const { return format().bitsPerComponent() < 8; }
  // Notes a state sent to a band that may be translucent: in force now (kept in `sent`), and
  // whether the plain way composites the band for it.
  void noteTranslucency(Band& band, bool& sent, bool inForce, bool reaches) const;
  // Whether a composited band's pixels go into the device's 32-bit RGB words as they are, through
  // every converter they may take.
  bool compositedCopies() const;
  // Pushes a clip on one band's devices: a clip with a mask as a copy of its own, cut to the band.
  DLResult pushBandClip(std::uint32_t index, const std::shared_ptr<DLClip>& clip);
  bool colorIsNeutral() const;

  // Draws band `index`'s planes, or its tags, into the fetch buffers unless they hold them.
  DLResult cacheColor(std::uint32_t index);
  DLResult cacheTags(std::uint32_t index);
  // Draws band `index`'s planes, all of them, or its tags into `target`, rows of the band that are
  // laid out as the fetch buffers are, cleared unless `uncleared` says they may hold anything. The
  // composited band of a band that needs one is kept for the band's tags.
  DLResult renderColor(std::uint32_t index, DLBandDesc& target, bool uncleared = false);
  DLResult renderTags(std::uint32_t index, DLBandDesc& target);
  // Whether `part`, a request's rows, is band `index` whole, all planes or its tags, laid out as
  // the fetch buffers are, so that the band can be drawn straight into it.
  bool drawsStraight(std::uint32_t index, const DLBandDesc& part, bool tags) const;
  // Every object sent asks for this: it costs a call only when something is held.
  void forgetFetched() {
    if (fetchedBand_ != kNoBand || fetchedTagsBand_ != kNoBand || fetchedGroupBand_ != kNoBand ||
        fetchedGroup_ != nullptr)
      forgetHeldFetches();
  }
  void forgetHeldFetches();
  // On a transparent page, the uniform answer for `request`, whole rows of the page from band
  // `first` to `last`, when every one of them holds only the erase and a band of that erase was
  // found uniform in the request's layout; else Ok.
  DLResult eraseOnlyAnswer(const DLBandDesc& request, std::uint32_t first, std::uint32_t last) const;
  // Learns, from `request` once it holds band `index` drawn whole, what a band that holds only
  // the erase is drawn as, if that is not known yet and the band is one.
  void learnEraseVerdict(const DLBandDesc& request, std::uint32_t index);
  // Counts `screens` among those that the page's bands may be screened with.
  void noteScreens(std::span<const std::shared_ptr<DLScreen>> screens);
  // Gives the fetch buffers band `index`'s rows, cleared when `clear` says so.
  bool prepareFetchBuffer(std::uint32_t index, DLBandDesc& band, DLPlaneStore& store, bool tags, bool clear = true);
  // The state range: the bands of the innermost group on a transparent page, else all.
  Range stateRange() const;
  std::uint32_t colorValueBytes() const;
  DLResult classifyAlpha(IMGRaster& raster, Band& band);
  // The band raster and tag raster of band `index`, without buffers; false when the planes do
  // not fit.
  bool bandRasterLayout(std::uint32_t index, DLBandDesc& raster) const;
  void tagRasterLayout(std::uint32_t index, DLBandDesc& raster) const;
  bool allocateBandRaster(std::uint32_t index, DLBandDesc& raster, DLPlaneStore& store) const;
  bool allocateTagRaster(std::uint32_t index, DLBandDesc& raster, DLPlaneStore& store) const;
  DLBandDesc bandDescriptor(std::uint32_t index, RasterFormatCode format, std::int32_t width) const;
  // Copies the rows of `target` from a band raster that holds them, plane by plane type.
  DLResult copyBandRows(const DLBandDesc& source, DLBandDesc& target) const;
  std::uint32_t componentMask(PlaneType type) const;
  void printStatistics(std::uint32_t pageNumber) const;

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t bandHeight_;
  std::int32_t bandShift_;  // log2 of the band height when it is a power of two, else -1
  std::uint32_t bandLimit_ = 0;
  bool holdBandState_ = true;
  bool compositeWhereDrawn_ = true;
  Range clipRange_;
  std::array<std::uint8_t, 16> color_{};
  std::uint32_t colorBytes_ = 0;
  std::pmr::vector<std::shared_ptr<DLScreen>> screens_;
  DLColorRamp ramp_;
  std::shared_ptr<DLPatternCell> pattern_;
  std::int32_t patternX_ = 0;
  std::int32_t patternY_ = 0;
  bool emptyPattern_ = false;
  PaintKind paint_ = PaintKind::Solid;
  // The last colour-like setting was a second colour, over the pattern when there is one.
  bool secondColor_ = false;
  std::shared_ptr<DLColorConverter> lastConverter_;
  std::shared_ptr<DLSharedZeros> clearZeros_;  // the planes of the clear rasters drawn
  // The converter of composited bands without converters by kind, and the converters by kind
  // that convert composited bands tag by tag.
  std::shared_ptr<DLColorConverter> primaryConverter_;
  std::array<std::shared_ptr<DLColorConverter>, 8> kindConverters_;
  std::uint32_t objectClass_ = 0;
  std::uint8_t classFlag_ = 0;
  // On a transparent page: classes set, and those that changed the page's class; converters set.
  std::uint64_t classSets_ = 0;
  std::uint64_t classChanges_ = 0;
  std::uint64_t converterSets_ = 0;
  std::shared_ptr<DLColorSpace> deviceSpace_;
  std::shared_ptr<DLColorSpace> blendSpace_;
  DLXOwner* owner_ = nullptr;
  std::array<Range, kMaxGroupDepth> groups_{};
  std::uint32_t groupDepth_ = 1;
  // The alpha that every band of the page holds, waiting or sent, since the last change of it
  // reached them all; -1 when the bands may differ. Another setting of it then records nothing.
  std::int32_t settledAlpha_ = -1;
  // Whether a group has been begun on the page, after which bands may hold state of their own.
  bool groupBegun_ = false;
  // What a band of a transparent page that holds only the erase is drawn as, found by drawing the
  // first whole one in the layout of its request: AllZero or AllOnes when every byte of every
  // plane is that, Ok when not, NothingDone before it is known. Forgotten at every erase.
  DLResult eraseVerdict_ = DLResult::NothingDone;
  DLBandDesc eraseLayout_;
  // The widest and the tallest tile of every screen that the page has been given, its own or a
  // converter's, which a band below 8 bits a component may have been screened with.
  std::uint32_t screenTileWidth_ = 0;
  std::uint32_t screenTileHeight_ = 0;
  bool finished_ = false;
  std::array<std::array<std::uint32_t, 4>, 6> statistics_{};
  std::pmr::vector<Band> bands_;
  // The setting setPending last gave every band (none before it first does), and the bands whose
  // own may differ from it since, first above last when there are none.
  bool pendingAllValid_ = false;
  Pending pendingAll_ = Pending::None;
  std::uint32_t changedFirst_ = 1;
  std::uint32_t changedLast_ = 0;
  // On a transparent page, the solid colour that the bands of `solidRange_` were last all given,
  // while no other colour, ramp, pattern, space or group has come since; the bands changed since
  // are those above. Bands of that range whose `pageColor` is set wait to send it.
  bool solidValid_ = false;
  std::array<std::uint8_t, 16> solidColor_{};
  Range solidRange_;
  // The colour that a band of a transparent page sends when it next draws.
  const std::array<std::uint8_t, 16>& colorOf(const Band& band) const {
    return band.pageColor ? solidColor_ : band.color;
  }
  // What the group that ended last drew in every band, while the bands record.
  DLBox endedGroupBox_;
  bool endedGroupKnown_ = false;
  // Every soft-mask list a transparent page was given, kept as long as the page.
  std::pmr::vector<std::shared_ptr<const DLSoftMaskArray>> softMaskTable_;
  // The planes of the last band that a fetch rendered, all together, so that its other planes
  // and copies are copied out rather than drawn again. Remade for each band; forgotten whenever
  // the page changes.
  static constexpr std::uint32_t kNoBand = 0xFFFFFFFF;
  DLBandDesc fetched_;
  DLPlaneStore fetchedStore_;
  DLBandDesc fetchedTags_;
  DLPlaneStore fetchedTagStore_;
  std::uint32_t fetchedBand_ = kNoBand;
  std::uint32_t fetchedTagsBand_ = kNoBand;
  // The composited band last drawn, whose alpha marks translucent pixels in the tags.
  pmUnique<DLXBand> fetchedGroup_;
  std::uint32_t fetchedGroupBand_ = kNoBand;
  // The flat colours that composited bands converted, for the bands after them; and the colours
  // that pixels alone in their rows of rasters became in the bands converted as they are drawn,
  // and the colours set there.
  DLFlatColors flatColors_;
  DLLoneColors loneColors_;
  DLLoneColors setColors_;
};

}  // namespace xpsrender
