#include "xps/content/solid_color_brush.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "xps/container/part_name.h"
#include "xps/content/device_colors.h"
#include "xps/content/dictionary.h"
#include "xps/content/drawing_attributes.h"
#include "xps/content/scopes.h"
#include "xps/job.h"
#include "xps/package/package.h"

namespace xpsrender {

namespace {

constexpr ElementId kSolidColorBrush = elementId(NamespaceId::Xps, "SolidColorBrush");
enum SolidColorBrushAttribute : std::size_t { kOpacity = 0, kKey = 1, kColor = 2 };

XPSResult solidColorBrushStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(parser.XPSParseAttributes(record, attributes, 0b111));
  return XPSRMKeyCheck(parser, record, kKey);
}

// A SolidColorBrush without a Color, or whose Color cannot be read, makes nothing: the element
// is passed over, and what it would have filled stays unfilled.
XPSResult solidColorBrushEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) code = XPSTransparencyRule(parser, record, kOpacity);
  std::shared_ptr<XPSSolidColorBrush> brush;
  if (code == XPSResult::Ok && record.has(kColor) &&
      XPSSolidColorBrushCreate(parser, record[kColor].text, brush) == XPSResult::Ok) {
    if (record.has(kOpacity)) brush->opacity = record[kOpacity].number;
    code = XPSMoveKey(record, kKey, *brush);
    if (code == XPSResult::Ok) record.resource = std::move(brush);
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

XPSResult XPSResolveColorText(XPSParser& parser, std::string_view text, std::pmr::string& resolved) {
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    XPSParsedColor color;
    if (XPSParseColor(text, color) != XPSResult::Ok || color.space != XPSParsedColor::Space::Context ||
        color.profile.empty()) {
      resolved.assign(text);
      return XPSResult::Ok;
    }
    std::pmr::string part(resolved.get_allocator());
    if (!XPSPartNameResolve(parser.partName(), color.profile, part))
      return XPSFail(parser.log(), XPSResult::InvalidValue, "The colour profile \"%s\" cannot be named from \"%s\"",
                     color.profile, parser.partName());
    XPSContentContext* context = XPSContentContextOf(parser);
    if (context != nullptr && context->relationships != nullptr) {
      if (const XPSResult code = context->relationships->XPSRequiredResourceCheck(part); code != XPSResult::Ok)
        XPSLog(parser.log(), code, "Profile URI \"%s\" missing required resource relationship in \"%s\"", color.profile,
               parser.partName());
    }
    const auto at = static_cast<std::size_t>(color.profile.data() - text.data());
    resolved.assign(text.substr(0, at));
    resolved.push_back('/');
    resolved.append(part);
    resolved.append(text.substr(at + color.profile.size()));
    return XPSResult::Ok;
  });
}

XPSResult XPSSolidColorBrushCreate(XPSParser& parser, std::string_view color,
                                   std::shared_ptr<XPSSolidColorBrush>& brush) {
  XPSContentContext* context = XPSContentContextOf(parser);
  XPSParsedColor parsed;
  if (const XPSResult read = XPSParseColor(color, parsed); read != XPSResult::Ok)
    return XPSFail(parser.log(), read, "Bad color \"%s\"", color);
  brush = parser.memory().makeShared<XPSSolidColorBrush>(&parser.memory(), context ? context->colors : nullptr);
  const XPSResult code = brush ? XPSResolveColorText(parser, color, brush->color) : XPSResult::OutOfMemory;
  if (code != XPSResult::Ok) {
    brush.reset();
    return XPSFail(parser.log(), code, "");
  }
  // The text kept is the one read unless it names a profile from the package root instead.
  if (brush->color != color && XPSParseColor(brush->color, parsed) != XPSResult::Ok) return XPSResult::Ok;
  brush->colorAlpha = parsed.alpha;
  return XPSResult::Ok;
}

