/*
 * Turns one parsed attribute into text, where the kind of the entry decides which member of the
 * value is read.
 */
#include "support/attribute_text.h"

#include <cstdio>

namespace xpsrender::testing {

std::string describeAttribute(const AttributeEntry& attribute, const AttributeValue& value) {
  char number[64];
  switch (attribute.kind) {
    case AttributeKind::Boolean:
    case AttributeKind::PositiveInt:
    case AttributeKind::BidiLevel:
    case AttributeKind::Enumeration: return std::to_string(value.integer);
    case AttributeKind::Double:
    case AttributeKind::Opacity:
    case AttributeKind::NonNegative:
    // With %g six significant digits are kept: 0.12345678 comes out as 0.123457.
    case AttributeKind::AtLeastOne: std::snprintf(number, sizeof number, "%g", value.number); return number;
    case AttributeKind::QName:
      // Without a namespace the bar still stands, as in "|name".
      return std::string(value.ns != nullptr ? value.ns->uri : "") + "|" + std::string(value.text);
    default: return std::string(value.text);
  }
}

}  // namespace xpsrender::testing
