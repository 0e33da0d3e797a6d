// The graphics state of a job and the painting operators over it: the line parameters, the dash
// pattern, the pixel rule, the transformation, the current path, the clip stack and the device
// that everything drawn goes to.
//
// The operators never log; they answer the layer's codes. Fill and stroke empty the path when
// they succeed and keep it when they fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "base/memory.h"
#include "display/device.h"
#include "graphics/clip/clip_stack.h"
#include "graphics/fill/fast_filler.h"
#include "graphics/fill/monotone_fill.h"
#include "graphics/fill/ring_rows.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/geometry/matrix.h"
#include "graphics/geometry/path.h"
#include "graphics/glyph/clip_coverage.h"
#include "graphics/outline_fills.h"
#include "graphics/result.h"
#include "graphics/stroke/stroker.h"
#include "render/image/span_renderer.h"

namespace xpsrender {

struct IMGSampledTileSlot;

// A saved path and clip stack, to go back to after drawing something nested.
struct PDIPathSave {
  PDIPath path;
  PDIClipStack clips;
};

class PDIState;
class DLXOwner;
struct IMGRaster;

// The colour spaces that a page is made with while transparency is on: the device's, the one
// that drawing arrives in, and the blend space with the conversions that compositing uses.
struct PDIPageSpaces {
  std::shared_ptr<DLColorSpace> device, source, blend;
  DLXOwner* owner = nullptr;
};

// How this layer calls up into the job: the page-start hook runs whenever a device becomes
// current, and may refuse it.
class PDIJobCallbacks {
 public:
  virtual ~PDIJobCallbacks() = default;
  // Non-zero refuses the device. `pageStart` is set when the device is a new page.
  virtual std::uint32_t pageStart(PDIState& state, DLRenderDevice& device, bool pageStart) = 0;
  // The spaces of a page made while transparency is on; non-zero makes no page. A job that
  // answers none gets an opaque page.
  virtual std::uint32_t pageSpaces(PDIState& state, PDIPageSpaces& spaces) {
    (void)state;
    (void)spaces;
    return 0;
  }
};

// What PDIRealizeDevice makes: nothing framed gives a null device; a private device (a mask that
// the layer draws into) stays as it is; a framed page gets its display list.
enum class PDIDeviceState : std::uint32_t { None = 0, Private = 1, Page = 2 };

// What PDIdimensions tells the device description about each page size.
struct PDIPageDimensions {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bitsPerComponent = 0;
  std::uint32_t components = 0;  // 1 for pixel-interleaved formats
  std::span<std::uint8_t> bits;  // a private device's buffer
  std::int32_t resolutionX = 0, resolutionY = 0;
};

// The description that frames a device: hooks the device may set, each left empty by default.
struct PDIDeviceDesc {
  // Called when the device is reset with its close flag, before the page size goes back to 0 x 0.
  std::function<void(PDIState& state, std::uint32_t closeFlag)> closeHook;
  // Told every page size; non-zero refuses it.
  std::function<std::uint32_t(const PDIPageDimensions& dimensions)> dimensionsHook;
};

// Fills the description of the device being framed; false fails the framing.
using PDIDescribeDevice = std::function<bool(PDIState& state, PDIDeviceDesc& description)>;

// Which job the layer serves. The XPS mode makes the fast filler's chains on first use.
enum class PDIMode : std::uint32_t { Default = 1, Xps = 6 };

// What is saved and restored as one unit around private devices.
struct PDIDeviceBlock {
  PDIDeviceState deviceState = PDIDeviceState::None;
  PDIDeviceDesc deviceDesc;
  PDIMatrix defaultMatrix;
  std::uint32_t pageWidth = 0, pageHeight = 0;
  RasterFormatCode pageFormat, drawFormat;
  std::shared_ptr<DLRenderDevice> currentDevice;
  float resolutionX = 0, resolutionY = 0;
  float minStepX = 0, minStepY = 0;
  std::int32_t originX = 0, originY = 0;
  std::int32_t pageBandHeight = 0;  // rows of a band of the page's display list
  std::uint32_t bandCount = 0;
  bool deviceTransparency = false;  // whether transparency was on when the page was made
};

// Asked for by an opacity mask while its brush is painted over its box: a fill that draws tiles of
// one alpha one by one onto the mask's device, as the only fill to reach it, draws them through
// `standIn` (the box's first row and column) alone and answers their alpha.
struct PDIMaskTileProbe {
  PDIPath standIn;
  std::uint32_t tileFills = 0;        // tiled fills begun, those within a tile's content among them
  std::optional<std::uint8_t> alpha;  // set when the tiles were drawn through the stand-in alone
};

struct PDIDashEntry {
  std::uint32_t word = 0;
  float length = 0;
};

class PDIState {
 public:
  explicit PDIState(pmContext& memory);
  ~PDIState();
  PDIState(const PDIState&) = delete;
  PDIState& operator=(const PDIState&) = delete;

