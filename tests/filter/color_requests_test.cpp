// The device's own output profile and halftone screens: asked of the sink in either query mode,
// answered by buffer or by file, they reach the bands; answers that cannot serve the page give way
// to the built-in resources, and a malformed answer fails the page.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/command.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/temporary_folder.h"
#include "test_pipeline.h"

namespace xpsrender::filter {
namespace {

struct Printed {
  bool ok = false;
  std::size_t width = 0;
  std::size_t depth = 0;
  std::string samples;
  std::string tags;  // a byte a pixel, when asked for

  std::string pixel(std::size_t x, std::size_t y) const { return samples.substr((y * width + x) * depth, depth); }
  int tag(std::size_t x, std::size_t y) const { return static_cast<std::uint8_t>(tags.at(y * width + x)); }
};

struct Page {
  std::string content;
  std::string ticket;          // the body of the page's PrintTicket; empty for none
  std::string pageAttributes;  // more attributes of the FixedPage
};

const std::string kGraySquare = "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#808080\"/>";

// Pages of A5 at 96 dpi, with their tickets and further parts (ICC profiles; images and fonts, which
// every page requires), printed through a sink that gives the answers of `resources`, with the tag
// plane when `tags`.
std::vector<Printed> printJob(OutputMode mode, const std::vector<Page>& pages,
                              const std::vector<testing::PackageItem>& parts, host::SinkResources resources,
                              bool skipDeviceResources, bool tags = false) {
  testing::DocumentBuilder builder;
  const auto required = [](const std::string& name) {
    return name.ends_with(".png") || name.ends_with(".icc") || name.ends_with(".ttf");
  };
  std::vector<std::string> targets;
  for (const testing::PackageItem& part : parts)
    if (required(part.name)) targets.push_back("/" + part.name);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::string ticketName = "/Tickets/" + std::to_string(i + 1) + ".xml";
    std::vector<std::vector<std::string_view>> relationships;
    if (!pages[i].ticket.empty()) relationships.push_back({testing::kPrintTicketType, ticketName, "T"});
    const std::vector<std::string> ids{"R1", "R2", "R3", "R4"};
    for (std::size_t k = 0; k < targets.size() && k < ids.size(); ++k)
      relationships.push_back({testing::kRequiredResourceType, targets[k], ids[k]});
    builder.addPage(
        1,
        "<FixedPage Width=\"559\" Height=\"793\"" + pages[i].pageAttributes + ">" + pages[i].content + "</FixedPage>",
        relationships.empty() ? "" : testing::relationshipsPart(relationships));
    if (!pages[i].ticket.empty()) {
      builder.addPart(ticketName.substr(1),
                      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                      "printschemaframework\" xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                      "printschemakeywords\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\">" +
                          pages[i].ticket + "</psf:PrintTicket>");
    }
  }
  for (const testing::PackageItem& part : parts) {
    builder.addPart(part.name, part.data);
    const std::string_view type = part.name.ends_with(".png")   ? "image/png"
                                  : part.name.ends_with(".ttf") ? "application/vnd.ms-opentype"
                                                                : "application/vnd.ms-color.iccprofile";
    builder.addContentTypeOverride("/" + part.name, type);
  }
  TemporaryFolder folder("color_requests_test");
  Pipeline pipeline(testing::writeZip(builder.items()));
  host::SinkSettings settings{
      folder / "page-%d.pam", tags ? folder / "tags-%d.pam" : "", pipeline.events, mode, pipeline.properties, nullptr};
  settings.resources = std::move(resources);
  pipeline.sink = makeObject<host::Sink>(std::move(settings));
  host::OneJobPrinter printer(1, {u"doc", u"me", 0});
  MarginsProperty margins{payloadHeader<MarginsProperty>(), 0, 0, 0, 0};
  const std::string ticket = host::userTicket("a5", 96);
  Variant factory;
  factory->vt = VT_UNKNOWN;
  factory->punkVal =
      makeObject<host::ReadStreamFactory>(std::vector<std::uint8_t>(ticket.begin(), ticket.end())).detach()->unknown();
  host::PropertyBag& bag = *pipeline.properties.get();
  EXPECT_EQ(bag.setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&printer)), S_OK);
  EXPECT_EQ(bag.setUnsigned(property::kPrintJobId, 1), S_OK);
  EXPECT_EQ(bag.set(property::kPerUserPrintTicket, factory.get()), S_OK);
  EXPECT_EQ(bag.setPointer(host::propertyName(property::kMargins), &margins), S_OK);
  EXPECT_EQ(bag.setUnsigned(host::propertyName(property::kOutputMode), static_cast<std::uint32_t>(mode)), S_OK);
  EXPECT_EQ(bag.setBoolean(host::propertyName(property::kSkipDeviceResources), skipDeviceResources), S_OK);
  EXPECT_EQ(bag.setBoolean(host::propertyName(property::kTagPlane), tags), S_OK);
  // The job runs in the module, created through its class object as a pipeline creates it.
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  if (module == nullptr) return std::vector<Printed>(pages.size());
  {
    const auto getClassObject =
        reinterpret_cast<HRESULT (*)(const CLSID&, const IID&, void**)>(dlsym(module, "DllGetClassObject"));
    ComPtr<IClassFactory> classes;
    ComPtr<IPrintPipelineFilter> filter;
    EXPECT_EQ(getClassObject(kFilterClassId, IClassFactory::kIid, classes.putVoid()), S_OK);
    EXPECT_EQ(classes->CreateInstance(nullptr, IPrintPipelineFilter::kIid, filter.putVoid()), S_OK);
    auto reader =
        makeObject<host::MemoryReadStream>(std::vector<std::uint8_t>(pipeline.bytes.begin(), pipeline.bytes.end()));
    auto communicator = makeObject<host::Communicator>(ComPtr<IPrintReadStream>(reader.get()),
                                                       ComPtr<IPrintWriteStream>(pipeline.output.get()));
    EXPECT_EQ(filter->InitializeFilter(communicator.get(), pipeline.properties.get(), pipeline.control.get()), S_OK);
    EXPECT_EQ(pipeline.sink->subscribe(*pipeline.properties.get()), S_OK);
    EXPECT_EQ(filter->StartOperation(), S_OK);
    pipeline.sink->unsubscribe();
  }
  // The module goes only when nothing of it is left.
  const auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
  EXPECT_EQ(canUnload(), S_OK);
  if (canUnload() == S_OK) dlclose(module);
  std::vector<Printed> printed(pages.size());
  for (std::size_t i = 0; i < pages.size() && i < pipeline.sink->deliveredPages(); ++i) {
    const std::string image = TemporaryFolder::contents(folder / ("page-" + std::to_string(i + 1) + ".pam"));
    const auto end = image.find("ENDHDR\n");
    if (end == std::string::npos) continue;
    const auto field = [&](const std::string& name) {
      const auto at = image.find("\n" + name + " ");
      return at == std::string::npos ? 0UL : std::stoul(image.substr(at + name.size() + 2));
    };
    printed[i] = {true, field("WIDTH"), field("DEPTH"), image.substr(end + 7)};
    if (tags) {
      const std::string plane = TemporaryFolder::contents(folder / ("tags-" + std::to_string(i + 1) + ".pam"));
      if (const auto at = plane.find("ENDHDR\n"); at != std::string::npos) printed[i].tags = plane.substr(at + 7);
    }
  }
  return printed;
}

