// The HD Photo library runs in a child process, since damaged data can crash it. This is what the
// child sends back through its pipe: a header, the profile, then each row behind its own status.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/image_decoder.h"
#include "platform/child_process.h"

namespace xpsrender {

struct HDPhotoHeader {
  XPSResult result = XPSResult::Ok;
  ImageInfo info;
  std::uint32_t profileBytes = 0;
};

struct HDPhotoOptions {
  std::size_t maxBytes = 0;
  // A four-channel image without a profile of its own is taken as CMYK unless the brush gives one.
  bool profileGiven = false;
};

// Decodes `input` and writes the header, the profile and the rows. Runs in the child.
int XPSHDPhotoDecodeInChild(ByteSpan input, const HDPhotoOptions& options, ChildWriter& writer);

}  // namespace xpsrender
