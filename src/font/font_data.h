// A font part in memory, and the face that a font technology opens over its bytes.
//
// The cache of fonts and the font technologies hold it by counted references. The face is closed
// before the bytes it reads are freed, and the font library lives until its last face is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/buffer.h"
#include "base/bytes.h"

struct FT_FaceRec_;

namespace xpsrender {

class FreeTypeLibrary;

// An open face, which keeps its library alive, and the size last set on it.
class FreeTypeFace {
 public:
  // A character size as FreeType is asked for it: 26.6 points across and up, and the resolutions.
  struct Size {
    long width = 0;
    long height = 0;
    unsigned xResolution = 0;
    unsigned yResolution = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };

  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace() { reset(); }

  FT_FaceRec_* get() const { return face_; }
  void reset(FT_FaceRec_* face = nullptr, std::shared_ptr<FreeTypeLibrary> library = nullptr);
  // Closes the face and answers FreeType's error.
  int close();
  // Setting a face to the size it has would only run the font's set-up program again, so the
  // size is remembered, and forgotten when the face closes or a request fails.
  const std::optional<Size>& size() const { return size_; }
  void setSize(std::optional<Size> size) { size_ = size; }

 private:
  FT_FaceRec_* face_ = nullptr;
  std::optional<Size> size_;
  std::shared_ptr<FreeTypeLibrary> library_;
};

class FontData {
 public:
  // `bytes` is the whole font part, restored when it was obfuscated; `faceIndex` picks the face of
  // a collection.
  FontData(pmBuffer<std::uint8_t> bytes, std::uint32_t faceIndex) : bytes_(std::move(bytes)), faceIndex_(faceIndex) {}

  ByteSpan bytes() const { return bytes_.span(); }
  std::uint32_t faceIndex() const { return faceIndex_; }
  FreeTypeFace& face() { return face_; }

 private:
  pmBuffer<std::uint8_t> bytes_;
  std::uint32_t faceIndex_;
  FreeTypeFace face_;  // after the bytes, so that it is closed first
};

}  // namespace xpsrender
