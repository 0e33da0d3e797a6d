// Solid colour brushes: a SolidColorBrush element, or a colour written straight into Fill or Stroke.
//
// The brush keeps the colour as written, but for a ContextColor's profile, which it names from the
// package root; the colour manager reads it (sRGB, scRGB and ContextColor forms) when the brush is
// made into a device colour.
#pragma once

#include <optional>
#include <string_view>

#include "xps/content/resources.h"

namespace xpsrender {

class XPSSolidColorBrush final : public XPSBrush {
 public:
  XPSSolidColorBrush(std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSBrush(XPSBrushType::Solid, memory, contentColors), color(memory) {}
  // Under the constant alpha times the brush's Opacity.
  XPSResult XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) override;
  // Fills the outline that PDIRstrokeoutline holds as XPSBrushFill fills the outline path;
  // `painted` is what PDIRstrokeoutline said.
  XPSResult XPSBrushFillOutline(XPSJob& job, PDIState& state, bool painted);

  std::pmr::string color;
  // The alpha of `color`, read once when the brush is made; none when the text cannot be read.
  std::optional<float> colorAlpha;

 private:
  template <typename Fill>
  XPSResult paint(XPSJob& job, PDIState& state, Fill&& fill);
};

// The colour text as the colour manager reads it, apart from the part it is written in: a
// ContextColor's profile, which the text names relative to that part, is named from the package
// root. A profile that is not one of the part's required resources is logged and still read.
// Texts of other forms, and texts of no form, are kept as written.
XPSResult XPSResolveColorText(XPSParser& parser, std::string_view text, std::pmr::string& resolved);

// A brush of the colour text; a text that is no colour is logged and its code answered.
XPSResult XPSSolidColorBrushCreate(XPSParser& parser, std::string_view color,
                                   std::shared_ptr<XPSSolidColorBrush>& brush);

// The value of Fill and Stroke: a StaticResource reference to a brush, or a colour.
XPSResult XPSST_BrushParse(XPSParser& parser, std::string_view text, ResourcePointer& brush);

void installSolidColorBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
