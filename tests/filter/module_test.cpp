#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/command.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/temporary_folder.h"
#include "test_pipeline.h"

namespace xpsrender::filter {
namespace {

using GetClassObject = HRESULT (*)(const CLSID&, const IID&, void**);

// Prints a package through the module alone, as a pipeline that knows only its entry points.
TEST(Module, PrintsBlankPagesThroughItsEntryPointsAlone) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(dlsym(module,
                  "_ZN9xpsrender15XPSInterpretJobERNS_9pmContextERNS_9XPSDeviceERNS_10MessageLogERKNS_"
                  "16DispositionTableERNS_13PartDirectoryE"),
            nullptr);  // nothing else is exported

  testing::DocumentBuilder builder;
  builder.addPage(1, "<FixedPage Width=\"96\" Height=\"96\"/>");
  builder.addPage(1, "<FixedPage Width=\"96\" Height=\"96\"/>");
  const std::string zip = testing::writeZip(builder.items());
  {
    Pipeline pipeline(zip);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(kFilterClassId, IClassFactory::kIid, factory.putVoid()), S_OK);
    ComPtr<IPrintPipelineFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IPrintPipelineFilter::kIid, filter.putVoid()), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    host::OneJobPrinter printer(1, {u"doc", u"me", 0});
    ASSERT_EQ(pipeline.properties->setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&printer)), S_OK);
    ASSERT_EQ(pipeline.properties->setUnsigned(property::kPrintJobId, 1), S_OK);
    const std::string ticket = host::userTicket("a5", 96);
    Variant factoryValue;
    factoryValue->vt = VT_UNKNOWN;
    factoryValue->punkVal = makeObject<host::ReadStreamFactory>(std::vector<std::uint8_t>(ticket.begin(), ticket.end()))
                                .detach()
                                ->unknown();
    ASSERT_EQ(pipeline.properties->set(property::kPerUserPrintTicket, factoryValue.get()), S_OK);
    MarginsProperty margins{payloadHeader<MarginsProperty>(), 0, 0, 0, 0};
    ASSERT_EQ(pipeline.properties->setPointer(host::propertyName(property::kMargins), &margins), S_OK);
    pipeline.filter.reset();
    auto reader = makeObject<host::MemoryReadStream>(std::vector<std::uint8_t>(zip.begin(), zip.end()));
    auto communicator = makeObject<host::Communicator>(ComPtr<IPrintReadStream>(reader.get()),
                                                       ComPtr<IPrintWriteStream>(pipeline.output.get()));
    ASSERT_EQ(filter->InitializeFilter(communicator.get(), pipeline.properties.get(), pipeline.control.get()), S_OK);
    ASSERT_EQ(pipeline.sink->subscribe(*pipeline.properties.get()), S_OK);
    ASSERT_EQ(filter->StartOperation(), S_OK);
    pipeline.sink->unsubscribe();
    EXPECT_EQ(pipeline.written(), "");  // printed, not copied
    EXPECT_EQ(pipeline.sink->deliveredPages(), 2u);
    const std::string events = pipeline.eventLines();
    EXPECT_NE(events.find("{\"event\":\"start_page\",\"number\":2,\"pad\":false,\"mode\":1"), std::string::npos)
        << events;
  }
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(module);
}

// An image that the command wrote: its samples, unpacked to one byte each.
struct Pam {
  std::size_t width = 0;
  std::size_t depth = 0;
  std::size_t maxval = 0;
  std::string samples;

  std::string pixel(std::size_t x, std::size_t y) const { return samples.substr((y * width + x) * depth, depth); }
};

