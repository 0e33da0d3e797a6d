// The HD Photo library runs in a child process, since damaged data can crash it. This is what the
// child sends back through its pipe: a header, the profile, then each row behind its own status.
#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/image_decoder.h"
#include "platform/child_process.h"
#include "platform/shared_library.h"

namespace xpsrender {

struct HDPhotoHeader {
  XPSResult result = XPSResult::Ok;
  ImageInfo info;
  std::uint32_t profileBytes = 0;
};

// The library's entry points, found by the parent before it starts the child (which then asks
// nothing of the loader): CreateWS_Memory, PKImageDecode_Create_WMP and PixelFormatLookup.
struct HDPhotoEntries {
  void* createMemoryStream = nullptr;
  void* createDecoder = nullptr;
  void* lookUpPixelFormat = nullptr;
};

// Opens the HD Photo library and finds its entry points; false, with the library's error, when
// they cannot be had.
bool XPSHDPhotoOpenLibrary(platform::SharedLibrary& library, HDPhotoEntries& entries);

struct HDPhotoOptions {
  HDPhotoEntries entries;
  std::size_t maxBytes = 0;
  // A four-channel image without a profile of its own is taken as CMYK unless the brush gives one.
  bool profileGiven = false;
};

// Decodes `input` and writes the header, the profile and the rows. Runs in the child.
int XPSHDPhotoDecodeInChild(ByteSpan input, const HDPhotoOptions& options, ChildWriter& writer);

}  // namespace xpsrender
