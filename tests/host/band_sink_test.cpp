// The example sink in examples/sink, run as a pipeline runs it: beside the filter, with nothing
// from the command's own sink.
#include "band_sink.h"

#include <gtest/gtest.h>

#include "filter/module.h"
#include "host/command.h"
#include "host/pipeline.h"
#include "support/package_writer.h"

namespace xpsrender::host {
namespace {

// The same id goes into the printer and into the property bag, so both name one job.
constexpr std::uint32_t kJobId = 7;

// A page with a black box on it, and a blank one.
std::vector<std::uint8_t> twoPageJob() {
  testing::DocumentBuilder builder;
  builder.addPage(
      1, R"(<FixedPage Width="96" Height="96"><Path Data="M 24,24 H 72 V 72 H 24 Z" Fill="#000000"/></FixedPage>)");
  builder.addPage(1, R"(<FixedPage Width="96" Height="96"/>)");
  const std::string zip = testing::writeZip(builder.items());
  return {zip.begin(), zip.end()};
}

// Holds the outcome by value, so a test can still look at it after the sink has been released and
// the pipeline objects are gone.
struct SinkRun {
  HRESULT result;
  std::vector<band_sink::PageSummary> pages;
  bool jobEnded;
  std::uint32_t modeAfter;
};

// The pipeline's part: the job, its id and printer, the per-user ticket; the rest is the sink's.
SinkRun runWithExampleSink(OutputMode mode) {
  auto properties = makeObject<PropertyBag>();
  auto output = makeObject<MemoryWriteStream>();
  auto control = makeObject<ManagerControl>();
  auto communicator =
      makeObject<Communicator>(ComPtr<IPrintReadStream>(makeObject<MemoryReadStream>(twoPageJob()).get()),
                               ComPtr<IPrintWriteStream>(output.get()));
  OneJobPrinter printer(kJobId, {u"job", u"user", JOB_STATUS_PRINTING});
  const std::string ticket = userTicket("letter", 96);
  Variant tickets;
  tickets->vt = VT_UNKNOWN;
  // detach gives up the ComPtr's own reference, so the factory lives on through the pointer stored
  // in the variant.
  tickets->punkVal =
      makeObject<ReadStreamFactory>(std::vector<std::uint8_t>(ticket.begin(), ticket.end())).detach()->unknown();
  Variant handle;
  handle->vt = VT_BYREF;
  // The variant carries only the address of a local object, so the printer has to outlive any use
  // of the handle. Being declared before the filter, it is destroyed after it.
  handle->byref = static_cast<PrinterHandle>(&printer);
  EXPECT_EQ(properties->set(property::kPerUserPrintTicket, tickets.get()), S_OK);
  EXPECT_EQ(properties->set(property::kPrinterHandle, handle.get()), S_OK);
  EXPECT_EQ(properties->setUnsigned(property::kPrintJobId, kJobId), S_OK);

  band_sink::BandSink* sink = band_sink::BandSink::create(mode, 0);
  // The sink is handed the property bag and never the filter itself. It publishes its properties
  // before InitializeFilter, which receives the same bag, and subscribes between InitializeFilter
  // and StartOperation, so that no event of the job is missed.
  EXPECT_EQ(sink->publishDeviceProperties(*properties.get()), S_OK);
  ComPtr<IClassFactory> factory;
  ComPtr<IPrintPipelineFilter> filter;
  EXPECT_EQ(DllGetClassObject(kFilterClassId, IClassFactory::kIid, factory.putVoid()), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IPrintPipelineFilter::kIid, filter.putVoid()), S_OK);
  EXPECT_EQ(filter->InitializeFilter(communicator.get(), properties.get(), control.get()), S_OK);
  EXPECT_EQ(sink->subscribe(*properties.get()), S_OK);
  SinkRun run{filter->StartOperation(), {}, false, 0};
  sink->unsubscribe();
  // The summaries are copied out before Release, since the sink may not be touched after it.
  run.pages = sink->pages();
  run.jobEnded = sink->jobEnded();
  sink->Release();
  Variant modeAfter;
  EXPECT_EQ(properties->GetProperty(propertyName(property::kOutputMode).c_str(), &modeAfter), S_OK);
  run.modeAfter = modeAfter->ulVal;
  EXPECT_TRUE(output->bytes().empty()) << "a printed job leaves the output stream empty";
  return run;
}

TEST(ExampleSink, ReceivesEveryRowOfEveryPageInEachLayout) {
  struct Case {
    OutputMode mode;
    std::uint32_t planes;
    std::uint32_t bits;
  };
  // Planes and bits describe the raster, not the number of inks or colours: Rgb32 keeps its
  // colours together in one plane at 8 bits per component, while RgbPlanar spreads them over
  // three, and Cmyk1 has four planes of 1 bit.
  for (const Case& c : {Case{OutputMode::Gray8, 1, 8}, Case{OutputMode::Rgb32, 1, 8}, Case{OutputMode::RgbPlanar, 3, 8},
                        Case{OutputMode::Cmyk1, 4, 1}, Case{OutputMode::Cmy2, 3, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const SinkRun run = runWithExampleSink(c.mode);
    EXPECT_EQ(run.result, S_OK);
    EXPECT_TRUE(run.jobEnded);
    EXPECT_EQ(run.modeAfter, static_cast<std::uint32_t>(c.mode));
    ASSERT_EQ(run.pages.size(), 2u);
    for (const band_sink::PageSummary& page : run.pages) {
      EXPECT_TRUE(page.ok);
      EXPECT_EQ(page.outputMode, static_cast<std::uint32_t>(c.mode));
      EXPECT_EQ(page.planes, c.planes);
      EXPECT_EQ(page.bitsPerComponent, c.bits);
      // Rows are added up over the bands, so their sum must equal the height however the page was
      // cut. The number of bands is left open except that there is at least one.
      EXPECT_EQ(page.rows, page.height);
      EXPECT_GE(page.bands, 1u);
    }
    // The pages come in the order in which twoPageJob adds them: the box first, then the blank
    // one.
    EXPECT_GT(run.pages[0].markedBytes, 0u);
    EXPECT_EQ(run.pages[1].markedBytes, 0u) << "a blank page is paper in every plane";
  }
}

}  // namespace
}  // namespace xpsrender::host
