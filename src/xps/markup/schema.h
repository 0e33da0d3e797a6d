// The markup schema: every element the layer accepts, its attributes with their kinds, and the
// children it may have, as data.
//
// A content model is a short expression over the local names of the element's own namespace:
// "A B" a sequence, "(A|B)" a choice, and the marks ?, *, + and {2,}. In "P & Q? R?" the particle
// P may come anywhere, before, between or after the optional ones, which keep their order.
// "empty" allows no child, and "inherit" continues the model of the enclosing element (the markup
// compatibility elements). The expressions are compiled into particles when the program is built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "xps/markup/namespace.h"

namespace xpsrender {

// The position of a kind matters as well as its name. parsedByContent splits the list at Key, so a
// kind whose value the layer works out itself must stand before Key, and one whose text is kept
// for the page content must stand at Key or after it. NamespaceList, the last before the split,
// gives false; ResourceReference gives true.
enum class AttributeKind : std::uint8_t {
  String,
  Uri,  // a part name once parsed, or a URI with a scheme
  Lang,
  Name,
  Id,
  QName,
  Boolean,
  Double,
  Opacity,      // clamped to 0..1
  NonNegative,  // clamped to 0 and more
  AtLeastOne,
  PositiveInt,
  BidiLevel,  // clamped to 0..61
  Enumeration,
  NamespaceList,
  // Kinds that the page content parses; the layer keeps their text.
  Key,
  ResourceReference,
  Brush,
  Geometry,
  Transform,
  Matrix,
  ViewBox,
  ImageSource,
  Box,
};

// Whether the page content, not the layer, reads the kind's text.
constexpr bool parsedByContent(AttributeKind kind) { return kind >= AttributeKind::Key; }

// The numeric value of a type is the index of its row in kEnumTable, from None at 0 to
// FragmentType at 14, so a type inserted here needs a row at the same position there. Attributes
// that are not enumerations carry None.
enum class EnumType : std::uint8_t {
  None,
  SweepDirection,
  DashCap,
  // Has the same keywords in the same order as DashCap, so an index means the same cap for both:
  // Flat is 0 and Triangle is 3.
  LineCap,
  LineJoin,
  TileMode,
  ClrIntMode,
  SpreadMethod,
  FillRule,
  EdgeMode,
  StyleSimulations,
  ViewUnits,
  MappingMode,
  // External is index 0, which is also what the integer of a released or unset AttributeValue
  // holds. Whether the markup really said External can be told only from the attribute's bit in
  // ElementRecord::present.
  TargetMode,
  FragmentType,
};

// A keyword's position is the number that stands for it once parsed, so reordering keywords
// changes what readers receive. The same word can have different numbers: Round is 1 in
// XPSST_LineCap but 2 in XPSST_LineJoin.
struct EnumDefinition {
  std::string_view typeName;
  // Five is the length of the longest list, XPSST_TileMode. Shorter lists leave empty views in the
  // remaining slots.
  std::array<std::string_view, 5> keywords;
  // A search must stop after this many keywords, since the slots behind them are empty and would
  // equal an empty text. XPSST_EdgeMode uses 1 slot and leaves 4 empty.
  std::size_t count;
};

// Row 0 stands for EnumType::None and keeps the other rows at their type's numeric value: LineJoin
// is 4, and row 4 is XPSST_LineJoin. The order is not checked when the program is built, and a
// missing row would still compile and leave an empty one at the end.
inline constexpr std::array<EnumDefinition, 15> kEnumTable = {{
    {"", {}, 0},
    {"XPSST_SweepDirection", {"Clockwise", "Counterclockwise"}, 2},
    {"XPSST_DashCap", {"Flat", "Round", "Square", "Triangle"}, 4},
    {"XPSST_LineCap", {"Flat", "Round", "Square", "Triangle"}, 4},
    {"XPSST_LineJoin", {"Miter", "Bevel", "Round"}, 3},
    {"XPSST_TileMode", {"None", "Tile", "FlipX", "FlipY", "FlipXY"}, 5},
    {"XPSST_ClrIntMode", {"ScRgbLinearInterpolation", "SRgbLinearInterpolation"}, 2},
    {"XPSST_SpreadMethod", {"Pad", "Reflect", "Repeat"}, 3},
    {"XPSST_FillRule", {"EvenOdd", "NonZero"}, 2},
    {"XPSST_EdgeMode", {"Aliased"}, 1},
    {"XPSST_StyleSimulations", {"None", "ItalicSimulation", "BoldSimulation", "BoldItalicSimulation"}, 4},
    {"XPSST_ViewUnits", {"Absolute"}, 1},
    {"XPSST_MappingMode", {"Absolute"}, 1},
    {"XPSRelST_TargetMode", {"External", "Internal"}, 2},
    {"XPSDSST_FragmentType", {"Content", "Header", "Footer"}, 3},
}};

// One attribute of an element. Its position in the element's table is its identity elsewhere: the
// bit in the masks of ElementRecord and the index into its values. An entry has no mark for
// required attributes and no default, so an absent attribute shows only as a clear bit in
// ElementRecord::present.
struct AttributeEntry {
  // An attribute is in its element's namespace unless it names another.
  bool ownNamespace;
  // Has a meaning only when ownNamespace is false. Otherwise it is a filler: Target of a
  // Relationship holds Xps here although its element is in the Relationships namespace.
  NamespaceId ns;
  std::string_view name;
  AttributeKind kind;
  EnumType type;
};

namespace schema {

// For an attribute in its element's own namespace, whichever that is; the Xps written here is not
// to be read. That lets elements of different namespaces use the same helper.
constexpr AttributeEntry attr(std::string_view name, AttributeKind kind) {
  return {true, NamespaceId::Xps, name, kind, EnumType::None};
}
// For an attribute from a namespace other than its element's. The leading NamespaceId selects this
// overload and ownNamespace becomes false, so ns counts.
constexpr AttributeEntry attr(NamespaceId ns, std::string_view name, AttributeKind kind) {
  return {false, ns, name, kind, EnumType::None};
}
// Enumerations go through this helper because attr leaves the type at None, whose row in
// kEnumTable has no keywords to match.
constexpr AttributeEntry enumeration(std::string_view name, EnumType type) {
  return {true, NamespaceId::Xps, name, AttributeKind::Enumeration, type};
}

using K = AttributeKind;
using E = EnumType;
// Shared entries are copied into each table that lists them, so their index differs from element
// to element. kLang, for example, is attribute 4 of kFixedPage but attribute 17 of kPath; a bit
// number taken from one table must not be used with another.
inline constexpr AttributeEntry kKey = attr(NamespaceId::ResourceKey, "Key", K::Key);
inline constexpr AttributeEntry kLang = attr(NamespaceId::Xml, "lang", K::Lang);

// C++ has no arrays of length zero, so this holds one dummy entry. none() gives a span of length 0
// over it, and the dummy is therefore in no element's attribute list.
inline constexpr AttributeEntry kNoAttributes[] = {attr("", K::String)};
inline constexpr AttributeEntry kSource[] = {attr("Source", K::Uri)};
inline constexpr AttributeEntry kPageContent[] = {attr("Source", K::Uri), attr("Width", K::AtLeastOne),
                                                  attr("Height", K::AtLeastOne)};
inline constexpr AttributeEntry kName[] = {attr("Name", K::Name)};
// Opaque comes from another namespace than the page, so its entry names that namespace and a plain
// Opaque without it does not fit.
inline constexpr AttributeEntry kFixedPage[] = {attr("Width", K::AtLeastOne),
                                                attr("Height", K::AtLeastOne),
                                                attr("ContentBox", K::Box),
                                                attr("BleedBox", K::Box),
                                                kLang,
                                                attr("Name", K::Name),
                                                attr(NamespaceId::CoreIgnorable, "Opaque", K::String)};
// RenderTransform, Clip and OpacityMask also exist as child elements, such as Canvas.Clip in the
// content model. Nothing in these tables rules out an element that gives both forms. The dots in
// names such as RenderOptions.EdgeMode are part of the local name.
inline constexpr AttributeEntry kCanvas[] = {attr("RenderTransform", K::Transform),
                                             attr("Clip", K::Geometry),
                                             attr("Opacity", K::Opacity),
                                             attr("OpacityMask", K::ResourceReference),
                                             attr("Name", K::Name),
                                             enumeration("RenderOptions.EdgeMode", E::EdgeMode),
                                             attr("FixedPage.NavigateUri", K::Uri),
                                             kLang,
                                             kKey,
                                             attr("AutomationProperties.Name", K::String),
                                             attr("AutomationProperties.HelpText", K::String)};
// The longest table, with 22 entries; it sets kMaxAttributes. Adding an attribute here means
// raising that constant, and inserting one in the middle shifts the bits of those after it: Clip
// is bit 3 and OpacityMask bit 5.
inline constexpr AttributeEntry kPath[] = {attr("Data", K::Geometry),
                                           attr("Fill", K::Brush),
                                           attr("RenderTransform", K::Transform),
                                           attr("Clip", K::Geometry),
                                           attr("Opacity", K::Opacity),
                                           attr("OpacityMask", K::ResourceReference),
                                           attr("Stroke", K::Brush),
                                           attr("StrokeDashArray", K::String),
                                           enumeration("StrokeDashCap", E::DashCap),
                                           attr("StrokeDashOffset", K::Double),
                                           enumeration("StrokeEndLineCap", E::LineCap),
                                           enumeration("StrokeStartLineCap", E::LineCap),
                                           enumeration("StrokeLineJoin", E::LineJoin),
                                           attr("StrokeMiterLimit", K::AtLeastOne),
                                           attr("StrokeThickness", K::NonNegative),
                                           attr("Name", K::Name),
                                           attr("FixedPage.NavigateUri", K::Uri),
                                           kLang,
                                           kKey,
                                           attr("AutomationProperties.Name", K::String),
                                           attr("AutomationProperties.HelpText", K::String),
                                           attr("SnapsToDevicePixels", K::Boolean)};
// Indices, CaretStops and UnicodeString are of kind String, for which parsedByContent is false.
// Fill, Clip and RenderTransform are of kinds for which it is true, so the two groups differ in
// how their text may be held.
inline constexpr AttributeEntry kGlyphs[] = {attr("BidiLevel", K::BidiLevel),
                                             attr("CaretStops", K::String),
                                             attr("DeviceFontName", K::String),
                                             attr("Fill", K::Brush),
                                             attr("FontRenderingEmSize", K::NonNegative),
                                             attr("FontUri", K::Uri),
                                             attr("OriginX", K::Double),
                                             attr("OriginY", K::Double),
                                             attr("IsSideways", K::Boolean),
                                             attr("Indices", K::String),
                                             attr("UnicodeString", K::String),
                                             enumeration("StyleSimulations", E::StyleSimulations),
                                             attr("RenderTransform", K::Transform),
                                             attr("Clip", K::Geometry),
                                             attr("Opacity", K::Opacity),
                                             attr("OpacityMask", K::ResourceReference),
                                             attr("Name", K::Name),
                                             attr("FixedPage.NavigateUri", K::Uri),
                                             kLang,
                                             kKey};
// Figures is a String here, while Data and Clip of a Path are of kind Geometry. Code that chooses
// by kind therefore treats them differently.
inline constexpr AttributeEntry kPathGeometry[] = {attr("Figures", K::String), enumeration("FillRule", E::FillRule),
                                                   attr("Transform", K::Transform), kKey};
inline constexpr AttributeEntry kPathFigure[] = {attr("IsClosed", K::Boolean), attr("StartPoint", K::String),
                                                 attr("IsFilled", K::Boolean)};
inline constexpr AttributeEntry kArcSegment[] = {attr("Point", K::String),
                                                 attr("Size", K::String),
                                                 attr("RotationAngle", K::Double),
                                                 attr("IsLargeArc", K::Boolean),
                                                 enumeration("SweepDirection", E::SweepDirection),
                                                 attr("IsStroked", K::Boolean)};
// Shared by the three Poly segments, so Points is attribute 0 and IsStroked attribute 1 whichever
// of them is open. ArcSegment has its own table, with IsStroked at 5.
inline constexpr AttributeEntry kPolySegment[] = {attr("Points", K::String), attr("IsStroked", K::Boolean)};
inline constexpr AttributeEntry kSolidColorBrush[] = {attr("Opacity", K::Opacity), kKey, attr("Color", K::String)};
inline constexpr AttributeEntry kLinearGradientBrush[] = {attr("Opacity", K::Opacity),
                                                          kKey,
                                                          enumeration("ColorInterpolationMode", E::ClrIntMode),
                                                          enumeration("SpreadMethod", E::SpreadMethod),
                                                          enumeration("MappingMode", E::MappingMode),
                                                          attr("Transform", K::Transform),
                                                          attr("StartPoint", K::String),
                                                          attr("EndPoint", K::String)};
inline constexpr AttributeEntry kRadialGradientBrush[] = {attr("Opacity", K::Opacity),
                                                          kKey,
                                                          enumeration("ColorInterpolationMode", E::ClrIntMode),
                                                          enumeration("SpreadMethod", E::SpreadMethod),
                                                          enumeration("MappingMode", E::MappingMode),
                                                          attr("Transform", K::Transform),
                                                          attr("Center", K::String),
                                                          attr("GradientOrigin", K::String),
                                                          attr("RadiusX", K::NonNegative),
                                                          attr("RadiusY", K::NonNegative)};
inline constexpr AttributeEntry kGradientStop[] = {attr("Color", K::String), attr("Offset", K::Double)};
inline constexpr AttributeEntry kImageBrush[] = {attr("Opacity", K::Opacity),
                                                 kKey,
                                                 attr("Transform", K::Transform),
                                                 attr("Viewbox", K::ViewBox),
                                                 attr("Viewport", K::ViewBox),
                                                 enumeration("TileMode", E::TileMode),
                                                 enumeration("ViewboxUnits", E::ViewUnits),
                                                 enumeration("ViewportUnits", E::ViewUnits),
                                                 attr("ImageSource", K::ImageSource)};
inline constexpr AttributeEntry kVisualBrush[] = {attr("Opacity", K::Opacity),
                                                  kKey,
                                                  attr("Transform", K::Transform),
                                                  attr("Viewbox", K::ViewBox),
                                                  attr("Viewport", K::ViewBox),
                                                  enumeration("TileMode", E::TileMode),
                                                  enumeration("ViewboxUnits", E::ViewUnits),
                                                  enumeration("ViewportUnits", E::ViewUnits),
                                                  attr("Visual", K::ResourceReference)};
inline constexpr AttributeEntry kMatrixTransform[] = {attr("Matrix", K::Matrix), kKey};
inline constexpr AttributeEntry kRelationship[] = {enumeration("TargetMode", E::TargetMode), attr("Target", K::Uri),
                                                   attr("Type", K::Uri), attr("Id", K::Id)};
inline constexpr AttributeEntry kDefault[] = {attr("Extension", K::String), attr("ContentType", K::String)};
inline constexpr AttributeEntry kOverride[] = {attr("ContentType", K::String), attr("PartName", K::Uri)};
inline constexpr AttributeEntry kDiscard[] = {attr("SentinelPage", K::Uri), attr("Target", K::Uri)};
inline constexpr AttributeEntry kLangOnly[] = {kLang};
inline constexpr AttributeEntry kOutlineEntry[] = {attr("OutlineLevel", K::PositiveInt), attr("OutlineTarget", K::Uri),
                                                   attr("Description", K::String), kLang};
inline constexpr AttributeEntry kStory[] = {attr("StoryName", K::String)};
inline constexpr AttributeEntry kStoryFragmentReference[] = {attr("FragmentName", K::String),
                                                             attr("Page", K::PositiveInt)};
inline constexpr AttributeEntry kStoryFragment[] = {attr("StoryName", K::String), attr("FragmentName", K::String),
                                                    enumeration("FragmentType", E::FragmentType)};
inline constexpr AttributeEntry kNamedElement[] = {attr("NameReference", K::String)};
inline constexpr AttributeEntry kListItem[] = {attr("Marker", K::Name)};
inline constexpr AttributeEntry kTableCell[] = {attr("RowSpan", K::PositiveInt), attr("ColumnSpan", K::PositiveInt)};
inline constexpr AttributeEntry kPrintTicket[] = {attr("version", K::String)};
// Shared by Feature, Property, ScoredProperty, ParameterInit and ParameterRef. kOption also starts
// with name, so attribute 0 is the qualified name in all of these elements.
inline constexpr AttributeEntry kQualifiedName[] = {attr("name", K::QName)};
// An option may say who constrains it, as drivers copy it from their capabilities.
inline constexpr AttributeEntry kOption[] = {attr("name", K::QName), attr("constrained", K::QName)};
inline constexpr AttributeEntry kValue[] = {attr(NamespaceId::XmlSchemaInstance, "type", K::QName)};
// An attribute table, not to be confused with the ElementId kChoice of the enclosing namespace in
// parser_entry.h. Inside schema the unqualified name means this one.
inline constexpr AttributeEntry kChoice[] = {attr("Requires", K::NamespaceList)};

}  // namespace schema

// The source form of an element, as written by hand. buildEntries turns it into an ElementEntry,
// where the model text is replaced by its compiled particles.
struct ElementDefinition {
  NamespaceId ns;
  std::string_view name;
  std::span<const AttributeEntry> attributes;
  std::string_view model;
};

namespace schema {

// The length 0 is given explicitly, because converting kNoAttributes itself to a span would give
// length 1 and list its dummy entry.
constexpr std::span<const AttributeEntry> none() { return {kNoAttributes, 0}; }

// Without a mark after the bracket the particle keeps its minimum and maximum of 1, so a property
// element such as Path.Fill takes exactly one brush.
constexpr std::string_view kBrushes =
    "(LinearGradientBrush|RadialGradientBrush|ImageBrush|VisualBrush|SolidColorBrush)";
constexpr std::string_view kBlocks = "(ParagraphStructure|FigureStructure|ListStructure|TableStructure)";

using N = NamespaceId;
// A row's position is its ElementId, which indexes the content models, the attribute indexes,
// kElements and the callbacks of ElementHandlers. Moving a row renumbers elements, which is
// harmless where ids come from elementId but not where a number is written out. A model can name
// only elements of the row's own namespace. A name may occur in two particles of one model, as
// StoryBreak does at both ends of StoryFragment.
inline constexpr ElementDefinition kElementTable[] = {
    {N::Xps, "FixedDocumentSequence", none(), "DocumentReference+"},
    {N::Xps, "DocumentReference", kSource, "empty"},
    {N::Xps, "FixedDocument", none(), "PageContent+"},
    {N::Xps, "PageContent", kPageContent, "PageContent.LinkTargets?"},
    {N::Xps, "PageContent.LinkTargets", none(), "LinkTarget+"},
    {N::Xps, "LinkTarget", kName, "empty"},
    {N::Xps, "FixedPage", kFixedPage, "(Canvas|Path|Glyphs)* & FixedPage.Resources?"},
    {N::Xps, "FixedPage.Resources", none(), "ResourceDictionary?"},
    {N::Xps, "Canvas.Resources", none(), "ResourceDictionary?"},
    {N::Xps, "ResourceDictionary", kSource,
     "(Canvas|LinearGradientBrush|RadialGradientBrush|Path|PathGeometry|Glyphs|MatrixTransform|ImageBrush|"
     "VisualBrush|SolidColorBrush)*"},
    {N::Xps, "Canvas", kCanvas,
     "(Canvas|Path|Glyphs)* & Canvas.Resources? Canvas.RenderTransform? Canvas.Clip? Canvas.OpacityMask?"},
    {N::Xps, "Path", kPath, "Path.RenderTransform? Path.Clip? Path.OpacityMask? Path.Fill? Path.Stroke? Path.Data?"},
    {N::Xps, "Glyphs", kGlyphs, "Glyphs.RenderTransform? Glyphs.Clip? Glyphs.OpacityMask? Glyphs.Fill?"},
    {N::Xps, "Path.Fill", none(), kBrushes},
    {N::Xps, "Path.Stroke", none(), kBrushes},
    {N::Xps, "Path.OpacityMask", none(), kBrushes},
    {N::Xps, "Glyphs.Fill", none(), kBrushes},
    {N::Xps, "Glyphs.OpacityMask", none(), kBrushes},
    {N::Xps, "Canvas.OpacityMask", none(), kBrushes},
    {N::Xps, "Path.Data", none(), "PathGeometry"},
    {N::Xps, "Path.Clip", none(), "PathGeometry"},
    {N::Xps, "Glyphs.Clip", none(), "PathGeometry"},
    {N::Xps, "Canvas.Clip", none(), "PathGeometry"},
    {N::Xps, "Path.RenderTransform", none(), "MatrixTransform"},
    {N::Xps, "Glyphs.RenderTransform", none(), "MatrixTransform"},
    {N::Xps, "Canvas.RenderTransform", none(), "MatrixTransform"},
    {N::Xps, "PathGeometry.Transform", none(), "MatrixTransform"},
    {N::Xps, "ImageBrush.Transform", none(), "MatrixTransform"},
    {N::Xps, "VisualBrush.Transform", none(), "MatrixTransform"},
    {N::Xps, "LinearGradientBrush.Transform", none(), "MatrixTransform"},
    {N::Xps, "RadialGradientBrush.Transform", none(), "MatrixTransform"},
    {N::Xps, "PathGeometry", kPathGeometry, "PathFigure* & PathGeometry.Transform?"},
    {N::Xps, "PathFigure", kPathFigure, "(ArcSegment|PolyBezierSegment|PolyQuadraticBezierSegment|PolyLineSegment)+"},
    {N::Xps, "ArcSegment", kArcSegment, "empty"},
    {N::Xps, "PolyBezierSegment", kPolySegment, "empty"},
    {N::Xps, "PolyQuadraticBezierSegment", kPolySegment, "empty"},
    {N::Xps, "PolyLineSegment", kPolySegment, "empty"},
    {N::Xps, "SolidColorBrush", kSolidColorBrush, "empty"},
    {N::Xps, "LinearGradientBrush", kLinearGradientBrush,
     "LinearGradientBrush.Transform? LinearGradientBrush.GradientStops"},
    {N::Xps, "RadialGradientBrush", kRadialGradientBrush,
     "RadialGradientBrush.Transform? RadialGradientBrush.GradientStops"},
    {N::Xps, "LinearGradientBrush.GradientStops", none(), "GradientStop{2,}"},
    {N::Xps, "RadialGradientBrush.GradientStops", none(), "GradientStop{2,}"},
    {N::Xps, "GradientStop", kGradientStop, "empty"},
    {N::Xps, "ImageBrush", kImageBrush, "ImageBrush.Transform?"},
    {N::Xps, "VisualBrush", kVisualBrush, "VisualBrush.Transform? VisualBrush.Visual?"},
    {N::Xps, "VisualBrush.Visual", none(), "(Canvas|Path|Glyphs)"},
    {N::Xps, "MatrixTransform", kMatrixTransform, "empty"},

    {N::Relationships, "Relationships", none(), "Relationship*"},
    {N::Relationships, "Relationship", kRelationship, "empty"},
    {N::ContentTypes, "Types", none(), "(Default|Override)*"},
    {N::ContentTypes, "Default", kDefault, "empty"},
    {N::ContentTypes, "Override", kOverride, "empty"},
    {N::CoreProperties, "coreProperties", none(), "empty"},
    {N::DiscardControl, "DiscardControl", none(), "Discard*"},
    {N::DiscardControl, "Discard", kDiscard, "empty"},
    {N::DocumentStructure, "DocumentStructure", none(), "Story* & DocumentStructure.Outline?"},
    {N::DocumentStructure, "DocumentStructure.Outline", none(), "DocumentOutline"},
    {N::DocumentStructure, "DocumentOutline", kLangOnly, "OutlineEntry+"},
    {N::DocumentStructure, "OutlineEntry", kOutlineEntry, "empty"},
    {N::DocumentStructure, "Story", kStory, "StoryFragmentReference+"},
    {N::DocumentStructure, "StoryFragmentReference", kStoryFragmentReference, "empty"},
    {N::DocumentStructure, "StoryFragments", none(), "StoryFragment+"},
    {N::DocumentStructure, "StoryFragment", kStoryFragment,
     "StoryBreak? (SectionStructure|ParagraphStructure|FigureStructure|ListStructure|TableStructure)+ StoryBreak?"},
    {N::DocumentStructure, "StoryBreak", none(), "empty"},
    {N::DocumentStructure, "SectionStructure", none(),
     "(ParagraphStructure|FigureStructure|ListStructure|TableStructure)+"},
    {N::DocumentStructure, "ParagraphStructure", none(), "NamedElement*"},
    {N::DocumentStructure, "FigureStructure", none(), "NamedElement*"},
    {N::DocumentStructure, "NamedElement", kNamedElement, "empty"},
    {N::DocumentStructure, "ListStructure", none(), "ListItemStructure+"},
    {N::DocumentStructure, "ListItemStructure", kListItem,
     "(ParagraphStructure|FigureStructure|ListStructure|TableStructure)*"},
    {N::DocumentStructure, "TableStructure", none(), "TableRowGroupStructure+"},
    {N::DocumentStructure, "TableRowGroupStructure", none(), "TableRowStructure+"},
    {N::DocumentStructure, "TableRowStructure", none(), "TableCellStructure+"},
    {N::DocumentStructure, "TableCellStructure", kTableCell,
     "(ParagraphStructure|FigureStructure|ListStructure|TableStructure)*"},
    {N::PrintSchemaFramework, "PrintTicket", kPrintTicket, "(Feature|Property|ParameterInit)*"},
    {N::PrintSchemaFramework, "Feature", kQualifiedName, "(Feature|Option|Property)+"},
    {N::PrintSchemaFramework, "Option", kOption, "(Property|Feature|ScoredProperty)*"},
    {N::PrintSchemaFramework, "Property", kQualifiedName, "(Property|ScoredProperty|Value)+"},
    {N::PrintSchemaFramework, "ScoredProperty", kQualifiedName, "(ParameterRef|Value) (Property|ScoredProperty)*"},
    {N::PrintSchemaFramework, "ParameterInit", kQualifiedName, "Value"},
    {N::PrintSchemaFramework, "ParameterRef", kQualifiedName, "empty"},
    {N::PrintSchemaFramework, "Value", kValue, "empty"},
    {N::Compatibility, "AlternateContent", none(), "Choice* Fallback?"},
    {N::Compatibility, "Choice", kChoice, "inherit"},
    {N::Compatibility, "Fallback", none(), "inherit"},
    {N::Compatibility, "ProcessContent", none(), "inherit"},
};

}  // namespace schema

inline constexpr std::size_t kElementCount = std::size(schema::kElementTable);
// Adding or removing a row stops the build until this number is changed too. The count also has to
// stay within what ElementId, a std::uint8_t, can number.
static_assert(kElementCount == 86);

using ElementId = std::uint8_t;

// The length of kPath. Each open-element entry of the parser holds this many values and the parser
// remembers this many, so raising it costs memory per nesting level. It cannot pass 32 while the
// attribute masks are std::uint32_t.
constexpr std::size_t kMaxAttributes = 22;
// Reached by ResourceDictionary, whose single choice lists 10 elements.
constexpr std::size_t kMaxChoices = 10;
// Reached by Path, whose model is a sequence of 6 optional children.
constexpr std::size_t kMaxParticles = 6;
// Marks a maximum that is no limit. Code that compares a child count with Particle::max must test
// for this value first, or the 256th Path of a page would be refused.
constexpr std::uint8_t kUnbounded = 255;

// One step of a content model: any of the listed elements, between min and max times in total. The
// defaults describe a name without a mark, which must occur exactly once. For
// "(Canvas|Path|Glyphs)*" there are 3 elements with min 0 and max kUnbounded, and they may mix
// freely.
struct Particle {
  std::array<ElementId, kMaxChoices> elements{};
  std::uint8_t count = 0;
  std::uint8_t min = 1;
  std::uint8_t max = 1;

