/*
 * Checks how print settings get their media, printable area and defaults from the device and the
 * per-user ticket. A Device supplies the media list and margins, withMedia builds a settings
 * level, and the queries change the settings in place. A lambda takes the place of the ticket
 * parser and writes into the same settings object the query is working on. Media lengths are in
 * micrometres, 215900 by 279400 being Letter, while fixed page sizes are in 1/96 inch.
 */
#include "filter/ticket_requests.h"

#include <gtest/gtest.h>

namespace xpsrender::filter {
namespace {

// The inner device points at this object's own margins and media list, and the list at the buffer
// of feeds, so a Device has to stay where it was built; a copy would point into the original.
struct Device {
  explicit Device(std::vector<MediaFeed> listed = {}) : feeds(std::move(listed)) {
    mediaList = {payloadHeader<MediaListProperty>(), this->feeds.data(), this->feeds.size()};
    device.mediaList = &mediaList;
    device.margins = &margins;
  }
  std::vector<MediaFeed> feeds;
  MediaListProperty mediaList{};
  MarginsProperty margins{payloadHeader<MarginsProperty>(), 4233, 4233, 4233, 4233};
  TicketDevice device;
};

XPSPageSettings withMedia(OptionId size, std::uint32_t width, std::uint32_t height) {
  XPSPageSettings level;
  level.media.size = size;
  level.media.width = width;
  level.media.height = height;
  return level;
}

TEST(TicketRequests, TheFirstListedIdOfASizeDecidesItsFeed) {
  // 68 and 72 both match this size. A 1 beside the id answers 0 (S_OK, swapped), a 0 answers 1
  // (S_FALSE). In the third row the 0 of 68 decides although 72 has a 1; 10 does not match, so the
  // lookup fails.
  const struct {
    std::vector<MediaFeed> feeds;
    platform::HRESULT answer;
  } cases[] = {
      {{{68, 1}}, 0},
      {{{72, 0}}, 1},
      {{{68, 0}, {72, 1}}, 1},
      {{{10, 1}}, platform::E_FAIL},
  };
  for (const auto& c : cases) {
    Device sink(c.feeds);
    EXPECT_EQ(LookupMediaSwap(&sink.mediaList, 215900, 279400), c.answer);
  }
  EXPECT_EQ(LookupMediaSwap(nullptr, 215900, 279400), platform::E_FAIL);
  XPSPageSettings letter = withMedia(OptionId::NorthAmericaLetter, 215900, 279400);
  Device swapping({{68, 1}});
  ASSERT_EQ(QueryMediaAndMargins(swapping.device, letter, nullptr), platform::S_OK);
  EXPECT_EQ(letter.media.swapped, 1u);
  EXPECT_EQ(letter.media.width, 279400u);
  // The margins come off after the swap: 279400 - 8466 = 270934.
  EXPECT_EQ(letter.media.imageableWidth, 279400u - 2 * 4233);
}

TEST(TicketRequests, MarginsGiveThePrintableArea) {
  Device sink;
  // None of these values shows in the result: the area is 100000 - 2 * 4233 = 91534 wide and
  // starts at 4233.
  sink.margins = {payloadHeader<MarginsProperty>(), 0, 0, 5000, 6000};
  XPSPageSettings custom = withMedia(OptionId::CustomMediaSize, 100000, 150000);
  ASSERT_EQ(QueryMediaAndMargins(sink.device, custom, nullptr), platform::S_OK);
  EXPECT_EQ(custom.media.imageableWidth, 100000u - 8466);
  EXPECT_EQ(custom.media.imageableHeight, 150000u - 8466);
  EXPECT_EQ(custom.media.imageableX, 4233u);

  // Margins that leave nothing to print fail rather than wrap.
  sink.margins = {payloadHeader<MarginsProperty>(), 80000, 60000, 60000, 80000};
  XPSPageSettings small = withMedia(OptionId::ISOA5, 100000, 150000);
  // Any two of these margins add up to at least 120000, more than the width of 100000.
  EXPECT_TRUE(platform::failed(QueryMediaAndMargins(sink.device, small, nullptr)));

  // A level whose media has no size takes its parent's.
  XPSPageSettings parent = withMedia(OptionId::ISOA4, 210000, 297000);
  XPSPageSettings sizeless = withMedia(OptionId::ISOA3, 0, 0);
  ASSERT_EQ(QueryMediaAndMargins(sink.device, sizeless, &parent), platform::S_OK);
  // The size option is replaced along with the lengths: A3 without lengths becomes the parent's
  // A4, 210000 by 297000.
  EXPECT_EQ(sizeless.media.size, OptionId::ISOA4);
  EXPECT_EQ(sizeless.media.height, 297000u);
}

TEST(TicketRequests, TheDefaultsKeepThePerUserTicketsMediaOut) {
  Device sink;
  XPSSettings settings;
  settings.job.copies = 9;
  ASSERT_EQ(XPSQueryDefaultPrintTicket(sink.device, settings), XPSResult::Ok);
  EXPECT_EQ(settings.job.copies, 1u);
  EXPECT_EQ(settings.job.document.page.resolutionX, 600);
  EXPECT_EQ(settings.job.assumeStreamOrder, OptionId::NotWellOrdered);

  const std::uint8_t ticket[] = {'t'};
  sink.device.userTicket = ticket;
  sink.device.parseTicket = [&settings](ByteSpan) {
    settings.job.document.page.media = withMedia(OptionId::ISOA4, 210000, 297000).media;
    settings.job.document.page.orientation = OptionId::Landscape;
    settings.job.document.page.copies = 2;
    return XPSResult::Ok;
  };
  ASSERT_EQ(XPSQueryDefaultPrintTicket(sink.device, settings), XPSResult::Ok);
  // The ticket's copies survive, while the media and orientation it set are cleared after parsing.
  EXPECT_EQ(settings.job.document.page.copies, 2u);
  EXPECT_EQ(settings.job.document.page.media.size, OptionId::Unset);
  EXPECT_EQ(settings.job.document.page.orientation, OptionId::Unset);
}

TEST(TicketRequests, AJobWithoutAPrintableMediaTakesThePerUserTickets) {
  // A job ticket may name a size by its option alone, or give a custom size without its lengths.
  const XPSMediaSettings jobMedia[] = {
      {},
      withMedia(OptionId::ISOA4, 0, 0).media,
      withMedia(OptionId::CustomMediaSize, 100000, 0).media,
  };
  for (const XPSMediaSettings& media : jobMedia) {
    Device sink;
    XPSSettings settings;
    settings.level = TicketLevel::Job;
    settings.job.document.page.media = media;
    const std::uint8_t ticket[] = {'t'};
    sink.device.userTicket = ticket;
    // Counts the parses: the per-user ticket has to be read exactly once for each of these media.
    int reads = 0;
    sink.device.parseTicket = [&](ByteSpan) {
      ++reads;
      settings.job.document.page.media = withMedia(OptionId::NorthAmericaLetter, 215900, 279400).media;
      return XPSResult::Ok;
    };
    ASSERT_EQ(XPSQueryAdjustPrintTicket(sink.device, settings), XPSResult::Ok);
    EXPECT_EQ(reads, 1) << static_cast<int>(media.size);
    EXPECT_EQ(settings.job.document.page.media.size, OptionId::NorthAmericaLetter);
    EXPECT_EQ(settings.job.document.page.media.imageableWidth, 215900u - 2 * 4233);
  }

  // A job's own printable media wins, and the per-user ticket is not read again.
  Device sink;
  XPSSettings settings;
  settings.level = TicketLevel::Job;
  settings.job.document.page.media = withMedia(OptionId::ISOA4, 210000, 297000).media;
  const std::uint8_t ticket[] = {'t'};
  sink.device.userTicket = ticket;
  sink.device.parseTicket = [](ByteSpan) {
    // ADD_FAILURE records the failure and carries on; FAIL would not compile in a lambda that
    // returns a value.
    ADD_FAILURE() << "the per-user ticket was read again";
    return XPSResult::Ok;
  };
  ASSERT_EQ(XPSQueryAdjustPrintTicket(sink.device, settings), XPSResult::Ok);
  // The job's media is kept but still gets its printable area: 297000 - 8466 = 288534.
  EXPECT_EQ(settings.job.document.page.media.imageableHeight, 297000u - 2 * 4233);
}

TEST(TicketRequests, AFixedPageThatMatchesItsMediaTakesItsSize) {
  // 816 by 1056 is Letter at 96 units to the inch, and the turned page matches as well. The third
  // row is 4 pixels too wide at 600 dpi, or 0.64 units, which is no longer a match.
  const struct {
    float width, height;
    bool adjusted;
  } cases[] = {{816, 1056, true}, {1056, 816, true}, {816 + 4 * 96.0F / 600, 1056, false}};
  for (const auto& c : cases) {
    XPSSettings settings;
    settings.page = withMedia(OptionId::NorthAmericaLetter, 215900, 279400);
    settings.page.resolutionX = settings.page.resolutionY = 600;
    settings.page.scaling = OptionId::None;
    settings.page.media.imageableX = settings.page.media.imageableY = 4233;
    settings.fixedPageWidth = c.width;
    settings.fixedPageHeight = c.height;
    ASSERT_EQ(XPSQueryAdjustPrintTicketForFixedPage(settings), XPSResult::Ok);
    EXPECT_EQ(settings.page.scaling == OptionId::FitApplicationMediaSizeToPageMediaSize, c.adjusted) << c.width;
    if (!c.adjusted) continue;
    // The media stays upright even for the 1056 by 816 page.
    EXPECT_EQ(settings.page.media.width, 215900u);
    EXPECT_EQ(settings.page.media.height, 279400u);
    EXPECT_EQ(settings.page.media.imageableWidth, 215900u - 8466);
  }
}

}  // namespace
}  // namespace xpsrender::filter
