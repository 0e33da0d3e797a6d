// Parsed attribute values as text, for tests that trace what the markup layer hands out.
#pragma once

#include <string>

#include "xps/markup/parser.h"

namespace xpsrender::testing {

// Numbers as their value, a qualified name as "namespace URI|name", anything else as its text.
std::string describeAttribute(const AttributeEntry& attribute, const AttributeValue& value);

}  // namespace xpsrender::testing