// Prints one A5 page of markup at 96 dpi through the module's class objects, as the command does.
// Parts given besides the page come after it in the package; with `resources`, the page names
// them as its required resources.
Pam printPage(GetClassObject getClassObject, const std::string& content, OutputMode mode,
              const std::vector<testing::PackageItem>& parts = {}, const std::string& rootAttributes = "",
              bool resources = false, Pam* tags = nullptr) {
  testing::DocumentBuilder builder;
  std::vector<std::string> targets, ids;
  for (const testing::PackageItem& part : parts) {
    targets.push_back("/" + part.name);
    ids.push_back("R" + std::to_string(ids.size() + 1));
  }
  std::vector<std::vector<std::string_view>> relationships;
  for (std::size_t i = 0; i < targets.size(); ++i)
    relationships.push_back({testing::kRequiredResourceType, targets[i], ids[i]});
  builder.addPage(1, "<FixedPage Width=\"559\" Height=\"793\"" + rootAttributes + ">" + content + "</FixedPage>",
                  resources ? testing::relationshipsPart(relationships) : std::string());
  for (const testing::PackageItem& part : parts) {
    builder.addPart(part.name, part.data);
    builder.addContentTypeOverride("/" + part.name, "application/vnd.ms-color.iccprofile");
  }
  TemporaryFolder folder("module_test");
  host::CommandOptions options;
  options.input = folder.write("job.xps", testing::writeZip(builder.items()));
  options.pagePattern = folder / "page-%d.pam";
  if (tags != nullptr) options.tagPattern = folder / "tags-%d.pam";
  options.mode = mode;
  options.dpi = 96;
  options.media = "a5";
  options.quiet = true;
  if (host::runCommand(options, {getClassObject, nullptr}) != host::CommandStatus::Printed) return {};
  const auto read = [](const std::string& image) -> Pam {
    const auto field = [&](const std::string& name) {
      const auto at = image.find("\n" + name + " ");
      return at == std::string::npos ? 0UL : std::stoul(image.substr(at + name.size() + 2));
    };
    const auto end = image.find("ENDHDR\n");
    if (end == std::string::npos) return {};
    return {field("WIDTH"), field("DEPTH"), field("MAXVAL"), image.substr(end + 7)};
  };
  if (tags != nullptr) *tags = read(TemporaryFolder::contents(folder / "tags-1.pam"));
  return read(TemporaryFolder::contents(folder / "page-1.pam"));
}

// Page content paints white as it paints any colour, and screens what the format cannot show
// whole: a white square over a black one shows white, paper stays white, and a mid gray on a
// one-bit page is a mix of dots and paper.
TEST(Module, PaintsPageContentInEveryDepth) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);

  const Pam rgb = printPage(getClassObject,
                            "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#000000\"/>"
                            "<Path Data=\"M 50,50 L 150,50 150,150 50,150 Z\" Fill=\"#FFFFFF\"/>",
                            OutputMode::Rgb24);
  ASSERT_GE(rgb.width, 300U);
  ASSERT_EQ(rgb.depth, 3U);
  EXPECT_EQ(rgb.pixel(100, 100), std::string(3, '\xFF'));
  EXPECT_EQ(rgb.pixel(10, 10), std::string(3, '\0'));
  EXPECT_EQ(rgb.pixel(190, 100), std::string(3, '\0'));
  EXPECT_EQ(rgb.pixel(250, 100), std::string(3, '\xFF'));

  for (const OutputMode mode : {OutputMode::Gray1, OutputMode::Cmyk1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Pam page = printPage(getClassObject, "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#808080\"/>", mode);
    ASSERT_GE(page.width, 300U);
    ASSERT_EQ(page.maxval, 1U);
    std::size_t inked = 0;
    std::size_t pixels = 0;
    for (std::size_t y = 0; y < 200; ++y) {
      for (std::size_t x = 0; x < 200; ++x) {
        const std::string pixel = page.pixel(x, y);
        inked += pixel.find_first_not_of('\0') != std::string::npos;
        ++pixels;
      }
    }
    // The gray prints as dots over part of the area, not all of it; outside it the paper has none.
    EXPECT_GT(inked, pixels / 5);
    EXPECT_LT(inked, pixels * 4 / 5);
    EXPECT_EQ(page.pixel(250, 100), std::string(page.depth, '\0'));
  }
  dlclose(module);
}