  PDIMode mode = PDIMode::Default;

  // Starts the layer for a job: the page-start hook, a first path buffer of `pathBufferPoints`
  // points, the pool of path buffers with its shrink at the job's path-buffer reclaim level, and
  // in the default mode the fast filler's chains. NoMemory with nothing left that PDIRepilog
  // would not release.
  PDIResult PDIRprolog(std::uint32_t pathBufferPoints, PDIJobCallbacks* callbacks);
  // Shuts it down: the page device, the clips, the path buffers and the fast filler's chains are
  // released. A state whose start stopped half-way is shut down too.
  void PDIRepilog();
  // Path buffers kept for nested paths (see PDIPathScope).
  std::size_t idlePathBuffers() const { return idlePaths_.size(); }

  pmContext& memory() const { return memory_; }
  PDITransform& transform() { return transform_; }
  const PDITransform& transform() const { return transform_; }
  PDIPath& path() { return path_; }
  PDIClipStack& clips() { return clips_; }
  const PDIOutlineFills& outlineFills() const { return outlineFills_; }
  // The coverage rows of the polygon clip that glyphs crossed last.
  PDIClipCoverage& clipCoverage() { return clipCoverage_; }

  // Line parameters, written directly before a stroke.
  float lineWidth = 1;
  float miterLimit = 10;
  float flatness = 1;  // device pixels
  std::uint32_t lineJoin = kJoinMiterOrBevel;
  std::uint32_t startCap = 0, endCap = 0, dashCap = 0;  // the stroker takes the low two bits
  // Page set-up answers a rectangle that rounds to no pixel with one pixel.
  bool widenThinRectangles = true;
  // A solid stroke made again as it was made before takes the calls of that stroke's fill again
  // (see outline_fills.h); off only to check those calls against stroking and filling each time.
  bool reuseOutlineFills = true;
  // Set while the content of an opacity mask is drawn into the mask, and cleared again for content
  // drawn tile by tile: a Canvas drawn in it off the page composes its children as a knockout
  // group, each child replacing what the earlier ones left where it paints.
  bool drawingMaskContent = false;
  // The device of the opacity mask whose content is being drawn, which keeps only alpha: image
  // tiles drawn straight onto it need no colour. Null when no mask is being drawn.
  const DLRenderDevice* alphaOnlyDevice = nullptr;
  PDIMaskTileProbe* maskTileProbe = nullptr;  // none unless an opacity mask asks
  // The raster of the last opacity mask made as a soft mask. Once the page that drew through it
  // has let it go, the next mask paints into its buffer: a mask on every page takes its memory
  // once for the job. A shortage of memory gives it back as it does idle path buffers.
  std::shared_ptr<IMGRaster> keptMaskRaster;
  // The planes of the last image tile sampled when read, all made at once, so that each of its
  // planes is a copy rather than another sampling. One for the job; made by the first such tile.
  std::shared_ptr<IMGSampledTileSlot> sampledTileSlot;
  // An opacity mask whose brush tells where its content can reach is painted over that part of
  // its box alone, when that is at most half of it; false paints every mask over its whole box,
  // which gives the same mask more slowly.
  bool boundOpacityMasks = true;

