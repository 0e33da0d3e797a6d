#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "host/command.h"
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

// Page content paints white as it paints any colour: a white square over a black one shows white,
// and the paper around both stays white.
TEST(Module, PaintsWhiteOverInk) {
  void* module = dlopen(XPSRENDER_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  {
    testing::DocumentBuilder builder;
    builder.addPage(1,
                    "<FixedPage Width=\"559\" Height=\"793\">"
                    "<Path Data=\"M 0,0 L 200,0 200,200 0,200 Z\" Fill=\"#000000\"/>"
                    "<Path Data=\"M 50,50 L 150,50 150,150 50,150 Z\" Fill=\"#FFFFFF\"/></FixedPage>");
    TemporaryFolder folder("module_test");
    host::CommandOptions options;
    options.input = folder.write("job.xps", testing::writeZip(builder.items()));
    options.pagePattern = folder / "page-%d.pam";
    options.mode = OutputMode::Rgb24;
    options.dpi = 96;
    options.media = "a5";
    options.quiet = true;
    ASSERT_EQ(host::runCommand(options, {getClassObject, nullptr}), host::CommandStatus::Printed);
    const std::string image = TemporaryFolder::contents(folder / "page-1.pam");
    const auto field = [&](const std::string& name) {
      const auto at = image.find("\n" + name + " ");
      return at == std::string::npos ? 0UL : std::stoul(image.substr(at + name.size() + 2));
    };
    const std::size_t width = field("WIDTH");
    const std::size_t depth = field("DEPTH");
    const std::size_t start = image.find("ENDHDR\n") + 7;
    ASSERT_GE(width, 300U);
    ASSERT_GE(depth, 3U);
    const auto pixel = [&](std::size_t x, std::size_t y) { return image.substr(start + (y * width + x) * depth, 3); };
    EXPECT_EQ(pixel(100, 100), std::string(3, '\xFF'));
    EXPECT_EQ(pixel(10, 10), std::string(3, '\0'));
    EXPECT_EQ(pixel(190, 100), std::string(3, '\0'));
    EXPECT_EQ(pixel(250, 100), std::string(3, '\xFF'));
  }
  dlclose(module);
}

}  // namespace
}  // namespace xpsrender::filter