// A 200-pixel square of sRGB gray 128 on one page.
Printed print(OutputMode mode, host::SinkResources resources, bool skipDeviceResources) {
  return printJob(mode, {{kGraySquare, ""}}, {}, std::move(resources), skipDeviceResources)[0];
}

std::string fileBytes(const char* name) {
  return TemporaryFolder::contents(std::string(XPSRENDER_SOURCE_DIR "/data/color/") + name);
}

// A 2 x 2 screen that inks two cells of four for any gray: a checkerboard the built-in screens
// never make.
const std::vector<std::uint8_t> kCheckerboard{255, 1, 1, 255};

bool isCheckerboard(const Printed& page, std::size_t component) {
  for (std::size_t y = 10; y < 190; ++y) {
    for (std::size_t x = 10; x < 190; ++x) {
      const bool inked = page.pixel(x, y)[component] != 0;
      if (inked != ((x + y) % 2 == 0)) return false;
    }
  }
  return true;
}

// What a sink answers, kept alive for the job: entries, their records and the files they name.
struct Answers {
  enum class Form { Buffer, File };

  explicit Answers(Form dataForm) : form(dataForm) {}

  ResourceData data(const std::vector<std::uint8_t>& bytes) {
    if (form == Form::Buffer) return {reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size()};
    const std::string path =
        folder.write("resource-" + std::to_string(paths.size()), std::string(bytes.begin(), bytes.end()));
    paths.emplace_back(path.begin(), path.end());
    return {reinterpret_cast<std::uintptr_t>(paths.back().c_str()), 0};
  }

  Form form;
  TemporaryFolder folder{"color_requests_answers"};
  std::vector<std::u16string> paths = std::vector<std::u16string>(0);
};

