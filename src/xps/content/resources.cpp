/*
 * Provides the colour arithmetic that brushes share, and the step that turns a property element
 * such as Path.Fill into an attribute of its owner. Colours are compared by way of Lab:
 * XPSFormulaLab computes it and XPSLabAlike judges the distance, while XPSRecentLabs spares a
 * caller the work for colours it asks for again. A computed colour goes out as text, from
 * XPSWriteScRGBColor into XPSSetColor. For a property element, the child callback looks up its row
 * in a constant table, finds the enclosing record on the parser's stack and stores the resource
 * there, unless the attribute is already present.
 */
#include "xps/content/resources.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <system_error>

#include "color/color_math_dispatch.h"
#include "color/icc/color_math.h"
#include "color/icc/icc_types.h"
#include "xps/job.h"
#include "xps/markup/parser_entry.h"

namespace xpsrender {

// Reads the first three components and ignores alpha and count. Every space but ScRGB takes the
// sRGB branch, so a caller must turn a ContextColor away first, as XPSColorsEquivalent does.
std::array<float, 3> XPSFormulaLab(const XPSParsedColor& color) {
  std::array<float, 3> rgb{}, xyz{}, lab{};
  for (std::size_t i = 0; i < 3; ++i) rgb[i] = std::clamp(color.components[i], 0.0f, 1.0f);
  if (color.space == XPSParsedColor::Space::ScRGB)
    RMLinearSRGBToXYZ(rgb.data(), xyz.data());
  else
    RMSRGBToXYZ(rgb.data(), xyz.data());
  CSXYZToLab(xyz.data(), lab.data(), kD50);
  return lab;
}

std::array<float, 3> XPSRecentLabs::lab(const XPSParsedColor& color) {
  // Comparing bit patterns makes a hit exact: a NaN matches itself, and 0 and -0 count as
  // different colours. Alpha is left out because it has no part in the Lab.
  const std::array<std::uint32_t, 3> bits{std::bit_cast<std::uint32_t>(color.components[0]),
                                          std::bit_cast<std::uint32_t>(color.components[1]),
                                          std::bit_cast<std::uint32_t>(color.components[2])};
  for (std::size_t k = 0; k < known_.size(); ++k) {
    const Known& known = known_[k];
    if (known.filled && known.space == color.space && known.bits == bits) {
      // A hit also counts as the latest use, so the next miss replaces the other slot. Asked for
      // A, B, A, C, the slots hold A and B, the second A marks its slot, and C replaces B.
      latest_ = k;
      return known.lab;
    }
  }
  // The one asked for longer ago makes room.
  latest_ ^= 1;
  known_[latest_] = {true, color.space, bits, XPSFormulaLab(color)};
  return known_[latest_].lab;
}

bool XPSLabAlike(const std::array<float, 3>& a, float alphaA, const std::array<float, 3>& b, float alphaB,
                 float tolerance) {
  // With a tolerance of 2, alphas may differ by 0.02 and the squared Lab distance must stay below
  // 0.0004, a distance of 0.02. As L is stored divided by 100, that is a difference of 2 in L
  // alone.
  if (std::fabs(alphaA - alphaB) > tolerance / 100) return false;
  float distance = 0;
  for (std::size_t i = 0; i < 3; ++i) distance += (a[i] - b[i]) * (a[i] - b[i]);
  return distance < tolerance * tolerance / 10000;
}

XPSResult XPSContentColors::XPSColorsEquivalent(XPSJob& job, const XPSParsedColor& a, const XPSParsedColor& b,
                                                float tolerance, bool& equal) {
  // Set before the first return, so that a caller sees false after a failure too.
  equal = false;
  if (a.space == XPSParsedColor::Space::Context || b.space == XPSParsedColor::Space::Context)
    return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "XPSColorsEquivalent - no profile for a ContextColor");
  equal = XPSLabAlike(XPSFormulaLab(a), a.alpha, XPSFormulaLab(b), b.alpha, tolerance);
  return XPSResult::Ok;
}

