// What an element's End hands up to its parent: a brush, a drawable, a transform, a geometry or a
// resource dictionary.
#pragma once

#include <cstdint>
#include <memory>

namespace xpsrender {

enum class ResourceKind : std::uint8_t { Brush, Drawable, Transform, Geometry, Dictionary };

class XPSResource {
 public:
  explicit XPSResource(ResourceKind kind) : kind_(kind) {}
  virtual ~XPSResource() = default;
  ResourceKind kind() const { return kind_; }

 private:
  ResourceKind kind_;
};

using ResourcePointer = std::shared_ptr<XPSResource>;

}  // namespace xpsrender
