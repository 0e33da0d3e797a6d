// The content types of the package's parts, as "[Content_Types].xml" declares them: Defaults by
// extension and Overrides by part name. Known types are interned, so that a check compares
// pointers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace xpsrender {

namespace contenttype {
inline constexpr std::string_view kPng = "image/png";
inline constexpr std::string_view kJpeg = "image/jpeg";
inline constexpr std::string_view kTiff = "image/tiff";
inline constexpr std::string_view kXml = "application/xml";
inline constexpr std::string_view kHDPhoto = "image/vnd.ms-photo";
inline constexpr std::string_view kFont = "application/vnd.ms-opentype";
inline constexpr std::string_view kProfile = "application/vnd.ms-color.iccprofile";
inline constexpr std::string_view kPrintTicket = "application/vnd.ms-printing.printticket+xml";
inline constexpr std::string_view kFixedPage = "application/vnd.ms-package.xps-fixedpage+xml";
inline constexpr std::string_view kObfuscatedFont = "application/vnd.ms-package.obfuscated-opentype";
inline constexpr std::string_view kFixedDocument = "application/vnd.ms-package.xps-fixeddocument+xml";
inline constexpr std::string_view kStoryFragments = "application/vnd.ms-package.xps-storyfragments+xml";
inline constexpr std::string_view kDiscardControl = "application/vnd.ms-package.xps-discard-control+xml";
inline constexpr std::string_view kDocumentStructure = "application/vnd.ms-package.xps-documentstructure+xml";
inline constexpr std::string_view kResourceDictionary = "application/vnd.ms-package.xps-resourcedictionary+xml";
inline constexpr std::string_view kFixedDocumentSequence = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
inline constexpr std::string_view kRelationships = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kCoreProperties = "application/vnd.openxmlformats-package.core-properties+xml";
}  // namespace contenttype

// The canonical text of a known type, matched without regard to case; empty for another type.
std::string_view XPSContentTypeIntern(std::string_view type);

// An unknown type must still be a token, '/', and a token, without parameters.
bool isValidContentType(std::string_view type);

}  // namespace xpsrender
