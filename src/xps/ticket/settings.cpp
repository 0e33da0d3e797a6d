/*
 * Carries the print settings down from job to document to page by copying records, and answers
 * which pages of the current document print and how often. The defaults must come first, then a
 * document start, then a page start, since each start copies whatever the level above holds at
 * that moment. The level being started or ended is kept in the settings, and levelRecords picks
 * the writable records by it.
 */
#include "xps/ticket/settings.h"

#include <algorithm>

namespace xpsrender {

void XPSSettings::setDefaults(bool assumeStreamOrder) {
  *this = XPSSettings{};
  deviceResolutionX = deviceResolutionY = 600;
  job.copies = 1;
  job.assumeStreamOrder = assumeStreamOrder ? OptionId::WellOrdered : OptionId::NotWellOrdered;
  pagesPerSheet = 1;
  XPSDocumentSettings& defaults = job.document;
  defaults.copies = 1;
  defaults.duplex = OptionId::OneSided;
  defaults.page.copies = 1;
  defaults.page.resolutionX = defaults.page.resolutionY = 600;
  defaults.page.scaling = OptionId::FitApplicationMediaSizeToPageMediaSize;
  defaults.page.alignment = OptionId::Center;
  // The defaults name no media: a level without its own takes the level above's.
  defaults.page.media.width = defaults.page.media.height = 0;
}

LevelRecords levelRecords(XPSSettings& settings) {
  switch (settings.level) {
    case TicketLevel::Job: return {&settings.job, &settings.job.document, &settings.job.document.page};
    // Writes go to the document's own copy, so the job's defaults stay intact for the next
    // document. The null job pointer marks a record this level may not touch.
    case TicketLevel::Document: return {nullptr, &settings.document, &settings.document.page};
    case TicketLevel::Page: return {nullptr, nullptr, &settings.page};
  }
  return {};
}

void XPSPrintTicketStartLevel(XPSSettings& settings, TicketLevel level) {
  settings.level = level;
  if (level == TicketLevel::Document) {
    settings.document = settings.job.document;
    // The copy brought the upper level's media along; clearing it makes the size Unset again, so
    // media named by this level's own ticket can be told from inherited media.
    settings.document.page.media.reset();
  } else if (level == TicketLevel::Page) {
    settings.page = settings.document.page;
    settings.page.media.reset();
  }
}

// A level's texts and ranges are shared with the levels that inherited them, so dropping the
// level's own references frees exactly what only it held.
void XPSPrintTicketFinish(XPSSettings& settings, TicketLevel level) {
  settings.level = level;
  switch (level) {
    case TicketLevel::Job:
      settings.job.ticket.reset();
      settings.job.document.pageRanges.reset();
      settings.job.destinationProfile.reset();
      settings.job.destinationPath.reset();
      break;
    case TicketLevel::Document:
      settings.document.ticket.reset();
      // Goes back to the job's ranges instead of clearing them, because no ranges would mean that
      // every page prints.
      settings.document.pageRanges = settings.job.document.pageRanges;
      break;
    case TicketLevel::Page: settings.page.ticket.reset(); break;
  }
}

bool XPSPageInRanges(const XPSSettings& settings, std::uint32_t page) {
  const PageRanges& ranges = settings.document.pageRanges;
  // A list that exists but is empty matches no page, unlike a missing list.
  return !ranges || std::any_of(ranges->begin(), ranges->end(),
                                [page](const PageRange& range) { return range.first <= page && page <= range.last; });
}

std::uint32_t uncollatedCopies(const XPSSettings& settings) {
  if (settings.document.collate != OptionId::Uncollated) return 1;
  std::uint32_t copies = settings.document.copies;
  // With 2 document copies and 3 job copies, both uncollated, each page comes out 6 times; if only
  // the document is uncollated, 2 times.
  if (settings.job.collate == OptionId::Uncollated) copies *= settings.job.copies;
  return copies;
}

}  // namespace xpsrender
