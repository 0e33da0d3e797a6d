// The device colour of an XPS colour string: sRGB and scRGB colours converted to the page's
// colorants through the built-in output profiles, and set on the graphics layer's device with the
// colour's alpha taken into the constant alpha.
//
// On a transparent page colours travel in their own space instead: the page composites in the
// blend space and converts into the device space, both through this object's conversions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color/icc/profile_cache.h"
#include "color/pixel_conversion.h"
#include "color/resource_request.h"
#include "color/settings.h"
#include "color/space_ids.h"
#include "color/space_table.h"
#include "display/color_space.h"
#include "raster/format.h"
#include "raster/halftone/screen.h"
#include "render/composite/compositor.h"
#include "xps/content/resources.h"
#include "xps/package/name_map.h"

namespace xpsrender {

struct XPSPageSettings;

// The rendering intent of a page's PageICMRenderingIntent: perceptual unless it names another.
RMIntent XPSPageRenderingIntent(const XPSPageSettings& page);

// Reads an ICC profile part of the package whole: it must be there, of the profile's content type,
// and at most 64 MiB.
XPSResult XPSGetICCProfileData(XPSJob& job, std::string_view name, std::pmr::vector<std::uint8_t>& bytes);

// The colour syntax: "#RRGGBB", "#AARRGGBB", "sc#R,G,B", "sc#A,R,G,B" and "ContextColor URI A,C1...".
// WrongType for a text of no form, InvalidValue for a form with the wrong count of values.
XPSResult XPSParseColor(std::string_view text, XPSParsedColor& color);
// The largest scRGB value the colour syntax keeps: it reads larger ones as this.
inline constexpr float kMostScRGB = 8;
// The scRGB value that XPSParseColor reads from the text that XPSWriteScRGBColor writes of
// `value`, found without the text; none for a value that is not finite, whose text is no number.
std::optional<float> XPSReadBackColorValue(float value);

class XPSDeviceColors final : public XPSContentColors, public DLXOwner, private RMResourceSource {
 public:
  explicit XPSDeviceColors(pmContext& memory)
      : memory_(memory), profiles_(memory), tables_(memory), context_{memory, profiles_, tables_, screenIds_, this} {}
  XPSDeviceColors(const XPSDeviceColors&) = delete;
  XPSDeviceColors& operator=(const XPSDeviceColors&) = delete;

  // What a shortage of the job's memory takes back: the sampled tables of the conversions, which
  // are built again when next needed. False when there were none, or one is being added.
  bool XPSColMgrMemoryReclaim() { return tables_.CSTransformCacheReclaim(); }

  // Sets up the colour of a page of `format` from the page's PrintTicket settings. When the format
  // or the ticket's own device profile differs from the last page's, the device is asked which
  // resources it supplies and the settings of each kind of object are realised anew: a device
  // profile that the ticket overrides the default with first, then the device's own resources,
  // then the built-in ones. Then the page's colour spaces: the device space (its colorants at 8
  // bits, which the band renderers screen when the format has fewer), the blend space that the
  // ticket names (sRGB by default, scRGB, or an ICC profile of the package) and the sRGB source
  // space, and the rendering intent. A transparent page takes colours in their source space. The
  // ticket's source profile, for images without one, is read when it changes.
  XPSResult XPSBeginPage(XPSJob& job, RasterFormatCode format, bool transparent);
  bool transparent() const { return transparent_; }
  const std::shared_ptr<DLColorSpace>& deviceSpace() const { return deviceSpace_; }
  const std::shared_ptr<DLColorSpace>& blendSpace() const { return blendSpace_; }
  const std::shared_ptr<DLColorSpace>& sourceSpace() const { return sourceSpace_; }
  // Paper in a space's own values: no ink, or full light.
  static std::array<std::uint8_t, 16> XPSWhiteOf(const DLColorSpace& space);
  // Paper in the page's blend space. A one-component profile's values are light or ink as its
  // curve says, which the format's polarity (a device's) does not tell: white is taken into it.
  std::array<std::uint8_t, 16> XPSBlendWhite();