  // Resets line parameters, dash, pixel rule, matrix and path to their defaults.
  void PDIGStateReset();

  // The pattern: its total (doubled for an odd count) and its offset reduced into one period.
  // NoMemory keeps the old pattern.
  PDIResult PDIRsetdash(float offset, std::span<const PDIDashEntry> entries, std::uint32_t units);
  float dashOffset() const { return dashOffset_; }
  float dashTotal() const { return dashTotal_; }
  std::span<const PDIDashEntry> dashes() const { return dashes_; }
  std::size_t dashCapacity() const { return dashes_.capacity(); }

  void PDIRsetpixelrule(PixelRule rule) { pixelRule_ = rule; }
  PixelRule PDIRcurrentpixelrule() const { return pixelRule_; }

  // The device that fills go to, and the page's origin on it. Null paints nothing.
  void setDevice(std::shared_ptr<DLRenderDevice> device, std::int32_t originX = 0, std::int32_t originY = 0);
  const std::shared_ptr<DLRenderDevice>& currentDevice() const { return block_.currentDevice; }
  const PDIDeviceBlock& deviceBlock() const { return block_; }
  void setCallbacks(PDIJobCallbacks* callbacks) { callbacks_ = callbacks; }

  // Frames the device for a page: PDIRealizeDevice will make the page's display list. `describe`
  // fills the device's description, whose hooks start empty; DeviceFailure when it fails.
  PDIResult PDIframedevice(const PDIDescribeDevice& describe);
  // Frames a private device: the next PDIdimensions makes a 1-bit mask device over the bits it is
  // given, which PDIRealizeDevice then leaves as it is.
  void PDIframeprivatedevice() { block_.deviceState = PDIDeviceState::Private; }
  // No device framed and none current. With `closeFlag` the description's close hook is called
  // and the page size and default matrix are reset.
  void PDIResetDevice(std::uint32_t closeFlag = 0);
  // Makes the current device when there is none (see PDIDeviceState). A page gets bands of
  // `bandHeightAsked` rows (128 when 0) and, with transparency on, the job's page spaces, whose
  // device space must have the page format's components and additivity. Then the page-start hook
  // runs, and a refused device is dropped. True when a device is current afterwards.
  bool PDIRealizeDevice();
  // The page that PDIRealizeDevice made, until the page is finished; groups do not replace it.
  const std::shared_ptr<DLRenderDevice>& PDIGetPageDevice() const { return pageDevice_; }
  std::int32_t bandHeightAsked = 0;
  void PDIRsetTransparency(bool on) { transparency_ = on; }
  bool PDIRcurrentTransparency() const { return transparency_; }
  void PDIRsetDeviceFormat(RasterFormatCode format) { block_.drawFormat = format; }
  RasterFormatCode PDIRcurrentDeviceFormat() const { return block_.drawFormat; }

  // Colour bytes for the current device (never realised here), in the drawing format: as many
  // bytes as it has components, or for one component the byte repeated. `primary` false sets the
  // second colour. BadColor without a device, without a drawing format, or when the device refuses.
  PDIResult PDIRsetColor(std::span<const std::uint8_t> color, bool primary = true);
  // The space that colours, ramps and rasters arrive in; it becomes the drawing format. NoDevice
  // when none can be realised, Empty without a space; else the device's answer.
  PDIResult PDIRsetColorSpace(std::shared_ptr<DLColorSpace> space);
  // Asks the device about a colour space, then lets it propose the format of the request's first
  // space, which is written back. NoDevice, or Empty for a request without a space.
  PDIResult PDIRqueryColorSpace(DLColorSpaceQuery& request);
  // The device's conversion of drawn colours to its colorants. NoDevice, or Empty without one.
  // An image converter on a 1-bit page without transparency also brings the image screens (one a
  // colorant of the converter); NoColorResources when it has none.
  PDIResult PDIRsetColorConverter(std::shared_ptr<DLColorConverter> converter);

