// Decodes a whole image through the decoder interface, for the tests.
#pragma once

#include "codec/image_decoder.h"
#include "support/image_fixtures.h"
#include "support/recording_log.h"

#include <gtest/gtest.h>

namespace xpsrender {

struct Decoded {
  XPSResult open = XPSResult::Ok;
  XPSResult end = XPSResult::Ok;  // what the call after the last row answered
  ImageInfo info;
  std::uint32_t rows = 0;
  Bytes pixels;  // all rows, one after the other
  Bytes alpha;
  Bytes profile;
  std::string log;
};

struct DecodeOptions {
  ImageFormat format = ImageFormat::Unknown;
  std::size_t maxBytes = ImageDecodeContext::kDefaultMaxBytes;
  bool profileGiven = false;
  pmHeap* heap = nullptr;  // the process heap when none
  // Through a stream that hands out this many bytes at a time, from a part of unknown size.
  std::size_t chunk = 0;
  // Each row read into bytes of the test's own (XPSImageReadRowInto), which the row must point at.
  bool into = false;
};

Decoded decode(const Bytes& data, const DecodeOptions& options = {});

}  // namespace xpsrender
