// Every print setting that the interpreter obeys, in one block per job with three levels of the
// same page settings: the job, the current document and the current page. Each level starts as a
// copy of the level above, then takes its own PrintTicket and the device's adjustment, so settings
// flow downward and a level overrides only what its ticket names.
//
// The records are values: copying a level copies its texts and page ranges by sharing them, and a
// level's own texts go with it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "base/memory.h"
#include "xps/container/part.h"
#include "xps/ticket/keywords.h"

namespace xpsrender {

// A text that a ticket set, shared by the levels that inherit it.
using SettingText = std::shared_ptr<const std::pmr::string>;

// Pages first to last, both included.
struct PageRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
using PageRanges = std::shared_ptr<const std::pmr::vector<PageRange>>;

struct XPSMediaSettings {
  static constexpr std::uint32_t kNotGiven = std::numeric_limits<std::uint32_t>::max();

  OptionId size = OptionId::Unset;  // Unset: this level's ticket named no media
  std::uint32_t swapped = 0;        // width and height exchanged
  std::uint32_t width = kNotGiven;  // micrometres, as are the rest unless they say otherwise
  std::uint32_t height = kNotGiven;
  std::uint32_t imageableWidth = 0;
  std::uint32_t imageableHeight = 0;
  std::uint32_t imageableX = 0;   // the left margin
  std::uint32_t imageableY = 0;   // the top margin
  std::uint32_t rasterWidth = 0;  // device pixels, from page set-up
  std::uint32_t rasterHeight = 0;
  std::uint32_t targetWidth = 0;  // the printer maker's fit-to-page target
  std::uint32_t targetHeight = 0;
  std::uint32_t targetX = 0;
  std::uint32_t targetY = 0;
  std::uint32_t originalWidth = 0;  // the size that a target replaced
  std::uint32_t originalHeight = 0;
  std::uint32_t offsetX = 0;  // the printer maker's media offsets
  std::uint32_t offsetY = 0;

  // What a level starts with: no media of its own.
  void reset() { *this = XPSMediaSettings{}; }
};

struct XPSMediaTypeSettings {
  OptionId type = OptionId::Unset;
  ValueKeyword backCoating = ValueKeyword::Unknown;
  ValueKeyword frontCoating = ValueKeyword::Unknown;
  ValueKeyword material = ValueKeyword::Unknown;
  ValueKeyword prePrinted = ValueKeyword::Unknown;
  ValueKeyword prePunched = ValueKeyword::Unknown;
  ValueKeyword recycled = ValueKeyword::Unknown;
  float weight = 0;
};

// The page transform from FixedPage units to device pixels: (x, y) goes to (a x + c y + e, b x + d y + f).
struct PageMatrix {
  float a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};

struct XPSPageSettings {
  PartPointer ticket;  // at the page level, the page's PrintTicket
  std::uint32_t borderless = 0;
  OptionId colorManagement = OptionId::Unset;
  OptionId renderingIntent = OptionId::Unset;
  SettingText deviceProfileURI;
  OptionId deviceColorSpaceUsage = OptionId::Unset;
  SettingText blendProfileURI;
  OptionId blendColorSpace = OptionId::Unset;
  SettingText sourceProfileURI;
  OptionId sourceColorProfile = OptionId::Unset;
  PageMatrix matrix;
  XPSMediaSettings media;
  XPSMediaTypeSettings mediaType;
  OptionId orientation = OptionId::Unset;
  OptionId outputColor = OptionId::Unset;
  std::uint32_t deviceBitsPerPixel = 0;
  std::uint32_t driverBitsPerPixel = 0;
  std::uint32_t copies = 0;
  std::uint16_t resolutionX = 0;  // dots per inch
  std::uint16_t resolutionY = 0;
  ValueKeyword qualitativeResolution = ValueKeyword::Unknown;
  OptionId scaling = OptionId::Unset;
  OptionId alignment = OptionId::Unset;
  std::int32_t offsetX = 0;  // micrometres
  std::int32_t offsetY = 0;
  float scaleX = 0;  // percent
  float scaleY = 0;
  std::uint32_t opaque = 0;
  OptionId printAllTextAsBlack = OptionId::Unset;
};

struct XPSDocumentSettings {
  PartPointer ticket;
  XPSPageSettings page;  // the defaults of the document's pages
  OptionId collate = OptionId::Unset;
  std::uint32_t copies = 0;
  OptionId duplex = OptionId::Unset;
  PageRanges pageRanges;        // none: every page
  std::uint32_t pageIndex = 0;  // of the current page within the document, from 1
  std::uint32_t pageCount = 0;
  std::uint32_t monoCopies = 0;
  std::uint32_t colorCopies = 0;
  std::uint8_t darkenText = 0;  // 0 off, 1 normal, 2 maximum
};

struct XPSJobSettings {
  PartPointer ticket;
  XPSDocumentSettings document;  // the defaults of every document
  OptionId collate = OptionId::Unset;
  std::uint32_t copies = 0;
  OptionId duplex = OptionId::Unset;
  SettingText destinationProfile;
  SettingText destinationPath;
  OptionId pageOrder = OptionId::Unset;
  std::uint32_t documentCount = 0;
  std::uint32_t pageCount = 0;
  OptionId assumeStreamOrder = OptionId::Unset;
};

enum class TicketLevel : std::uint32_t { Job = 0, Document = 1, Page = 2 };

class XPSPTTree;

struct XPSSettings {
  float fixedPageWidth = 0;  // of the FixedPage being set up, in 1/96 inch
  float fixedPageHeight = 0;
  std::uint16_t deviceResolutionX = 0;
  std::uint16_t deviceResolutionY = 0;
  XPSJobSettings job;
  XPSDocumentSettings document;
  XPSPageSettings page;
  XPSPageSettings lastPage;           // the page level as the last page set-up left it
  std::uint32_t duplex = 0;           // 1 while the current document prints two-sided
  std::uint32_t duplexShortEdge = 0;  // 1 when it turns over the short edge of the page as printed
  std::uint32_t sheetPageCount = 0;
  std::uint32_t pagesPerSheet = 0;
  XPSPTTree* tree = nullptr;  // while a ticket is read
  TicketLevel level = TicketLevel::Job;

  // The device's defaults: everything cleared, then 600 dpi, one copy of everything, one-sided,
  // media fitted to the page's media, centred, and the stream order the pipeline asked for.
  void setDefaults(bool assumeStreamOrder);
};

// The records that the current level's ticket may write: all three at the job level, the document
// and its page defaults at the document level, only the page at the page level.
struct LevelRecords {
  XPSJobSettings* job = nullptr;
  XPSDocumentSettings* document = nullptr;
  XPSPageSettings* page = nullptr;
};
LevelRecords levelRecords(XPSSettings& settings);

// Starts the document or page level from the level above. The job level is started by the
// device's defaults, which the caller asks for.
void XPSPrintTicketStartLevel(XPSSettings& settings, TicketLevel level);
// Ends a level: drops its ticket and what only it held.
void XPSPrintTicketFinish(XPSSettings& settings, TicketLevel level);

// Whether the current document prints this page: no ranges, or a range that holds it.
bool XPSPageInRanges(const XPSSettings& settings, std::uint32_t page);

// The uncollated copies of the current document: how many times each page's output, or with
// duplex each side pair, is printed. 1 when the document is collated.
std::uint32_t uncollatedCopies(const XPSSettings& settings);

}  // namespace xpsrender