  // The threshold arrays that the 1-bit image renderers screen with, one a plane, copied: negated
  // (256 - t, 0 staying 0) for a subtractive device below 8 bits a component, else as given. The
  // format is the current device's, else the drawing format. A screen that cannot be copied leaves
  // its plane unscreened. No screens releases them.
  struct IMGScreenEntry {
    std::span<const std::uint8_t> thresholds;
    std::uint32_t width = 0, height = 0;
  };
  void IMGSetScreens(std::span<const IMGScreenEntry> screens);
  const std::array<IMGScreen, 8>& imageScreens() const { return imageScreens_; }

  // The current clip's coverage of columns fx0..fx1 and rows y0..y1 as 1 bits in a mask whose
  // rows cover columns mx0..mx1 (((mx1 - mx0 + 32) >> 3) rounded down to 4 bytes a row, the
  // leftmost pixel in the most significant bit). The bits are erased first. NoMemory when the
  // mask renderer cannot be made; otherwise the fill's answer. Path and device stay as they were.
  PDIResult PDIRenderRectMask(std::int32_t fx0, std::int32_t fx1, std::int32_t mx0, std::int32_t mx1, std::int32_t y0,
                              std::int32_t y1, std::span<std::uint8_t> bits);

  // The page's size, format and default matrix; the matrix and the clip start from them.
  // SizeOrCallback for a size beyond 0x7FFFFFFF, with nothing changed. A private device frame
  // makes a 1-bit mask device over `bits` (rows as DLMaskRenderCreate takes them) and asks the job
  // whether it may be current. DeviceFailure when that device cannot be made or is refused, or
  // when the description's dimensions hook refuses the size.
  PDIResult PDIdimensions(std::uint32_t width, std::uint32_t height, RasterFormatCode format, const PDIMatrix& matrix,
                          std::span<std::uint8_t> bits = {});
  void PDIRsetresolution(float x, float y);
  // Makes `device` current and asks the job whether it may be; a refused device is dropped.
  void PDIRsetdevice(std::shared_ptr<DLRenderDevice> device);
  // The block as it is, to be put back by PDIRrestoredevice.
  PDIDeviceBlock PDIRsavedevice() const { return block_; }
  void PDIRrestoredevice(PDIDeviceBlock saved) { block_ = std::move(saved); }
  // Constant alpha: the device gets alpha x 255, truncated. Refused when the device refuses.
  PDIResult PDIRsetCA(float alpha);
  float PDIRcurrentCA() const { return constantAlpha_; }
  // NoMemory when the device makes no group device; Refused without a colour space.
  PDIResult PDIRbeginGroup(const DLRect& box, std::shared_ptr<DLColorSpace> space, bool isolated, bool knockout);
  void PDIRendGroup();
  // How many groups begun here are open: a soft mask installed outside a group applies to the
  // group as it is composed, not to what is drawn inside it.
  std::uint32_t groupDepth() const { return groupDepth_; }
  PDIResult PDIRerasepage();
  // A mask of bits at (x, y) in page pixels.
  PDIResult PDIDevMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y);
  // Finishes the current device and hands it over with its format; DeviceFailure without one or
  // when finishing fails.
  PDIResult PDIFinishPage(std::shared_ptr<DLRenderDevice>& page, RasterFormatCode& format);

