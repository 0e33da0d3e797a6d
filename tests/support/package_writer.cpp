/*
 * Writes ZIP archives byte by byte and builds the parts of an XPS document to put in them.
 * DocumentBuilder gathers pages and relationships and turns them into a list of items;
 * splitIntoPieces and shuffleKeepingPieceOrder rework such a list, and writeZip stores it in the
 * order given. Markup is joined from strings without escaping, so callers must pass text that is
 * already valid inside XML.
 */
#include "support/package_writer.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>

#include "base/utf.h"

namespace xpsrender::testing {
namespace {

// ZIP fields are little-endian: 0x0403 becomes the bytes 03 04. Bits above the lowest 16 are
// dropped, and the wider writers below rely on this one for their byte order.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string deflateRaw(std::string_view data) {
  z_stream stream{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
  // what a ZIP entry holds.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The output has the size deflateBound asks for, so one call must finish the stream; any other
  // result is an error.
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Items that are pieces of one part share a base name: "a.fpage/[0].piece" gives "a.fpage". A name
// without "/[" is its own base.
std::string baseName(const std::string& name) {
  const std::size_t piece = name.find("/[");
  return piece == std::string::npos ? name : name.substr(0, piece);
}

}  // namespace

// Appends each entry's local header and data to the output while its directory record is gathered
// on the side, since the directory comes after all entries. Sizes and offsets are cut to 32 bits
// outside the ZIP64 fields.
std::string writeZip(const std::vector<PackageItem>& items, const ZipOptions& options) {
  constexpr std::uint16_t kDescriptorFlag = 1U << 3;
  std::string out;
  std::string central;
  for (const PackageItem& item : items) {
    const bool directory = item.name.ends_with('/');
    const ZipMethod method = directory ? ZipMethod::Stored : options.method;
    const std::string stored = method == ZipMethod::Deflated ? deflateRaw(item.data) : item.data;
    // A method code other than 0xFFFF replaces only the number in the headers. The data stays as
    // the method made it, so a test can have the two disagree.
    const std::uint16_t code = options.methodCode != 0xFFFF ? options.methodCode : static_cast<std::uint16_t>(method);
    const ZipSizes sizes = options.sizes;
    const bool descriptor = sizes != ZipSizes::InHeader && sizes != ZipSizes::Zip64Extra;
    const bool zip64Extra = sizes == ZipSizes::Zip64Extra;
    const bool wideDescriptor = sizes == ZipSizes::Zip64Descriptor || sizes == ZipSizes::UnsignedZip64Descriptor ||
                                sizes == ZipSizes::Zip64ExtraDescriptor;
    const bool signedDescriptor = sizes != ZipSizes::UnsignedDescriptor && sizes != ZipSizes::UnsignedZip64Descriptor;
    // The version does not tell how wide the descriptor is: Zip64ExtraDescriptor has 8-byte sizes
    // at version 20, and Version45Descriptor has 4-byte ones at 45.
    const std::uint16_t version = (wideDescriptor && sizes != ZipSizes::Zip64ExtraDescriptor) ||
                                          sizes == ZipSizes::Version45Descriptor || zip64Extra
                                      ? 45
                                      : 20;
    // The ZIP64 extra field of a streamed entry: its sizes are not known yet either.
    std::string extra;
    if (sizes == ZipSizes::Zip64ExtraDescriptor) {
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, 0);
      put64(extra, 0);
    }
    // An entry written in full: the header's sizes of all ones send the reader to the extra field,
    // which a 2-byte record of another kind comes before.
    if (zip64Extra) {
      put16(extra, 0x5455);
      // A reader must step over 4 + 5 = 9 bytes, this record's header and its content, to reach
      // the ZIP64 record.
      put16(extra, 5);
      extra += std::string(5, '\x01');
      put16(extra, 1);
      put16(extra, 16);
      // The uncompressed size comes first here, the reverse of the order in the headers.
      put64(extra, item.data.size());
      put64(extra, stored.size());
    }
    extra += item.extra;
    const std::uint32_t crc = crcOf(item.data);
    // Taken before the header is appended, because the directory must point at the header's first
    // byte.
    const auto offset = static_cast<std::uint32_t>(out.size());

    out += "PK\x03\x04";
    put16(out, version);
    put16(out, descriptor ? kDescriptorFlag : 0);
    put16(out, code);
    put16(out, 0);
    put16(out, 0x21);
    // With a descriptor, the checksum and both sizes are zero here, and the reader finds them only
    // after the data.
    put32(out, descriptor ? 0 : crc);
    put32(out, descriptor ? 0 : zip64Extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(stored.size()));
    put32(out, descriptor ? 0 : zip64Extra ? 0xFFFFFFFF : static_cast<std::uint32_t>(item.data.size()));
    put16(out, static_cast<std::uint32_t>(item.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out += item.name;
    out += extra;
    out += stored;
    if (descriptor) {
      // The signature is optional in the format, so a reader has to cope with both forms. Narrow
      // sizes make the descriptor 12 bytes without it and 16 with it; wide sizes make it 20 and
      // 24.
      if (signedDescriptor) out += "PK\x07\x08";
      put32(out, crc);
      if (wideDescriptor) {
        put64(out, stored.size());
        put64(out, item.data.size());
      } else {
        put32(out, static_cast<std::uint32_t>(stored.size()));
        put32(out, static_cast<std::uint32_t>(item.data.size()));
      }
    }

    central += "PK\x01\x02";
    put16(central, version);
    put16(central, version);
    put16(central, descriptor ? kDescriptorFlag : 0);
    put16(central, code);
    put16(central, 0);
    put16(central, 0x21);
    // The directory holds the real checksum and sizes in every mode, so a reader that starts from
    // it needs neither descriptor nor extra field.
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, static_cast<std::uint32_t>(item.data.size()));
    put16(central, static_cast<std::uint32_t>(item.name.size()));
    // One 32-bit zero covers two 16-bit fields. The local extra data is not repeated in the
    // directory, hence a length of zero.
    put32(central, 0);  // extra and comment lengths
    put32(central, 0);  // disk, internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += item.name;
  }
  // Without the directory, only a reader that walks the local headers from the start can find the
  // entries.
  if (!options.centralDirectory) return out;
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\x05\x06";
  put32(out, 0);
  // The count is written twice, for this disk and for the whole archive. Each has 16 bits, so more
  // than 65535 items would not be counted correctly.
  put16(out, static_cast<std::uint32_t>(items.size()));
  put16(out, static_cast<std::uint32_t>(items.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, directoryOffset);
  put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

// The count must not be zero, since it is divided by. The pieces take over only the name and data
// of an item, not its extra field.
std::vector<PackageItem> splitIntoPieces(const std::vector<PackageItem>& items, std::size_t count) {
  std::vector<PackageItem> pieces;
  for (const PackageItem& item : items) {
    // Rounded up, so the last pieces may be short or empty: 5 bytes in 4 pieces give a size of 2
    // and pieces of 2, 2, 1 and 0 bytes.
    const std::size_t size = (item.data.size() + count - 1) / count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string suffix = "/[" + std::to_string(i) + (i + 1 == count ? "].last.piece" : "].piece");
      // The start is held to the end of the data, because substr throws when it begins beyond it.
      // In the example above, the last piece would start at 6 of 5.
      pieces.push_back({item.name + suffix, item.data.substr(std::min(i * size, item.data.size()), size)});
    }
  }
  return pieces;
}

// Shuffles base names instead of items, then lets each name drawn take the next item of its queue.
// Items A0, A1 and B give the draws A, A, B; shuffled to A, B, A they come out as A0, B, A1.
std::vector<PackageItem> shuffleKeepingPieceOrder(const std::vector<PackageItem>& items, std::uint32_t seed) {
  std::map<std::string, std::vector<PackageItem>> queues;
  std::vector<std::string> order;
  for (const PackageItem& item : items) {
    const std::string base = baseName(item.name);
    // Checked before the line below, which creates the queue. The names are kept in order of first
    // appearance, so the list before shuffling follows the input.
    if (!queues.contains(base)) order.push_back(base);
    queues[base].push_back(item);
  }
  std::vector<std::string> draws;
  for (const std::string& base : order) draws.insert(draws.end(), queues[base].size(), base);
  std::mt19937 random(seed);
  // How the generator's numbers are used is left to the standard library, so a seed repeats its
  // order with one library but may differ with another.
  std::shuffle(draws.begin(), draws.end(), random);
  std::map<std::string, std::size_t> next;
  std::vector<PackageItem> shuffled;
  shuffled.reserve(draws.size());
  for (const std::string& base : draws) shuffled.push_back(queues[base][next[base]++]);
  return shuffled;
}

std::string toUtf16Markup(std::string_view utf8Markup) {
  // The declaration is added here, so the markup passed in must not have its own.
  const std::u16string wide = u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + toUtf16(utf8Markup);
  std::string bytes;
  for (const char16_t unit : wide) {
    // The low byte goes first, so the byte order mark becomes FF FE and "<" becomes 3C 00.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string relationshipsPart(const std::vector<std::vector<std::string_view>>& relationships) {
  std::string markup =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& relationship : relationships) {
    // Every inner list must hold at least three texts, in the order type, target, id; they are
    // read without a check.
    markup += "<Relationship Type=\"" + std::string(relationship[0]) + "\" Target=\"" + std::string(relationship[1]) +
              "\" Id=\"" + std::string(relationship[2]) + "\"/>";
  }
  return markup + "</Relationships>";
}

DocumentBuilder::DocumentBuilder() {
  // The target must stay the name that items() gives the sequence part, or readers will not find
  // the document.
  addRootRelationship("http://schemas.microsoft.com/xps/2005/06/fixedrepresentation", "/FixedDocumentSequence.fdseq");
}

void DocumentBuilder::addRootRelationship(std::string_view type, std::string_view target) {
  // The id is the length of the text gathered so far. That grows with every relationship, so ids
  // do not repeat; the first is R0.
  rootRelationships_ += "<Relationship Type=\"" + std::string(type) + "\" Target=\"" + std::string(target) +
                        "\" Id=\"R" + std::to_string(rootRelationships_.size()) + "\"/>";
}

void DocumentBuilder::addContentTypeOverride(std::string_view partName, std::string_view type) {
  overrides_ += "<Override PartName=\"" + std::string(partName) + "\" ContentType=\"" + std::string(type) + "\"/>";
}

std::string DocumentBuilder::addPage(std::size_t document, std::string_view pageMarkup,
                                     std::string_view pageRelationships) {
  // Documents are counted from 1, so 0 is not allowed. Missing ones before the number are created
  // without pages: a first call for document 2 leaves document 1 empty.
  if (documents_.size() < document) documents_.resize(document);
  std::vector<Page>& pages = documents_[document - 1];
  const std::string name =
      "Documents/" + std::to_string(document) + "/Pages/" + std::to_string(pages.size() + 1) + ".fpage";
  std::string markup(pageMarkup);
  // Starting at 1 skips the "<", so the search stops at the end of the element's name. For
  // "<FixedPage Width=..." that is position 10, where the namespace goes in. The markup must
  // therefore begin with the page element itself.
  const std::size_t space = markup.find_first_of(" >/", 1);
  markup.insert(space, " xmlns=\"" + std::string(kXpsNamespace) + "\"");
  pages.push_back({name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + markup, std::string(pageRelationships)});
  return name;
}

// Builds the whole list anew from the gathered state on each call, so pages may be added between
// calls. The content types come first and the extra items last.
std::vector<PackageItem> DocumentBuilder::items() const {
  std::vector<PackageItem> items;
  items.push_back(
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
       "<Default Extension=\"png\" ContentType=\"image/png\"/>"
       "<Default Extension=\"tif\" ContentType=\"image/tiff\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\"/>"
       "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
       "<Default Extension=\"dcf\" ContentType=\"application/vnd.ms-package.xps-discard-control+xml\"/>" +
           overrides_ + "</Types>"});
  items.push_back({"_rels/.rels",
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                       rootRelationships_ + "</Relationships>"});
  std::string sequence = "<FixedDocumentSequence xmlns=\"" + std::string(kXpsNamespace) + "\">";
  for (std::size_t d = 0; d < documents_.size(); ++d) {
    // The number here and the document's part name below must match the folder that addPage puts
    // into page names.
    sequence += "<DocumentReference Source=\"Documents/" + std::to_string(d + 1) + "/FixedDocument.fdoc\"/>";
  }
  items.push_back({"FixedDocumentSequence.fdseq", sequence + "</FixedDocumentSequence>"});
  for (std::size_t d = 0; d < documents_.size(); ++d) {
    std::string document = "<FixedDocument xmlns=\"" + std::string(kXpsNamespace) + "\">";
    for (const Page& page : documents_[d]) {
      // Sources are relative to the document's own part: "Documents/1/Pages/2.fpage" is referred
      // to as "Pages/2.fpage".
      document += "<PageContent Source=\"Pages/" + page.name.substr(page.name.rfind('/') + 1) + "\"/>";
    }
    items.push_back({"Documents/" + std::to_string(d + 1) + "/FixedDocument.fdoc", document + "</FixedDocument>"});
    for (const Page& page : documents_[d]) {
      items.push_back({page.name, page.markup});
      if (!page.relationships.empty()) {
        const std::size_t slash = page.name.rfind('/');
        // A part's relationships lie in a _rels folder beside it: "Documents/1/Pages/2.fpage" gets
        // "Documents/1/Pages/_rels/2.fpage.rels".
        items.push_back(
            {page.name.substr(0, slash + 1) + "_rels/" + page.name.substr(slash + 1) + ".rels", page.relationships});
      }
    }
  }
  items.insert(items.end(), extra_.begin(), extra_.end());
  return items;
}

}  // namespace xpsrender::testing
