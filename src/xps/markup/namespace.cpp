/*
 * Looks a URI up linearly, returning static table entries that never expire.
 */
#include "xps/markup/namespace.h"

namespace xpsrender {

const Namespace* XPSNamespaceIntern(std::string_view uri) {
  for (const Namespace& known : kNamespaceTable) {
    if (known.uri == uri) return &known;
  }
  return nullptr;
}

}  // namespace xpsrender
