// The relationship types that the package reader knows, each with its bit in a set's mask of the
// types met (none for the resource types, of which a part may have many).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace xpsrender {

enum class RelationshipType : std::uint8_t {
  RequiredResource,
  RestrictedFont,
  PrintTicket,
  StoryFragments,
  DiscardControl,
  DocumentStructure,
  FixedRepresentation,
  SignatureDefinitions,
  Thumbnail,
  CoreProperties,
  DigitalSignatureOrigin,
  DigitalSignatureSignature,
  DigitalSignatureCertificate,
  Unknown,
};

#define XPSRENDER_XPS_RELATIONSHIP "http://schemas.microsoft.com/xps/2005/06/"
#define XPSRENDER_OPC_RELATIONSHIP "http://schemas.openxmlformats.org/package/2006/relationships/"

struct RelationshipTypeEntry {
  std::string_view uri;
  std::uint32_t bit;
};

inline constexpr std::array<RelationshipTypeEntry, 13> kRelationshipTypes = {{
    {XPSRENDER_XPS_RELATIONSHIP "required-resource", 0},
    {XPSRENDER_XPS_RELATIONSHIP "restricted-font", 0},
    {XPSRENDER_XPS_RELATIONSHIP "printticket", 1},
    {XPSRENDER_XPS_RELATIONSHIP "storyfragments", 2},
    {XPSRENDER_XPS_RELATIONSHIP "discard-control", 4},
    {XPSRENDER_XPS_RELATIONSHIP "documentstructure", 8},
    {XPSRENDER_XPS_RELATIONSHIP "fixedrepresentation", 16},
    {XPSRENDER_XPS_RELATIONSHIP "signature-definitions", 32},
    {XPSRENDER_OPC_RELATIONSHIP "metadata/thumbnail", 64},
    {XPSRENDER_OPC_RELATIONSHIP "metadata/core-properties", 128},
    {XPSRENDER_OPC_RELATIONSHIP "digital-signature/origin", 256},
    {XPSRENDER_OPC_RELATIONSHIP "digital-signature/signature", 512},
    {XPSRENDER_OPC_RELATIONSHIP "digital-signature/certificate", 1024},
}};

#undef XPSRENDER_XPS_RELATIONSHIP
#undef XPSRENDER_OPC_RELATIONSHIP

// Matched without regard to case.
RelationshipType XPSRelationshipTypeIntern(std::string_view uri);

constexpr bool isResourceType(RelationshipType type) {
  return type == RelationshipType::RequiredResource || type == RelationshipType::RestrictedFont;
}

}  // namespace xpsrender
