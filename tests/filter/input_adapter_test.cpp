/*
 * Checks how InputStreamAdapter hands out a lent stream in blocks: a request shows the unconsumed
 * bytes, a consume moves past them, and the next block comes once the current one is used up. The
 * second test covers requests that give IOError with no stream lent, after consuming too much and
 * after cancelling.
 */
#include "filter/input_adapter.h"

#include <gtest/gtest.h>

#include "host/pipeline.h"

namespace xpsrender::filter {
using namespace platform;

namespace {

ComPtr<IPrintReadStream> streamOf(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return ComPtr<IPrintReadStream>(makeObject<host::MemoryReadStream>(std::move(bytes)).get());
}

TEST(InputAdapter, HandsOutBlocksUntilTheyAreConsumed) {
  std::atomic<bool> cancelled = false;
  InputStreamAdapter adapter(cancelled);
  adapter.lend(streamOf(InputStreamAdapter::kBlockBytes + 10));
  ByteSpan bytes;
  ASSERT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::Ok);
  ASSERT_EQ(bytes.size(), InputStreamAdapter::kBlockBytes);
  ASSERT_EQ(adapter.XPSInputStreamConsume(100), XPSResult::Ok);
  ASSERT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::Ok);  // the rest of the same block
  EXPECT_EQ(bytes.size(), InputStreamAdapter::kBlockBytes - 100);
  // Byte 100 holds 700 mod 256 = 188, whereas the block's first byte is 0.
  EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(700));
  // Rewinding does not bring back consumed bytes: the next request still shows 100 bytes less than
  // a block.
  ASSERT_EQ(adapter.XPSInputStreamRewind(), XPSResult::Ok);
  ASSERT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_EQ(bytes.size(), InputStreamAdapter::kBlockBytes - 100);
  ASSERT_EQ(adapter.XPSInputStreamConsume(bytes.size()), XPSResult::Ok);
  ASSERT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_EQ(bytes.size(), 10u);
  ASSERT_EQ(adapter.XPSInputStreamConsume(10), XPSResult::Ok);
  EXPECT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::IOError);  // the end shows as a failed read
  EXPECT_TRUE(bytes.empty());
}

TEST(InputAdapter, FailsAfterCancellingAndAfterOverconsuming) {
  std::atomic<bool> cancelled = false;
  InputStreamAdapter adapter(cancelled);
  ByteSpan bytes;
  EXPECT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::IOError);  // no stream lent yet
  adapter.lend(streamOf(50));
  ASSERT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::Ok);
  // Consuming 60 of 50 bytes is itself answered with Ok; the error appears at the next request.
  ASSERT_EQ(adapter.XPSInputStreamConsume(60), XPSResult::Ok);
  EXPECT_EQ(adapter.XPSInputStreamRequest(bytes), XPSResult::IOError);

  InputStreamAdapter cancelling(cancelled);
  cancelling.lend(streamOf(50));
  ASSERT_EQ(cancelling.XPSInputStreamRequest(bytes), XPSResult::Ok);
  cancelled = true;
  EXPECT_EQ(cancelling.XPSInputStreamConsume(10), XPSResult::IOError);
  EXPECT_EQ(cancelling.XPSInputStreamRequest(bytes), XPSResult::IOError);
  // Cancelling does not lose the stream: it can still be taken back, after which the adapter holds
  // none.
  EXPECT_TRUE(cancelling.takeBack());
  EXPECT_EQ(cancelling.stream(), nullptr);
}

}  // namespace
}  // namespace xpsrender::filter