  // The bound is count and not the array's size because unused slots hold 0, which is the id of
  // FixedDocumentSequence. Searching them too would make almost every particle accept that
  // element.
  constexpr bool holds(ElementId id) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (elements[i] == id) return true;
    }
    return false;
  }
};

// The compiled form of a model text. With count 0 it allows no child, unless inherits is set; the
// two cases have the same particles, so inherits must be tested before an element is taken to be
// empty.
struct ContentModel {
  // Only the first count are in use. The rest keep min 1 and no elements, so a walk that ran into
  // them would wait for a child that nothing can satisfy.
  std::array<Particle, kMaxParticles> particles{};
  std::uint8_t count = 0;
  // ContentState::start then begins at particle 1 and leaves particle 0 to be tried at any point
  // among the others.
  bool interleaved = false;  // particle 0 may come anywhere
  // Set for Choice, Fallback and ProcessContent, whose children are judged by the model around
  // them.
  bool inherits = false;
};

// The element with this local name in this namespace; the build fails when there is none.
consteval ElementId elementId(NamespaceId ns, std::string_view name) {
  for (std::size_t i = 0; i < kElementCount; ++i) {
    if (schema::kElementTable[i].ns == ns && schema::kElementTable[i].name == name) return static_cast<ElementId>(i);
  }
  // As the function is consteval, reaching this throw is a compile error at the call, so a
  // misspelt name cannot get into a running program.
  throw "no such element";
}

