// The interpreter's job context: everything that the modules of one job share. It lives for the
// duration of the job entry, and every interpreter module receives it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "base/disposition.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "graphics/brush/opacity_mask.h"
#include "raster/format.h"
#include "xps/container/part.h"
#include "xps/device.h"
#include "xps/markup/parser.h"
#include "xps/ticket/settings.h"

namespace xpsrender {

class Package;
class PDIState;
class XPSContentColors;
class XPSFontCache;
class XPSImageStore;

// The colour set-up of each page: its raster format and bit depth from the device, chosen before
// the page's device is framed. It rounds the raster width up to whole words.
class XPSColorSetup {
 public:
  virtual XPSResult XPSSetPageRenderInfo(XPSJob& job, XPSPageSettings& page) = 0;

 protected:
  ~XPSColorSetup() = default;
};

// How set-up and finished pages leave the document flow: the FixedPage's own delivery, and blank
// pad pages that complete a duplex sheet.
class XPSPageOutput {
 public:
  // Sets up a blank page framed like the previous one.
  virtual XPSResult XPSSetupPadPage(XPSJob& job) = 0;
  // Delivers the page being built, or the pad page just set up.
  virtual XPSResult XPSPrintPage(XPSJob& job, bool pad) = 0;

 protected:
  ~XPSPageOutput() = default;
};

// A sheet's media: the option that names it and its size in micrometres. Every custom size, and
// every size that the keyword tables do not name, has the one option CustomMediaSize.
struct XPSSheetMedia {
  OptionId size = OptionId::Unset;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const XPSSheetMedia&) const = default;
};

struct XPSRemoteDictionarySlot;

// A remote dictionary that the job parsed, and the bytes that its parse took.
struct XPSParsedDictionary {
  std::weak_ptr<XPSRemoteDictionarySlot> slot;
  std::size_t bytes = 0;
};

struct XPSJob {
  static constexpr std::size_t kMaxSheetPages = 16;
  // The bytes of parsed remote dictionaries kept for pages to come: a long job whose pages each
  // name a dictionary part of their own would otherwise keep every page's dictionary, parsed, for
  // as long as its part stays. One let go is parsed again when a page names it.
  static constexpr std::size_t kRemoteDictionaryBytes = std::size_t{64} << 20;

  XPSJob(pmContext& jobMemory, MessageLog& jobLog, const DispositionTable& jobDispositions, XPSDevice& jobDevice)
      : memory(jobMemory),
        log(jobLog),
        dispositions(jobDispositions),
        device(jobDevice),
        heldSentinels(&jobMemory),
        remoteDictionaries(&jobMemory) {}
  XPSJob(const XPSJob&) = delete;
  XPSJob& operator=(const XPSJob&) = delete;

  pmContext& memory;
  MessageLog& log;
  const DispositionTable& dispositions;
  XPSDevice& device;
  XPSSettings settings;
  const ElementHandlers* handlers = nullptr;  // the element callbacks of every kind of part
  std::function<void(std::uint8_t level)> setDarkenText;
  Package* package = nullptr;
  XPSPageOutput* pages = nullptr;
  PDIState* pdi = nullptr;
  XPSColorSetup* colorSetup = nullptr;
  XPSContentColors* colors = nullptr;  // the device colours of the page content
  XPSFontCache* fonts = nullptr;       // the fonts and rendered glyphs of the job
  XPSImageStore* images = nullptr;     // the decoded rows of the images drawn last
  RasterFormatCode pageFormat;         // what the device chose for the page being set up
  std::uint32_t pageBandRows = 128;    // the rows of a band of the page device, and of one render call
  // Why the job refused the page device that the graphics layer made last, for the page set-up.
  XPSResult pageStartResult = XPSResult::Ok;
  std::uint32_t pageCount = 0;    // FixedPages started in the job
  std::uint32_t visualDepth = 0;  // VisualBrushes being drawn inside one another
  PDISoftMaskList softMasks;      // the opacity masks in force
  std::uint32_t backSide = 0;     // the next sheet side printed is the back of a duplex sheet
  // The media that the tickets gave the page set up last, before it was fitted to its FixedPage.
  XPSSheetMedia lastMedia;
  // The page parts of the current sheet's sides, kept to print whole side pairs again.
  std::array<PartPointer, kMaxSheetPages> frontPages;
  std::array<PartPointer, kMaxSheetPages> backPages;
  // The pages passed while such a sheet is kept: the parts that their discard sentinels let go are
  // still needed by the sheet's pages, so they go once its last copy is printed.
  std::pmr::vector<std::pmr::string> heldSentinels;
  // The countdowns of the page, document and job loops.
  std::uint32_t pageRepeatsLeft = 0;
  std::uint32_t documentCopiesLeft = 0;
  std::uint32_t jobCopiesLeft = 0;
  // The remote dictionaries parsed, the one used last first, and the bytes that they hold.
  std::pmr::list<XPSParsedDictionary> remoteDictionaries;
  std::size_t remoteDictionaryBytes = 0;
  std::size_t remoteDictionaryLimit = kRemoteDictionaryBytes;
};

// Reads a PrintTicket held in memory into the job's settings at their current level.
XPSResult XPSParsePrintTicketBuffer(XPSJob& job, ByteSpan ticket);

}  // namespace xpsrender