// The result must be a different object from the source: its space is set before the two spaces
// are compared, and with one object they would always match and nothing would be converted.
XPSResult XPSContentColors::XPSColorConv(XPSJob& job, const XPSParsedColor& color, XPSParsedColor::Space into,
                                         XPSParsedColor& converted) {
  if (color.space == XPSParsedColor::Space::Context || into == XPSParsedColor::Space::Context)
    return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "XPSColorConv - no profile for a ContextColor");
  // The whole copy carries over alpha, count and profile; the loop then replaces just the
  // components in use.
  converted = color;
  converted.space = into;
  // A colour already in the wanted space keeps its values unclamped: an scRGB 1.5 stays 1.5 here,
  // but becomes 1 on the way to sRGB.
  if (color.space == into) return XPSResult::Ok;
  // The count must not exceed the eight components there is room for. As an example, an sRGB 0.5
  // becomes about 0.214 in scRGB.
  for (std::uint32_t i = 0; i < color.count; ++i) {
    const float value = std::clamp(color.components[i], 0.0F, 1.0F);
    converted.components[i] = into == XPSParsedColor::Space::SRGB ? RMLinearToSRGB(value) : XPSSRGBDecoded(value);
  }
  return XPSResult::Ok;
}

// The values 1, 0.5, 0 and 0.25 give "sc#1.0000000,0.5000000,0.0000000,0.2500000". The answer
// points into the caller's buffer and has no terminating zero, so it is valid only as long as that
// buffer.
std::string_view XPSWriteScRGBColor(std::span<char> text, const std::array<float, 4>& values) {
  constexpr std::string_view kPrefix = "sc#";
  if (text.size() < kPrefix.size()) return {};
  char* at = std::copy(kPrefix.begin(), kPrefix.end(), text.data());
  char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      // to_chars checks its own room, but the comma is written directly and needs this test.
      if (at == end) return {};
      *at++ = ',';
    }
    const auto written = std::to_chars(at, end, values[i], std::chars_format::fixed, 7);
    if (written.ec != std::errc()) return {};
    at = written.ptr;
  }
  return {text.data(), static_cast<std::size_t>(at - text.data())};
}

XPSResult XPSContentColors::XPSSetComputedColor(XPSJob& job, PDIState& state, const std::array<float, 4>& values) {
  // Room for four of the longest values: a sign, 39 digits, the point and seven decimals.
  std::array<char, 256> text{};
  // The longest text is 4 times 48 characters, 3 commas and the prefix of 3, 198 in all, so finite
  // values always fit. The view refers to the local buffer and is good only during this call.
  return XPSSetColor(job, state, XPSWriteScRGBColor(text, values));
}