TEST(ColorRequests, TheSinksOwnResourcesReachTheBandsInBothQueryModes) {
  const std::vector<std::uint8_t> processBlack = [] {
    const std::string bytes = fileBytes("swop_process_black.icc");
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }();
  ASSERT_GT(processBlack.size(), 128U);

  // Declined, the built-in resources serve: pure black for neutrals, and no checkerboard.
  const Printed builtin = print(OutputMode::Cmyk8, {}, false);
  ASSERT_TRUE(builtin.ok);
  EXPECT_EQ(builtin.pixel(100, 100).substr(0, 3), std::string(3, '\0'));
  const Printed builtinDots = print(OutputMode::Gray1, {}, false);
  ASSERT_TRUE(builtinDots.ok);
  EXPECT_FALSE(isCheckerboard(builtinDots, 0));

  for (const Answers::Form form : {Answers::Form::Buffer, Answers::Form::File}) {
    SCOPED_TRACE(form == Answers::Form::Buffer ? "buffer" : "file");
    Answers answers(form);
    answers.paths.reserve(16);
    const ResourceData profile = answers.data(processBlack);
    const ResourceData screen = answers.data(kCheckerboard);
    const IntentRecord intent{payloadHeader<IntentRecord>(), 2};
    const ScreenItemRecord item{payloadHeader<ScreenItemRecord>(), 2, 2, 1, {}};
    const std::vector<DeviceResourceEntry> entries{
        {payloadHeader<DeviceResourceEntry>(), 4, {1}, profile, &intent},
        {payloadHeader<DeviceResourceEntry>(), 5, {2}, screen, &item},
    };
    const DeviceResourcesAnswer answer{payloadHeader<DeviceResourcesAnswer>(), entries.data(),
                                       static_cast<std::uint32_t>(entries.size()), 0};
    std::vector<std::uint32_t> askedKinds;
    const ScreenEntry supplied[] = {{payloadHeader<ScreenEntry>(), 4, 0}, {payloadHeader<ScreenEntry>(), 5, 0}};
    const ScreensAnswer screens{payloadHeader<ScreensAnswer>(), supplied, 2};
    host::SinkResources device;
    device.screens = [&](const ScreensRequest* request, const ScreensAnswer** out) {
      askedKinds.assign(request->kinds, request->kinds + request->count);
      *out = &screens;
      return S_OK;
    };
    device.deviceResources = [&](const DeviceResourceRequest*, const DeviceResourcesAnswer** out) {
      *out = &answer;
      return S_OK;
    };
    const Printed process = print(OutputMode::Cmyk8, device, false);
    ASSERT_TRUE(process.ok);
    EXPECT_EQ(askedKinds, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    const std::string ink = process.pixel(100, 100);
    EXPECT_TRUE(ink[0] != 0 && ink[1] != 0 && ink[2] != 0) << "process black has all four inks";
    EXPECT_EQ(process.pixel(300, 100), std::string(4, '\0'));
    const Printed dots = print(OutputMode::Gray1, device, false);
    ASSERT_TRUE(dots.ok);
    EXPECT_EQ(askedKinds, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(isCheckerboard(dots, 0));

    // One question a request, on the colour-resource interface.
    const ColorResourceEntry profileEntry{payloadHeader<ColorResourceEntry>(), 2, {3}, profile};
    const ColorResourceEntryEx screenEntry{payloadHeader<ColorResourceEntryEx>(), 2, 2, 1, {}, {4}, screen};
    host::SinkResources perRequest;
    std::vector<std::uint32_t> kindsAsked;
    perRequest.colorResources = [&](const ColorRequest* request, const ColorResourceEntry** out, std::uint64_t* count) {
      // Only the output profile is the device's own; the source spaces stay sRGB.
      kindsAsked.push_back(request->resourceKind);
      *out = &profileEntry;
      *count = request->resourceKind == 4 ? 1 : 0;
      return S_OK;
    };
    perRequest.colorResourcesEx = [&](const ColorRequestEx* request, const ColorResourceEntryEx** out,
                                      std::uint64_t* count) {
      EXPECT_EQ(request->bitsPerComponent, 1U);
      *out = &screenEntry;
      *count = 1;
      return S_OK;
    };
    const Printed asked = print(OutputMode::Cmyk8, perRequest, true);
    ASSERT_TRUE(asked.ok);
    // Each kind of object is asked about each of its spaces.
    EXPECT_EQ(kindsAsked, (std::vector<std::uint32_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(asked.pixel(100, 100), ink);
    const Printed askedDots = print(OutputMode::Gray1, perRequest, true);
    ASSERT_TRUE(askedDots.ok);
    EXPECT_TRUE(isCheckerboard(askedDots, 0));
  }
}

TEST(ColorRequests, UnusableAnswersFallBackAndMalformedOnesFailThePage) {
  const std::string rgb = fileBytes("srgb_output.icc");
  const std::vector<std::uint8_t> rgbProfile(rgb.begin(), rgb.end());
  const std::vector<std::uint8_t> shortScreen{255, 1, 1};  // three thresholds for a 2 x 2 cell
  const IntentRecord intent{payloadHeader<IntentRecord>(), 2};
  const ScreenItemRecord item{payloadHeader<ScreenItemRecord>(), 2, 2, 1, {}};
  const ScreenItemRecord wide{payloadHeader<ScreenItemRecord>(), 2, 2, 2, {}};  // 3 sorted thresholds a cell
  const char16_t missing[] = u"/nonexistent/screen.bin";
  const ScreenEntry supplied[] = {{payloadHeader<ScreenEntry>(), 4, 0}, {payloadHeader<ScreenEntry>(), 5, 0}};
  const ScreensAnswer screens{payloadHeader<ScreensAnswer>(), supplied, 2};

  const auto answering = [&](std::vector<DeviceResourceEntry> entries, VersionedPayloadHeader header) {
    auto kept = std::make_shared<std::pair<std::vector<DeviceResourceEntry>, DeviceResourcesAnswer>>();
    kept->first = std::move(entries);
    kept->second = {header, kept->first.data(), static_cast<std::uint32_t>(kept->first.size()), 0};
    host::SinkResources device;
    device.screens = [&screens](const ScreensRequest*, const ScreensAnswer** out) {
      *out = &screens;
      return S_OK;
    };
    device.deviceResources = [kept](const DeviceResourceRequest*, const DeviceResourcesAnswer** out) {
      *out = &kept->second;
      return S_OK;
    };
    return device;
  };
  const auto buffer = [](const std::vector<std::uint8_t>& bytes) {
    return ResourceData{reinterpret_cast<std::uintptr_t>(bytes.data()), bytes.size()};
  };
  const VersionedPayloadHeader good = payloadHeader<DeviceResourcesAnswer>();

  // An RGB profile for a CMYK device; on a gray page screens whose data is short, whose file is
  // missing, whose levels one bit cannot read or that have no id; on a CMYK page a screen for one
  // colorant of four: the built-in resources serve.
  const struct {
    const char* name;
    OutputMode mode;
    DeviceResourceEntry entry;
  } unusable[] = {
      {"wrong colorants",
       OutputMode::Cmyk8,
       {payloadHeader<DeviceResourceEntry>(), 4, {1}, buffer(rgbProfile), &intent}},
      {"short screen", OutputMode::Gray1, {payloadHeader<DeviceResourceEntry>(), 5, {2}, buffer(shortScreen), &item}},
      {"missing file",
       OutputMode::Gray1,
       {payloadHeader<DeviceResourceEntry>(), 5, {2}, {reinterpret_cast<std::uintptr_t>(missing), 0}, &item}},
      {"levels one bit cannot read",
       OutputMode::Gray1,
       {payloadHeader<DeviceResourceEntry>(), 5, {2}, buffer(kCheckerboard), &wide}},
      {"no id", OutputMode::Gray1, {payloadHeader<DeviceResourceEntry>(), 5, {}, buffer(kCheckerboard), &item}},
      {"missing colorants",
       OutputMode::Cmyk1,
       {payloadHeader<DeviceResourceEntry>(), 5, {2}, buffer(kCheckerboard), &item}},
  };
  for (const auto& each : unusable) {
    SCOPED_TRACE(each.name);
    const Printed reference = print(each.mode, {}, false);
    ASSERT_TRUE(reference.ok);
    const Printed printed = print(each.mode, answering({each.entry}, good), false);
    ASSERT_TRUE(printed.ok);
    EXPECT_TRUE(printed.samples == reference.samples);
  }

  // A wrong header on the answer or on one of its entries fails the page.
  VersionedPayloadHeader bad = good;
  bad.size += 4;
  EXPECT_FALSE(print(OutputMode::Cmyk8, answering({}, bad), false).ok);
  DeviceResourceEntry badEntry{payloadHeader<DeviceResourceEntry>(), 4, {1}, buffer(rgbProfile), &intent};
  badEntry.header.majorVersion = 2;
  EXPECT_FALSE(print(OutputMode::Cmyk8, answering({badEntry}, good), false).ok);
}

std::string feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}
std::string uri(const std::string& name, const std::string& value) {
  return "<psf:ParameterInit name=\"psk:" + name + "\"><psf:Value xsi:type=\"xsd:string\">" + value +
         "</psf:Value></psf:ParameterInit>";
}

// A page's ticket can override the device's output profile with one of the package: gray then
// prints in all four inks. Each page takes it from its own ticket, and a profile of other colorants
// gives way to the default.
TEST(PageColorSettings, ATicketsDeviceProfileServesItsPageAlone) {
  const std::vector<testing::PackageItem> parts{{"Resources/process.icc", fileBytes("swop_process_black.icc")},
                                                {"Resources/rgb.icc", fileBytes("srgb_output.icc")}};
  const std::string override = feature("PageDeviceColorSpaceUsage", "OverrideDeviceDefault");
  const std::vector<Printed> pages =
      printJob(OutputMode::Cmyk8,
               {{kGraySquare, override + uri("PageDeviceColorSpaceProfileURI", "/Resources/process.icc")},
                {kGraySquare, ""},
                {kGraySquare, override + uri("PageDeviceColorSpaceProfileURI", "Resources/rgb.icc")}},
               parts, {}, false);
  ASSERT_EQ(pages.size(), 3U);
  for (const Printed& page : pages) ASSERT_TRUE(page.ok);
  const std::string process = pages[0].pixel(100, 100);
  EXPECT_TRUE(process[0] != 0 && process[1] != 0 && process[2] != 0 && process[3] != 0);
  const std::string pure = pages[1].pixel(100, 100);
  EXPECT_EQ(pure.substr(0, 3), std::string(3, '\0'));
  EXPECT_NE(pure[3], 0);
  EXPECT_EQ(pages[2].pixel(100, 100), pure);
  for (const Printed& page : pages) EXPECT_EQ(page.pixel(300, 100), std::string(4, '\0'));
}

// A ticket's profile URI may stand between blanks and line breaks, as a writer that lays out its
// markup puts them: each of the three prints its page as the bare URI does.
TEST(PageColorSettings, ATicketsProfileURIsReadWithoutTheBlanksAroundThem) {
  const Bytes png = encodePNG(codedPicture(40, 30, 3));
  const std::vector<testing::PackageItem> parts{{"Resources/process.icc", fileBytes("swop_process_black.icc")},
                                                {"Resources/rgb.icc", fileBytes("srgb_output.icc")},
                                                {"Resources/picture.png", std::string(png.begin(), png.end())}};
  // Gray, half-opaque orange and an untagged picture: each of the three profiles changes the page.
  const std::string content = kGraySquare +
                              "<Path Data=\"M 300,0 L 400,0 400,100 300,100 Z\" Fill=\"#FF8000\" Opacity=\"0.5\"/>"
                              "<Path Data=\"M 0,300 L 200,300 200,450 0,450 Z\"><Path.Fill><ImageBrush "
                              "ImageSource=\"/Resources/picture.png\" Viewbox=\"0,0,40,30\" ViewboxUnits=\"Absolute\" "
                              "Viewport=\"0,300,200,150\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  const struct {
    const char* name;
    std::string settings;
    const char* uri;
    OutputMode mode;
  } cases[] = {
      {"device", feature("PageDeviceColorSpaceUsage", "OverrideDeviceDefault"), "PageDeviceColorSpaceProfileURI",
       OutputMode::Cmyk8},
      {"blend", feature("PageBlendColorSpace", "ICCProfile"), "PageBlendColorSpaceICCProfileURI", OutputMode::Cmyk8},
      {"source", feature("PageSourceColorProfile", "RGB"), "PageSourceColorProfileURI", OutputMode::Rgb24},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const std::string profile = each.mode == OutputMode::Rgb24 ? "/Resources/rgb.icc" : "/Resources/process.icc";
    const std::vector<Printed> pages =
        printJob(each.mode,
                 {{content, each.settings + uri(each.uri, profile)},
                  {content, each.settings + uri(each.uri, "\n      " + profile + "\n    ")},
                  {content, each.settings + uri(each.uri, " \t" + profile.substr(1) + " ")},
                  {content, ""}},
                 parts, {}, false);
    ASSERT_EQ(pages.size(), 4U);
    for (const Printed& page : pages) ASSERT_TRUE(page.ok);
    EXPECT_FALSE(pages[0].samples == pages[3].samples);
    EXPECT_TRUE(pages[1].samples == pages[0].samples);
    EXPECT_TRUE(pages[2].samples == pages[0].samples);
  }
}

// A page that blends in a gray profile of the package is laid on white paper, whichever way the
// profile's values run: light as they grow, as a gray input profile has them, or ink, as the
// built-in gray output profile does. Black stays black, and half-opaque red over the paper is a
// light gray.
TEST(PageColorSettings, APageBlendingInAGrayProfileIsLaidOnWhitePaper) {
  const std::string content =
      "<Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" Fill=\"#000000\"/>"
      "<Path Data=\"M 200,0 L 300,0 300,100 200,100 Z\" Fill=\"#80FF0000\"/>";
  const std::string blend =
      feature("PageBlendColorSpace", "ICCProfile") + uri("PageBlendColorSpaceICCProfileURI", "/Resources/blend.icc");
  const struct {
    OutputMode mode;
    std::string paper, black;
  } modes[] = {{OutputMode::Rgb24, std::string(3, '\xFF'), std::string(3, '\0')},
               {OutputMode::Gray8, std::string(1, '\0'), std::string(1, '\xFF')}};
  for (const char* profile : {"gray_input.icc", "gray_output.icc"}) {
    for (const auto& each : modes) {
      SCOPED_TRACE(std::string(profile) + " in mode " + std::to_string(static_cast<int>(each.mode)));
      const std::vector<Printed> pages =
          printJob(each.mode, {{content, blend}}, {{"Resources/blend.icc", fileBytes(profile)}}, {}, false);
      ASSERT_EQ(pages.size(), 1U);
      ASSERT_TRUE(pages[0].ok);
      EXPECT_EQ(pages[0].pixel(400, 400), each.paper);
      EXPECT_EQ(pages[0].pixel(150, 50), each.paper);
      EXPECT_EQ(pages[0].pixel(50, 50), each.black);
      // Red at half opacity over white: lighter than mid-gray, darker than the paper.
      const auto light = static_cast<std::uint8_t>(pages[0].pixel(250, 50)[0]);
      EXPECT_GT(each.mode == OutputMode::Gray8 ? 255 - light : light, 150);
      EXPECT_NE(pages[0].pixel(250, 50), each.paper);
    }
  }
}

// A page's ticket names the source profile of images whose samples carry none: an untagged RGB
// image then prints as it does converted from that profile, and otherwise through the sRGB
// formulas. A profile of the other kind is not used, and an image with its own profile prints as
// it does without the ticket.
TEST(PageColorSettings, ATicketsSourceProfileServesUntaggedImages) {
  const std::string picture = [&] {
    const Bytes bytes = encodePNG(codedPicture(40, 30, 3));
    return std::string(bytes.begin(), bytes.end());
  }();
  const std::vector<testing::PackageItem> parts{{"Resources/picture.png", picture},
                                                {"Resources/rgb.icc", fileBytes("srgb_output.icc")}};
  // The picture in a square of 200 by 150 pixels, from the top at y.
  const auto image = [](int y, const std::string& source) {
    const std::string top = std::to_string(y), bottom = std::to_string(y + 150);
    return "<Path Data=\"M 0," + top + " L 200," + top + " 200," + bottom + " 0," + bottom +
           " Z\"><Path.Fill><ImageBrush ImageSource=\"" + source +
           "\" Viewbox=\"0,0,40,30\" ViewboxUnits=\"Absolute\" Viewport=\"0," + top +
           ",200,150\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  };
  const std::string content = image(0, "/Resources/picture.png") +
                              image(160, "{ColorConvertedBitmap /Resources/picture.png /Resources/rgb.icc}");
  const std::string converted = image(0, "{ColorConvertedBitmap /Resources/picture.png /Resources/rgb.icc}");
  const auto source = [](const std::string& kind) {
    return feature("PageSourceColorProfile", kind) + uri("PageSourceColorProfileURI", "/Resources/rgb.icc");
  };
  const std::vector<Printed> pages = printJob(
      OutputMode::Rgb24,
      {{content, source("RGB")}, {content, ""}, {content, source("CMYK")}, {converted, ""}, {converted, source("RGB")}},
      parts, {}, false);
  ASSERT_EQ(pages.size(), 5U);
  for (const Printed& page : pages) ASSERT_TRUE(page.ok);
  const auto region = [](const Printed& page, std::size_t y0) {
    std::string samples;
    for (std::size_t y = y0; y < y0 + 150; ++y)
      samples += page.samples.substr(y * page.width * page.depth, 200 * page.depth);
    return samples;
  };
  const std::string asSwop = region(pages[3], 0), untagged = region(pages[1], 0);
  ASSERT_FALSE(untagged == asSwop);
  EXPECT_TRUE(region(pages[0], 0) == asSwop);
  EXPECT_TRUE(region(pages[4], 0) == asSwop);
  EXPECT_TRUE(region(pages[0], 160) == region(pages[1], 160));
  EXPECT_TRUE(region(pages[2], 0) == untagged);
}

// A ColorConvertedBitmap whose profile has another number of channels than the image's samples
// leaves the image as if it named none: an RGB picture with a CMYK profile and a gray one with an
// RGB profile print as they do untagged, and the job goes on.
TEST(PageColorSettings, AColorConvertedBitmapProfileThatDoesNotFitIsNotUsed) {
  const auto png = [](int channels) {
    const Bytes bytes = encodePNG(codedPicture(40, 30, channels), {.colorType = channels == 1 ? 0 : 2});
    return std::string(bytes.begin(), bytes.end());
  };
  const std::vector<testing::PackageItem> parts{{"Resources/rgb.png", png(3)},
                                                {"Resources/gray.png", png(1)},
                                                {"Resources/cmyk.icc", fileBytes("swop_input.icc")},
                                                {"Resources/rgb.icc", fileBytes("srgb_output.icc")}};
  const struct {
    const char* image;
    const char* profile;
  } cases[] = {{"/Resources/rgb.png", "/Resources/cmyk.icc"}, {"/Resources/gray.png", "/Resources/rgb.icc"}};
  // Each picture in a square of 200 by 150 pixels, one below the other.
  std::string tagged, untagged;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string top = std::to_string(160 * i), bottom = std::to_string(160 * i + 150);
    const auto image = [&](const std::string& source) {
      return "<Path Data=\"M 0," + top + " L 200," + top + " 200," + bottom + " 0," + bottom +
             " Z\"><Path.Fill><ImageBrush ImageSource=\"" + source +
             "\" Viewbox=\"0,0,40,30\" ViewboxUnits=\"Absolute\" Viewport=\"0," + top +
             ",200,150\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
    };
    tagged += image("{ColorConvertedBitmap " + std::string(cases[i].image) + " " + cases[i].profile + "}");
    untagged += image(cases[i].image);
  }
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::vector<Printed> pages = printJob(mode, {{tagged, ""}, {untagged, ""}}, parts, {}, false);
    ASSERT_EQ(pages.size(), 2U);
    ASSERT_TRUE(pages[0].ok);
    ASSERT_TRUE(pages[1].ok);
    EXPECT_TRUE(pages[0].samples == pages[1].samples);
    EXPECT_NE(pages[0].pixel(100, 75), pages[0].pixel(100, 235));  // both pictures are there
  }
}

// Groups composite in the blend space that the ticket names. In linear scRGB, black at half
// opacity over white is half the light, far lighter than the sRGB mid-gray. In a CMYK profile the
// page is erased to that space's white, so that paper stays without ink.
TEST(PageColorSettings, GroupsCompositeInTheTicketsBlendSpace) {
  const std::string half =
      "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#000000\" Opacity=\"0.5\"/>"
      "<Path Data=\"M 300,0 L 400,0 400,100 300,100 Z\" Fill=\"#000000\"/>";
  const std::vector<Printed> rgb =
      printJob(OutputMode::Rgb24, {{half, feature("PageBlendColorSpace", "scRGB")}, {half, ""}}, {}, {}, false);
  ASSERT_TRUE(rgb[0].ok && rgb[1].ok);
  EXPECT_EQ(rgb[1].pixel(100, 100), std::string(3, '\x80'));
  const auto linear = static_cast<std::uint8_t>(rgb[0].pixel(100, 100)[0]);
  EXPECT_NEAR(linear, 188, 2);
  EXPECT_EQ(rgb[0].pixel(350, 50), std::string(3, '\0'));
  EXPECT_EQ(rgb[0].pixel(450, 50), std::string(3, '\xFF'));

  const std::vector<testing::PackageItem> parts{{"Resources/blend.icc", fileBytes("swop_process_black.icc")}};
  const std::vector<Printed> cmyk =
      printJob(OutputMode::Cmyk8,
               {{half, feature("PageBlendColorSpace", "ICCProfile") +
                           uri("PageBlendColorSpaceICCProfileURI", "/Resources/blend.icc")}},
               parts, {}, false);
  ASSERT_TRUE(cmyk[0].ok);
  EXPECT_EQ(cmyk[0].pixel(450, 50), std::string(4, '\0'));
  EXPECT_EQ(cmyk[0].pixel(100, 300), std::string(4, '\0'));
  const std::string mixed = cmyk[0].pixel(100, 100);
  const std::string solid = cmyk[0].pixel(350, 50);
  EXPECT_NE(mixed, std::string(4, '\0'));
  EXPECT_LT(static_cast<std::uint8_t>(mixed[3]), static_cast<std::uint8_t>(solid[3]));
}

// The device is asked which resources it supplies at the first page, and again when a later page
// asks for the colour set-up to be renewed.
TEST(PageColorSettings, ThePerPageQuestionRenewsTheColourSetUp) {
  std::uint32_t asked = 0;
  std::uint32_t questions = 0;
  host::SinkResources device;
  device.screens = [&](const ScreensRequest*, const ScreensAnswer** answer) {
    ++asked;
    *answer = nullptr;
    return S_OK;
  };
  device.pageInfo = [&](std::uint32_t* renew) {
    *renew = ++questions == 2 ? 1 : 0;
    return S_OK;
  };
  const std::string ticket = feature("PageOutputColor", "Color");
  const std::vector<Printed> pages = printJob(
      OutputMode::Gray1, {{kGraySquare, ticket}, {kGraySquare, ticket}, {kGraySquare, ticket}, {kGraySquare, ticket}},
      {}, device, false);
  for (const Printed& page : pages) ASSERT_TRUE(page.ok);
  EXPECT_EQ(questions, 3U);  // pages 2 to 4
  EXPECT_EQ(asked, 2U);      // page 1, and page 3 on the device's word
  EXPECT_TRUE(pages[3].samples == pages[0].samples);

  device.pageInfo = [](std::uint32_t*) { return E_FAIL; };
  EXPECT_FALSE(printJob(OutputMode::Gray1, {{kGraySquare, ticket}, {kGraySquare, ticket}}, {}, device, false)[1].ok);
}

// The sink hears each page's rendering intent when it is asked for the output profile, in both
// query modes, and a page whose ticket changes only the intent asks it anew.
TEST(PageColorSettings, TheSinkIsAskedForTheOutputProfileOfEachPagesIntent) {
  const std::vector<std::pair<const char*, std::uint32_t>> intents{{nullptr, 3},
                                                                   {"BusinessGraphics", 4},
                                                                   {"RelativeColorimetric", 2},
                                                                   {"AbsoluteColorimetric", 1},
                                                                   {"Photographs", 3}};
  std::vector<Page> pages;
  std::vector<std::uint32_t> expected;
  for (const auto& [option, code] : intents) {
    pages.push_back({kGraySquare, option != nullptr ? feature("PageICMRenderingIntent", option) : ""});
    expected.push_back(code);
  }
  for (const bool skipDeviceResources : {false, true}) {
    SCOPED_TRACE(skipDeviceResources ? "one question a request" : "one question for all");
    std::vector<std::uint32_t> heard;
    const auto hear = [&heard](std::uint32_t intent) {
      if (heard.empty() || heard.back() != intent) heard.push_back(intent);
    };
    const ScreenEntry supplied[] = {{payloadHeader<ScreenEntry>(), 4, 0}};
    const ScreensAnswer screens{payloadHeader<ScreensAnswer>(), supplied, 1};
    host::SinkResources device;
    device.screens = [&](const ScreensRequest*, const ScreensAnswer** out) {
      *out = &screens;
      return S_OK;
    };
    device.deviceResources = [&](const DeviceResourceRequest* request, const DeviceResourcesAnswer** out) {
      for (std::uint32_t i = 0; i < request->count; ++i)
        if (request->colorants[i].resourceKind == 4) hear(request->colorants[i].intent);
      *out = nullptr;
      return S_OK;
    };
    device.colorResources = [&](const ColorRequest* request, const ColorResourceEntry** out, std::uint64_t* count) {
      if (request->resourceKind == 4) hear(request->intent);
      *out = nullptr;
      *count = 0;
      return S_OK;
    };
    for (const Printed& page : printJob(OutputMode::Cmyk8, pages, {}, device, skipDeviceResources))
      EXPECT_TRUE(page.ok);
    EXPECT_EQ(heard, expected);
  }
}

// A page of gray and then one of monochrome: the second is screened, although the colour class of
// the two formats is the same.
TEST(PageColorSettings, AMonochromePageAfterAGrayOneIsScreened) {
  const std::vector<Printed> pages = printJob(
      OutputMode::Rgb24,
      {{kGraySquare, feature("PageOutputColor", "Grayscale")}, {kGraySquare, feature("PageOutputColor", "Monochrome")}},
      {}, {}, false);
  ASSERT_TRUE(pages[0].ok && pages[1].ok);
  std::size_t inked = 0;
  std::size_t pixels = 0;
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 200; ++x, ++pixels) inked += pages[1].pixel(x, y)[0] != 0;
  }
  EXPECT_GT(inked, pixels / 5);
  EXPECT_LT(inked, pixels * 4 / 5);
}