namespace schema {

// Does the same search as elementId but is constexpr, since compileModel passes it names cut from
// a text at hand, which are not constant expressions there and so cannot be arguments of a
// consteval function.
constexpr ElementId findElement(NamespaceId ns, std::string_view name) {
  for (std::size_t i = 0; i < kElementCount; ++i) {
    if (kElementTable[i].ns == ns && kElementTable[i].name == name) return static_cast<ElementId>(i);
  }
  throw "a content model names an element that its namespace lacks";
}

// Reads the mark at the end of a token into the particle's limits and cuts it off the caller's
// token. "GradientStop{2,}" becomes "GradientStop" with min 2 and no maximum. What a mark does not
// mention stays at its default of 1: '?' changes only min, and '+' changes only max.
constexpr void setMark(Particle& particle, std::string_view& token) {
  // The mark contains no space, so compileModel's split at spaces leaves it whole.
  if (token.ends_with("{2,}")) {
    particle.min = 2;
    particle.max = kUnbounded;
    token.remove_suffix(4);
  } else if (token.ends_with('?')) {
    particle.min = 0;
    token.remove_suffix(1);
  } else if (token.ends_with('*')) {
    particle.min = 0;
    particle.max = kUnbounded;
    token.remove_suffix(1);
  } else if (token.ends_with('+')) {
    particle.max = kUnbounded;
    token.remove_suffix(1);
  }
}

// Splits the text at spaces and makes one particle from each token except "&".
// "(Canvas|Path|Glyphs)* & FixedPage.Resources?" gives particle 0 with 3 elements, min 0 and no
// maximum, then sets interleaved, then gives particle 1 with 1 element, min 0 and max 1. Tokens
// must be separated by exactly one space: a second one would yield an empty token and a particle
// without elements.
constexpr ContentModel compileModel(const ElementDefinition& element) {
  ContentModel model;
  std::string_view text = element.model;
  if (text == "empty") return model;
  // Tested before the split, because otherwise "inherit", like "empty" above, would be looked up
  // as the name of an element and fail the build.
  if (text == "inherit") {
    model.inherits = true;
    return model;
  }
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    std::string_view token = text.substr(0, space);
    // After the last token space is npos, and npos + 1 wraps round to 0. Removing that many
    // characters would leave the text as it was and the loop would not end, so the whole rest is
    // removed instead.
    text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    if (token == "&") {
      // Exactly one particle must precede the "&", because interleaved refers to particle 0. "A B
      // & C" is refused here, as is a second "&" after a further particle.
      if (model.count != 1) throw "only one particle may come anywhere";
      model.interleaved = true;
      continue;
    }
    // Checked before the slot is taken, so count can reach kMaxParticles but not exceed it.
    if (model.count == kMaxParticles) throw "too many particles";
    Particle& particle = model.particles[model.count++];
    // Must come before the brackets are examined: until the mark is cut off, "(Default|Override)*"
    // ends in '*' and would be refused as unbalanced.
    setMark(particle, token);
    if (token.starts_with('(')) {
      if (!token.ends_with(')')) throw "unbalanced choice";
      // Drops both brackets, so that a choice and a single name can go through the same loop; a
      // name without a bar is a choice of one.
      token = token.substr(1, token.size() - 2);
    }
    while (!token.empty()) {
      const std::size_t bar = token.find('|');
      if (particle.count == kMaxChoices) throw "too many choices";
      // The lookup uses the parent's namespace, so the text needs no prefixes. An unknown name
      // throws, which breaks the build because the result initializes kContentModels.
      particle.elements[particle.count++] = findElement(element.ns, token.substr(0, bar));
      token.remove_prefix(bar == std::string_view::npos ? token.size() : bar + 1);
    }
  }
  return model;
}

