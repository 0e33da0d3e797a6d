// A font part in memory, and the face that a font technology opens over its bytes.
//
// The cache of fonts and the font technologies hold it by counted references. The face is closed
// before the bytes it reads are freed, and the font library lives until its last face is closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/buffer.h"
#include "base/bytes.h"

struct FT_FaceRec_;
struct FT_SizeRec_;

namespace xpsrender {

class FreeTypeLibrary;

// An open face, which keeps its library alive, and the sizes set on it lately.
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

  // Each size that the face is set to runs the font's set-up program for it. Runs of text switch
  // among a few sizes of one font, so the face keeps a size object for each of the last ones
  // (hinting a glyph leaves a size as it was), and setting one of them again only makes it the
  // face's current size.
  static constexpr std::size_t kSizes = 8;

  FreeTypeFace() = default;
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  ~FreeTypeFace() { reset(); }

  FT_FaceRec_* get() const { return face_; }
  void reset(FT_FaceRec_* face = nullptr, std::shared_ptr<FreeTypeLibrary> library = nullptr);
  // Closes the face and answers FreeType's error.
  int close();
  // Makes `size` the face's current size, set up once for as long as it stays among the last
  // ones; answers FreeType's error. A size whose request failed is forgotten.
  int setSize(const Size& size);

 private:
  struct Held {
    Size size;
    FT_SizeRec_* object = nullptr;
    bool set = false;  // the object has the size
  };

  FT_FaceRec_* face_ = nullptr;
  std::array<Held, kSizes> sizes_{};  // the most recent first
  std::size_t held_ = 0;
  std::shared_ptr<FreeTypeLibrary> library_;
};

class FontData {
 public:
  // `bytes` is the whole font part, restored when it was obfuscated; `faceIndex` picks the face of
  // a collection.
  FontData(pmBuffer<std::uint8_t> bytes, std::uint32_t faceIndex)
      : own_(std::move(bytes)), bytes_(own_.span()), faceIndex_(faceIndex) {}
  // The same over bytes that somebody else holds, kept alive by `keeper`: the part, where it holds
  // the font in one run, so that the font is not held twice.
  FontData(ByteSpan bytes, std::shared_ptr<void> keeper, std::uint32_t faceIndex)
      : keeper_(std::move(keeper)), bytes_(bytes), faceIndex_(faceIndex) {}

  ByteSpan bytes() const { return bytes_; }
  std::uint32_t faceIndex() const { return faceIndex_; }
  FreeTypeFace& face() { return face_; }
  // Whether the font's characters are handed over as Wansung codes, as they are for a font whose
  // only character map is of that encoding.
  bool wansungCodes() const { return wansungCodes_; }
  void setWansungCodes(bool wansung) { wansungCodes_ = wansung; }

 private:
  pmBuffer<std::uint8_t> own_;
  std::shared_ptr<void> keeper_;
  ByteSpan bytes_;
  std::uint32_t faceIndex_;
  bool wansungCodes_ = false;
  FreeTypeFace face_;  // after the bytes, so that it is closed first
};

}  // namespace xpsrender
