// The content types of the package's parts, as "[Content_Types].xml" declares them: Defaults by
// extension and Overrides by part name. Known types are interned, so that a check compares
// pointers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace xpsrender {

// Arrays rather than views: each has one address in the program, which is its identity.
namespace contenttype {
inline constexpr char kPng[] = "image/png";
inline constexpr char kJpeg[] = "image/jpeg";
inline constexpr char kTiff[] = "image/tiff";
inline constexpr char kXml[] = "application/xml";
inline constexpr char kHDPhoto[] = "image/vnd.ms-photo";
inline constexpr char kFont[] = "application/vnd.ms-opentype";
inline constexpr char kProfile[] = "application/vnd.ms-color.iccprofile";
inline constexpr char kPrintTicket[] = "application/vnd.ms-printing.printticket+xml";
inline constexpr char kFixedPage[] = "application/vnd.ms-package.xps-fixedpage+xml";
inline constexpr char kObfuscatedFont[] = "application/vnd.ms-package.obfuscated-opentype";
inline constexpr char kFixedDocument[] = "application/vnd.ms-package.xps-fixeddocument+xml";
inline constexpr char kStoryFragments[] = "application/vnd.ms-package.xps-storyfragments+xml";
inline constexpr char kDiscardControl[] = "application/vnd.ms-package.xps-discard-control+xml";
inline constexpr char kDocumentStructure[] = "application/vnd.ms-package.xps-documentstructure+xml";
inline constexpr char kResourceDictionary[] = "application/vnd.ms-package.xps-resourcedictionary+xml";
inline constexpr char kFixedDocumentSequence[] = "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
inline constexpr char kRelationships[] = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr char kCoreProperties[] = "application/vnd.openxmlformats-package.core-properties+xml";
}  // namespace contenttype

// The canonical text of a known type, matched without regard to case; empty for another type.
std::string_view XPSContentTypeIntern(std::string_view type);

// An unknown type must still be a token, '/', and a token, without parameters.
bool isValidContentType(std::string_view type);

}  // namespace xpsrender
