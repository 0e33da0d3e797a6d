// The device's own output profile and halftone screens: asked of the sink in either query mode,
// answered by buffer or by file, they reach the bands; answers that cannot serve the page give way
// to the built-in resources, and a malformed answer fails the page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/module.h"
#include "host/command.h"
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

  std::string pixel(std::size_t x, std::size_t y) const { return samples.substr((y * width + x) * depth, depth); }
};

// A 200-pixel square of sRGB gray 128 on an A5 page at 96 dpi, printed through a sink that gives
// the answers of `resources`.
Printed print(OutputMode mode, host::SinkResources resources, bool skipDeviceResources) {
  testing::DocumentBuilder builder;
  builder.addPage(1,
                  "<FixedPage Width=\"559\" Height=\"793\">"
                  "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#808080\"/></FixedPage>");
  TemporaryFolder folder("color_requests_test");
  Pipeline pipeline(testing::writeZip(builder.items()), interpretCoreJob);
  host::SinkSettings settings{folder / "page-%d.pam", "", pipeline.events, mode, pipeline.properties, nullptr};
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
  EXPECT_EQ(pipeline.run(), S_OK);
  pipeline.sink->unsubscribe();
  Printed printed;
  const std::string image = TemporaryFolder::contents(folder / "page-1.pam");
  const auto end = image.find("ENDHDR\n");
  if (pipeline.sink->deliveredPages() != 1 || end == std::string::npos) return printed;
  const auto field = [&](const std::string& name) {
    const auto at = image.find("\n" + name + " ");
    return at == std::string::npos ? 0UL : std::stoul(image.substr(at + name.size() + 2));
  };
  printed = {true, field("WIDTH"), field("DEPTH"), image.substr(end + 7)};
  return printed;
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

  // An RGB profile for a CMYK device, and screens whose data is short, a file that
  // is missing or levels that the depth reads more of than there are: the built-in resources serve.
  const struct {
    const char* name;
    DeviceResourceEntry entry;
  } unusable[] = {
      {"wrong colorants", {payloadHeader<DeviceResourceEntry>(), 4, {1}, buffer(rgbProfile), &intent}},
      {"short screen", {payloadHeader<DeviceResourceEntry>(), 5, {2}, buffer(shortScreen), &item}},
      {"missing file",
       {payloadHeader<DeviceResourceEntry>(), 5, {2}, {reinterpret_cast<std::uintptr_t>(missing), 0}, &item}},
      {"levels one bit cannot read", {payloadHeader<DeviceResourceEntry>(), 5, {2}, buffer(kCheckerboard), &wide}},
      {"no id", {payloadHeader<DeviceResourceEntry>(), 5, {}, buffer(kCheckerboard), &item}},
  };
  const Printed reference = print(OutputMode::Cmyk1, {}, false);
  const Printed referenceColour = print(OutputMode::Cmyk8, {}, false);
  ASSERT_TRUE(reference.ok && referenceColour.ok);
  for (const auto& each : unusable) {
    SCOPED_TRACE(each.name);
    const host::SinkResources device = answering({each.entry}, good);
    const Printed screened = print(OutputMode::Cmyk1, device, false);
    ASSERT_TRUE(screened.ok);
    EXPECT_TRUE(screened.samples == reference.samples);
    const Printed colour = print(OutputMode::Cmyk8, device, false);
    ASSERT_TRUE(colour.ok);
    EXPECT_TRUE(colour.samples == referenceColour.samples);
  }

  // A wrong header on the answer or on one of its entries fails the page.
  VersionedPayloadHeader bad = good;
  bad.size += 4;
  EXPECT_FALSE(print(OutputMode::Cmyk8, answering({}, bad), false).ok);
  DeviceResourceEntry badEntry{payloadHeader<DeviceResourceEntry>(), 4, {1}, buffer(rgbProfile), &intent};
  badEntry.header.majorVersion = 2;
  EXPECT_FALSE(print(OutputMode::Cmyk8, answering({badEntry}, good), false).ok);
}

}  // namespace
}  // namespace xpsrender::filter
