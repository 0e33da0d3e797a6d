// The private XML namespaces of markup and PrintTickets. A name matches only in the whole URI.
#pragma once

#include <string_view>

// A printer maker's build defines its own root.
#ifndef XPSRENDER_NAMESPACE_ROOT
#define XPSRENDER_NAMESPACE_ROOT "http://schemas.quorlan.example"
#endif

namespace xpsrender {

// The core's own markup and PrintTicket keywords.
inline constexpr std::string_view kCoreNamespace = XPSRENDER_NAMESPACE_ROOT "/imaging/orv/8.0";

// The core's markup that other consumers may ignore.
inline constexpr std::string_view kCoreIgnorableNamespace = XPSRENDER_NAMESPACE_ROOT "/imaging/orv/8.0ignorable";

// The printer maker's PrintTicket keywords.
inline constexpr std::string_view kPrinterNamespace =
    XPSRENDER_NAMESPACE_ROOT "/windows/2003/08/printing/QUORLANPRINTER";

}  // namespace xpsrender