constexpr std::array<ContentModel, kElementCount> compileModels() {
  std::array<ContentModel, kElementCount> models{};
  for (std::size_t i = 0; i < kElementCount; ++i) models[i] = compileModel(kElementTable[i]);
  return models;
}

// Being constexpr, this runs compileModels during the build, and each throw in compileModel
// becomes a compile error. Being inline, it has one address in the whole program, which the model
// pointers of kElements rely on.
inline constexpr std::array<ContentModel, kElementCount> kContentModels = compileModels();

}  // namespace schema

// Narrows the search of an element's attribute table for a local name: a name falls into one of
// 32 buckets by its length and its first and last characters, and each bucket holds a bit for each
// attribute of the table whose name falls into it. Names in other buckets cannot be equal, so
// trying the bucket's attributes in table order finds what a search of the whole table finds.
struct AttributeIndex {
  static constexpr std::size_t kBuckets = 32;
  static_assert(kMaxAttributes <= 32, "a bucket holds one bit an attribute");

  // Used both to build the index and to look a name up, so the two cannot disagree. Clip gives 4*5
  // + 67 + 3*112 = 423, which is 7 modulo 32; OpacityMask gives 11*5 + 79 + 3*107 = 455, also 7.
  // Such a collision costs one more comparison and loses nothing.
  static constexpr std::size_t bucket(std::string_view name) {
    // front() and back() may not be called on an empty view. Bucket 0 can hold real names too,
    // such as Stroke, so the name still has to be compared.
    if (name.empty()) return 0;
    // The cast gives bytes above 127 the same value whether or not plain char is signed.
    const auto first = static_cast<unsigned char>(name.front());
    const auto last = static_cast<unsigned char>(name.back());
    return (name.size() * 5 + first + last * 3) % kBuckets;
  }