  // ContextColors are read through the profile part they name, which must be an ICC profile; one
  // whose values after its alpha are not as many as the profile's channels is read in the default
  // source space of its count (gray, RGB or CMYK), and another count fails.
  XPSResult XPSSetColor(XPSJob& job, PDIState& state, std::string_view text) override;
  // The values are read as their text would be, without writing it.
  XPSResult XPSSetComputedColor(XPSJob& job, PDIState& state, const std::array<float, 4>& values) override;
  // ContextColors are compared through their profile's Lab.
  XPSResult XPSColorsEquivalent(XPSJob& job, const XPSParsedColor& a, const XPSParsedColor& b, float tolerance,
                                bool& equal) override;
  // ContextColors are converted through their profile, sRGB and scRGB colours by their formulas.
  XPSResult XPSColorConv(XPSJob& job, const XPSParsedColor& color, XPSParsedColor::Space into,
                         XPSParsedColor& converted) override;
  std::optional<XPSParsedColor::Space> XPSBlendFormulaSpace() const override;
  XPSResult XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) override;
  std::shared_ptr<DLColorConverter> XPSObjectConverter(XPSObjectKind kind) override;
  std::shared_ptr<CSProfile> XPSSourceProfile(std::uint32_t channels) const override;
  // The transforms of profiles kept here live as long as the job, so that tables keyed by them
  // stay true.
  CSProfileCache* XPSJobProfiles() override { return &profiles_; }
  CSTransformCache* XPSJobTables() override { return &tables_; }
  // The kind's converter goes to the device before its class, as the tag renderer takes a
  // converter's kind as its class. Back to no kind, the class is cleared and the converter stays.
  XPSResult XPSSetObjectKind(XPSJob& job, PDIState& state, XPSObjectKind kind) override;

  // The halftone screens of a screened format's colorants, indexed by colorant: the device's own,
  // else the built-in graphics screens. Empty for formats of 8 bits a component.
  XPSResult XPSPageScreens(XPSJob& job, RasterFormatCode format, std::span<const std::shared_ptr<DLScreen>>& screens);

