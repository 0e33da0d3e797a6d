// The device colour of an XPS colour string: sRGB and scRGB colours converted to the page's
// colorants through the built-in output profiles, and set on the graphics layer's device with the
// colour's alpha taken into the constant alpha.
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

class XPSDeviceColors final : public XPSContentColors {
 public:
  explicit XPSDeviceColors(pmContext& memory) : memory_(memory), profiles_(memory), tables_(memory) {}

  // ContextColors are read through the profile part they name, which must be an ICC profile whose
  // colour space has as many channels as the colour has values after its alpha.
  XPSResult XPSSetColor(XPSJob& job, PDIState& state, std::string_view color) override;
  XPSResult XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) override;

  // The halftone screens of a screened format's colorants, indexed by colorant: the built-in
  // graphics screens, made once for each depth. Empty for formats of 8 bits a component.
  XPSResult XPSPageScreens(XPSJob& job, RasterFormatCode format, std::span<const std::shared_ptr<DLScreen>>& screens);

 private:
  XPSResult contextProfile(XPSJob& job, std::string_view name, std::shared_ptr<CSProfile>& profile);

  pmContext& memory_;
  DLScreenIds screenIds_;
  std::array<std::shared_ptr<DLScreen>, 4> screens_;
  std::uint32_t screenBits_ = 0;  // the depth the screens were made for; 0 before
  // The profiles that ContextColors named, by part name, read once each.
  std::pmr::vector<std::pair<std::pmr::string, std::shared_ptr<CSProfile>>> contextProfiles_{&memory_};
  CSProfileCache profiles_;
  CSTransformCache tables_;
};

}  // namespace xpsrender
