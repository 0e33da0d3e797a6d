// Page markup inside a valid package, printed as a whole job: tickets, the document flow, page
// set-up, the page display list and every band fetched. The input is the FixedPage part's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/disposition.h"
#include "base/message_log.h"
#include "filter/ticket_requests.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/flow/job_entry.h"
#include "xps/flow/page_record.h"
#include "xps/job.h"
#include "xps/ticket/ticket_reader.h"

using namespace xpsrender;

namespace {

// A ZIP of stored entries, each with its sizes in its header.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string zip;
  // Values go out low byte first: 0x04034B50 becomes the bytes 50 4B 03 04. put32 masks its low
  // half because put16 doesn't limit its argument to 16 bits.
  const auto put16 = [&](std::uint32_t v) { zip += static_cast<char>(v & 0xFF), zip += static_cast<char>(v >> 8); };
  const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  for (const auto& [name, data] : items) {
    // After the signature come the version, flags, method, time, date and CRC. Method 0 means
    // stored, and the CRC is written as zero for every entry, not computed. The archive is just
    // these entries end to end, with no central directory after them.
    put32(0x04034B50), put16(20), put16(0), put16(0), put16(0), put16(0), put32(0);
    // Compressed and uncompressed size are the same number, since the data is stored as it is.
    put32(static_cast<std::uint32_t>(data.size())), put32(static_cast<std::uint32_t>(data.size()));
    put16(static_cast<std::uint32_t>(name.size())), put16(0);
    zip += name + data;
  }
  return zip;
}

// Prints on a small RGB page, fetching every band of every page.
class SmallDevice final : public XPSDevice {
 public:
  XPSResult XPSQueryColorFormat(std::uint32_t, std::uint32_t& format) override {
    format = format::kRgb8Word.value();
    return XPSResult::Ok;
  }
  XPSResult XPSQueryPageInfo(XPSJob&, std::uint32_t& renew) override {
    renew = 0;
    return XPSResult::Ok;
  }
  XPSResult XPSQueryDefaultPrintTicket(XPSJob& job) override {
    // The parser and the margins stay in ticket_ for XPSQueryAdjustPrintTicket, so this query has
    // to come first. The lambda holds the job by reference and must not be called after the job is
    // gone.
    ticket_.parseTicket = [&job](ByteSpan bytes) { return XPSParsePrintTicketBuffer(job, bytes); };
    ticket_.margins = &margins_;
    const XPSResult result = filter::XPSQueryDefaultPrintTicket(ticket_, job.settings);
    // Set after the filter's defaults so that these values win. A5 at 24 dots per inch is about
    // 140 by 198 pixels, which keeps each run short.
    XPSPageSettings& page = job.settings.job.document.page;
    page.resolutionX = page.resolutionY = 24;
    page.media.size = OptionId::ISOA5;
    page.media.width = 148000;
    page.media.height = 210000;
    return result;
  }
  XPSResult XPSQueryAdjustPrintTicket(XPSJob& job) override {
    return filter::XPSQueryAdjustPrintTicket(ticket_, job.settings);
  }
  XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob& job) override {
    return filter::XPSQueryAdjustPrintTicketForFixedPage(job.settings);
  }
  XPSResult PageCallback(XPSPageRecord& record) override {
    // One buffer serves all bands, so it is sized for the tallest. Rows are padded to a multiple
    // of 32 pixels at 4 bytes each: a width of 140 becomes 160 pixels, or 640 bytes.
    std::vector<std::uint8_t> band(std::size_t{4} * ((record.width + 31) / 32 * 32) * record.maxBandRows);
    for (std::uint32_t y = 0; y < record.height; y += record.maxBandRows) {
      // A fresh copy for each band keeps the record's own format unchanged, whatever the call does
      // with its argument.
      RasterFormatCode format = record.format;
      RETURN_IF_FAILED(XPSRenderBandPlane(record, y, format, PlaneType::InterleavedRgb, band));
    }
    return XPSResult::Ok;
  }

 private:
  MarginsProperty margins_{payloadHeader<MarginsProperty>(), 0, 0, 0, 0};
  filter::TicketDevice ticket_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built from pointer and length, so NUL bytes and an empty input reach the page part unchanged.
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string zip = storedZip({
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
       "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
       "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
       "Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\"/></Relationships>"},
      {"FixedDocumentSequence.fdseq",
       "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
       "<DocumentReference Source=\"/Document.fdoc\"/></FixedDocumentSequence>"},
      {"Document.fdoc",
       "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent Source=\"/Page.fpage\"/>"
       "</FixedDocument>"},
      {"Page.fpage", page},
  });
  // Later objects are built on earlier ones, so the order of these declarations matters;
  // destruction runs in reverse, with memory last.
  pmContext memory(128 << 20);
  MessageLog log;
  DispositionTable dispositions;
  MemoryInputStream input(asBytes(zip));
  ZipPartReader reader(memory, input, log);
  PartDirectory directory(memory, reader, log);
  SmallDevice device;
  // A refused page is an ordinary outcome here, so the result is dropped.
  static_cast<void>(XPSInterpretJob(memory, device, log, dispositions, directory));
  return 0;
}
