// Every structure that passes between the render core and the sink, byte for byte: a wire format
// between two separately built filters. Each starts with a VersionedPayloadHeader and is packed to
// 4 bytes, so a 64-bit field may start at an offset of 4 modulo 8. Strings are BSTRs, lengths are
// in micrometres unless a field says otherwise.
//
// What the core sends lives in the core and is valid only during the call that carries it. What the
// sink answers is the sink's, and is accepted only with version 1.0 and its exact size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"

namespace xpsrender {

#pragma pack(push, 4)

struct VersionedPayloadHeader {
  std::uint16_t minorVersion;
  std::uint16_t majorVersion;
  std::uint64_t size;
};

// The header that a payload of type T carries.
template <typename T>
constexpr VersionedPayloadHeader payloadHeader() {
  return {0, 1, sizeof(T)};
}

struct JobInfo {
  VersionedPayloadHeader header;
};

struct DocumentInfo {
  VersionedPayloadHeader header;
  platform::BSTR printerName;
  platform::BSTR documentName;
  platform::BSTR userName;
  std::uint32_t documentNumber;  // from 1
};

struct TicketSlot {
  const std::uint8_t* bytes;  // the PrintTicket part's raw XML, or null
  std::uint64_t size;
};

struct TicketInfo {
  VersionedPayloadHeader header;
  TicketSlot job;
  TicketSlot document;
  TicketSlot page;
  TicketSlot pageCopy;  // the ticket of the page level's kept copy
};

// The sink may write it while it handles StartPage.
struct BandLayoutRequest {
  std::uint32_t joinCount;  // bands joined into one delivery; 0 counts as 1
  std::uint32_t topOverlapRows;
  std::uint32_t bottomOverlapRows;
};

struct PageGeometry {
  VersionedPayloadHeader header;
  std::uint32_t outputMode;
  std::uint8_t bitsPerPixel;
  std::uint8_t bitsPerComponent;
  std::uint8_t components;
  std::uint8_t planes;
  std::uint32_t interleaved;
  std::uint32_t bandMode;
  std::uint8_t tagPlaneBits;  // 0 or 2
  std::uint8_t padding1;
  std::uint16_t resolutionX;  // dots per inch
  std::uint16_t resolutionY;
  std::uint16_t padding2;
  std::uint32_t pageWidth;  // pixels, as are the rest
  std::uint32_t pageHeight;
  std::uint32_t mediaWidth;
  std::uint32_t mediaHeight;
  std::uint32_t leftMargin;
  std::uint32_t topMargin;
  std::uint32_t rightMargin;
  std::uint32_t bottomMargin;
};

struct PageInfo {
  VersionedPayloadHeader header;
  TicketInfo* tickets;
  PageGeometry* geometry;
  std::uint32_t pageNumber;  // from 1 in each document; every delivered copy counts
  std::uint32_t pad;         // 1 for a blank page that completes a duplex sheet
  BandLayoutRequest* layout;
};

struct BandInfo {
  VersionedPayloadHeader header;
  std::uint32_t firstRow;  // the page row of the first row delivered, overlap included
  std::uint32_t rows;      // overlap included
  const std::uint8_t* planeData;
  std::uint64_t planeBytes;
  std::uint64_t planeStride;
  const std::uint8_t* tagData;
  std::uint64_t tagBytes;
  std::uint64_t tagStride;
  std::uint32_t topOverlapRows;
  std::uint32_t bottomOverlapRows;
};

// Read from the property bag.
struct MarginsProperty {
  VersionedPayloadHeader header;
  std::uint32_t top;
  std::uint32_t left;
  std::uint32_t right;
  std::uint32_t bottom;
};

struct MediaFeed {
  std::uint32_t mediaId;
  std::uint32_t swapped;  // 1: fed with width and height exchanged
};

struct MediaListProperty {
  VersionedPayloadHeader header;
  const MediaFeed* media;
  std::uint64_t count;
};

struct ColorRequest {
  VersionedPayloadHeader header;
  std::uint32_t objectKind;
  std::uint32_t intent;
  std::uint32_t resourceKind;  // 1 to 4
  std::uint32_t colorSpace;
  std::uint32_t reserved[4];
};

struct ColorRequestEx {
  VersionedPayloadHeader header;
  std::uint32_t objectKind;
  std::uint32_t colorSpace;
  std::uint8_t bitsPerComponent;
  std::uint8_t reserved[3];
};

struct ScreensRequest {
  VersionedPayloadHeader header;
  const std::uint32_t* kinds;
  std::uint32_t count;
};

struct ColorantDesc {
  VersionedPayloadHeader header;
  std::uint32_t resourceKind;  // 1 to 8
  std::uint32_t objectKind;
  std::uint32_t colorSpace;
  std::uint32_t intent;
  std::uint8_t bitsPerPixel;
  std::uint8_t bitsPerComponent;
  std::uint8_t components;
  std::uint8_t planes;
  std::uint32_t interleaved;
  std::uint64_t sourceData;  // the source profile's address, or 0
  std::uint64_t sourceSize;
};

struct DeviceResourceRequest {
  VersionedPayloadHeader header;
  const ColorantDesc* colorants;
  std::uint32_t count;
};

// The sink's answers.

struct ScreenEntry {
  VersionedPayloadHeader header;
  std::uint32_t resourceKind;
  std::uint32_t flag;
};

struct ScreensAnswer {
  VersionedPayloadHeader header;
  const ScreenEntry* entries;
  std::uint32_t count;
};

struct IntentRecord {
  VersionedPayloadHeader header;
  std::uint32_t intent;  // 1 absolute, 2 relative, 3 perceptual, 4 saturation
};

// Three values that go unchanged into the screen table.
struct ScreenItemRecord {
  VersionedPayloadHeader header;
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t levels;
  std::uint8_t unused[3];
};

using ResourceId = std::uint8_t[16];

// The data, or, when the size is 0, a NUL-terminated UTF-16 path of a file that holds it.
struct ResourceData {
  std::uint64_t address;
  std::uint64_t size;
};

struct DeviceResourceEntry {
  VersionedPayloadHeader header;
  std::uint32_t resourceKind;  // 1 to 5
  ResourceId id;
  ResourceData data;
  const void* record;  // an IntentRecord for kinds 1 to 4, a ScreenItemRecord for kind 5, or null
};

struct DeviceResourcesAnswer {
  VersionedPayloadHeader header;
  const DeviceResourceEntry* entries;
  std::uint32_t count;
  std::uint32_t unused;
};

struct ColorResourceEntry {
  VersionedPayloadHeader header;
  std::uint32_t intent;
  ResourceId id;
  ResourceData data;
};

struct ColorResourceEntryEx {
  VersionedPayloadHeader header;
  std::uint32_t width;  // the three screen-item values
  std::uint32_t height;
  std::uint8_t levels;
  std::uint8_t unused[3];
  ResourceId id;
  ResourceData data;
};

#pragma pack(pop)

static_assert(sizeof(VersionedPayloadHeader) == 12);
static_assert(sizeof(JobInfo) == 12);
static_assert(sizeof(DocumentInfo) == 40 && offsetof(DocumentInfo, printerName) == 12 &&
              offsetof(DocumentInfo, documentName) == 20 && offsetof(DocumentInfo, userName) == 28 &&
              offsetof(DocumentInfo, documentNumber) == 36);
static_assert(sizeof(PageInfo) == 44 && offsetof(PageInfo, tickets) == 12 && offsetof(PageInfo, geometry) == 20 &&
              offsetof(PageInfo, pageNumber) == 28 && offsetof(PageInfo, pad) == 32 &&
              offsetof(PageInfo, layout) == 36);
static_assert(sizeof(BandLayoutRequest) == 12);
static_assert(sizeof(TicketInfo) == 76 && offsetof(TicketInfo, job) == 12 && offsetof(TicketInfo, document) == 28 &&
              offsetof(TicketInfo, page) == 44 && offsetof(TicketInfo, pageCopy) == 60);
static_assert(sizeof(PageGeometry) == 68 && offsetof(PageGeometry, outputMode) == 12 &&
              offsetof(PageGeometry, bitsPerPixel) == 16 && offsetof(PageGeometry, planes) == 19 &&
              offsetof(PageGeometry, interleaved) == 20 && offsetof(PageGeometry, bandMode) == 24 &&
              offsetof(PageGeometry, tagPlaneBits) == 28 && offsetof(PageGeometry, resolutionX) == 30 &&
              offsetof(PageGeometry, resolutionY) == 32 && offsetof(PageGeometry, pageWidth) == 36 &&
              offsetof(PageGeometry, mediaWidth) == 44 && offsetof(PageGeometry, leftMargin) == 52 &&
              offsetof(PageGeometry, bottomMargin) == 64);
static_assert(sizeof(BandInfo) == 76 && offsetof(BandInfo, firstRow) == 12 && offsetof(BandInfo, rows) == 16 &&
              offsetof(BandInfo, planeData) == 20 && offsetof(BandInfo, planeBytes) == 28 &&
              offsetof(BandInfo, planeStride) == 36 && offsetof(BandInfo, tagData) == 44 &&
              offsetof(BandInfo, tagBytes) == 52 && offsetof(BandInfo, tagStride) == 60 &&
              offsetof(BandInfo, topOverlapRows) == 68 && offsetof(BandInfo, bottomOverlapRows) == 72);
static_assert(sizeof(MarginsProperty) == 28 && offsetof(MarginsProperty, top) == 12 &&
              offsetof(MarginsProperty, left) == 16 && offsetof(MarginsProperty, right) == 20 &&
              offsetof(MarginsProperty, bottom) == 24);
static_assert(sizeof(MediaFeed) == 8);
static_assert(sizeof(MediaListProperty) == 28 && offsetof(MediaListProperty, media) == 12 &&
              offsetof(MediaListProperty, count) == 20);
static_assert(sizeof(ColorRequest) == 44 && offsetof(ColorRequest, objectKind) == 12 &&
              offsetof(ColorRequest, intent) == 16 && offsetof(ColorRequest, resourceKind) == 20 &&
              offsetof(ColorRequest, colorSpace) == 24 && offsetof(ColorRequest, reserved) == 28);
static_assert(sizeof(ColorRequestEx) == 24 && offsetof(ColorRequestEx, colorSpace) == 16 &&
              offsetof(ColorRequestEx, bitsPerComponent) == 20);
static_assert(sizeof(ScreensRequest) == 24 && offsetof(ScreensRequest, kinds) == 12 &&
              offsetof(ScreensRequest, count) == 20);
static_assert(sizeof(ColorantDesc) == 52 && offsetof(ColorantDesc, resourceKind) == 12 &&
              offsetof(ColorantDesc, objectKind) == 16 && offsetof(ColorantDesc, colorSpace) == 20 &&
              offsetof(ColorantDesc, intent) == 24 && offsetof(ColorantDesc, bitsPerPixel) == 28 &&
              offsetof(ColorantDesc, planes) == 31 && offsetof(ColorantDesc, interleaved) == 32 &&
              offsetof(ColorantDesc, sourceData) == 36 && offsetof(ColorantDesc, sourceSize) == 44);
static_assert(sizeof(DeviceResourceRequest) == 24 && offsetof(DeviceResourceRequest, colorants) == 12 &&
              offsetof(DeviceResourceRequest, count) == 20);
static_assert(sizeof(ScreenEntry) == 20 && offsetof(ScreenEntry, resourceKind) == 12 &&
              offsetof(ScreenEntry, flag) == 16);
static_assert(sizeof(ScreensAnswer) == 24 && offsetof(ScreensAnswer, entries) == 12 &&
              offsetof(ScreensAnswer, count) == 20);
static_assert(sizeof(IntentRecord) == 16);
static_assert(sizeof(ScreenItemRecord) == 24 && offsetof(ScreenItemRecord, width) == 12 &&
              offsetof(ScreenItemRecord, height) == 16 && offsetof(ScreenItemRecord, levels) == 20);
static_assert(sizeof(DeviceResourceEntry) == 56 && offsetof(DeviceResourceEntry, resourceKind) == 12 &&
              offsetof(DeviceResourceEntry, id) == 16 && offsetof(DeviceResourceEntry, data) == 32 &&
              offsetof(DeviceResourceEntry, record) == 48);
static_assert(sizeof(DeviceResourcesAnswer) == 28 && offsetof(DeviceResourcesAnswer, entries) == 12 &&
              offsetof(DeviceResourcesAnswer, count) == 20);
static_assert(sizeof(ColorResourceEntry) == 48 && offsetof(ColorResourceEntry, intent) == 12 &&
              offsetof(ColorResourceEntry, id) == 16 && offsetof(ColorResourceEntry, data) == 32);
static_assert(sizeof(ColorResourceEntryEx) == 56 && offsetof(ColorResourceEntryEx, width) == 12 &&
              offsetof(ColorResourceEntryEx, levels) == 20 && offsetof(ColorResourceEntryEx, id) == 24 &&
              offsetof(ColorResourceEntryEx, data) == 40);

// Whether a structure that the sink returned has the version and the exact size of a T.
template <typename T>
bool isAcceptedAnswer(const T* answer) {
  return answer != nullptr && answer->header.minorVersion == 0 && answer->header.majorVersion == 1 &&
         answer->header.size == sizeof(T);
}

}  // namespace xpsrender