// Partial opacity composites: black at half opacity over paper is the sRGB gray 128, exactly as an
// opaque #808080 beside it in the same band, in every colour model. A Path both filled and stroked
// composes as one object, so where its stroke lies over its fill it is no darker. Paper stays
// without ink, and a page of opaque sRGB paint is the same whether or not it is marked Opaque.
TEST(Module, CompositesPartialOpacityOnOrdinaryPages) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  const std::string scene =
      "<Path Data=\"M 0,0 L 60,0 60,60 0,60 Z\" Fill=\"#000000\" Opacity=\"0.5\"/>"
      "<Path Data=\"M 100,10 L 160,10 160,50 100,50 Z\" Fill=\"#000000\" Stroke=\"#000000\" "
      "StrokeThickness=\"8\" Opacity=\"0.5\"/>"
      "<Path Data=\"M 200,0 L 260,0 260,60 200,60 Z\" Fill=\"#808080\"/>";
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Gray8, OutputMode::Cmyk8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Pam page = printPage(getClassObject, scene, mode);
    ASSERT_GE(page.width, 300U);
    const std::string gray = page.pixel(230, 30);
    EXPECT_EQ(page.pixel(30, 30), gray);
    EXPECT_EQ(page.pixel(130, 30), gray);  // the fill alone
    EXPECT_EQ(page.pixel(100, 30), gray);  // the stroke over the fill's edge
    EXPECT_EQ(page.pixel(130, 48), gray);  // the stroke over the fill
    EXPECT_EQ(page.pixel(130, 53), gray);  // the stroke alone
    if (mode == OutputMode::Rgb24) {
      EXPECT_EQ(gray, std::string(3, '\x80'));
    }
    const std::string paper(page.depth, mode == OutputMode::Rgb24 ? '\xFF' : '\0');
    EXPECT_EQ(page.pixel(300, 30), paper);
    EXPECT_EQ(page.pixel(130, 80), paper);
    EXPECT_NE(gray, paper);
    if (mode == OutputMode::Cmyk8) {
      EXPECT_EQ(gray.substr(0, 3), std::string(3, '\0'));  // a neutral in K alone
    }
  }

  const std::string opaque =
      "<Path Data=\"M 0,0 L 200,0 200,150 0,150 Z\" Fill=\"#3366CC\"/>"
      "<Path Data=\"M 20,20 L 180,120 40,140 Z\" Fill=\"sc#0.2,0.7,0.1\" Stroke=\"#FF8000\" StrokeThickness=\"5\"/>"
      "<Path Data=\"M 300,10 L 400,300 250,200 Z\" Stroke=\"#000000\" StrokeThickness=\"1\"/>";
  const std::string marked = " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0ignorable\" o:Opaque=\"true\"";
  const Pam drawn = printPage(getClassObject, opaque, OutputMode::Rgb24);
  const Pam direct = printPage(getClassObject, opaque, OutputMode::Rgb24, {}, marked);
  ASSERT_GE(drawn.width, 300U);
  EXPECT_EQ(direct.width, drawn.width);
  EXPECT_TRUE(direct.samples == drawn.samples);
  // Marked Opaque, a page refuses partial opacity.
  EXPECT_EQ(printPage(getClassObject, scene, OutputMode::Rgb24, {}, marked).width, 0U);
  dlclose(module);
}

// A Path 256 by 20 filled with a linear gradient from left to right of the stops (colour, offset);
// `brushAttributes` go into the brush's start tag.
std::string rampMarkup(const std::vector<std::pair<std::string, std::string>>& stops,
                       const std::string& brushAttributes = "") {
  std::string markup =
      "<Path Data=\"M 0,0 L 256,0 256,20 0,20 Z\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" "
      "EndPoint=\"256,0\" MappingMode=\"Absolute\"" +
      brushAttributes + "><LinearGradientBrush.GradientStops>";
  for (const auto& [colour, offset] : stops)
    markup += "<GradientStop Color=\"" + colour + "\" Offset=\"" + offset + "\"/>";
  return markup + "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
}

