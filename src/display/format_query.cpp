/*
 * Answers format and colour-space queries without a device at hand, in two variants that serve the
 * same four keys. Each takes the caller's record out of the variant, tests it and rewrites it in
 * place, so the records are input as well as output. The variants differ in the choices they make:
 * one clears the drawing space and sets the closing bit, the other takes the first space and
 * clears that bit.
 */
#include "display/format_query.h"

namespace xpsrender {
namespace {

// Null both when the variant holds another type and when it holds a null pointer, so one test at
// the caller covers both.
template <typename T>
T* argument(DLQueryData data) {
  T* const* pointer = std::get_if<T*>(&data);
  return pointer != nullptr ? *pointer : nullptr;
}

constexpr bool isGrayClass(std::uint32_t formatClass) { return formatClass == 1 || formatClass == 9; }

}  // namespace

DLResult DLQueryFormat(RasterFormatCode format, DLQueryKey key, DLQueryData data) {
  // Tested ahead of the key, so an invalid format gives BadArgument even for a key that is not
  // supported.
  if (!format.valid()) return DLResult::BadArgument;
  switch (key) {
    case DLQueryKey::ColorSpace: {
      auto* query = argument<DLColorSpaceQuery>(data);
      if (query == nullptr) return DLResult::BadArgument;
      query->drawing.reset();
      query->flag = 0;
      return DLResult::Ok;
    }
    case DLQueryKey::DrawingSpace: {
      auto* query = argument<DLColorSpaceQuery>(data);
      if (query == nullptr) return DLResult::BadArgument;
      constexpr std::uint32_t bit = DLColorSpaceQuery::kDrawingSpaceBit;
      // The closing bit follows only if the first flags have it: first 2 and closing 1 give
      // closing 3, while first 0 leaves closing as it is.
      if ((query->firstFlags & bit) != 0 && (query->closingFlags & bit) == 0) query->closingFlags |= bit;
      return DLResult::Ok;
    }
    case DLQueryKey::ProposeFormat: {
      auto* proposal = argument<RasterFormatCode>(data);
      if (proposal == nullptr) return DLResult::BadArgument;
      // Only the classes are compared; a proposal of the same class stays as it is even if its
      // depth differs.
      if (proposal->formatClass() == format.formatClass()) return DLResult::Ok;
      // A gray proposal keeps its single component and takes depth and additive bit from the
      // format; another one is replaced whole.
      if (!isGrayClass(proposal->formatClass())) {
        *proposal = format;
      } else {
        *proposal =
            RasterFormatCode::make(1, format.bitsPerComponent(), format.bitsPerPixel(), format.additive(), false);
      }
      return DLResult::Ok;
    }
    case DLQueryKey::Format8Bit: {
      auto* answer = argument<RasterFormatCode>(data);
      if (answer == nullptr) return DLResult::BadArgument;
      const RasterFormatCode variant = DLFormat8BitVariant(format);
      // The caller must set the record beforehand, since its old value decides between
      // FormatUnchanged and a new answer.
      if (*answer == format || *answer == variant) return DLResult::FormatUnchanged;
      *answer = variant;
      return DLResult::Ok;
    }
    default: return DLResult::NotSupported;
  }
}

DLResult DLXQueryFormat(RasterFormatCode /*format*/, DLQueryKey key, DLQueryData data) {
  switch (key) {
    case DLQueryKey::ColorSpace: {
      auto* query = argument<DLColorSpaceQuery>(data);
      // Both spaces must be present, although only the first is used.
      if (query == nullptr || query->first == nullptr || query->second == nullptr) return DLResult::BadArgument;
      query->drawing = query->first;
      query->flag = 1;
      return DLResult::Ok;
    }
    case DLQueryKey::DrawingSpace: {
      auto* query = argument<DLColorSpaceQuery>(data);
      if (query == nullptr) return DLResult::BadArgument;
      constexpr std::uint32_t bit = DLColorSpaceQuery::kDrawingSpaceBit;
      // The reverse of DLQueryFormat: first 2 and closing 3 give closing 1.
      if ((query->firstFlags & bit) != 0 && (query->closingFlags & bit) != 0) query->closingFlags &= ~bit;
      return DLResult::Ok;
    }
    case DLQueryKey::ProposeFormat: {
      auto* proposal = argument<RasterFormatCode>(data);
      if (proposal == nullptr) return DLResult::BadArgument;
      // Changes the depth alone: a proposal of three 16-bit components comes back with three of 8
      // bits.
      if (proposal->bitsPerComponent() != 8) {
        *proposal = RasterFormatCode::make(proposal->components(), 8, proposal->bitsPerPixel(), proposal->additive(),
                                           proposal->interleaved());
      }
      return DLResult::Ok;
    }
    case DLQueryKey::Format8Bit: {
      auto* answer = argument<RasterFormatCode>(data);
      if (answer == nullptr) return DLResult::BadArgument;
      *answer = format::kNone;
      // Ok whatever the record held before; this variant has no FormatUnchanged answer.
      return DLResult::Ok;
    }
    default: return DLResult::NotSupported;
  }
}

}  // namespace xpsrender