// Each kind of object prints with its own settings and carries its own tag: on a CMYK page gray
// text and gray graphics are black ink alone, a gray image is all four inks, and the tag plane
// tells the three apart from each other and from paper. So on a transparent page, on one whose
// bands are composited because a translucent stripe crosses them all, and on one marked Opaque,
// whose colours take the direct road.
TEST(ObjectKinds, TextGraphicsAndImagesPrintAndTagEachWithTheirOwnSettings) {
  Picture gray{8, 8, 3, Bytes(8 * 8 * 3, 128)};
  const Bytes png = encodePNG(gray);
  const std::string font = TemporaryFolder::contents("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(font.empty());
  const std::string content =
      "<Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" Fill=\"#808080\"/>"
      "<Path Data=\"M 250,0 L 350,0 350,100 250,100 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/gray.png\" "
      "Viewbox=\"0,0,8,8\" Viewport=\"250,0,100,100\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/>"
      "</Path.Fill></Path>"
      "<Glyphs FontUri=\"/Resources/sans.ttf\" FontRenderingEmSize=\"200\" OriginX=\"50\" OriginY=\"400\" "
      "UnicodeString=\"\u2588\" Fill=\"#808080\"/>";
  const std::string opaque = " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0ignorable\" o:Opaque=\"true\"";
  const std::string stripe = "<Path Data=\"M 450,0 L 500,0 500,500 450,500 Z\" Fill=\"#80FF0000\"/>";
  const std::vector<Printed> pages = printJob(
      OutputMode::Cmyk8, {{content, ""}, {content + stripe, ""}, {content, "", opaque}},
      {{"Resources/gray.png", std::string(png.begin(), png.end())}, {"Resources/sans.ttf", font}}, {}, false, true);
  ASSERT_EQ(pages.size(), 3U);
  for (const Printed& page : pages) {
    SCOPED_TRACE(&page == &pages[0] ? "transparent" : &page == &pages[1] ? "composited" : "opaque");
    ASSERT_TRUE(page.ok);
    ASSERT_EQ(page.tags.size(), page.samples.size() / page.depth);
    const std::string graphics = page.pixel(50, 50);
    EXPECT_EQ(graphics.substr(0, 3), std::string(3, '\0'));
    EXPECT_NE(graphics[3], 0);
    const std::string image = page.pixel(300, 50);
    EXPECT_TRUE(image[0] != 0 && image[1] != 0 && image[2] != 0 && image[3] != 0);
    // The text's block, inside its edges.
    std::size_t inked = 0;
    int textTag = -1;
    for (std::size_t y = 300; y < 440; ++y) {
      for (std::size_t x = 40; x < 200; ++x) {
        const std::string ink = page.pixel(x, y);
        if (ink == std::string(4, '\0')) continue;
        ++inked;
        ASSERT_EQ(ink.substr(0, 3), std::string(3, '\0')) << x << "," << y;
        if (textTag < 0) textTag = page.tag(x, y);
        EXPECT_EQ(page.tag(x, y), textTag) << x << "," << y;
      }
    }
    EXPECT_GT(inked, 5000U);
    const int paper = page.tag(500, 700), path = page.tag(50, 50), picture = page.tag(300, 50);
    EXPECT_EQ(paper, 0);
    EXPECT_NE(path, 0);
    EXPECT_NE(picture, 0);
    EXPECT_NE(textTag, 0);
    EXPECT_NE(path, picture);
    EXPECT_NE(path, textTag);
    EXPECT_NE(picture, textTag);
  }
}

}  // namespace
}  // namespace xpsrender::filter