// A ContextColor is read through the profile it names: through an sRGB profile it prints as the
// same sRGB colour would. A colour whose values do not fit its profile, or whose profile is
// missing, fails its page.
TEST(Module, PrintsContextColorsThroughTheirProfiles) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  const std::vector<testing::PackageItem> profile{
      {"Resources/rgb.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/srgb_output.icc")}};
  ASSERT_GT(profile[0].data.size(), 128U);
  const auto square = [](const std::string& colour) {
    return "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"" + colour + "\"/>";
  };

  const Pam page =
      printPage(getClassObject, square("ContextColor /Resources/rgb.icc 1,1,0.5,0"), OutputMode::Rgb24, profile);
  ASSERT_EQ(page.depth, 3U);
  const std::string pixel = page.pixel(100, 100);
  const int expected[] = {255, 128, 0};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(static_cast<std::uint8_t>(pixel[i]), expected[i], 3) << i;

  // The profile is named relative to the page part (Documents/1/Pages/1.fpage), or from the root;
  // a solid colour and the stops of a gradient read it alike, with or without the page's
  // required-resource relationship to it.
  const auto gradient = [](const std::string& colour) {
    return "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\"><Path.Fill><LinearGradientBrush StartPoint=\"0,0\" "
           "EndPoint=\"200,0\" MappingMode=\"Absolute\"><LinearGradientBrush.GradientStops><GradientStop Color=\"" +
           colour + "\" Offset=\"0\"/><GradientStop Color=\"" + colour +
           "\" Offset=\"1\"/></LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
  };
  for (const std::string uri : {"../../../Resources/rgb.icc", "../../../resources/./RGB.icc", "/Resources/rgb.icc"}) {
    for (const bool related : {false, true}) {
      SCOPED_TRACE(uri + (related ? " related" : ""));
      const std::string colour = "ContextColor " + uri + " 1,1,0.5,0";
      EXPECT_EQ(printPage(getClassObject, square(colour), OutputMode::Rgb24, profile, "", related).pixel(100, 100),
                pixel);
      EXPECT_EQ(printPage(getClassObject, gradient(colour), OutputMode::Rgb24, profile, "", related).pixel(100, 100),
                pixel);
    }
  }
  // A gradient of ContextColors through an sRGB profile prints as the same gradient of sRGB
  // colours.
  const auto ramp = [](const std::string& from, const std::string& to) { return rampMarkup({{from, "0"}, {to, "1"}}); };
  const Pam plain = printPage(getClassObject, ramp("#000000", "#FF8000"), OutputMode::Rgb24, profile);
  const Pam context = printPage(
      getClassObject, ramp("ContextColor /Resources/rgb.icc 1,0,0,0", "ContextColor /Resources/rgb.icc 1,1,0.5,0"),
      OutputMode::Rgb24, profile);
  ASSERT_EQ(context.width, plain.width);
  std::size_t steps = 0;
  for (std::size_t x = 0; x < 256; ++x) {
    for (std::size_t c = 0; c < 2; ++c) {
      const int want = static_cast<std::uint8_t>(plain.pixel(x, 10)[c]);
      EXPECT_NEAR(static_cast<std::uint8_t>(context.pixel(x, 10)[c]), want, 3) << x << " " << c;
    }
    if (x > 0 && context.pixel(x, 10) != context.pixel(x - 1, 10)) ++steps;
  }
  EXPECT_GT(steps, 100U);  // the bands follow the colour, about one a pixel
  // Stops that name one profile part in other letters, or relative to the page, share it.
  const Pam alike =
      printPage(getClassObject,
                ramp("ContextColor /Resources/rgb.icc 1,0,0,0", "ContextColor ../../../resources/RGB.icc 1,1,0.5,0"),
                OutputMode::Rgb24, profile);
  EXPECT_TRUE(alike.samples == context.samples);

  // Relative to the page, "../Resources" is a folder of the document, where there is no profile.
  EXPECT_EQ(printPage(getClassObject, square("ContextColor ../Resources/rgb.icc 1,1,0.5,0"), OutputMode::Rgb24, profile)
                .width,
            0U);

  EXPECT_EQ(
      printPage(getClassObject, square("ContextColor /Resources/rgb.icc 1,1,0.5"), OutputMode::Rgb24, profile).width,
      0U);
  EXPECT_EQ(
      printPage(getClassObject, square("ContextColor /Resources/none.icc 1,1,0.5,0"), OutputMode::Rgb24, profile).width,
      0U);
  dlclose(module);
}

