// The PrintTicket vocabulary that the interpreter understands: the keyword tables of Features,
// Options, Parameters, Properties and value keywords, each name in its own namespace. The ids are
// what the settings store; 0 is never a keyword.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "xps/markup/namespace.h"

namespace xpsrender {

// Lets the settings store and compare small numbers in place of PrintTicket names. Six enums hold
// the ids, one for each table, and a table row ties a namespace and a name to an id. Text becomes
// an id through lookupKeyword, whose 0 for a miss is the Unknown or Unset of the enum; keywordName
// turns an id back into text, as page scaling does when it logs an option it treats as None. An id
// has a meaning only within its own enum: PrePrinted is 94 as an option, 11 as a property and 16
// as a value.
enum class FeatureId : std::uint32_t {
  Unknown = 0,
  JobCollateAllDocuments = 1,
  JobDuplexAllDocumentsContiguously = 2,
  JobInputBin = 3,
  JobNUpAllDocumentsContiguously = 4,
  JobPageOrder = 5,
  JobAssumeStreamOrder = 6,
  DocumentCollate = 7,
  DocumentDuplex = 8,
  DocumentNUp = 9,
  PageBorderless = 10,
  PageMediaSize = 11,
  PageMediaType = 12,
  PageOrientation = 13,
  PageOutputColor = 14,
  PagePhotoPrintingIntent = 15,
  PageResolution = 16,
  PageScaling = 17,
  PresentationDirection = 18,
  ScaleOffsetAlignment = 19,
  PageTrueTypeFontMode = 20,
  PageColorManagement = 21,
  PageDeviceColorSpaceUsage = 22,
  PageBlendColorSpace = 23,
  PageICMRenderingIntent = 24,
  PageSourceColorProfile = 25,
  PagePrintAllTextAsBlack = 26,
  DocumentCopiesSetting = 27,
  DocumentDarkenText = 28,
};

// Option ids. Media sizes 2 to 27 are named sizes; NorthAmerica11x17 and NorthAmericaTabloid
// share 9.
enum class OptionId : std::uint32_t {
  // Option fields in the settings start with this, so a field that neither a ticket nor a default
  // has filled reads the same as a failed lookup.
  Unset = 0,
  // Ids 1 and 28 to 35 belong to no option. PSCustomMediaSize is 96, outside this run, so a test
  // for 2 to 27 takes in CustomMediaSize (13) but not that one.
  ISOA0 = 2, ISOA1 = 3, ISOA2 = 4, ISOA3 = 5, ISOA4 = 6, ISOA5 = 7, ISOA6 = 8, NorthAmerica11x17 = 9,
  ISOB5 = 10, NorthAmericaCSheet = 11, ISOC5Envelope = 12, CustomMediaSize = 13, NorthAmericaDSheet = 14,
  NorthAmericaESheet = 15, NorthAmericaNumber10Envelope = 16, ISODLEnvelope = 17, ISOB5Envelope = 18,
  NorthAmericaExecutive = 19, JISB4 = 20, JISB5 = 21, JISB6 = 22, JapanHagakiPostcard = 23,
  JapanDoubleHagakiPostcard = 24, NorthAmericaLegal = 25, NorthAmericaLetter = 26, NorthAmericaMonarchEnvelope = 27,
  AbsoluteColorimetric = 36, Archival = 37, AutoSelect = 38, BackPrintFilm = 39, Bond = 40, Borderless = 41,
  // Page alignment compares exact ids: BottomLeft (43) counts as both left and bottom, while
  // LeftBottom (68) is a separate option that is in no side group. Center is in no group either,
  // which is how it gets half of the slack on both axes.
  BottomCenter = 42, BottomLeft = 43, BottomRight = 44, BusinessGraphics = 45, CardStock = 46, Center = 47,
  CMYK = 48, Collated = 49, Color = 50, Continuous = 51, Custom = 52, CustomSquare = 53, Device = 54, Driver = 55,
  // The four FitApplication options are 59 to 62, but FitToPage, which page scaling also treats as
  // fitting, is 124. Code that asks whether a page is fitted has to name the ids, not test a
  // range.
  EnvelopePlain = 56, EnvelopeWindow = 57, Fabric = 58, FitApplicationBleedSizeToPageImageableSize = 59,
  FitApplicationContentSizeToPageImageableSize = 60, FitApplicationMediaSizeToPageImageableSize = 61,
  FitApplicationMediaSizeToPageMediaSize = 62, Grayscale = 63, HighResolution = 64, ICCProfile = 65, Label = 66,
  Landscape = 67, LeftBottom = 68, LeftCenter = 69, LeftTop = 70, Letterhead = 71, MatchToDefault = 72,
  Monochrome = 73, MultiLayerForm = 74, MultiPartForm = 75, None = 76, Off = 77, On = 78, OneSided = 79,
  OverrideDeviceDefault = 80, PhotoBest = 81, PhotoDraft = 82, Photographic = 83, PhotographicFilm = 84,
  PhotographicGlossy = 85, PhotographicHighGloss = 86, PhotographicMatte = 87, PhotographicSatin = 88,
  PhotographicSemiGloss = 89, Photographs = 90, PhotoStandard = 91, Plain = 92, Portrait = 93, PrePrinted = 94,
  PrePunched = 95, PSCustomMediaSize = 96, RelativeColorimetric = 97, Reverse = 98, ReverseLandscape = 99,
  ReversePortrait = 100, RGB = 101, RightBottom = 102, RightCenter = 103, RightTop = 104, Screen = 105,
  ScreenPaged = 106, scRGB = 107, sRGB = 108, Standard = 109, Stationery = 110, System = 111, TabStockFull = 112,
  TabStockPreCut = 113, TopCenter = 114, TopLeft = 115, TopRight = 116, Transparency = 117, TShirtTransfer = 118,
  TwoSidedLongEdge = 119, TwoSidedShortEdge = 120, Uncollated = 121,
  // The defaults pick one of these two from a bool, so the job's stream order is never Unset once
  // they are in place.
  WellOrdered = 122, NotWellOrdered = 123,  // the core's own
  FitToPage = 124, PrinterDefault = 125, CopiesSetting = 126, PrinterOff = 127, PrinterOn = 128, Normal = 129,
  Minimum = 130, Maximum = 131,  // the printer maker's
};

// Parameter ids run apart from property ids even where the names match: the media width is 5 here
// but 6 in PropertyId, where 5 is Material. Going from one to the other takes a mapping, not a
// cast.
enum class ParameterId : std::uint32_t {
  Unknown = 0,
  DocumentCopiesAllPages = 1,
  DocumentPageRanges = 2,
  JobCopiesAllDocuments = 3,
  PageCopies = 4,
  PageMediaSizeMediaSizeWidth = 5,
  PageMediaSizeMediaSizeHeight = 6,
  PageMediaSizePSHeight = 7,
  PageMediaSizePSHeightOffset = 8,
  PageMediaSizePSOrientation = 9,
  PageMediaSizePSWidth = 10,
  PageMediaSizePSWidthOffset = 11,
  PageScalingOffsetWidth = 12,
  PageScalingOffsetHeight = 13,
  PageScalingScale = 14,
  PageScalingScaleWidth = 15,
  PageScalingScaleHeight = 16,
  PageDeviceColorSpaceProfileURI = 17,
  PageBlendColorSpaceICCProfileURI = 18,
  PageSourceColorProfileURI = 19,
  PageMediaSizeXOffset = 20,
  PageMediaSizeYOffset = 21,
  PageScalingTargetMediaSizeWidth = 22,
  PageScalingTargetMediaSizeHeight = 23,
  PageScalingTargetMediaSizeXOffset = 24,
  PageScalingTargetMediaSizeYOffset = 25,
  PageScalingTargetMediaSizeId = 26,
  PageScalingTargetMediaSizeName = 27,
  MonoCopies = 28,
  ColorCopies = 29,
};

// Names of Properties and ScoredProperties; some ids serve two names used in different places.
enum class PropertyId : std::uint32_t {
  Unknown = 0,
  // Both names on this line are the same value, so a switch cannot have a case for each, and the
  // id alone does not tell which was read; the place in the ticket must. The same holds for the
  // pairs at 2, 3 and 4.
  BackCoating = 1, IdentityOption = 1,
  DeviceBitsPerPixel = 2, JobOptimalDestinationProfile = 2,
  DriverBitsPerPixel = 3, Profile = 3,
  FrontCoating = 4, Path = 4,
  Material = 5, MediaSizeWidth = 6, MediaSizeHeight = 7, OffsetWidth = 8, OffsetHeight = 9, PagesPerSheet = 10,
  PrePrinted = 11, PrePunched = 12, PresentationTemplate = 13, PSHeight = 14, PSHeightOffset = 15,
  PSOrientation = 16, PSWidth = 17, PSWidthOffset = 18, QualitativeResolution = 19, Recycled = 20,
  ResolutionX = 21, ResolutionY = 22, Scale = 23, ScaleWidth = 24, ScaleHeight = 25, Weight = 26,
  XOffset = 27, YOffset = 28, TargetMediaSizeWidth = 29, TargetMediaSizeHeight = 30, TargetMediaSizeXOffset = 31,
  TargetMediaSizeYOffset = 32, TargetMediaSizeId = 33, TargetMediaSizeName = 34, MonoCopies = 35, ColorCopies = 36,
};

// The QName values of QualitativeResolution and of the media type's properties.
enum class ValueKeyword : std::uint32_t {
  // The media type's coating and material fields start at zero too, so there a value never given
  // looks like one that the table does not hold.
  Unknown = 0,
  Aluminum = 1, Default = 2, Display = 3, Draft = 4, DryFilm = 5, Glossy = 6, High = 7, HighGloss = 8,
  Letterhead = 9, Matte = 10, None = 11, Normal = 12, Other = 13, Paper = 14, Polyester = 15, PrePrinted = 16,
  PrePunched = 17, Satin = 18, SemiGloss = 19, Standard = 20, Transparency = 21, WetFilm = 22,
};

enum class ValueType : std::uint32_t { Unknown = 0, String = 1, Integer = 2, Decimal = 3, QName = 4 };

// One row type serves all six tables, so the id is a plain integer that the caller casts to the
// table's enum. The compiler cannot notice a mix-up: 10 is Matte as a value but PageBorderless as
// a feature.
struct KeywordRow {
  NamespaceId ns;
  // Only a view: the characters must outlive the row, as those of a string literal do.
  std::string_view name;
  std::uint32_t id;
};

std::span<const KeywordRow> featureKeywords();
// Where two names share an id, as with media size 9, both are read as 9 but keywordName gives back
// the first row's, so a round trip can change the name.
std::span<const KeywordRow> optionKeywords();
std::span<const KeywordRow> parameterKeywords();
std::span<const KeywordRow> propertyKeywords();
std::span<const KeywordRow> valueKeywords();
std::span<const KeywordRow> valueTypeKeywords();

// The id of the last row with this name in this namespace, or 0.
std::uint32_t lookupKeyword(std::span<const KeywordRow> table, const Namespace* ns, std::string_view name);
// The first name with this id, or empty.
std::string_view keywordName(std::span<const KeywordRow> table, std::uint32_t id);

}  // namespace xpsrender