  // A path hinted both kPixelCentre and kFastFill is offered to the fast filler first, which paints
  // it unclipped within the page; what it declines goes the general way.
  PDIResult PDIRfill() { return fill(FillRule::NonZero); }
  PDIResult PDIReofill() { return fill(FillRule::EvenOdd); }
  // The reduced glue list that a fill makes of `path` now, with what it was made under, for a
  // caller that fills the same subpaths again (a radial gradient's rings share their ellipses).
  struct Flattened {
    PDIGlueList glue;
    PDIGlueList cut;  // the glue list cut to the clip bounds widened by a pixel, as a fill cuts it
    float flatness = 0;
    std::optional<PDIBox> clip;
    bool usable = false;  // made whole, with no NaN in its points or the clip bounds
  };
  PDIResult PDIFlattenForFill(const PDIPath& path, Flattened& out) const;
  // PDIReofill, the current path's glue list given as the lists of its subpaths in order, each made
  // by PDIFlattenForFill. Parts made under another flatness or clip, empty or holding a NaN, are
  // not used: the path is flattened then, as PDIReofill flattens it.
  PDIResult PDIReofillFlattened(std::span<const Flattened* const> parts);
  PDIResult PDIRclip() { return clip(FillRule::NonZero); }
  PDIResult PDIReoclip() { return clip(FillRule::EvenOdd); }
  PDIResult PDIRstrokeex(std::uint32_t option);
  // Replaces the path by the outline of its stroke.
  // `filled`: the outline will be filled as it stands, not made a clip, whose pixels other rules
  // decide.
  PDIResult PDIRstrokepath(bool filled = false);
  // PDIRstrokepath(true) for an outline that PDIRfilloutline fills next: the outline goes straight
  // into the points that the fill would make of it, which the state holds, and the path is emptied.
  // `painted` says whether the outline has a polygon, as the outline path would have a segment.
  // The answer is PDIRstrokepath's; a failure holds nothing.
  PDIResult PDIRstrokeoutline(bool& painted);
  // Fills the outline that PDIRstrokeoutline made as PDIRfill fills the outline path of
  // PDIRstrokepath(true), and lets it go.
  PDIResult PDIRfilloutline();
  // Lets go of an outline that PDIRstrokeoutline holds, filled or not.
  void PDIRdropoutline();
  PDIResult PDIRclipsave() { return clips_.PDIRclipsave(); }
  PDIResult PDIRcliprestore() { return clips_.PDIRcliprestore(); }
  PDIResult PDIRinitclip(std::uint32_t pageWidth, std::uint32_t pageHeight) {
    return clips_.PDIRinitclip(block_.originX, block_.originY, pageWidth, pageHeight);
  }

  // The path and the clip stack as they are now; the nested drawing starts from an empty path.
  PDIPathSave PDIRpathsave();
  void PDIRpathrestore(const PDIPathSave& saved);

  // The clip box in device space; Empty without a usable clip (none, empty, or thinner than
  // 0.001).
  PDIResult PDIRclipbboxds(PDIBox& box) const;
  // The path's device box met with the clip box. Where they do not meet: the path's box when
  // `preferPath`, else the clip box. Empty when there is neither. While PDIRstrokeoutline holds an
  // outline, the empty path stands for it.
  PDIResult PDIRpathclipbboxds(PDIBox& box, bool preferPath) const;
  // The pixels of a device box (inclusive) against the current clip: 1 all inside, 0 partly, -1
  // none inside.
  std::int32_t PDIClipRectInside(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) const;
  // A rectangle in 24.8 fixed point, inclusive: within the clip as a rectangle, cut by a
  // rectangular clip, or through any other clip as a polygon.
  PDIResult PDIFillRectFixed(Fixed y0, Fixed y1, Fixed x0, Fixed x1);
  // The span cut by the clip: whole for a rectangle clip, else the clip's own runs on the row.
  PDIResult PDIClipSpanFill(std::int32_t x0, std::int32_t y, std::int32_t x1);

  // Fills one polygon of device points through the clip under the non-zero rule.
  PDIResult PDIGlueFillClipped(std::span<const PDIPoint> points);