// A gradient whose stops are not all ContextColors of one profile takes each ContextColor into
// its interpolation space through the colour manager: beside sRGB or scRGB stops, the space that
// ColorInterpolationMode names; among ContextColors alone, of one profile or several, the blend
// space (sRGB here) whatever the mode. Each stop is held flat over a quarter of the ramp, where it
// must print as the same colour filled on its own; the middle is the two ends' mean in the
// interpolation space.
TEST(Module, ConvertsContextColorStopsIntoTheInterpolationSpace) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  const std::vector<testing::PackageItem> profiles{
      {"Resources/cmyk.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/swop_input.icc")},
      {"Resources/gray.icc", TemporaryFolder::contents(XPSRENDER_SOURCE_DIR "/data/color/gray_input.icc")}};
  const auto solid = [&](const std::string& colour) {
    const Pam page = printPage(getClassObject, "<Path Data=\"M 0,0 L 20,0 20,20 0,20 Z\" Fill=\"" + colour + "\"/>",
                               OutputMode::Rgb24, profiles);
    return page.width == 0 ? std::string() : page.pixel(10, 10);
  };
  const auto ramp = [&](const std::string& from, const std::string& to, const char* mode) {
    return printPage(getClassObject, rampMarkup({{from, "0"}, {from, "0.25"}, {to, "0.75"}, {to, "1"}}, mode),
                     OutputMode::Rgb24, profiles);
  };
  const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  const auto encoded = [](double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
  const char* const scRGBMode = " ColorInterpolationMode=\"ScRgbLinearInterpolation\"";
  const std::string cyan = "ContextColor /Resources/cmyk.icc 1,0.7,0.1,0.2,0.1";
  const std::string plum = "ContextColor /Resources/cmyk.icc 1,0.3,0.8,0.1,0";
  const std::string light = "ContextColor ../../../resources/GRAY.icc 1,0.8";
  enum Middle { SRGBMean, ScRGBMean };
  const struct {
    const char* name;
    std::string from, to;
    const char* mode;
    Middle middle;
  } cases[] = {
      {"ContextColor and sRGB", cyan, "#C04020", "", SRGBMean},
      {"sRGB and ContextColor in scRGB", "#C04020", cyan, scRGBMode, ScRGBMean},
      {"scRGB and ContextColor", "sc#1,0.6,0.1,0.05", plum, "", SRGBMean},
      {"two profiles, blended in sRGB whatever the mode", light, plum, scRGBMode, SRGBMean},
      {"one profile, blended in sRGB whatever the mode", cyan, plum, scRGBMode, SRGBMean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Pam page = ramp(c.from, c.to, c.mode);
    ASSERT_EQ(page.depth, 3U);
    const std::string from = solid(c.from), to = solid(c.to);
    ASSERT_EQ(from.size(), 3U);
    ASSERT_EQ(to.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto byte = [&](const std::string& pixel) { return static_cast<std::uint8_t>(pixel[k]); };
      EXPECT_NEAR(byte(page.pixel(32, 10)), byte(from), 2) << k;
      EXPECT_NEAR(byte(page.pixel(224, 10)), byte(to), 2) << k;
      double want = (byte(from) + byte(to)) / 2.0;
      if (c.middle == ScRGBMean) want = 255 * encoded((linear(byte(from) / 255.0) + linear(byte(to) / 255.0)) / 2);
      EXPECT_NEAR(byte(page.pixel(128, 10)), want, 3) << k;
    }
  }
  // A ContextColor whose profile is missing still fails its page.
  EXPECT_EQ(ramp("ContextColor /Resources/none.icc 1,0.5,0.5,0.5,0.5", "#C04020", "").width, 0U);
  dlclose(module);
}

// An image fills its Path through its brush: the same picture as PNG, as TIFF of either
// compression and as lossless HD Photo prints the same bytes, which on an RGB page are the
// picture's own samples, each source pixel a square of device pixels.
TEST(Module, PrintsOnePictureAlikeInEveryLosslessFormat) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  const Picture picture = codedPicture(40, 30, 3);
  const auto asText = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
  const auto rgb = [](void* handle) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  };
  const struct {
    const char* name;
    std::string data;
  } forms[] = {
      {"pic.png", asText(encodePNG(picture))},
      {"pic.tif", asText(encodeTIFF(picture, {rgb, {}}))},
      {"lzw.tif", asText(encodeTIFF(picture, {[&](void* tiff) {
                                                rgb(tiff);
                                                TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_COMPRESSION,
                                                             COMPRESSION_LZW);
                                              },
                                              {}}))},
      {"pic.wdp", asText(encodeHDPhoto(picture, {}))},
  };
  std::string first;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const std::string brush =
        std::string("<Path Data=\"M 10,10 L 90,10 90,70 10,70 Z\"><Path.Fill><ImageBrush ") +
        "ImageSource=\"/Resources/" + form.name + "\" Viewbox=\"0,0,40,30\" Viewport=" +
        "\"10,10,80,60\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
    Pam tags;
    const Pam page = printPage(getClassObject, brush, OutputMode::Rgb24,
                               {{std::string("Resources/") + form.name, form.data}}, "", true, &tags);
    ASSERT_GE(page.width, 100U);
    // On the tag plane the image is image (1), the paper nothing.
    ASSERT_EQ(tags.width, page.width);
    EXPECT_EQ(tags.pixel(50, 40), std::string(1, '\x01'));
    EXPECT_EQ(tags.pixel(5, 5), std::string(1, '\0'));
    for (std::uint32_t y = 0; y < picture.height; ++y)
      for (std::uint32_t x = 0; x < picture.width; ++x)
        for (const std::uint32_t d : {0u, 1u}) {
          const std::string pixel = page.pixel(10 + 2 * x + d, 10 + 2 * y + d);
          const std::uint8_t* sample = &picture.samples[(std::size_t{y} * picture.width + x) * 3];
          ASSERT_EQ(pixel, std::string(sample, sample + 3)) << x << "," << y;
        }
    EXPECT_EQ(page.pixel(9, 40), std::string(3, '\xFF'));  // paper around it
    EXPECT_EQ(page.pixel(90, 40), std::string(3, '\xFF'));
    if (first.empty()) first = page.samples;
    EXPECT_TRUE(page.samples == first);
  }
  dlclose(module);
}

