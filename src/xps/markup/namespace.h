// The XML namespaces that the markup layer knows. A namespace is identified by the address of its
// entry, so comparing namespaces compares pointers; a namespace that a document declares ignorable
// and that is not known here is identified by the entry its declaring element keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "xpsrender/namespaces.h"

namespace xpsrender {

struct Namespace {
  std::string_view uri;
};

enum class NamespaceId : std::uint8_t {
  PrintSchemaFramework,
  PrintSchemaKeywords,
  Xps,
  DiscardControl,
  DocumentStructure,
  ResourceKey,
  Compatibility,
  ContentTypes,
  CoreProperties,
  Relationships,
  Core,
  CoreIgnorable,
  XmlSchema,
  XmlSchemaInstance,
  Xml,
  Printer,
};

inline constexpr std::array<Namespace, 16> kNamespaceTable = {{
    {"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework"},
    {"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords"},
    {"http://schemas.microsoft.com/xps/2005/06"},
    {"http://schemas.microsoft.com/xps/2005/06/discard-control"},
    {"http://schemas.microsoft.com/xps/2005/06/documentstructure"},
    {"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006"},
    {"http://schemas.openxmlformats.org/package/2006/content-types"},
    {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties"},
    {"http://schemas.openxmlformats.org/package/2006/relationships"},
    {kCoreNamespace},
    {kCoreIgnorableNamespace},
    {"http://www.w3.org/2001/XMLSchema"},
    {"http://www.w3.org/2001/XMLSchema-instance"},
    {"http://www.w3.org/XML/1998/namespace"},
    {kPrinterNamespace},
}};

constexpr const Namespace* knownNamespace(NamespaceId id) { return &kNamespaceTable[static_cast<std::size_t>(id)]; }

// The known namespace with exactly this URI, or null.
const Namespace* XPSNamespaceIntern(std::string_view uri);

inline bool XPSNamespaceIsKnown(const Namespace* ns) {
  return ns >= kNamespaceTable.data() && ns < kNamespaceTable.data() + kNamespaceTable.size();
}

}  // namespace xpsrender
