/*
 * Translates between namespace-qualified keywords and small numeric ids, using one constant table
 * for each kind of keyword. A caller picks a table through one of the accessor functions and
 * passes it to lookupKeyword to turn a namespace and name into an id, or to keywordName to go back
 * from id to name. Ids have meaning only together with their table: 1 is JobCollateAllDocuments
 * among the features but Aluminum among the values. No row uses id 0, which leaves it free to mean
 * "not found". The tables are read-only and both searches are linear, so row order matters only
 * where an id or a key repeats.
 */
#include "xps/ticket/keywords.h"

#include <iterator>

namespace xpsrender {
namespace {

// Rows hold a namespace id rather than a Namespace pointer, which lets the tables be compile-time
// constants; lookupKeyword resolves the id to a pointer while it searches.
constexpr NamespaceId kKeywords = NamespaceId::PrintSchemaKeywords;
constexpr NamespaceId kCore = NamespaceId::Core;
constexpr NamespaceId kPrinter = NamespaceId::Printer;
constexpr NamespaceId kXmlSchema = NamespaceId::XmlSchema;

// The ids run from 1 to 28 without repeats but do not follow row order: the eleventh row,
// PageICMRenderingIntent, has id 24. An id therefore can't be used as an index into this array; go
// through keywordName instead.
constexpr KeywordRow kFeatures[] = {
    {kKeywords, "JobCollateAllDocuments", 1},
    {kKeywords, "JobDuplexAllDocumentsContiguously", 2},
    {kKeywords, "JobInputBin", 3},
    {kKeywords, "JobNUpAllDocumentsContiguously", 4},
    {kKeywords, "JobPageOrder", 5},
    {kCore, "JobAssumeStreamOrder", 6},
    {kKeywords, "DocumentCollate", 7},
    {kKeywords, "DocumentDuplex", 8},
    {kKeywords, "DocumentNUp", 9},
    {kKeywords, "PageBorderless", 10},
    {kKeywords, "PageICMRenderingIntent", 24},
    {kKeywords, "PageColorManagement", 21},
    {kKeywords, "PageDeviceColorSpaceUsage", 22},
    {kKeywords, "PageBlendColorSpace", 23},
    {kKeywords, "PageSourceColorProfile", 25},
    {kKeywords, "PageMediaSize", 11},
    {kKeywords, "PageMediaType", 12},
    {kKeywords, "PageOrientation", 13},
    {kCore, "PagePrintAllTextAsBlack", 26},
    {kKeywords, "PageResolution", 16},
    {kKeywords, "PageScaling", 17},
    {kKeywords, "PageOutputColor", 14},
    {kKeywords, "PagePhotoPrintingIntent", 15},
    {kKeywords, "PageTrueTypeFontMode", 20},
    {kKeywords, "PresentationDirection", 18},
    {kKeywords, "ScaleOffsetAlignment", 19},
    {kPrinter, "DocumentCopiesSetting", 27},
    {kPrinter, "DocumentDarkenText", 28},
};

// NorthAmerica11x17 and NorthAmericaTabloid both map to 9, so either spelling gives the same id,
// while keywordName turns 9 back into NorthAmerica11x17 because that row comes first. Swapping the
// two rows would change the name produced. Off and On appear twice with different ids, 77 and 78
// under kKeywords but 127 and 128 under kPrinter, so the namespace decides which is found. The
// numbering has gaps: 1 and 28 to 35 belong to no row, and keywordName returns an empty view for
// them.
constexpr KeywordRow kOptions[] = {
    {kKeywords, "ISOA0", 2},
    {kKeywords, "ISOA1", 3},
    {kKeywords, "ISOA2", 4},
    {kKeywords, "ISOA3", 5},
    {kKeywords, "ISOA4", 6},
    {kKeywords, "ISOA5", 7},
    {kKeywords, "ISOA6", 8},
    {kKeywords, "ISOB5", 10},
    {kKeywords, "ISOB5Envelope", 18},
    {kKeywords, "ISOC5Envelope", 12},
    {kKeywords, "ISODLEnvelope", 17},
    {kKeywords, "NorthAmerica11x17", 9},
    {kKeywords, "NorthAmericaExecutive", 19},
    {kKeywords, "NorthAmericaLetter", 26},
    {kKeywords, "NorthAmericaLegal", 25},
    {kKeywords, "NorthAmericaTabloid", 9},
    {kKeywords, "NorthAmericaMonarchEnvelope", 27},
    {kKeywords, "NorthAmericaNumber10Envelope", 16},
    {kKeywords, "NorthAmericaCSheet", 11},
    {kKeywords, "NorthAmericaDSheet", 14},
    {kKeywords, "NorthAmericaESheet", 15},
    {kKeywords, "JISB4", 20},
    {kKeywords, "JISB5", 21},
    {kKeywords, "JISB6", 22},
    {kKeywords, "JapanHagakiPostcard", 23},
    {kKeywords, "JapanDoubleHagakiPostcard", 24},
    {kKeywords, "AbsoluteColorimetric", 36},
    {kKeywords, "Archival", 37},
    {kKeywords, "AutoSelect", 38},
    {kKeywords, "BackPrintFilm", 39},
    {kKeywords, "Bond", 40},
    {kKeywords, "Borderless", 41},
    {kKeywords, "BottomCenter", 42},
    {kKeywords, "BottomLeft", 43},
    {kKeywords, "BottomRight", 44},
    {kKeywords, "BusinessGraphics", 45},
    {kKeywords, "CardStock", 46},
    {kKeywords, "Center", 47},
    {kKeywords, "Collated", 49},
    {kKeywords, "CMYK", 48},
    {kKeywords, "Color", 50},
    {kKeywords, "Continuous", 51},
    {kKeywords, "Custom", 52},
    {kKeywords, "CustomMediaSize", 13},
    {kKeywords, "CustomSquare", 53},
    {kKeywords, "Device", 54},
    {kKeywords, "Driver", 55},
    {kKeywords, "EnvelopePlain", 56},
    {kKeywords, "EnvelopeWindow", 57},
    {kKeywords, "Fabric", 58},
    {kKeywords, "FitApplicationBleedSizeToPageImageableSize", 59},
    {kKeywords, "FitApplicationContentSizeToPageImageableSize", 60},
    {kKeywords, "FitApplicationMediaSizeToPageImageableSize", 61},
    {kKeywords, "FitApplicationMediaSizeToPageMediaSize", 62},
    {kKeywords, "Grayscale", 63},
    {kKeywords, "HighResolution", 64},
    {kKeywords, "ICCProfile", 65},
    {kKeywords, "Label", 66},
    {kKeywords, "Landscape", 67},
    {kKeywords, "LeftBottom", 68},
    {kKeywords, "LeftCenter", 69},
    {kKeywords, "LeftTop", 70},
    {kKeywords, "Letterhead", 71},
    {kKeywords, "MatchToDefault", 72},
    {kKeywords, "Monochrome", 73},
    {kKeywords, "None", 76},
    {kKeywords, "MultiLayerForm", 74},
    {kKeywords, "MultiPartForm", 75},
    {kKeywords, "Off", 77},
    {kKeywords, "On", 78},
    {kKeywords, "OneSided", 79},
    {kKeywords, "OverrideDeviceDefault", 80},
    {kKeywords, "PhotoBest", 81},
    {kKeywords, "PhotoDraft", 82},
    {kKeywords, "Photographic", 83},
    {kKeywords, "PhotographicFilm", 84},
    {kKeywords, "PhotographicGlossy", 85},
    {kKeywords, "PhotographicHighGloss", 86},
    {kKeywords, "PhotographicMatte", 87},
    {kKeywords, "PhotographicSatin", 88},
    {kKeywords, "PhotographicSemiGloss", 89},
    {kKeywords, "Photographs", 90},
    {kKeywords, "PhotoStandard", 91},
    {kKeywords, "Plain", 92},
    {kKeywords, "Portrait", 93},
    {kKeywords, "PrePrinted", 94},
    {kKeywords, "PrePunched", 95},
    {kKeywords, "PSCustomMediaSize", 96},
    {kKeywords, "RelativeColorimetric", 97},
    {kKeywords, "Reverse", 98},
    {kKeywords, "ReverseLandscape", 99},
    {kKeywords, "ReversePortrait", 100},
    {kKeywords, "RGB", 101},
    {kKeywords, "RightBottom", 102},
    {kKeywords, "RightCenter", 103},
    {kKeywords, "RightTop", 104},
    {kKeywords, "Screen", 105},
    {kKeywords, "ScreenPaged", 106},
    {kKeywords, "scRGB", 107},
    {kKeywords, "sRGB", 108},
    {kKeywords, "Standard", 109},
    {kKeywords, "Stationery", 110},
    {kKeywords, "System", 111},
    {kKeywords, "TabStockFull", 112},
    {kKeywords, "TabStockPreCut", 113},
    {kKeywords, "TopCenter", 114},
    {kKeywords, "TopLeft", 115},
    {kKeywords, "TopRight", 116},
    {kKeywords, "Transparency", 117},
    {kKeywords, "TShirtTransfer", 118},
    {kKeywords, "TwoSidedLongEdge", 119},
    {kKeywords, "TwoSidedShortEdge", 120},
    {kKeywords, "Uncollated", 121},
    {kCore, "WellOrdered", 122},
    {kCore, "NotWellOrdered", 123},
    {kPrinter, "FitToPage", 124},
    {kPrinter, "PrinterDefault", 125},
    {kPrinter, "CopiesSetting", 126},
    {kPrinter, "Off", 127},
    {kPrinter, "On", 128},
    {kPrinter, "Normal", 129},
    {kPrinter, "Minimum", 130},
    {kPrinter, "Maximum", 131},
};

// Ids are unique here, from 1 to 29, though PageScalingScale (14) is listed after 15 and 16. Some
// names also occur in the property table with other ids: MonoCopies is 28 here and 35 there, so an
// id from one table must not be looked up in the other.
constexpr KeywordRow kParameters[] = {
    {kKeywords, "DocumentCopiesAllPages", 1},
    {kKeywords, "DocumentPageRanges", 2},
    {kKeywords, "JobCopiesAllDocuments", 3},
    {kKeywords, "PageCopies", 4},
    {kKeywords, "PageMediaSizeMediaSizeWidth", 5},
    {kKeywords, "PageMediaSizeMediaSizeHeight", 6},
    {kKeywords, "PageMediaSizePSHeight", 7},
    {kKeywords, "PageMediaSizePSHeightOffset", 8},
    {kKeywords, "PageMediaSizePSOrientation", 9},
    {kKeywords, "PageMediaSizePSWidth", 10},
    {kKeywords, "PageMediaSizePSWidthOffset", 11},
    {kKeywords, "PageScalingOffsetWidth", 12},
    {kKeywords, "PageScalingOffsetHeight", 13},
    {kKeywords, "PageScalingScaleWidth", 15},
    {kKeywords, "PageScalingScaleHeight", 16},
    {kKeywords, "PageScalingScale", 14},
    {kKeywords, "PageDeviceColorSpaceProfileURI", 17},
    {kKeywords, "PageBlendColorSpaceICCProfileURI", 18},
    {kKeywords, "PageSourceColorProfileURI", 19},
    {kPrinter, "PageMediaSizeXOffset", 20},
    {kPrinter, "PageMediaSizeYOffset", 21},
    {kPrinter, "PageScalingTargetMediaSizeWidth", 22},
    {kPrinter, "PageScalingTargetMediaSizeHeight", 23},
    {kPrinter, "PageScalingTargetMediaSizeXOffset", 24},
    {kPrinter, "PageScalingTargetMediaSizeYOffset", 25},
    {kPrinter, "PageScalingTargetMediaSizeId", 26},
    {kPrinter, "PageScalingTargetMediaSizeName", 27},
    {kPrinter, "MonoCopies", 28},
    {kPrinter, "ColorCopies", 29},
};

// Ids 1 to 4 are each carried by two rows, so going from name to id and back may not give the same
// name. For example, Path looks up to 4, but keywordName for 4 stops at the earlier row and
// returns FrontCoating. Code that holds one of these ids needs its context to know which property
// is meant.
constexpr KeywordRow kProperties[] = {
    {kKeywords, "BackCoating", 1},
    {kKeywords, "DeviceBitsPerPixel", 2},
    {kKeywords, "DriverBitsPerPixel", 3},
    {kKeywords, "FrontCoating", 4},
    {kKeywords, "IdentityOption", 1},
    {kKeywords, "JobOptimalDestinationProfile", 2},
    {kKeywords, "Material", 5},
    {kKeywords, "MediaSizeWidth", 6},
    {kKeywords, "MediaSizeHeight", 7},
    {kKeywords, "OffsetWidth", 8},
    {kKeywords, "OffsetHeight", 9},
    {kKeywords, "PagesPerSheet", 10},
    {kKeywords, "Path", 4},
    {kKeywords, "PrePrinted", 11},
    {kKeywords, "PrePunched", 12},
    {kKeywords, "PresentationTemplate", 13},
    {kKeywords, "Profile", 3},
    {kKeywords, "PSHeight", 14},
    {kKeywords, "PSHeightOffset", 15},
    {kKeywords, "PSOrientation", 16},
    {kKeywords, "PSWidth", 17},
    {kKeywords, "PSWidthOffset", 18},
    {kKeywords, "QualitativeResolution", 19},
    {kKeywords, "Recycled", 20},
    {kKeywords, "ResolutionX", 21},
    {kKeywords, "ResolutionY", 22},
    {kKeywords, "ScaleWidth", 24},
    {kKeywords, "ScaleHeight", 25},
    {kKeywords, "Scale", 23},
    {kKeywords, "Weight", 26},
    {kPrinter, "XOffset", 27},
    {kPrinter, "YOffset", 28},
    {kPrinter, "TargetMediaSizeWidth", 29},
    {kPrinter, "TargetMediaSizeHeight", 30},
    {kPrinter, "TargetMediaSizeXOffset", 31},
    {kPrinter, "TargetMediaSizeYOffset", 32},
    {kPrinter, "TargetMediaSizeId", 33},
    {kPrinter, "TargetMediaSizeName", 34},
    {kPrinter, "MonoCopies", 35},
    {kPrinter, "ColorCopies", 36},
};

// Several of these names are also options, with unrelated ids: PrePrinted is 16 here, 94 in
// kOptions and 11 in kProperties. Which table is searched has to follow from where the keyword was
// found.
constexpr KeywordRow kValues[] = {
    {kKeywords, "Aluminum", 1},    {kKeywords, "Default", 2},     {kKeywords, "Display", 3},
    {kKeywords, "Draft", 4},       {kKeywords, "DryFilm", 5},     {kKeywords, "Glossy", 6},
    {kKeywords, "High", 7},        {kKeywords, "HighGloss", 8},   {kKeywords, "Letterhead", 9},
    {kKeywords, "Matte", 10},      {kKeywords, "None", 11},       {kKeywords, "Normal", 12},
    {kKeywords, "Other", 13},      {kKeywords, "Paper", 14},      {kKeywords, "Polyester", 15},
    {kKeywords, "PrePrinted", 16}, {kKeywords, "PrePunched", 17}, {kKeywords, "Satin", 18},
    {kKeywords, "SemiGloss", 19},  {kKeywords, "Standard", 20},   {kKeywords, "Transparency", 21},
    {kKeywords, "WetFilm", 22},
};

// These names belong to the XML Schema namespace, unlike the rows of the other tables. Matching is
// case-sensitive, so QName is found only in exactly this spelling.
constexpr KeywordRow kValueTypes[] = {
    {kXmlSchema, "string", 1},
    {kXmlSchema, "integer", 2},
    {kXmlSchema, "decimal", 3},
    {kXmlSchema, "QName", 4},
};

// Adding or removing a row in one of these five tables stops the build until its count here is
// updated too. Only the number of rows is compared; ids and names can change without tripping it.
static_assert(std::size(kFeatures) == 28 && std::size(kOptions) == 123 && std::size(kParameters) == 29 &&
              std::size(kProperties) == 40 && std::size(kValues) == 22);

}  // namespace

// The accessors return views of the static arrays without copying, so the spans, and the names
// reached through them, stay valid for the whole run of the program.
std::span<const KeywordRow> featureKeywords() { return kFeatures; }
std::span<const KeywordRow> optionKeywords() { return kOptions; }
std::span<const KeywordRow> parameterKeywords() { return kParameters; }
std::span<const KeywordRow> propertyKeywords() { return kProperties; }
std::span<const KeywordRow> valueKeywords() { return kValues; }
std::span<const KeywordRow> valueTypeKeywords() { return kValueTypes; }

// Returns the id of the row matching both namespace and name, or 0 if there is none. The namespace
// is compared by address, so ns must be the very object that knownNamespace returns; a separate
// Namespace with equal contents would not match.
std::uint32_t lookupKeyword(std::span<const KeywordRow> table, const Namespace* ns, std::string_view name) {
  std::uint32_t id = 0;
  for (const KeywordRow& row : table) {
    // The loop carries on after a match, so if a table held the same namespace and name twice, the
    // last row would win. This is the opposite of keywordName, where the first row wins. In the
    // options table, "On" with the kPrinter namespace passes over the row with id 78, whose
    // namespace differs, and ends with 128.
    if (knownNamespace(row.ns) == ns && row.name == name) id = row.id;
  }
  return id;
}

// Gives back the bare name without its namespace, so for the options both 78 and 128 yield "On". A
// caller that needs the qualified keyword has to get the namespace some other way.
std::string_view keywordName(std::span<const KeywordRow> table, std::uint32_t id) {
  for (const KeywordRow& row : table) {
    // Stopping at the first hit makes the earliest row the preferred name for a shared id.
    if (row.id == id) return row.name;
  }
  // An unknown id, including the 0 that lookupKeyword returns for a miss, ends here with an empty
  // view. Its data pointer is null, so test for empty before handing it to code that expects a C
  // string.
  return {};
}

}  // namespace xpsrender