// A cut-out magnified five times keeps its colour and its alpha aligned; an image part that is
// damaged fails its page and leaves the process standing.
TEST(Module, PrintsCutOutsAndRefusesDamagedImages) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  // Opaque where x >= 7, transparent elsewhere.
  Picture picture = codedPicture(12, 9, 4);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    for (std::uint32_t x = 0; x < picture.width; ++x)
      picture.samples[(y * picture.width + x) * 4 + 3] = x >= 7 ? 255 : 0;
  const Bytes png = encodePNG(picture, {.colorType = 6});
  const std::string brush =
      "<Path Data=\"M 0,0 L 60,0 60,45 0,45 Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/cut.png\" "
      "Viewbox=\"0,0,12,9\" Viewport=\"0,0,60,45\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/>"
      "</Path.Fill></Path>";
  const Pam page = printPage(getClassObject, brush, OutputMode::Rgb24,
                             {{"Resources/cut.png", std::string(png.begin(), png.end())}}, "", true);
  ASSERT_GE(page.width, 60U);
  for (std::uint32_t y = 0; y < 45; ++y) {
    for (std::uint32_t x = 0; x < 60; ++x) {
      const std::uint8_t* sample = &picture.samples[(std::size_t{y / 5} * picture.width + x / 5) * 4];
      const std::string expected = x / 5 >= 7 ? std::string(sample, sample + 3) : std::string(3, '\xFF');
      ASSERT_EQ(page.pixel(x, y), expected) << x << "," << y;
    }
  }
  // Cut short, or with a broken header, the image fails its page.
  for (const std::size_t keep : {png.size() / 2, std::size_t{20}}) {
    Bytes damaged(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(printPage(getClassObject, brush, OutputMode::Rgb24,
                        {{"Resources/cut.png", std::string(damaged.begin(), damaged.end())}}, "", true)
                  .width,
              0U)
        << keep;
  }
  dlclose(module);
}

