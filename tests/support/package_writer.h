// Writes XPS packages for tests: a small document of known content, packed in any of the ways that
// real applications pack them (stored or deflated, sizes in the header or in data descriptors of
// either form, interleaved pieces, shuffled parts, ZIP directory entries, UTF-16 markup).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/input_stream.h"

namespace xpsrender::testing {

struct PackageItem {
  std::string name;  // without a leading '/'
  std::string data;
  std::string extra;  // records appended to the local header's extra field
};

enum class ZipMethod : std::uint16_t { Stored = 0, Deflated = 8 };

enum class ZipSizes {
  InHeader,
  Descriptor,               // the header says 0; a 16-byte descriptor follows the data
  Zip64Descriptor,          // version needed 45 and a 24-byte descriptor
  UnsignedDescriptor,       // the 16-byte descriptor without its signature
  UnsignedZip64Descriptor,  // the 24-byte descriptor without its signature
  Version45Descriptor,      // version needed 45, but a 16-byte descriptor
  Zip64ExtraDescriptor,     // version needed 20, a ZIP64 extra field and a 24-byte descriptor
  Zip64Extra,               // version needed 45, sizes of all ones, the sizes in a ZIP64 extra field
};

struct ZipOptions {
  ZipMethod method = ZipMethod::Deflated;
  ZipSizes sizes = ZipSizes::InHeader;
  std::uint16_t methodCode = 0xFFFF;  // when set, written in place of `method`'s code
  bool centralDirectory = true;
  std::string comment;
};

// A ZIP archive of the items, in their order.
std::string writeZip(const std::vector<PackageItem>& items, const ZipOptions& options = {});

// Each item cut into `count` pieces named "<name>/[i].piece", the last "<name>/[n].last.piece".
std::vector<PackageItem> splitIntoPieces(const std::vector<PackageItem>& items, std::size_t count);

// The items in a random order of the seed, keeping the order of each part's pieces.
std::vector<PackageItem> shuffleKeepingPieceOrder(const std::vector<PackageItem>& items, std::uint32_t seed);

// The markup as UTF-16 (little-endian, with a byte order mark) with a declaration saying so.
std::string toUtf16Markup(std::string_view utf8Markup);

// Builds the usual parts of a document: content types, the root's relationships, a sequence of
// documents, each a list of pages. Pages are given as FixedPage markup without the document element's
// namespace declaration, which is added.
class DocumentBuilder {
 public:
  DocumentBuilder();
  // Adds a page to document `document` (from 1) and returns its part name.
  std::string addPage(std::size_t document, std::string_view pageMarkup, std::string_view pageRelationships = {});
  void addPart(std::string name, std::string data) { extra_.push_back({std::move(name), std::move(data)}); }
  void addRootRelationship(std::string_view type, std::string_view target);
  void addContentTypeOverride(std::string_view partName, std::string_view type);

  // In a common order: content types, root relationships, sequence, then each document and its pages.
  std::vector<PackageItem> items() const;

 private:
  struct Page {
    std::string name;
    std::string markup;
    std::string relationships;
  };
  std::vector<std::vector<Page>> documents_;
  std::vector<PackageItem> extra_;
  std::string rootRelationships_;
  std::string overrides_;
};

inline constexpr std::string_view kXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";
inline constexpr std::string_view kPrintTicketType = "http://schemas.microsoft.com/xps/2005/06/printticket";
inline constexpr std::string_view kThumbnailType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr std::string_view kDiscardControlType = "http://schemas.microsoft.com/xps/2005/06/discard-control";
inline constexpr std::string_view kRequiredResourceType = "http://schemas.microsoft.com/xps/2005/06/required-resource";

// A relationships part of (type, target, id) triples.
std::string relationshipsPart(const std::vector<std::vector<std::string_view>>& relationships);

// Hands out at most `window` bytes per request, as the job stream does in windows of any size. A
// request without a consume hands out the same bytes again.
class WindowedStream final : public XPSInputStream {
 public:
  WindowedStream(std::string_view bytes, std::size_t window) : bytes_(bytes), window_(window) {}

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override {
    const std::string_view rest = bytes_.substr(consumed_, window_);
    bytes = asBytes(rest);
    return XPSResult::Ok;
  }
  XPSResult XPSInputStreamConsume(std::size_t count) override {
    if (count > window_ || consumed_ + count > bytes_.size()) return XPSResult::InvalidValue;
    consumed_ += count;
    return XPSResult::Ok;
  }
  XPSResult XPSInputStreamRewind() override { return XPSResult::Ok; }
  std::size_t consumed() const { return consumed_; }

 private:
  std::string_view bytes_;
  std::size_t window_;
  std::size_t consumed_ = 0;
};

}  // namespace xpsrender::testing