namespace {

// Wrapper entries are skipped when the owner of an attribute or the receiver of a resource is sought.
XPSParser::Entry* enclosingEntry(XPSParser& parser, const XPSParser::Entry* entry) {
  XPSParser::Entry* below = parser.entryBelow(entry);
  while (below != nullptr && below->passThrough) below = parser.entryBelow(below);
  return below;
}

// Matches by address, so the record must be the one on the parser's stack; a copy of it finds
// nothing.
XPSParser::Entry* entryOf(XPSParser& parser, const ElementRecord& record) {
  for (XPSParser::Entry* entry = parser.topEntry(); entry != nullptr; entry = parser.entryBelow(entry)) {
    if (&entry->record == &record) return entry;
  }
  return nullptr;
}

// One row for each property element: the owner it must stand in, the attribute it fills, and the
// failures to report.
struct PropertyElement {
  ElementId property;
  ElementId owner;
  std::string_view attribute;
  // A property element found under another owner: this code, and a message when it has one.
  XPSResult wrongOwner;
  // When null, XPSPropertyElementChild reports WrongType with a general message and does not use
  // wrongOwner.
  const char* wrongOwnerMessage;
  const char* exclusive;
};

consteval ElementId xps(std::string_view name) { return elementId(NamespaceId::Xps, name); }

// The array size must equal the number of rows. A spare row would be filled with default values,
// and installPropertyElementHandlers would register handlers for its id.
constexpr std::array<PropertyElement, 19> kPropertyElements = {{
    {xps("Glyphs.Fill"), xps("Glyphs"), "Fill", XPSResult::InvalidAttribute, "No glyphsData available",
     "Glyphs Fill attribute and Glyphs.Fill element are mutually exclusive"},
    {xps("Glyphs.RenderTransform"), xps("Glyphs"), "RenderTransform", XPSResult::InvalidAttribute,
     "No glyphsData available",
     "Glyphs RenderTransform attribute and Glyphs.RenderTransform element are mutually exclusive"},
    {xps("Glyphs.Clip"), xps("Glyphs"), "Clip", XPSResult::InvalidAttribute, "No glyphsData available",
     "Glyphs Clip attribute and Glyphs.Clip element are mutually exclusive"},
    {xps("Glyphs.OpacityMask"), xps("Glyphs"), "OpacityMask", XPSResult::InvalidAttribute, "No glyphsData available",
     "Glyphs OpacityMask attribute and Glyphs.OpacityMask element are mutually exclusive"},
    {xps("Path.Fill"), xps("Path"), "Fill", XPSResult::InvalidAttribute, "No pathData available",
     "Path Fill attribute and Path.Fill element are mutually exclusive"},
    {xps("Path.Stroke"), xps("Path"), "Stroke", XPSResult::InvalidAttribute, "No pathData available",
     "Path Stroke attribute and Path.Stroke element are mutually exclusive"},
    {xps("Path.Data"), xps("Path"), "Data", XPSResult::InvalidAttribute, "No pathData available",
     "Path Data attribute and Path.Data element are mutually exclusive"},
    {xps("Path.Clip"), xps("Path"), "Clip", XPSResult::InvalidAttribute, "No pathData available",
     "Path Clip attribute and Path.Clip element are mutually exclusive"},
    {xps("Path.RenderTransform"), xps("Path"), "RenderTransform", XPSResult::InvalidAttribute, "No pathData available",
     "Path RenderTransform attribute and Path.RenderTransform element are mutually exclusive"},
    {xps("Path.OpacityMask"), xps("Path"), "OpacityMask", XPSResult::InvalidAttribute, "No pathData available",
     "Path OpacityMask attribute and Path.OpacityMask element are mutually exclusive"},
    {xps("Canvas.RenderTransform"), xps("Canvas"), "RenderTransform", XPSResult::WrongType, nullptr,
     "Canvas RenderTransform attribute and Canvas.RenderTransform element are mutually exclusive"},
    {xps("Canvas.Clip"), xps("Canvas"), "Clip", XPSResult::WrongType, nullptr,
     "Canvas Clip attribute and Canvas.Clip element are mutually exclusive"},
    {xps("Canvas.OpacityMask"), xps("Canvas"), "OpacityMask", XPSResult::WrongType, nullptr,
     "Canvas OpacityMask attribute and Canvas.OpacityMask element are mutually exclusive"},
    {xps("PathGeometry.Transform"), xps("PathGeometry"), "Transform", XPSResult::WrongType, nullptr,
     "Path Geometry RenderTransform attribute and PathGeometry.RenderTransform element are mutually exclusive"},
    {xps("VisualBrush.Visual"), xps("VisualBrush"), "Visual", XPSResult::InvalidAttribute,
     "VisualBrush visualbrush_elementData is not avaialble",
     "VisualBrush Visual attribute and VisualBrush.Visual element are mutually exclusive"},
    {xps("VisualBrush.Transform"), xps("VisualBrush"), "Transform", XPSResult::InvalidAttribute,
     "VisualBrush visualbrush_elementData is not avaialble",
     "VisualBrush Transform attribute and VisualBrush.Transform element are mutually exclusive"},
    {xps("ImageBrush.Transform"), xps("ImageBrush"), "Transform", XPSResult::NotFound,
     "ImageBrush Transform attribute and ImageBrush.Transform element are mutually exclusive",
     "ImageBrush Transform attribute and ImageBrush.Transform element are mutually exclusive"},
    {xps("LinearGradientBrush.Transform"), xps("LinearGradientBrush"), "Transform", XPSResult::NotFound,
     "LinearGradientBrush TransformChild found no parent element data",
     "LinearGradientBrush Transform attribute and LinearGradientBrush.Transform element are mutually exclusive"},
    {xps("RadialGradientBrush.Transform"), xps("RadialGradientBrush"), "Transform", XPSResult::NotFound, nullptr,
     "RadialGradientBrush Transform attribute and RadialGradientBrush.Transform element are mutually exclusive"},
}};

// Answers the table's size when the name is unknown. XPSPropertyElementChild uses the index
// unchecked, so each row above must name an attribute that its owner really has.
constexpr std::size_t attributeIndex(ElementId element, std::string_view name) {
  const auto& table = elementEntry(element).attributes;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  return table.size();
}

const PropertyElement* findProperty(ElementId id) {
  for (const PropertyElement& row : kPropertyElements)
    if (row.property == id) return &row;
  return nullptr;
}

}  // namespace