  // The attributes that may have this name, bit i for attribute i.
  constexpr std::uint32_t candidates(std::string_view name) const { return buckets[bucket(name)]; }

  // In the index of Path, bucket 7 is 0x28: bit 3 for Clip and bit 5 for OpacityMask. A zero
  // bucket means that the table has no such attribute. A set bit is only a candidate: name and
  // namespace must still be compared, since the bucket depends on the local name alone.
  std::array<std::uint32_t, kBuckets> buckets{};
};

// What the parser works with for an open element. The pointers and views in the entries of
// kElements refer to static data. Entries also exist outside that table, as ProcessContentList
// builds its own, so an element's class must be read from id and not worked out from the entry's
// address.
struct ElementEntry {
  const Namespace* ns;
  std::string_view name;
  ElementId id;
  std::span<const AttributeEntry> attributes;
  const ContentModel* model;
  // The bits are positions in the span above, so the two must be set from the same element.
  const AttributeIndex* attributeIndex;  // of `attributes`
};

namespace schema {

// Makes one index per element, in table order, so that index i belongs to ElementId i. Elements
// without attributes get 32 empty buckets.
constexpr std::array<AttributeIndex, kElementCount> buildAttributeIndexes() {
  std::array<AttributeIndex, kElementCount> indexes{};
  for (std::size_t i = 0; i < kElementCount; ++i) {
    const std::span<const AttributeEntry> attributes = kElementTable[i].attributes;
    // Keeps the shift below within 32 bits and the attribute numbers within the arrays of
    // kMaxAttributes values. It fails the build, since kAttributeIndexes is constexpr.
    if (attributes.size() > kMaxAttributes) throw "too many attributes";
    // Bits are added with |=, because names that share a bucket must all stay findable.
    for (std::size_t a = 0; a < attributes.size(); ++a)
      indexes[i].buckets[AttributeIndex::bucket(attributes[a].name)] |= 1U << a;
  }
  return indexes;
}

inline constexpr std::array<AttributeIndex, kElementCount> kAttributeIndexes = buildAttributeIndexes();

// Joins the hand-written table with the data derived from it. It takes the addresses of
// kContentModels and kAttributeIndexes, so both must be defined above it, and their order must be
// that of kElementTable.
constexpr std::array<ElementEntry, kElementCount> buildEntries() {
  std::array<ElementEntry, kElementCount> entries{};
  for (std::size_t i = 0; i < kElementCount; ++i) {
    const ElementDefinition& element = kElementTable[i];
    entries[i] = {knownNamespace(element.ns), element.name,       static_cast<ElementId>(i),
                  element.attributes,         &kContentModels[i], &kAttributeIndexes[i]};
  }
  return entries;
}

}  // namespace schema

inline constexpr std::array<ElementEntry, kElementCount> kElements = schema::buildEntries();

// The id is used directly as an index without a range check, so it must be below kElementCount.
// ElementId can hold numbers up to 255, while the table ends at 85.
constexpr const ElementEntry& elementEntry(ElementId id) { return kElements[id]; }

}  // namespace xpsrender
