/*
 * Fits the parsed ticket settings to what the sink can feed and print. The defaults come first,
 * with the per-user ticket read over them; each ticket level is then adjusted, job before document
 * before page, because a level that names no media copies its parent's, already adjusted. Media
 * sizes and margins are in micrometres and are looked up by position in a fixed table. The
 * FixedPage adjustment works on the page level's finished media and printable origin, so it
 * belongs after the page's own adjustment.
 */
#include "filter/ticket_requests.h"

#include <cmath>

#include "base/checked.h"

namespace xpsrender::filter {
namespace {

constexpr std::uint32_t kCustomMargin = 4233;  // micrometres
// An inch is 25400 micrometres and 96 units, and 25400 / 96 = 264.58333.
constexpr double kMicronsPerUnit = 264.58333;  // one FixedPage unit
constexpr double kPageSlack = 4;               // pixels within which a FixedPage matches its media

// The size of each media id of the sink's media list, in micrometres.
struct MediaSize {
  std::uint32_t width;
  std::uint32_t height;
};
// The ids are the positions; several sizes stand under more than one id.
constexpr MediaSize kMediaSizes[] = {
    {0, 0},           {254000, 279400}, {254000, 355600}, {279400, 431800},  {228600, 279400},
    {227000, 356000}, {420000, 594000}, {297000, 420000}, {322000, 445000},  {420000, 297000},
    {210000, 297000}, {235500, 322300}, {210000, 330000}, {297000, 210000},  {148000, 210000},
    {174000, 235000}, {210000, 148000}, {105000, 148000}, {148000, 105000},  {305000, 487000},
    {257000, 364000}, {364000, 257000}, {182000, 257000}, {201000, 276000},  {257000, 182000},
    {128000, 182000}, {182000, 128000}, {431800, 558800}, {200000, 148000},  {148000, 200000},
    {558800, 863600}, {104775, 241300}, {114300, 263525}, {120650, 279400},  {127000, 292100},
    {98425, 225425},  {250000, 353000}, {176000, 250000}, {324000, 458000},  {229000, 32400},
    {162000, 229000}, {114000, 162000}, {114000, 229000}, {110000, 220000},  {220000, 220000},
    {110000, 230000}, {98425, 190500},  {92075, 165100},  {863600, 1117600}, {184150, 266700},
    {215900, 330200}, {215900, 304800}, {215900, 330200}, {250000, 353000},  {100000, 148000},
    {148000, 100000}, {120000, 235000}, {235000, 120000}, {90000, 205000},   {205000, 90000},
    {240000, 332000}, {332000, 240000}, {216000, 277000}, {277000, 216000},  {105000, 235000},
    {235000, 105000}, {215900, 355600}, {241300, 381000}, {215900, 279400},  {241300, 304800},
    {215900, 322326}, {279400, 215900}, {215900, 279400}, {146000, 215000},  {215000, 146000},
    {97000, 151000},  {151000, 97000},  {97000, 151000},  {102000, 165000},  {165000, 102000},
    {324000, 458000}, {458000, 324000}, {102000, 176000}, {176000, 102000},  {125000, 176000},
    {176000, 125000}, {110000, 20800},  {208000, 110000}, {110000, 220000},  {220000, 110000},
    {120000, 230000}, {230000, 120000}, {160000, 230000}, {230000, 160000},  {120000, 309000},
    {309000, 120000}, {229000, 324000}, {324000, 229000}, {215000, 275000},  {139700, 215900},
    {279400, 431800}, {296926, 45720},
};
// An entry added or dropped in the middle would shift the id of each one after it. This catches a
// changed length, but not a changed order.
static_assert(std::size(kMediaSizes) == 102);

bool hasMedia(const XPSMediaSettings& media) {
  // A media without dimensions counts as none named.
  return media.size != OptionId::Unset && media.width != 0 && media.height != 0 &&
         media.width != XPSMediaSettings::kNotGiven && media.height != XPSMediaSettings::kNotGiven;
}

bool moreThanOne(std::uint32_t copies) { return copies > 1; }

}  // namespace

// Goes through the ids in rising order, and the first one that has this size and is also in the
// sink's list decides. An id the sink does not list is passed over, not taken as a failure: 279400
// by 431800 stands under 3 and 100, so a sink that lists only 100 still matches.
HRESULT LookupMediaSwap(const MediaListProperty* mediaList, std::uint32_t width, std::uint32_t height) {
  if (!isAcceptedAnswer(mediaList) || (mediaList->media == nullptr && mediaList->count != 0)) return platform::E_FAIL;
  const std::span<const MediaFeed> feeds(mediaList->media, mediaList->count);
  for (std::uint32_t id = 0; id < std::size(kMediaSizes); ++id) {
    if (kMediaSizes[id].width != width || kMediaSizes[id].height != height) continue;
    for (const MediaFeed& feed : feeds) {
      if (feed.mediaId == id) return feed.swapped == 1 ? 0 : 1;
    }
  }
  return platform::E_FAIL;
}

// Works in a fixed order: margins are renewed, the media is turned as the sink feeds it, and only
// then are the margins taken off, so left and right apply to the width after the exchange. A level
// without media returns early and leaves the margins property alone.
HRESULT QueryMediaAndMargins(const TicketDevice& device, XPSPageSettings& level, const XPSPageSettings* parent) {
  XPSMediaSettings& media = level.media;
  if (!hasMedia(media)) {
    if (parent != nullptr && hasMedia(parent->media)) media = parent->media;
    return platform::S_OK;
  }
  // A failure here does not stop the work: the level is still filled in from the margins at hand,
  // and the failure is returned at the end.
  const HRESULT read = device.refreshMargins ? device.refreshMargins() : platform::S_OK;
  if (LookupMediaSwap(device.mediaList, media.width, media.height) == 0) {
    media.swapped = 1;
    std::swap(media.width, media.height);
  } else {
    // Media the sink does not list ends here as well, and is used as it is.
    media.swapped = 0;
  }
  // A reference, so the custom defaults below are written into the caller's property itself.
  MarginsProperty& margins = *device.margins;
  if (media.size == OptionId::CustomMediaSize) {
    // A zero left margin replaces the right one too, whatever the sink gave for it.
    if (margins.left == 0) margins.left = margins.right = kCustomMargin;
    if (margins.top == 0) margins.top = margins.bottom = kCustomMargin;
  }
  // Margins that leave no printable area would wrap into an enormous page; they fail it instead.
  const auto across = checkedAdd(margins.left, margins.right);
  const auto down = checkedAdd(margins.top, margins.bottom);
  if (!across || !down || *across >= media.width || *down >= media.height) return platform::E_FAIL;
  // With 4233 on both sides, a width of 210000 leaves 210000 - 8466 = 201534.
  media.imageableWidth = media.width - static_cast<std::uint32_t>(*across);
  media.imageableHeight = media.height - static_cast<std::uint32_t>(*down);
  media.imageableX = margins.left;
  media.imageableY = margins.top;
  return read;
}

XPSResult XPSQueryDefaultPrintTicket(const TicketDevice& device, XPSSettings& settings) {
  settings.setDefaults(device.assumeStreamOrder);
  if (device.userTicket.empty() || !device.parseTicket) return XPSResult::Ok;
  const XPSResult result = device.parseTicket(device.userTicket);
  // The per-user ticket's media never becomes the job's default.
  XPSPageSettings& job = settings.job.document.page;
  // Done even when the parse failed. With the size unset, hasMedia is false, so the job level's
  // adjustment reads the per-user ticket again if the job's own ticket names no media.
  job.orientation = OptionId::Unset;
  job.media.size = OptionId::Unset;
  job.media.width = job.media.height = 0;
  return result;
}

XPSResult XPSQueryAdjustPrintTicket(const TicketDevice& device, XPSSettings& settings) {
  const bool userTicket = !device.userTicket.empty() && device.parseTicket;
  XPSResult result = XPSResult::Ok;
  if (device.reparseUserTicket && userTicket) result = device.parseTicket(device.userTicket);
  HRESULT media = platform::S_OK;
  XPSJobSettings& job = settings.job;
  switch (settings.level) {
    case TicketLevel::Job: {
      XPSDocumentSettings& defaults = job.document;
      // A job ticket that names a media without its dimensions names none that can be printed.
      if (!hasMedia(defaults.page.media) && userTicket) result = device.parseTicket(device.userTicket);
      // The job has no parent: if there is still no media, the level stays as it is and this
      // succeeds.
      media = QueryMediaAndMargins(device, defaults.page, nullptr);
      if (job.duplex == OptionId::Unset) job.duplex = OptionId::OneSided;
      if (job.collate == OptionId::Unset) {
        job.collate = defaults.collate != OptionId::Unset ? defaults.collate : OptionId::Collated;
      }
      // Hands the job's two-sided printing down to the document defaults when either level asks
      // for several copies in the matching collation. A two-sided, uncollated job of 2 copies sets
      // it; with 1 copy at both levels the defaults keep their own value.
      if (job.duplex != OptionId::OneSided &&
          ((job.collate == OptionId::Uncollated && moreThanOne(job.copies)) ||
           (defaults.collate == OptionId::Collated && moreThanOne(defaults.copies)))) {
        defaults.duplex = job.duplex;
      }
      break;
    }
    case TicketLevel::Document: {
      XPSDocumentSettings& document = settings.document;
      media = QueryMediaAndMargins(device, document.page, &job.document.page);
      const OptionId duplex = document.duplex != OptionId::Unset ? document.duplex : job.duplex;
      const XPSMediaSettings& pageMedia = settings.page.media;
      const auto width = static_cast<std::int32_t>(pageMedia.rasterWidth);
      const auto height = static_cast<std::int32_t>(pageMedia.rasterHeight);
      if (duplex == OptionId::OneSided) {
        settings.duplex = 0;
      } else if (duplex == OptionId::TwoSidedLongEdge) {
        settings.duplex = 1;
        // The flag depends on the raster's shape as well as on the edge named. For 4960 by 7016
        // the long edge leaves it alone and the short edge sets it; for 7016 by 4960 it is the
        // reverse. A square counts as wide.
        if (height <= width) settings.duplexShortEdge = 1;
      } else if (duplex == OptionId::TwoSidedShortEdge) {
        settings.duplex = 1;
        if (height > width) settings.duplexShortEdge = 1;
      }
      if (document.duplex == OptionId::Unset && job.duplex == OptionId::OneSided) document.duplex = OptionId::OneSided;
      if (document.collate == OptionId::Unset) document.collate = OptionId::Collated;
      // This replaces even a duplex that the document's own ticket named.
      if (job.duplex != OptionId::OneSided && job.document.collate == OptionId::Collated &&
          moreThanOne(job.document.copies)) {
        document.duplex = job.duplex;
      }
      break;
    }
    case TicketLevel::Page: media = QueryMediaAndMargins(device, settings.page, &settings.document.page); break;
  }
  // A media failure outweighs the parse result, and a failed margins refresh counts as one.
  return platform::failed(media) ? XPSResult::InvalidParameter : result;
}

XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSSettings& settings) {
  XPSPageSettings& page = settings.page;
  if (page.scaling != OptionId::None) return XPSResult::Ok;
  XPSMediaSettings& media = page.media;
  // Both sizes become pixels at the page's resolution, so the slack means the same on either axis.
  // At 600 dpi, 816 units and 215900 micrometres both give 5100.
  const double w = settings.fixedPageWidth / 96.0 * page.resolutionX;
  const double h = settings.fixedPageHeight / 96.0 * page.resolutionY;
  const double mw = media.width / 25400.0 * page.resolutionX;
  const double mh = media.height / 25400.0 * page.resolutionY;
  const auto microns = [](float units) { return saturate<std::uint32_t>(units * kMicronsPerUnit + 0.5); };
  if (std::abs(w - mw) < kPageSlack && std::abs(h - mh) < kPageSlack) {
    media.width = microns(settings.fixedPageWidth);
    media.height = microns(settings.fixedPageHeight);
  } else if (std::abs(w - mh) < kPageSlack && std::abs(h - mw) < kPageSlack) {
    // The FixedPage lies across the media, so its sides are exchanged and the media keeps its
    // orientation: 1056 by 816 units on upright 215900 by 279400 leaves the width at 215900.
    media.width = microns(settings.fixedPageHeight);
    media.height = microns(settings.fixedPageWidth);
  } else {
    return XPSResult::Ok;
  }
  // With the scaling no longer None, a second call for the same page returns at once.
  page.scaling = OptionId::FitApplicationMediaSizeToPageMediaSize;
  // The far margin is taken to equal the near one: 215900 - 2 * 4233 = 207434. The minimum keeps
  // the unsigned difference from wrapping, giving 0 instead.
  media.imageableWidth = media.width - std::min(media.width, 2 * media.imageableX);
  media.imageableHeight = media.height - std::min(media.height, 2 * media.imageableY);
  return XPSResult::Ok;
}

}  // namespace xpsrender::filter
