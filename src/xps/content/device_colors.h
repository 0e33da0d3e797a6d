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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "color/icc/profile_cache.h"
#include "color/pixel_conversion.h"
#include "raster/format.h"
#include "raster/halftone/screen.h"
#include "render/composite/compositor.h"
#include "xps/content/resources.h"

namespace xpsrender {

// A colour as an XPS colour string gives it.
struct XPSParsedColor {
  enum class Space : std::uint8_t { SRGB, ScRGB, Context };
  Space space = Space::SRGB;
  float alpha = 1;
  std::array<float, 8> components{};
  std::uint32_t count = 0;
  std::string_view profile;  // the URI of a ContextColor, within the text
};

// The colour syntax: "#RRGGBB", "#AARRGGBB", "sc#R,G,B", "sc#A,R,G,B" and "ContextColor URI A,C1...".
// WrongType for a text of no form, InvalidValue for a form with the wrong count of values.
XPSResult XPSParseColor(std::string_view text, XPSParsedColor& color);

class XPSDeviceColors final : public XPSContentColors, public DLXOwner {
 public:
  explicit XPSDeviceColors(pmContext& memory) : memory_(memory), profiles_(memory), tables_(memory) {}

  // Sets up the colour spaces of a page of `format`: the device space (its colorants at 8 bits,
  // which the band renderers screen when the format has fewer), the sRGB blend space and the
  // sRGB source space. A transparent page takes colours in their source space.
  XPSResult XPSBeginPage(XPSJob& job, RasterFormatCode format, bool transparent);
  bool transparent() const { return transparent_; }
  const std::shared_ptr<DLColorSpace>& deviceSpace() const { return deviceSpace_; }
  const std::shared_ptr<DLColorSpace>& blendSpace() const { return blendSpace_; }
  const std::shared_ptr<DLColorSpace>& sourceSpace() const { return sourceSpace_; }
  // Paper in a space's own values: no ink, or full light.
  static std::array<std::uint8_t, 16> XPSWhiteOf(const DLColorSpace& space);

  // ContextColors are read through the profile part they name, which must be an ICC profile whose
  // colour space has as many channels as the colour has values after its alpha.
  XPSResult XPSSetColor(XPSJob& job, PDIState& state, std::string_view color) override;
  XPSResult XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) override;

  // The halftone screens of a screened format's colorants, indexed by colorant: the built-in
  // graphics screens, made once for each depth. Empty for formats of 8 bits a component.
  XPSResult XPSPageScreens(XPSJob& job, RasterFormatCode format, std::span<const std::shared_ptr<DLScreen>>& screens);

  DLResult convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                         std::uint32_t objectClass, const std::uint8_t* source, std::uint8_t* destination,
                         std::size_t count) override;
  DLResult convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                       std::span<const std::int64_t> start, std::span<const std::int64_t> step, std::size_t count,
                       std::uint8_t* destination) override;

 private:
  // A profile that ContextColors named, and the display-list space of its colours.
  struct ContextProfile {
    std::pmr::string name;
    std::shared_ptr<CSProfile> profile;
    std::shared_ptr<DLColorSpace> space;
  };

  XPSResult contextProfile(XPSJob& job, std::string_view name, const ContextProfile*& found);
  // The conversion side of a display-list space: a formula space, a ContextColor's profile or the
  // device's built-in output profile. False for a space this object did not make.
  bool sideOf(const DLColorSpace& space, CSConversionSide& side);
  std::shared_ptr<CSProfile> deviceProfile(RasterFormatCode format);

  pmContext& memory_;
  DLScreenIds screenIds_;
  std::array<std::shared_ptr<DLScreen>, 4> screens_;
  std::uint32_t screenBits_ = 0;  // the depth the screens were made for; 0 before
  // The profiles that ContextColors named, by part name, read once each.
  std::pmr::vector<ContextProfile> contextProfiles_{&memory_};
  bool transparent_ = false;
  std::shared_ptr<DLColorSpace> deviceSpace_;
  std::shared_ptr<DLColorSpace> blendSpace_;
  std::shared_ptr<DLColorSpace> sourceSpace_;
  CSProfileCache profiles_;
  CSTransformCache tables_;
};

}  // namespace xpsrender
