// The colour layer's questions to the device about its own resources (output profiles and halftone
// screens), the device's answers and their checks, and the halftone screens of a screen set.
//
// A request is asked of the device first; whatever it leaves unanswered, or answers in a form that
// cannot serve the page, is answered from the built-in resources instead.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "base/memory.h"
#include "color/attribute_key.h"
#include "color/builtin_resources.h"
#include "color/screen_answers.h"
#include "raster/format.h"
#include "raster/halftone/screen.h"

namespace xpsrender {

// The usages of colour spaces and resources: the first and second source spaces of the objects,
// the blending space of transparency, the output (device) space and the halftone screens.
enum class RMUsage : std::uint32_t { Source = 1, SecondSource = 2, Blend = 3, Output = 4, Screens = 9 };

// Who answered a request.
enum class RMAnswerState : std::uint32_t { None = 0, Device = 1, ColorLayer = 2 };

// One request. The device writes only the answer: its id, intent, state and data.
struct RMResourceRequest {
  RMUsage usage = RMUsage::Output;
  std::uint32_t objectKind = 2;  // 1 text, 2 graphics, 3 images
  std::uint32_t spaceId = 0;     // a space id for usages 1 to 3, the device's colour model for 4 and 9
  std::uint32_t intent = 6;      // the colour layer's intent code
  RasterFormatCode format;
  ColorAttributeKey key{};                   // the record's, for the built-in answer
  std::span<const std::uint8_t> callerData;  // the 128-byte header of a registered source profile

  RMAnswerState state = RMAnswerState::None;
  std::array<std::uint8_t, 16> resourceId{};
  // Usages 1 to 4: the profile's bytes. Usage 9: one screen a colorant, each with its data.
  std::span<const std::uint8_t> data;
  std::array<CSDeviceScreen, 8> screens{};
  std::uint32_t screenCount = 0;
  const CSScreenSet* screenSet = nullptr;  // the built-in answer of usage 9
  // Bytes the device's side read from files for this answer, in the job's memory; freed when the
  // answer is given back.
  std::array<pmBuffer<std::uint8_t>, 8> files;
  std::uint32_t fileCount = 0;

  void RMReleaseFiles() {
    for (pmBuffer<std::uint8_t>& file : std::span(files).first(fileCount)) file.reset();
    fileCount = 0;
  }
};

// 0 when the request's answer may be taken: a usage and object kind in range, a format, an answer
// (the device's with a non-zero id), and data, screens or the id of a formula space to go with it;
// 8 otherwise.
int RMResourceRequestCheck(const RMResourceRequest& request);

// The DLScreens of the format's colorants from a screen set: one threshold a cell at 1 bit; at 2 and
// 4 bits sorted thresholds for screens of levels 2 and 4, else the distance to a single threshold
// through the level tables. 12 for a set that does not serve the format, -1 without memory.
int CSBuildScreenSet(pmContext& memory, DLScreenIds& ids, const CSScreenSet& screens, RasterFormatCode format,
                     std::array<std::shared_ptr<DLScreen>, 4>& out);

}  // namespace xpsrender