// The cast back from void is valid only for a pointer stored as an XPSResource, as
// XPSSetAttributeResource stores it. The answer shares ownership with the slot.
ResourcePointer XPSAttributeResource(const AttributeValue& value) {
  return std::static_pointer_cast<XPSResource>(std::const_pointer_cast<void>(value.object));
}

XPSResult XPSAttributeOfWrongKind(XPSParser& parser, const ElementRecord& record, std::size_t attribute) {
  return XPSFail(parser.log(), XPSResult::InvalidValue, "Resource of the wrong kind for attribute \"%s\" of \"%s\"",
                 record.entry->attributes[attribute].name, record.entry->name);
}

void XPSSetAttributeResource(ElementRecord& record, std::size_t attribute, ResourcePointer resource) {
  record.values[attribute].object = std::move(resource);
  // The present bit must go with the object, since readers of the slot ask for it first. The index
  // must be smaller than the number of bits in an unsigned int.
  record.present |= 1U << attribute;
}

XPSResult XPSMoveKey(const ElementRecord& record, std::size_t keyAttribute, XPSContentResource& resource) {
  if (!record.has(keyAttribute)) return XPSResult::Ok;
  // Assigning the key can allocate, and a failure there comes back as a result code instead of an
  // exception.
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    resource.key = record[keyAttribute].text;
    return XPSResult::Ok;
  });
}

ElementRecord* XPSEnclosingRecord(XPSParser& parser, const ElementRecord& record) {
  XPSParser::Entry* entry = entryOf(parser, record);
  if (entry == nullptr) return nullptr;
  XPSParser::Entry* owner = enclosingEntry(parser, entry);
  // An entry whose record has no element behind it counts as no owner, so callers may read the
  // entry of any record they get.
  return owner == nullptr || owner->record.entry == nullptr ? nullptr : &owner->record;
}

XPSResult XPSPropertyElementChild(XPSParser& parser, ElementRecord& property, ResourcePointer resource) {
  const PropertyElement* row = findProperty(property.entry->id);
  ElementRecord* owner = XPSEnclosingRecord(parser, property);
  // The owner is checked before the attribute is looked up, because the index belongs to the
  // attribute table of the row's owner and would mean something else in another element's record.
  if (row == nullptr || owner == nullptr || owner->entry->id != row->owner) {
    if (row != nullptr && row->wrongOwnerMessage != nullptr)
      return XPSFail(parser.log(), row->wrongOwner, "%s", row->wrongOwnerMessage);
    return XPSFail(parser.log(), XPSResult::WrongType, "Property element \"%s\" outside its owner",
                   property.entry->name);
  }
  const std::size_t attribute = attributeIndex(row->owner, row->attribute);
  // This refuses a second property element as well: the first Path.Fill sets the present bit, and
  // the next one fails just as if the Path had a Fill attribute.
  if (owner->has(attribute)) return XPSFail(parser.log(), XPSResult::InvalidAttribute, "%s", row->exclusive);
  XPSSetAttributeResource(*owner, attribute, std::move(resource));
  return XPSResult::Ok;
}

void installPropertyElementHandlers(ElementHandlers& handlers) {
  for (const PropertyElement& row : kPropertyElements) {
    // One child callback serves all the rows, as it finds its own row again from the property's
    // id.
    handlers.set(row.property, {XPSGeneratedStart, XPSPropertyElementChild, XPSGeneratedEnd});
  }
}

}  // namespace xpsrender