 private:
  friend class PDIPathScope;
  std::shared_ptr<DLRenderDevice> makePageDevice(PDIPageSpaces& spaces);
  PDIPath takePathBuffer();
  void returnPathBuffer(PDIPath&& saved);
  bool shrinkIdleBuffers();
  template <typename Work>
  PDIResult withScratch(Work&& work);
  // The kept union lists for the fill that holds the scratch memory; none for one nested in it.
  PDIUnionScratch* keptUnion() { return scratchBusy_ == 1 ? &unionScratch_ : nullptr; }
  PDIResult fill(FillRule rule, std::span<const Flattened* const> parts = {});
  // The clip bounds under which a fill flattens its path's curves.
  std::optional<PDIBox> flattenBox() const;
  PDIResult clip(FillRule rule);
  PDIStrokeParams strokeParams();
  bool strokeAsRectangle(const PDIStrokeParams& params);
  // PDIRstrokeoutline's stroke into the held outline.
  PDIResult strokeOutline(const PDIStrokeParams& params, bool& painted);
  bool keepOutlineSource();
  // Empties the outline; the room of a small one stays for the next.
  void emptyOutline();

  pmContext& memory_;
  PDIFastFiller fastFiller_;
  PDITransform transform_;
  PDIPath path_;
  // The outline that PDIRstrokeoutline holds for PDIRfilloutline, with its path's hints; where
  // it is not held, the outline is the path.
  PDIHeldPolygons outline_;
  std::uint32_t outlineHints_ = 0;
  bool outlineHeld_ = false;
  PDIClipStack clips_;
  PDIClipCoverage clipCoverage_;
  PDIRoundPieces roundPieces_;  // shared by the strokes of the job
  std::pmr::vector<PDIDashEntry> dashes_;
  std::pmr::vector<float> dashLengths_;
  float dashOffset_ = 0, dashTotal_ = 0;
  std::uint32_t dashUnits_ = 0;
  PixelRule pixelRule_ = PixelRule::Centre;
  PDIDeviceBlock block_;
  std::uint32_t groupDepth_ = 0;
  PDIJobCallbacks* callbacks_ = nullptr;
  bool transparency_ = false;
  std::shared_ptr<DLRenderDevice> pageDevice_;
  std::pmr::vector<PDIPath> idlePaths_;
  std::optional<ReclaimRegistration> pathReclaim_;
  // Scratch memory of one fill or stroke: a buffer of its own, then the job's memory, all given
  // back when the fill ends (a large block as soon as it is freed).
  static constexpr std::size_t kScratchBytes = 64 * 1024;
  alignas(std::max_align_t) std::array<std::byte, kScratchBytes> scratchBuffer_;
  pmScratch scratch_;
  std::uint32_t scratchBusy_ = 0;
  // The lists of the fills of many small polygons, kept from fill to fill in the job's memory.
  PDIUnionScratch unionScratch_;
  // The polygons of the last ring that a radial gradient filled, kept for the next.
  PDIRingRows::Kept ringPolygons_;
  // The fills of recent stroke outlines. While PDIRstrokeoutline holds one of them for the fill
  // that follows, `outlineFill_` names it, with the clip it was kept for and the stroke's path.
  PDIOutlineFills outlineFills_;
  const PDIOutlineFills::Entry* outlineFill_ = nullptr;
  PDIClipNode outlineClip_;
  PDIStrokeParams outlineParams_;
  PDIPath outlineSource_;
  bool recordOutlineFill_ = false;  // the fill that follows keeps its calls
  float constantAlpha_ = 1;
  PDIResult strokeRectResult_ = PDIResult::Ok;
  std::array<IMGScreen, 8> imageScreens_{};
  std::array<pmBuffer<std::uint8_t>, 8> imageScreenBytes_;
};

// A path of its own for nested drawing (a brush tile, a glyph, a mask): while the scope lives the
// current path is a buffer from the job's pool, and its end puts the saved path back and the
// buffer into the pool, on every way out. The clip stack is not touched.
class PDIPathScope {
 public:
  explicit PDIPathScope(PDIState& state) : state_(state), saved_(state.takePathBuffer()) {}
  ~PDIPathScope() { state_.returnPathBuffer(std::move(saved_)); }
  PDIPathScope(const PDIPathScope&) = delete;
  PDIPathScope& operator=(const PDIPathScope&) = delete;

  // The path that was current when the scope began.
  const PDIPath& saved() const { return saved_; }

 private:
  PDIState& state_;
  PDIPath saved_;
};

}  // namespace xpsrender
