// The identifiers that the pipeline and the sink use to find the filter and to talk to it.
#pragma once

#include <cstdint>

#include "platform/guid.h"

namespace xpsrender {

using platform::makeGuid;

// The filter object that the pipeline creates, and the render core that it publishes.
inline constexpr platform::CLSID kFilterClassId = makeGuid("{BDEB4450-AAFA-4652-BC05-C1A68A13D244}");
inline constexpr platform::CLSID kCoreClassId = makeGuid("{2754621F-0394-43c4-8A5C-1267DD548E10}");

// Property-bag keys named by a GUID; the property's name is the GUID's 38-character form.
namespace property {
inline constexpr platform::GUID kCapability1 = makeGuid("{C9259D3C-EF43-4DF3-BE49-2569BE2059C9}");        // VT_UI1
inline constexpr platform::GUID kCapability2 = makeGuid("{DCACC16A-6369-467D-B2A2-1577880B0907}");        // VT_UI2
inline constexpr platform::GUID kCapability3 = makeGuid("{12BADA26-EE18-4832-A2B5-5335B265CD3D}");        // VT_UI4
inline constexpr platform::GUID kCapability4 = makeGuid("{1AEE2890-D423-4258-9C48-57A86B728748}");        // VT_UI1
inline constexpr platform::GUID kCoreObject = makeGuid("{C7FA8BD6-5C84-45CB-8C9D-94A89D43BEFB}");         // VT_UNKNOWN
inline constexpr platform::GUID kBandMode = makeGuid("{8925104C-03D9-45BB-9BA2-F3F619FF7110}");           // VT_UI4
inline constexpr platform::GUID kTagPlane = makeGuid("{D554E550-DB1B-4278-BA95-5F700C800BB7}");           // VT_BOOL
inline constexpr platform::GUID kReparseUserTicket = makeGuid("{067BFEFE-5B00-456D-B68A-7306F54A7A2E}");  // VT_BOOL
inline constexpr platform::GUID kStreamOrder = makeGuid("{C345C22A-7CB9-4CBB-8310-C53E14F2ABF9}");        // VT_BOOL
inline constexpr platform::GUID kSkipPadPages = makeGuid("{122EAEBF-0FD6-4DC5-9F2F-41392EADD576}");       // VT_BOOL
inline constexpr platform::GUID kMediaList = makeGuid("{C06ED566-FD1F-4892-A942-EFC9D3D363F9}");  // MediaListProperty*
inline constexpr platform::GUID kMargins = makeGuid("{DFD9BD55-94D0-4A9A-BD8D-53F314689288}");    // MarginsProperty*
inline constexpr platform::GUID kSkipDeviceResources = makeGuid("{17FF9035-513A-4C26-9132-589E94EBB327}");  // VT_BOOL
inline constexpr platform::GUID kOutputMode = makeGuid("{2C33563D-FB8A-47FF-9681-9B371383BC38}");           // VT_UI4

// Properties named by text.
inline constexpr const char16_t* kPerUserPrintTicket = u"PerUserPrintTicket";    // IPrintReadStreamFactory
inline constexpr const char16_t* kSupportXpsEmulation = u"SupportXPSEmulation";  // VT_BOOL
inline constexpr const char16_t* kPrinterName = u"PrinterName";                  // VT_BSTR
inline constexpr const char16_t* kPrinterHandle = u"PrinterHandle";              // a platform::PrinterHandle
inline constexpr const char16_t* kPrintJobId = u"PrintJobId";                    // a 32-bit id
}  // namespace property

// The values of the output-mode property.
enum class OutputMode : std::uint32_t {
  Rgb32 = 1,
  Rgb24 = 2,
  RgbPlanar = 3,
  Bgr24 = 12,
  Cmyk8 = 21,
  Cmyk4 = 22,
  Cmyk2 = 23,
  Cmyk1 = 24,
  Cmy8 = 41,
  Cmy4 = 42,
  Cmy2 = 43,
  Cmy1 = 44,
  Gray8 = 61,
  Gray4 = 62,
  Gray2 = 63,
  Gray1 = 64,
};

// The band-mode property: the page in bands of at most 128 rows, or the whole page as one band.
enum class BandMode : std::uint32_t { Bands = 1, WholePage = 2 };

}  // namespace xpsrender