namespace {

// The context's slot for the brush of a colour text, when the text is an sRGB or scRGB colour: its
// brush depends on the text alone. A ContextColor's names a profile, which is checked each time.
std::shared_ptr<XPSSolidColorBrush>* sharedBrushSlot(XPSParser& parser, std::string_view text) {
  XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr || text.empty() || (text.front() != '#' && !text.starts_with("sc#"))) return nullptr;
  // Which slot a text takes decides only which brushes stay shared, so the hash need only be quick:
  // "#AARRGGBB" and longer are read as their first and last eight characters, in two words.
  std::uint64_t hash = text.size();
  if (text.size() >= sizeof(std::uint64_t)) {
    std::uint64_t first = 0, last = 0;
    std::memcpy(&first, text.data(), sizeof first);
    std::memcpy(&last, text.data() + text.size() - sizeof last, sizeof last);
    hash ^= first * 0x9E3779B97F4A7C15U ^ last;
  } else {
    for (const char c : text) hash = hash << 8 | static_cast<unsigned char>(c);
  }
  hash *= 0xD6E8FEB86659FD93U;
  return &context->solidBrushes[(hash >> 32) % context->solidBrushes.size()];
}

}  // namespace

XPSResult XPSST_BrushParse(XPSParser& parser, std::string_view text, ResourcePointer& brush) {
  brush.reset();
  if (const XPSResult code = XPSResolveReference<XPSBrush>(parser, text, "brush", brush); code != XPSResult::WrongType)
    return code;
  // A brush made from an attribute is never changed after, so the elements may share it.
  std::shared_ptr<XPSSolidColorBrush>* slot = sharedBrushSlot(parser, text);
  if (slot != nullptr && *slot && sameText((*slot)->color, text)) {
    brush = *slot;
    return XPSResult::Ok;
  }
  std::shared_ptr<XPSSolidColorBrush> solid;
  RETURN_IF_FAILED(XPSSolidColorBrushCreate(parser, text, solid));
  if (slot != nullptr) *slot = solid;
  brush = std::move(solid);
  return XPSResult::Ok;
}

// Sets the colour under the brush's opacity and calls `fill`; the path is emptied.
template <typename Fill>
XPSResult XPSSolidColorBrush::paint(XPSJob& job, PDIState& state, Fill&& fill) {
  if (colors == nullptr) {
    state.path().PDIRnewpath();
    return XPSFail(job.log, XPSResult::ColorInitError, "No colour manager for the solid colour \"%s\"", color);
  }
  XPSAlphaScope alpha(state);
  XPSResult code = alpha.set(static_cast<float>(state.PDIRcurrentCA() * opacity)) == PDIResult::Ok
                       ? colors->XPSSetColor(job, state, color)
                       : XPSResult::PDIError;
  if (code == XPSResult::Ok) {
    const PDIResult filled = fill();
    if (filled != PDIResult::Ok && filled != PDIResult::Empty) code = XPSResult::PDIError;
  }
  state.path().PDIRnewpath();
  return code;
}

XPSResult XPSSolidColorBrush::XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) {
  const auto ops = state.path().ops();
  if (std::none_of(ops.begin(), ops.end(), [](std::uint8_t op) { return (op & kOpKindMask) != kOpMoveTo; }))
    return XPSResult::Ok;  // nothing to fill
  return paint(job, state, [&] { return rule == FillRule::EvenOdd ? state.PDIReofill() : state.PDIRfill(); });
}

XPSResult XPSSolidColorBrush::XPSBrushFillOutline(XPSJob& job, PDIState& state, bool painted) {
  if (!painted) return XPSResult::Ok;  // nothing to fill
  return paint(job, state, [&] { return state.PDIRfilloutline(); });
}

void installSolidColorBrushHandlers(ElementHandlers& handlers) {
  handlers.set(kSolidColorBrush, {solidColorBrushStart, XPSNoChild, solidColorBrushEnd});
}

}  // namespace xpsrender
