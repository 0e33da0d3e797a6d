/*
 * Runs FreeType on a job's memory and keeps a face's scaled sizes for reuse. FreeType's allocation
 * callbacks reach the library object through the record's user pointer; it counts failures and
 * gives up its reserve for one retry. A face holds a shared pointer to its library, so the library
 * outlives it, and setSize keeps the latest sizes at the front of a small array.
 */
#include "font/freetype_library.h"

#include FT_MODULE_H
#include FT_SIZES_H

#include <algorithm>
#include <array>
#include <string_view>

#include "font/font_data.h"

namespace xpsrender {
namespace {

// The default modules that the system has no use for: other font formats, the anti-aliasing and
// distance-field renderers, the table validators and the SVG hooks.
constexpr std::array<const char*, 13> kUnwantedModules = {
    "type1",  "t1cid", "pfr",  "type42",  "winfonts", "pcf",    "bdf",
    "smooth", "sdf",   "bsdf", "gxvalid", "otvalid",  "ot-svg",
};

}  // namespace

// The memory record's operations.
struct FreeTypeMemory {
  static FreeTypeLibrary& owner(FT_Memory memory) { return *static_cast<FreeTypeLibrary*>(memory->user); }

  static void* resize(FT_Memory memory, void* block, long size) {
    if (size <= 0) return nullptr;
    FreeTypeLibrary& library = owner(memory);
    const auto bytes = static_cast<std::size_t>(size);
    void* resized = library.memory_.PMReallocReclaim(block, bytes);
    if (resized == nullptr) {
      // Counted even when the retry below succeeds, so a caller comparing failures() around a call
      // still sees the shortage.
      ++library.failures_;
      if (!library.reserve_.empty()) {
        // The reserve goes back first so that the retry can use its room. It stays empty until
        // ensureReserve runs again; a second failure before then gets no retry.
        library.reserve_.reset();
        resized = library.memory_.PMReallocReclaim(block, bytes, pmFlags::NoReclaim);
      }
    }
    return resized;
  }

  static void* FRSmalloc(FT_Memory memory, long size) { return resize(memory, nullptr, size); }

  static void* FRSrealloc(FT_Memory memory, long /*currentSize*/, long newSize, void* block) {
    return resize(memory, block, newSize);
  }

  static void FRSfree(FT_Memory /*memory*/, void* block) { pmFree(block); }
};

FreeTypeLibrary::FreeTypeLibrary(pmContext& memory) : memory_(memory) {
  // FreeType keeps the record's address and the record keeps this object's, so the object must not
  // move while library_ lives.
  record_.user = this;
  record_.alloc = FreeTypeMemory::FRSmalloc;
  record_.free = FreeTypeMemory::FRSfree;
  record_.realloc = FreeTypeMemory::FRSrealloc;
}

FreeTypeLibrary::~FreeTypeLibrary() {
  if (library_ != nullptr) FT_Done_Library(library_);
}

bool FreeTypeLibrary::ensureReserve() { return !reserve_.empty() || reserve_.allocate(memory_, kReserveBytes); }

std::shared_ptr<FreeTypeLibrary> FreeTypeLibrary::start(pmContext& memory, FT_Error& error) {
  auto library = memory.makeShared<FreeTypeLibrary>(memory);
  if (library == nullptr || !library->ensureReserve()) {
    error = FT_Err_Out_Of_Memory;
    return nullptr;
  }
  error = FT_New_Library(&library->record_, &library->library_);
  if (error != FT_Err_Ok) {
    // Null keeps the destructor from calling FT_Done_Library on a library that was never made.
    library->library_ = nullptr;
    return nullptr;
  }
  FT_Add_Default_Modules(library->library_);
  // FT_Add_Default_Modules returns nothing, so the count is the only sign of a shortage here.
  if (library->failures_ != 0) {
    error = FT_Err_Out_Of_Memory;
    return nullptr;
  }
  for (const char* name : kUnwantedModules) {
    if (FT_Module module = FT_Get_Module(library->library_, name))
      static_cast<void>(FT_Remove_Module(library->library_, module));
  }
  for (const char* name : {"autofitter", "truetype", "cff", "sfnt", "psaux", "psnames", "pshinter", "raster1"}) {
    if (FT_Get_Module(library->library_, name) == nullptr) {
      error = FT_Err_Out_Of_Memory;
      return nullptr;
    }
  }
  return library;
}

// `library` is taken by value: if the old face used the same one, close() cannot drop its last
// reference.
void FreeTypeFace::reset(FT_FaceRec_* face, std::shared_ptr<FreeTypeLibrary> library) {
  static_cast<void>(close());
  face_ = face;
  library_ = std::move(library);
}

int FreeTypeFace::close() {
  // The face frees its size objects with it.
  const FT_Error error = face_ != nullptr ? FT_Done_Face(face_) : FT_Err_Ok;
  face_ = nullptr;
  sizes_ = {};
  held_ = 0;
  // Released after FT_Done_Face, since this may be the last reference and would destroy the
  // library under the face.
  library_.reset();
  return error;
}

// Entries stand in order of last use: with A, B, C held, asking for C leaves C, A, B, and B is
// replaced next once the array is full.
int FreeTypeFace::setSize(const Size& size) {
  if (face_ == nullptr) return FT_Err_Invalid_Face_Handle;
  const auto first = sizes_.begin();
  const auto end = first + static_cast<std::ptrdiff_t>(held_);
  auto found = std::find_if(first, end, [&](const Held& held) { return held.set && held.size == size; });
  if (found == end) {
    // A new size takes an object whose request failed, or a new object while there are few, else
    // the oldest one's; the face's own size object is the first.
    found = std::find_if(first, end, [](const Held& held) { return !held.set; });
    if (found == end && held_ < kSizes) {
      FT_Size object = face_->size;
      if (held_ > 0) {
        // A failure here leaves held_ and the entries as they were.
        if (const FT_Error error = FT_New_Size(face_, &object); error != FT_Err_Ok) return error;
      }
      sizes_[held_] = {size, object, false};
      found = first + static_cast<std::ptrdiff_t>(held_++);
    } else if (found == end) {
      found = end - 1;
    }
    found->size = size;
    // Stays false until FT_Set_Char_Size succeeds, so a failed request is never matched as ready
    // and its object is the first to be reused.
    found->set = false;
  }
  // It goes first, the ones before it one place down.
  std::rotate(first, found, found + 1);
  Held& current = sizes_.front();
  if (face_->size != current.object) {
    // FT_Set_Char_Size works on the face's active size object, so activation has to come first.
    if (const FT_Error error = FT_Activate_Size(current.object); error != FT_Err_Ok) return error;
  }
  if (!current.set) {
    if (const FT_Error error = FT_Set_Char_Size(face_, size.width, size.height, size.xResolution, size.yResolution);
        error != FT_Err_Ok)
      return error;
    current.set = true;
  }
  return FT_Err_Ok;
}

}  // namespace xpsrender