  // Conversions between display-list spaces, through the realised settings of the object's kind
  // (graphics when none is given): a device space is the settings' output space, and a blend space
  // going to it their blend space.
  bool copiesPixels(const DLColorSpace& from, const DLColorSpace& to, const DLColorConverter* converter) const override;
  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override;
  pmUnique<DLXPixelRoute> pixelRoute(pmContext& memory, const DLColorSpace& from, const DLColorSpace& to,
                                     DLColorConverter* converter, std::uint32_t objectClass) override;
  DLResult convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                       std::span<const std::int64_t> start, std::span<const std::int64_t> step, std::size_t count,
                       std::uint8_t* destination) override;

 private:
  // A profile that ContextColors named, and the display-list space of its colours.
  struct ContextProfile {
    std::shared_ptr<DLColorSpace> space;
    std::uint32_t warned = 0;  // the value counts, as bits, that were reported not to fit
  };
  // The source space for ContextColors of a count their profile lacks, and the page's source
  // profile it was made from (none for the built-in one).
  struct DefaultSource {
    std::shared_ptr<CSProfile> page;
    std::shared_ptr<DLColorSpace> space;
  };
  static constexpr std::size_t kText = 0, kGraphics = 1, kImages = 2;

  // A colour's 8-bit values in its source space, and its alpha.
  struct SourceColor {
    std::array<std::uint8_t, 8> values{};
    float alpha = 1;
  };
  // The last sRGB or scRGB colour text that was set and its values: the elements of a page come
  // in runs of one colour, which is then read once a run.
  class RecentColor {
   public:
    bool find(std::string_view text, SourceColor& source) const;
    void keep(std::string_view text, const SourceColor& source);

   private:
    std::array<char, 48> text_{};
    std::size_t size_ = 0;  // none kept
    SourceColor source_;
  };
  static SourceColor sourceOf(const XPSParsedColor& color, std::uint32_t channels);
  // Sets the colour of `source` in `space` on the current device, unlogged: ColorInitError before
  // the page's spaces are set up, RMError when it cannot be converted into the device space.
  XPSResult setSource(PDIState& state, std::shared_ptr<DLColorSpace> space, const SourceColor& source,
                      std::uint32_t channels);
  // The source space and channel count of a ContextColor: the device's own values where it names
  // the profile matched to the device default, else its profile's; unchanged for other colours.
  XPSResult contextSource(XPSJob& job, std::string_view text, const XPSParsedColor& color,
                          std::shared_ptr<DLColorSpace>& space, std::uint32_t& channels);
  XPSResult contextProfile(XPSJob& job, std::string_view name, ContextProfile*& found);
  // The space a ContextColor's values are read in: its profile's, else, where the profile has
  // another number of channels, the default source space of the colour's count (1, 3 or 4).
  XPSResult contextSpace(XPSJob& job, std::string_view text, const XPSParsedColor& color,
                         std::shared_ptr<DLColorSpace>& space);
  // The source space of colours of `count` channels without a profile: the page's source
  // profile of that kind, else built-in gray, sRGB or CMYK.
  XPSResult defaultSource(XPSJob& job, std::uint32_t count, std::shared_ptr<DLColorSpace>& space);
  // One colour's components converted at full precision into `to`: a ContextColor through the
  // space contextSpace gives, sRGB and scRGB by their formulas.
  XPSResult convertColor(XPSJob& job, const XPSParsedColor& color, CSConversionSide to, std::span<float> out);
  // A colour's Lab, as the colour layer encodes it.
  XPSResult labOf(XPSJob& job, const XPSParsedColor& color, std::array<float, 3>& lab);
  // A profile part that the ticket names, resolved from the package root, as a space reference of
  // the usage in `format` (its own colorants at 8 bits when none is given). A missing or broken
  // part fails; a profile that does not fit leaves `node` empty.
  XPSResult ticketProfile(XPSJob& job, std::string_view uri, std::uint32_t usage, RasterFormatCode format,
                          std::shared_ptr<RMSpaceRef>& node);
  // Reads and opens the profile part that the ticket names.
  XPSResult openTicketProfile(XPSJob& job, std::string_view uri, std::pmr::vector<std::uint8_t>& bytes,
                              std::shared_ptr<CSProfile>& profile);
  XPSResult pageBlendSpace(XPSJob& job);
  // The ticket's PageSourceColorProfile: an RGB or CMYK profile for what has none of its own.
  XPSResult pageSourceProfile(XPSJob& job);
  // Asks the device and realises the settings of every kind of object for the format.
  XPSResult setUpColor(XPSJob& job, RasterFormatCode format);
  // The conversion side of a display-list space under the given settings; false for none.
  static bool sideOf(const DLColorSpace& space, const RMSpaceRef* override, CSConversionSide& side);
  // How convertPixels goes from one space to the other, with the two ends for the colour layer.
  enum class Route : std::uint8_t { Unsupported, Depth, Layer };
  Route routeOf(const DLColorSpace& from, const DLColorSpace& to, const DLColorConverter* converter,
                CSConversionSide& inSide, CSConversionSide& outSide) const;
  const RMSpaceTable* tableFor(const DLColorConverter* converter) const;

  int RMRequestResources(std::span<RMResourceRequest> batch) override;
  int RMReleaseResources(std::span<RMResourceRequest> batch) override;

  pmContext& memory_;
  DLScreenIds screenIds_;
  CSProfileCache profiles_;
  CSTransformCache tables_;
  // Under a shortage of memory the sampled tables go first; they are built again when used.
  ReclaimRegistration reclaim_{memory_, ReclaimLevel::ColorManager,
                               [this](pmFlags) { return XPSColMgrMemoryReclaim(); }};
  RMRealizeContext context_;
  XPSJob* job_ = nullptr;                    // the job being set up, for the device's requests
  XPSResult deviceResult_ = XPSResult::Ok;   // the first failure of a device request
  RasterFormatCode format_ = format::kNone;  // the format the settings were realised for
  RMIntent intent_ = RMIntent::Relative;
  RMIntent setUpIntent_ = RMIntent::None;  // the intent the device was asked for its resources with
  // The ticket's device profile that the settings were realised with, and the one a page matches
  // to the device default: ContextColors in that profile reach the device unconverted.
  std::pmr::string deviceUri_{&memory_};
  std::pmr::string matchUri_{&memory_};
  std::shared_ptr<RMSpaceRef> deviceOverride_;
  // The ticket's source profile, and the part it was read from.
  std::shared_ptr<CSProfile> sourceProfile_;
  std::pmr::string sourceUri_{&memory_};
  // The ticket's blend space the current one was made for.
  std::uint32_t blendMode_ = 0;
  std::pmr::string blendUri_{&memory_};
  RMInfo device_;
  std::array<RMInfo, 3> kinds_;
  std::array<std::shared_ptr<RMSpaceTable>, 3> realised_;
  std::array<std::shared_ptr<DLScreen>, 4> screens_;
  // The profiles that ContextColors named, read once each, and their indices by part name (the
  // content hands the names over resolved from the root, so one part comes as one name).
  std::pmr::vector<ContextProfile> contextProfiles_{&memory_};
  PartNameMap<std::size_t> contextNames_{&memory_};
  std::array<DefaultSource, 3> defaultSources_;  // for 1, 3 and 4 channels
  std::uint32_t nextContextId_ = kFirstDynamicId;
  bool transparent_ = false;
  // The kind last sent, and the device it went to.
  XPSObjectKind sentKind_ = XPSObjectKind::None;
  std::weak_ptr<DLRenderDevice> sentTo_;
  const DLRenderDevice* sentDevice_ = nullptr;  // what sentTo_ points at, while it lives
  std::shared_ptr<DLColorSpace> deviceSpace_;
  std::shared_ptr<DLColorSpace> blendSpace_;
  std::shared_ptr<DLColorSpace> sourceSpace_;
  XPSRecentLabs recentLabs_;  // the Lab of sRGB and scRGB colours that gradients compare
  RecentColor recentColor_;
};

}  // namespace xpsrender
