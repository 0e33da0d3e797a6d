// A part of the package: a ZIP item, or the part that interleaved pieces make together.
//
// Parts are shared: the directory holds each filed part, and every open stream holds its part, so
// a part that is removed stays readable until its last stream is released.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/input_stream.h"
#include "base/memory.h"
#include "base/result.h"

namespace xpsrender {

// What the package keeps with a part (its relationships); it goes when the part goes.
class PartAttachment {
 public:
  virtual ~PartAttachment() = default;
};

class XPSPart {
 public:
  virtual ~XPSPart() = default;

  virtual std::string_view XPSPartName() const = 0;
  // The size of the part's data. A pieced part may read ahead for its pieces; 0 when one is missing.
  virtual std::uint32_t XPSPartSize() = 0;
  virtual XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) = 0;
  // Gives back memory that the part holds beyond its data. Only for a part that nobody else holds.
  virtual void XPSPartCompact() = 0;
  virtual bool isPieced() const { return false; }

  // The hash of the name without a piece suffix: the name under which the part is filed.
  std::uint32_t baseNameHash = 0;
  // Any object that a reader of the part hangs on it, released with the part.
  std::shared_ptr<void> attached;
  pmUnique<PartAttachment> relationships;

 private:
  friend class PartDirectory;
  std::shared_ptr<XPSPart> nextInBucket_;
};

using PartPointer = std::shared_ptr<XPSPart>;

}  // namespace xpsrender
