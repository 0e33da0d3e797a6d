#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/command.h"
#include "support/package_writer.h"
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

}  // namespace
}  // namespace xpsrender::filter