// Through the profile of a ColorConvertedBitmap, an image prints as Little CMS converts it to
// sRGB. An sRGB image on a page marked Opaque is converted straight to the device's inks, and
// gets those that the page's own conversion gives it.
TEST(Module, PrintsImagesThroughTheirProfiles) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  // A wide-gamut RGB space with a gamma of 2.2.
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE wide = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(wide, nullptr, &size);
  std::string icc(size, '\0');
  cmsSaveProfileToMem(wide, icc.data(), &size);
  const Picture picture = codedPicture(16, 12, 3);
  const Bytes png = encodePNG(picture);
  const std::vector<testing::PackageItem> parts{{"Resources/p.png", std::string(png.begin(), png.end())},
                                                {"Resources/wide.icc", icc}};
  const std::string brush =
      "<Path Data=\"M 10,10 L 74,10 74,58 10,58 Z\"><Path.Fill><ImageBrush ImageSource=\"{ColorConvertedBitmap "
      "/Resources/p.png /Resources/wide.icc}\" Viewbox=\"0,0,16,12\" Viewport=\"10,10,64,48\" "
      "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
  const Pam page = printPage(getClassObject, brush, OutputMode::Rgb24, parts, "", true);
  ASSERT_GE(page.width, 80U);

  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toSRGB = cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  double worst = 0;
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      std::uint8_t expected[3];
      cmsDoTransform(toSRGB, &picture.samples[(std::size_t{y} * picture.width + x) * 3], expected, 1);
      const std::string printed = page.pixel(10 + 4 * x + 2, 10 + 4 * y + 2);
      cmsCIELab a, b;
      cmsDoTransform(toLab, expected, &a, 1);
      cmsDoTransform(toLab, printed.data(), &b, 1);
      worst = std::max(worst, cmsDeltaE(&a, &b));
    }
  }
  EXPECT_LE(worst, 3.0);
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(toSRGB);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(wide);
  cmsFreeToneCurve(gamma);

  // Converted by the image itself on an Opaque page, or by the page: the same inks.
  const std::string marked = " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0ignorable\" o:Opaque=\"true\"";
  std::string plain = brush;
  plain.replace(plain.find("{ColorConvertedBitmap "), 22, "");
  plain.replace(plain.find(" /Resources/wide.icc}"), 21, "");
  for (const OutputMode mode : {OutputMode::Cmyk8, OutputMode::Gray8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const Pam composed = printPage(getClassObject, plain, mode, {parts[0]}, "", true);
    const Pam direct = printPage(getClassObject, plain, mode, {parts[0]}, marked, true);
    ASSERT_GE(direct.width, 80U);
    int differs = 0;
    for (std::size_t i = 0; i < direct.samples.size() && i < composed.samples.size(); ++i)
      differs =
          std::max(differs, std::abs(int(std::uint8_t(direct.samples[i])) - int(std::uint8_t(composed.samples[i]))));
    EXPECT_LE(differs, 1);
    EXPECT_NE(direct.pixel(40, 30), direct.pixel(5, 5));
  }
  dlclose(module);
}

}  // namespace
}  // namespace xpsrender::filter
