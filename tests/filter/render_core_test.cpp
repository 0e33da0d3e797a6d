/*
 * Runs the filter inside an in-memory Pipeline and checks what comes out: the bytes written, the
 * event lines and the shutdown state. Properties are set first, because run() initializes the
 * filter and starts the job in one go. Where a test needs the core, its job runner copies values
 * into the test's locals, which are checked once StartOperation has returned. The last tests cover
 * running one job at a time and the module count.
 */
#include "filter/render_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "filter/filter_object.h"
#include "test_pipeline.h"

namespace xpsrender::filter {
namespace {

const std::string kJobEvents =
    "{\"event\":\"start_job\"}\n{\"event\":\"start_document\",\"number\":1}\n"
    "{\"event\":\"end_document\"}\n{\"event\":\"end_job\"}\n";

std::string bigInput() {
  std::string input(700'000, '\0');
  // i * 13 alone repeats every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0 but byte 256
  // is 1 (3328 + 1, modulo 256). This lets a repeated or misplaced block show.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 13 + i / 251);
  return input;
}

TEST(RenderCore, PassesThroughWithoutEventsWhenAsked) {
  Pipeline pipeline(bigInput());
  // The default runner returns Ok and writes nothing, so output equal to the input has to come
  // from this flag.
  ASSERT_EQ(pipeline.properties->setBoolean(u"SupportXPSEmulation", true), S_OK);
  EXPECT_EQ(pipeline.run(), S_OK);
  EXPECT_EQ(pipeline.written(), pipeline.bytes);
  EXPECT_EQ(pipeline.eventLines(), "");
  EXPECT_FALSE(pipeline.properties->has(host::propertyName(property::kCoreObject)));
  EXPECT_TRUE(pipeline.output->closed());
  EXPECT_TRUE(pipeline.control->finished());
}

TEST(RenderCore, CopiesAJobThatCannotBeInterpretedAndStillEndsIt) {
  std::string seen;
  Pipeline pipeline(bigInput(), [&seen](RenderCore& core) {
    ByteSpan bytes;
    if (core.input().XPSInputStreamRequest(bytes) == XPSResult::Ok) seen.assign(asText(bytes));
    return XPSResult::BadContainer;
  });
  EXPECT_EQ(pipeline.run(), S_OK);
  EXPECT_EQ(seen, pipeline.bytes.substr(0, InputStreamAdapter::kBlockBytes));
  // The runner has already taken the first block, so the copy must give that block again before
  // the rest of the input.
  EXPECT_EQ(pipeline.written(), pipeline.bytes);
  EXPECT_EQ(pipeline.eventLines(), kJobEvents);
  EXPECT_EQ(pipeline.control->shutdownReason(), S_OK);

  // Here the runner returns Ok, so nothing is copied, yet the same events are sent.
  Pipeline printed("PK");
  EXPECT_EQ(printed.run(), S_OK);
  EXPECT_EQ(printed.written(), "");
  EXPECT_EQ(printed.eventLines(), kJobEvents);
}

TEST(RenderCore, ReadsItsPropertiesByTheirRules) {
  MarginsProperty wrongSize{{0, 1, 32}, 1, 2, 3, 4};
  RenderCore::JobFlags flags;
  std::uint32_t tagBits = 99;
  std::uint32_t bandMode = 99;
  MarginsProperty margins{};
  std::u16string document;
  Pipeline pipeline("x", [&](RenderCore& core) {
    flags = core.flags();
    tagBits = core.pageGeometry().tagPlaneBits;
    bandMode = core.pageGeometry().bandMode;
    margins = core.margins();
    document = bstrView(core.documentInfo().documentName);
    return XPSResult::Ok;
  });
  auto& bag = *pipeline.properties.get();
  ASSERT_EQ(bag.setUnsigned(host::propertyName(property::kBandMode), 3), S_OK);
  VARIANT one;
  VariantInit(&one);
  // Built by hand because VARIANT_TRUE is -1: a boolVal of 1 does not count as true here, and
  // tagPlaneBits comes out 0.
  one.vt = VT_BOOL;
  one.boolVal = 1;  // not the platform's true
  ASSERT_EQ(bag.set(host::propertyName(property::kTagPlane), one), S_OK);
  ASSERT_EQ(bag.setBoolean(host::propertyName(property::kSkipPadPages), true), S_OK);
  ASSERT_EQ(bag.setPointer(host::propertyName(property::kMargins), &wrongSize), S_OK);
  EXPECT_EQ(pipeline.run(), S_OK);
  EXPECT_EQ(bandMode, 1u);
  EXPECT_EQ(tagBits, 0u);
  EXPECT_TRUE(flags.skipPadPages);
  EXPECT_FALSE(flags.reparseUserTicket);
  EXPECT_EQ(margins.top, 4233u);   // the wrongly sized structure is ignored
  EXPECT_EQ(document, u"(null)");  // no job id to ask the spooler with
}

TEST(RenderCore, NamesTheDocumentAfterTheSpoolersJob) {
  // Declared before the pipeline so that it outlives the property bag, which is handed its bare
  // address.
  host::OneJobPrinter printer(7, {u"Quarterly report", u"ada", 0});
  std::u16string names;
  Pipeline pipeline("x", [&](RenderCore& core) {
    const DocumentInfo& info = core.documentInfo();
    names = std::u16string(bstrView(info.printerName)) + u"|" + std::u16string(bstrView(info.documentName)) + u"|" +
            std::u16string(bstrView(info.userName));
    return XPSResult::Ok;
  });
  Variant name;
  name->vt = VT_BSTR;
  name->bstrVal = SysAllocString(u"Hall printer");
  ASSERT_EQ(pipeline.properties->set(property::kPrinterName, name.get()), S_OK);
  ASSERT_EQ(pipeline.properties->setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&printer)), S_OK);
  // The id is the 7 the printer was made with; the document and user names come from that job, the
  // printer's name from its own property.
  ASSERT_EQ(pipeline.properties->setUnsigned(property::kPrintJobId, 7), S_OK);
  EXPECT_EQ(pipeline.run(), S_OK);
  EXPECT_EQ(names, u"Hall printer|Quarterly report|ada");
}

TEST(RenderCore, ACancelBeforeTheJobStopsReadsAndTheCopy) {
  XPSResult read = XPSResult::Ok;
  Pipeline pipeline("abc", [&read](RenderCore& core) {
    ByteSpan bytes;
    read = core.input().XPSInputStreamRequest(bytes);
    return read;
  });
  // Initialized and started by separate calls, since run() leaves no gap in which to cancel.
  ASSERT_EQ(pipeline.initialize(), S_OK);
  EXPECT_EQ(pipeline.filter->ShutdownOperation(), S_OK);
  EXPECT_EQ(pipeline.filter->StartOperation(), S_OK);
  // Unlike BadContainer, the read error of a cancelled job brings no fallback copy, and
  // StartOperation still returns S_OK.
  EXPECT_EQ(read, XPSResult::IOError);
  EXPECT_EQ(pipeline.written(), "");
}

TEST(RenderCore, InitializingWithoutAPipelineFailsAndAsksForShutdown) {
  Pipeline pipeline("x");
  EXPECT_EQ(pipeline.filter->InitializeFilter(nullptr, pipeline.properties.get(), pipeline.control.get()), E_POINTER);
  EXPECT_EQ(pipeline.control->shutdownReason(), E_POINTER);
  EXPECT_TRUE(pipeline.control->finished());
}

TEST(FilterObject, RunsOneJobOfTheProcessAtATime) {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  const JobRunner slow = [&](RenderCore&) {
    most = std::max(most.load(), ++running);
    // Holds the count up long enough for the other thread to arrive; if both jobs got in together,
    // most would reach 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    --running;
    return XPSResult::Ok;
  };
  Pipeline first("a", slow);
  Pipeline second("b", slow);
  ASSERT_EQ(first.initialize(), S_OK);
  ASSERT_EQ(second.initialize(), S_OK);
  std::thread other([&] { static_cast<void>(second.filter->StartOperation()); });
  EXPECT_EQ(first.filter->StartOperation(), S_OK);
  other.join();
  EXPECT_EQ(most, 1);
}

TEST(FilterObject, TheFactoryMakesFiltersAndCountsTheModule) {
  const long before = ModuleLock::count();
  auto factory = makeObject<FilterFactory>([](RenderCore&) { return XPSResult::Ok; });
  ComPtr<IPrintPipelineFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IPrintPipelineFilter::kIid, filter.putVoid()), S_OK);
  // The starting count was taken before the factory was made, so a rise of two also shows that the
  // factory itself is not counted.
  EXPECT_EQ(ModuleLock::count(), before + 2);  // the filter and its core
  ComPtr<IProvideClassInfo> info;
  EXPECT_EQ(filter.queryInterface(info), S_OK);
  ComPtr<IPrintPipelineFilter> aggregated;
  EXPECT_EQ(factory->CreateInstance(filter.get(), IPrintPipelineFilter::kIid, aggregated.putVoid()),
            CLASS_E_NOAGGREGATION);
  // Both references have to go, as info keeps the same filter alive.
  filter.reset();
  info.reset();
  EXPECT_EQ(ModuleLock::count(), before);
  // A locked server stays loaded without any object of it.
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(ModuleLock::count(), before + 1);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  EXPECT_EQ(ModuleLock::count(), before);
}

}  // namespace
}  // namespace xpsrender::filter
