/*
 * Exercises devices that draw nothing and the functions that answer format and colour space
 * queries. The device tests run their calls in sequence, because an answer depends on the clips
 * and groups still open from the calls before. The query tests pass one variable by address to
 * several calls: it carries the question in and the answer out, so what one call left there can be
 * the input of the next.
 */
#include "display/null_device.h"

#include <gmock/gmock.h>

#include "display/format_query.h"
#include "display/logging_device.h"

namespace xpsrender {
namespace {

TEST(NullDevices, AcceptEverythingAndKeepABalancedClipStack) {
  pmContext memory;
  auto device = DLNullCreate(memory, format::kK1);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->DLReserved(), DLResult::Ok);
  EXPECT_EQ(device->DLReclaim(1, 3), DLResult::NothingDone);
  EXPECT_EQ(device->DLPopClip(), DLResult::ClipEmpty);
  auto clip = DLClip::makeRect(memory, 0, 0, 3, 3);
  auto foreign = DLClip::makeRect(memory, 0, 0, 3, 3);
  // The stack holds `clip` when this one is pushed, and its parent is another clip. The refused
  // push leaves the stack as it was, which is why the single pop further down empties it.
  foreign->parent = DLClip::makeRect(memory, 0, 0, 1, 1);
  ASSERT_EQ(device->DLPushClip(clip), DLResult::Ok);
  EXPECT_EQ(device->DLPushClip(foreign), DLResult::ForeignClip);
  EXPECT_EQ(device->DLBeginGroup({}), device);
  EXPECT_EQ(device->DLEndGroup(), device);
  // The proposal goes in as gray and comes back as the device's own format, so a caller must read
  // the variable again after an Ok.
  RasterFormatCode proposal = format::kGray8;
  EXPECT_EQ(device->DLQuery(DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kK1);
  EXPECT_EQ(device->DLPopClip(), DLResult::Ok);
  EXPECT_EQ(device->clip(), nullptr);
}

TEST(NullDevices, ANullGroupSwallowsItsGroupAndAnswersTheDeviceBelow) {
  pmContext memory;
  auto below = memory.makeShared<LoggingDevice>(memory, std::make_shared<LoggingDevice::Log>());
  auto group = DLNullGroupCreate(below, below->format());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->DLBeginGroup({}), group);
  EXPECT_EQ(group->DLBeginGroup({}), group);
  EXPECT_EQ(group->DLFillSpan({0, 0, 9}), DLResult::Ok);
  // Two groups were begun inside the null group, so the first two ends close those and answer the
  // null group itself. The third closes the null group and hands back the device below.
  EXPECT_EQ(group->DLEndGroup(), group);
  EXPECT_EQ(group->DLEndGroup(), group);
  EXPECT_EQ(group->DLEndGroup(), below);
  EXPECT_TRUE(below->log().empty());

  // Its stack takes a clip of any parent in place of the top.
  auto first = DLClip::makeRect(memory, 0, 0, 3, 3);
  auto linked = DLClip::makeRect(memory, 0, 0, 3, 3);
  linked->parent = DLClip::makeRect(memory, 0, 0, 1, 1);
  ASSERT_EQ(group->DLPushClip(first), DLResult::Ok);
  EXPECT_EQ(group->DLPushClip(linked), DLResult::Ok);
  EXPECT_EQ(group->clip(), linked);
}

TEST(FormatQueries, NegotiateAFixedFormat) {
  RasterFormatCode answer = format::kRgb8;
  EXPECT_EQ(DLQueryFormat(format::kRgb8, DLQueryKey::Format8Bit, &answer), DLResult::FormatUnchanged);
  answer = format::kK1;
  EXPECT_EQ(DLQueryFormat(format::kRgb8, DLQueryKey::Format8Bit, &answer), DLResult::Ok);
  EXPECT_EQ(answer, format::kRgb8);
  EXPECT_EQ(DLQueryFormat(format::kCmy2, DLQueryKey::Format8Bit, &answer), DLResult::Ok);
  EXPECT_EQ(answer, format::kCmy8);

  // Each call may overwrite the proposal, so it is set again before the next; of the three only
  // kCmyk8 comes back as it went in.
  RasterFormatCode proposal = format::kGray8;
  EXPECT_EQ(DLQueryFormat(format::kCmyk1, DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kK1);
  proposal = format::kRgb8;
  EXPECT_EQ(DLQueryFormat(format::kCmyk1, DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kCmyk1);
  proposal = format::kCmyk8;
  EXPECT_EQ(DLQueryFormat(format::kCmyk1, DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kCmyk8);  // same class: it stands

  // The starting values differ from the expected answers: `drawing` goes from set to null, `flag`
  // from 1 to 0, and `closingFlags` takes the 2 of `firstFlags`.
  DLColorSpaceQuery query{.drawing = std::make_shared<DLColorSpace>(), .flag = 1, .firstFlags = 2};
  EXPECT_EQ(DLQueryFormat(format::kK8, DLQueryKey::ColorSpace, &query), DLResult::Ok);
  EXPECT_EQ(query.drawing, nullptr);
  EXPECT_EQ(query.flag, 0u);
  EXPECT_EQ(DLQueryFormat(format::kK8, DLQueryKey::DrawingSpace, &query), DLResult::Ok);
  EXPECT_EQ(query.closingFlags, 2u);
  EXPECT_EQ(DLQueryFormat(format::kK8, DLQueryKey::DrawingSpace, {}), DLResult::BadArgument);
  EXPECT_EQ(DLQueryFormat(format::kNone, DLQueryKey::Format8Bit, &answer), DLResult::BadArgument);
  EXPECT_EQ(DLQueryFormat(format::kK8, DLQueryKey::ShapeBox, {}), DLResult::NotSupported);
}

TEST(FormatQueries, NegotiateABlendSpace) {
  auto first = std::make_shared<DLColorSpace>();
  DLColorSpaceQuery query{.first = first, .firstFlags = 2, .closingFlags = 2};
  EXPECT_EQ(DLXQueryFormat(format::kNone, DLQueryKey::ColorSpace, &query), DLResult::BadArgument);  // no second
  // Both spaces are now the same object, which becomes the drawing space; the closing flags then
  // fall from 2 to 0.
  query.second = first;
  EXPECT_EQ(DLXQueryFormat(format::kNone, DLQueryKey::ColorSpace, &query), DLResult::Ok);
  EXPECT_EQ(query.drawing, first);
  EXPECT_EQ(query.flag, 1u);
  EXPECT_EQ(DLXQueryFormat(format::kNone, DLQueryKey::DrawingSpace, &query), DLResult::Ok);
  EXPECT_EQ(query.closingFlags, 0u);

  RasterFormatCode proposal = format::kCmyk2;
  EXPECT_EQ(DLXQueryFormat(format::kNone, DLQueryKey::ProposeFormat, &proposal), DLResult::Ok);
  // kCmyk2 keeps its four components and is raised to 8 bits for each.
  EXPECT_EQ(proposal.bitsPerComponent(), 8u);
  EXPECT_EQ(proposal.components(), 4u);
  EXPECT_EQ(DLXQueryFormat(format::kNone, DLQueryKey::Format8Bit, &proposal), DLResult::Ok);
  EXPECT_EQ(proposal, format::kNone);
}

}  // namespace
}  // namespace xpsrender
