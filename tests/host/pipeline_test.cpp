/*
 * Checks two of the host's pipeline objects on their own, without a filter: the read stream over a
 * block of memory and the property bag. Each test is one sequence of calls in which later results
 * depend on the state that earlier calls left.
 */
#include "host/pipeline.h"

#include <gtest/gtest.h>

#include <array>

namespace xpsrender::host {
namespace {

TEST(Pipeline, ReadStreamsSeekAndReportTheirEnd) {
  auto stream = makeObject<MemoryReadStream>(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
  std::array<std::uint8_t, 8> buffer{};
  ULONG read = 0;
  BOOL end = 0;
  ASSERT_EQ(stream->ReadBytes(buffer.data(), 2, &read, &end), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(end, 0);
  std::uint64_t position = 0;
  ASSERT_EQ(stream->Seek(0, SeekFromEnd, &position), S_OK);
  EXPECT_EQ(position, 5u);
  // Moves from 5 back to 3, so the next read finds only the bytes 4 and 5 although 8 are asked
  // for.
  ASSERT_EQ(stream->Seek(-2, SeekFromCurrent, &position), S_OK);
  ASSERT_EQ(stream->ReadBytes(buffer.data(), 8, &read, &end), S_OK);
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(end, 1);
  // Reading at the end is not an error: it succeeds with no bytes.
  ASSERT_EQ(stream->ReadBytes(buffer.data(), 8, &read, &end), S_OK);
  EXPECT_EQ(read, 0u);
  // Six back from the end of five bytes would be position -1.
  EXPECT_TRUE(failed(stream->Seek(-6, SeekFromEnd, &position)));
  // 7 is none of the known origins.
  EXPECT_TRUE(failed(stream->Seek(0, 7, &position)));
}

TEST(Pipeline, ThePropertyBagHandsOutCopies) {
  auto bag = makeObject<PropertyBag>();
  Variant name;
  name->vt = VT_BSTR;
  name->bstrVal = SysAllocString(u"Office printer");
  ASSERT_EQ(bag->AddProperty(u"PrinterName", &name.get()), S_OK);
  Variant first;
  ASSERT_EQ(bag->GetProperty(u"PrinterName", &first), S_OK);
  EXPECT_EQ(bstrView(first->bstrVal), u"Office printer");
  // Equal text at a different address shows that the caller got a string of its own, so freeing
  // one leaves the other intact.
  EXPECT_NE(first->bstrVal, name->bstrVal);
  ASSERT_EQ(bag->setUnsigned(u"PrinterName", 3), S_OK);  // replacing frees the old string
  Variant second;
  ASSERT_EQ(bag->GetProperty(u"PrinterName", &second), S_OK);
  EXPECT_EQ(second->vt, VT_UI4);
  // The result tells whether there was something to delete, not an HRESULT.
  EXPECT_EQ(bag->DeleteProperty(u"PrinterName"), 1);
  EXPECT_EQ(bag->DeleteProperty(u"PrinterName"), 0);
  Variant missing;
  EXPECT_TRUE(failed(bag->GetProperty(u"PrinterName", &missing)));
}

}  // namespace
}  // namespace xpsrender::host
