/*
 * Drives one print job through the filter inside the test process while injecting faults, and
 * decides whether the outcome is acceptable. runJob wires a fault-injecting input stream, a
 * property bag and an event sink to the filter, and the heap, stream and sink all hold references
 * to the same JobFaults and JobRun, so both must outlive them. The run is filled in as the job
 * goes: allocations, reads, events, pages, log lines and output. judge then compares it with a
 * reference run and returns an empty string or the first complaint. The remaining functions build
 * the packages that serve as jobs.
 */
#include "robust/job_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "filter/filter_object.h"
#include "filter/module.h"
#include "host/command.h"
#include "host/pipeline.h"
#include "platform/variant.h"
#include "support/package_writer.h"
#include "xpsrender/events.h"
#include "xpsrender/ids.h"

namespace xpsrender::robust {
namespace {

using namespace platform;

// The job's heap: counts every allocation, refuses the chosen ones and moves the cap.
class JobHeap final : public pmHeap {
 public:
  JobHeap(const JobFaults& faults, JobRun& run) : faults_(faults), run_(run) {}
  // The context takes the heap in its constructor, so the heap exists first and learns of the
  // context afterwards. Allocations made before this call are counted but skip the peak and the
  // cap.
  void attach(pmContext& memory) { memory_ = &memory; }

  void* reallocate(void* block, std::size_t size) noexcept override {
    // Indexes start at zero, and a refused request uses one up too.
    const std::size_t index = run_.allocations++;
    // The peak includes the size now being asked for, even when the request is then refused.
    if (memory_ != nullptr) run_.peakBytes = std::max(run_.peakBytes, memory_->bytesInUse() + size);
    // capAt receives the one-based number of this allocation, so the first call passes 1. A
    // returned cap takes effect before the request is answered.
    if (faults_.capAt && memory_ != nullptr) memory_->setCap(faults_.capAt(index + 1));
    const std::size_t failAt = faults_.failedAllocation;
    // With failedAllocation at 3, Once refuses just the fourth request, while the other mode
    // refuses the fourth and all later ones.
    const bool refused = faults_.allocationFailure == Failure::Once ? index == failAt : index >= failAt;
    // A refusal returns null without touching the block, so the caller still owns the old one, as
    // with realloc.
    return refused ? nullptr : process().reallocate(block, size);
  }
  void release(void* block) noexcept override { process().release(block); }

 private:
  const JobFaults& faults_;
  JobRun& run_;
  pmContext* memory_ = nullptr;
};

// The job's input, which fails the chosen reads.
class FaultyReadStream final : public ComObject<FaultyReadStream, IPrintReadStream> {
 public:
  // The bytes are copied into the inner stream, while the read counter belongs to the caller and
  // keeps its value after the stream is gone.
  FaultyReadStream(const std::string& bytes, const JobFaults& faults, std::size_t& reads)
      : stream_(makeObject<host::MemoryReadStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))),
        faults_(faults),
        reads_(reads) {}

  HRESULT Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* position) override {
    return stream_->Seek(offset, origin, position);
  }
  HRESULT ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override {
    // Failed reads are counted as well, so the final count covers each attempt. Seeks are neither
    // counted nor failed.
    const std::size_t index = reads_++;
    const std::size_t failAt = faults_.failedRead;
    if (faults_.readFailure == Failure::Once ? index == failAt : index >= failAt) {
      if (read != nullptr) *read = 0;
      return E_FAIL;
    }
    // Each read is cut to at most readBytes, which forces short reads: with 16, a request for 100
    // bytes delivers no more than 16, and the filter has to ask again.
    return stream_->ReadBytes(buffer, std::min<ULONG>(requested, static_cast<ULONG>(faults_.readBytes)), read,
                              endOfFile);
  }

 private:
  ComPtr<host::MemoryReadStream> stream_;
  const JobFaults& faults_;
  std::size_t& reads_;
};

// Keeps each delivered page whole, and cancels the job at the chosen event.
class CaptureSink final : public ComObject<CaptureSink, RenderEventsSink> {
 public:
  CaptureSink(JobRun& run, const JobFaults& faults, IPrintPipelineFilter& filter)
      : run_(run), faults_(faults), filter_(filter) {}

  // Finds the core object in the property bag and registers this sink at its event connection
  // point. fillProperties does not supply that object, so runJob calls this after
  // InitializeFilter, and before StartOperation so that the first events are caught.
  HRESULT subscribe(IPrintPipelinePropertyBag& properties) {
    Variant core;
    const std::u16string key = host::propertyName(property::kCoreObject);
    if (failed(properties.GetProperty(key.c_str(), &core)) || core->vt != VT_UNKNOWN) return E_FAIL;
    ComPtr<IConnectionPointContainer> container;
    if (const HRESULT result = ComPtr<IUnknown>(core->punkVal).queryInterface(container); failed(result)) return result;
    if (const HRESULT result = container->FindConnectionPoint(RenderEventsSink::kIid, point_.put()); failed(result))
      return result;
    return point_->Advise(unknown(), &cookie_);
  }
  // Also valid when subscribe failed early or was not reached, because point_ is then null.
  // Clearing point_ makes a second call do nothing.
  void unsubscribe() {
    if (point_) static_cast<void>(point_->Unadvise(cookie_));
    point_.reset();
  }

  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT StartJob(const JobInfo*) override { return event("start_job"); }
  HRESULT StartDocument(const DocumentInfo*) override { return event("start_document"); }
  HRESULT StartPage(PageInfo* page) override {
    // The event comes first, so a cancellation chosen for it is requested before the page is
    // added.
    event("start_page");
    // A page is added even without geometry; its width and height then keep their defaults. Later
    // bands and the page result go to this last entry.
    PageImage& image = run_.pages.emplace_back();
    if (page != nullptr && page->geometry != nullptr) {
      image.width = page->geometry->pageWidth;
      image.height = page->geometry->pageHeight;
    }
    return S_OK;
  }
  // Copies the band's own rows into the current page, leaving out those it shares with its
  // neighbours. Bands with no rows or no stride are skipped, which also keeps the division below
  // from dividing by zero.
  HRESULT Band(const BandInfo* band) override {
    event("band");
    if (band == nullptr || run_.pages.empty() || band->rows == 0 || band->planeStride == 0) return S_OK;
    PageImage& page = run_.pages.back();
    // The plane count is derived from the sizes: 4800 bytes with 10 rows of 160 bytes each make 3
    // planes.
    const std::uint64_t planes = band->planeBytes / (band->rows * band->planeStride);
    // The first band sizes the page. Rows are stored plane after plane, so a page of 100 rows with
    // 3 planes gets 300 entries.
    if (page.rows.empty()) page.rows.resize(planes * page.height);
    // The min keeps the unsigned subtraction from wrapping when the overlap exceeds the band. With
    // 10 rows, 2 overlapping at the top and 3 at the bottom, y runs from 2 to 6.
    const std::uint32_t last = band->rows - std::min(band->rows, band->bottomOverlapRows);
    for (std::uint64_t plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = band->topOverlapRows; y < last; ++y) {
        // firstRow is the page row of the band's row 0, overlap included. With height 100, plane
        // 1, firstRow 20 and y 2, the target is entry 122.
        const std::uint64_t row = plane * page.height + band->firstRow + y;
        // Guards the array's end; a page of height zero has no entries, so all its rows are
        // dropped here.
        if (row >= page.rows.size()) continue;
        // Within the band each plane takes up all of the band's rows, overlap included, so plane
        // 1, row 2 of a 10-row band starts 12 strides in.
        const auto* start = band->planeData + (plane * band->rows + y) * band->planeStride;
        page.rows[row].assign(reinterpret_cast<const char*>(start), band->planeStride);
      }
    }
    return S_OK;
  }
  // Marks the page as good or bad from the reported result. judge compares just the good ones, and
  // a failed page also leaves a different event name.
  HRESULT EndPage(HRESULT result) override {
    event(succeeded(result) ? "end_page" : "end_page failed");
    if (!run_.pages.empty()) run_.pages.back().ok = succeeded(result);
    return S_OK;
  }
  HRESULT EndDocument(HRESULT) override { return event("end_document"); }
  HRESULT EndJob(HRESULT) override { return event("end_job"); }
  HRESULT QueryMargins(std::uint32_t, const TicketInfo*, void*) override { return S_OK; }

 private:
  // Records the event, and first requests shutdown if the number of earlier events equals
  // cancelAtEvent: 0 cancels at the very first event, 2 at the third. The request is made on the
  // thread that raised the event, before the callback returns. A value beyond the number of events
  // cancels nothing.
  HRESULT event(const char* name) {
    if (run_.events.size() == faults_.cancelAtEvent) static_cast<void>(filter_.ShutdownOperation());
    run_.events.emplace_back(name);
    return S_OK;
  }

  JobRun& run_;
  const JobFaults& faults_;
  IPrintPipelineFilter& filter_;
  ComPtr<IConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
};

// Fills the bag with what the filter is to find there: ticket, printer handle, job id, margins and
// output mode. The printer and margins are passed by address, so the caller must keep both alive
// while the filter runs.
HRESULT fillProperties(host::PropertyBag& bag, std::uint32_t dpi, host::OneJobPrinter& printer,
                       MarginsProperty& margins) {
  const std::string ticket = host::userTicket("a5", dpi);
  auto tickets = makeObject<host::ReadStreamFactory>(std::vector<std::uint8_t>(ticket.begin(), ticket.end()));
  if (!tickets) return E_OUTOFMEMORY;
  Variant factory;
  factory->vt = VT_UNKNOWN;
  // detach gives up the local pointer's reference, so that it passes to the variant instead of
  // being released twice.
  factory->punkVal = tickets.detach()->unknown();
  Variant handle;
  handle->vt = VT_BYREF;
  handle->byref = static_cast<PrinterHandle>(&printer);
  margins = {payloadHeader<MarginsProperty>(), 0, 0, 0, 0};
  // The initialisers run in order and all of them run, even after a failure; the loop below then
  // returns the first failed result.
  const HRESULT results[] = {
      bag.set(property::kPerUserPrintTicket, factory.get()),
      bag.set(property::kPrinterHandle, handle.get()),
      bag.setUnsigned(property::kPrintJobId, 1),
      bag.setPointer(host::propertyName(property::kMargins), &margins),
      bag.setUnsigned(host::propertyName(property::kOutputMode), static_cast<std::uint32_t>(OutputMode::Rgb32)),
  };
  for (const HRESULT result : results) {
    if (failed(result)) return result;
  }
  return S_OK;
}

// What the filter prints on standard output goes nowhere while jobs run, from any thread.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    const std::lock_guard lock(mutex_);
    // Standard output belongs to the whole process, so overlapping jobs share one redirection: the
    // first user sets it up and later ones just add to the count.
    if (users_++ != 0) return;
    // Text already buffered must reach the real output before the descriptor changes.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // If the original could not be saved, output stays as it is, since there would be no way to
    // restore it.
    if (saved_ >= 0 && nothing >= 0) ::dup2(nothing, STDOUT_FILENO);
    // The duplicate on standard output keeps the null device open, so this descriptor is no longer
    // needed.
    if (nothing >= 0) ::close(nothing);
  }
  ~QuietStandardOutput() {
    const std::lock_guard lock(mutex_);
    // Just the last user restores the output, and there is nothing to restore if saving it failed.
    if (--users_ != 0 || saved_ < 0) return;
    // Flushing before the switch sends the job's remaining buffered text to the null device and
    // not to the restored output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  // Guards the count and the saved descriptor, which all instances share across threads.
  static inline std::mutex mutex_;
  static inline int users_ = 0;
  static inline int saved_ = -1;
};

// Reads the whole file unaltered. A file that cannot be opened gives an empty string, with no
// error.
std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A PNG of 4 by 4 pixels in four colours, each a quarter.
std::string tinyPng() {
  // Appends the value with its high byte first, as PNG requires: 4 becomes 00 00 00 04.
  const auto put32 = [](std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
  };
  // Writes one chunk as length, type, data and checksum. The length counts the data alone, while
  // the checksum covers type and data.
  const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  };
  std::string header;
  put32(header, 4);
  put32(header, 4);
  // The explicit length keeps the trailing zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    // Each row starts with filter type 0, meaning unfiltered, so the raw data is 4 rows of 1 + 12
    // bytes, 52 in all.
    rows += '\0';
    // The comparison yields a checkerboard of 2 by 2 blocks: top left and bottom right take the
    // first colour, the other two blocks the second.
    for (int x = 0; x < 4; ++x)
      rows += (x < 2) == (y < 2) ? std::string("\xC0\x39\x2B", 3) : std::string("\xF5\xF0\xE1", 3);
  }
  // compressBound gives the worst-case size for the buffer; compress then stores the real length
  // in size, and the string is cut to it.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
           static_cast<uLong>(rows.size()));
  packed.resize(size);
  std::string png("\x89PNG\r\n\x1A\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace

// Runs the job once under the given faults and returns all that was observed. run.started holds
// the first setup failure or else the result of StartOperation, while run.interpreted holds the
// interpreter's own result.
JobRun runJob(const std::string& job, const JobFaults& faults) {
  const QuietStandardOutput quiet;
  JobRun run;
  // The filter calls this back to interpret the job. It captures run and faults by reference, so
  // the job must be over before runJob returns.
  const filter::JobRunner interpret = [&](filter::RenderCore& core) {
    core.log().setSink([&run](const LogMessage& message) { run.log.emplace_back(message.line); });
    // With the core's own memory the test heap is not involved: nothing is counted, refused or
    // capped, and just the bytes left over are recorded.
    if (faults.coreMemory) {
      run.interpreted = filter::interpretCoreJob(core);
      run.leakedBytes = core.memory().bytesInUse();
      core.log().setSink(nullptr);
      return run.interpreted;
    }
    // The heap is declared outside the inner block so that it outlives the context, which may
    // still hand blocks back to it while being destroyed.
    JobHeap heap(faults, run);
    {
      pmContext memory(faults.cap, heap);
      heap.attach(memory);
      run.interpreted = filter::interpretCoreJobWith(core, memory);
      // Has to be read while the context still exists, straight after interpretation, so that
      // whatever is still in use counts as left over.
      run.leakedBytes = memory.bytesInUse();
      // Walks the levels by number from 0 to ColorManager, so a level added after that one would
      // be missed. Levels that were not asked are left out of the map.
      for (int level = 0; level <= static_cast<int>(ReclaimLevel::ColorManager); ++level) {
        const auto counts = memory.reclaimCounts(static_cast<ReclaimLevel>(level));
        if (counts.asked != 0) run.reclaims[static_cast<ReclaimLevel>(level)] = counts;
      }
    }
    // The log sink refers to run, so it is removed before the core can outlive it.
    core.log().setSink(nullptr);
    return run.interpreted;
  };
  auto filter = filter::FilterObject::create(interpret);
  auto properties = makeObject<host::PropertyBag>();
  auto output = makeObject<host::MemoryWriteStream>();
  auto control = makeObject<host::ManagerControl>();
  auto input = makeObject<FaultyReadStream>(job, faults, run.reads);
  host::OneJobPrinter printer(1, {u"Fault drill", u"tester", 0});
  MarginsProperty margins{};
  run.started = fillProperties(*properties.get(), faults.dpi, printer, margins);
  // Without its properties the job is not attempted, and the caller gets a run with just the
  // failure in it.
  if (failed(run.started)) return run;
  auto communicator =
      makeObject<host::Communicator>(ComPtr<IPrintReadStream>(input.get()), ComPtr<IPrintWriteStream>(output.get()));
  auto sink = makeObject<CaptureSink>(run, faults, *filter.get());
  run.started = filter->InitializeFilter(communicator.get(), properties.get(), control.get());
  if (succeeded(run.started)) run.started = sink->subscribe(*properties.get());
  std::thread canceller;
  if (succeeded(run.started) && faults.canceller) {
    // The callable receives a function that requests shutdown and decides itself when to call it.
    // The thread starts before StartOperation so that it can act while the job is running.
    canceller = std::thread(faults.canceller, [&filter] { static_cast<void>(filter->ShutdownOperation()); });
  }
  if (succeeded(run.started)) run.started = filter->StartOperation();
  // The thread uses filter by reference, and destroying an unjoined thread would end the program.
  // The callable must therefore return by itself, even if the job finishes first.
  if (canceller.joinable()) canceller.join();
  sink->unsubscribe();
  run.output.assign(output->bytes().begin(), output->bytes().end());
  return run;
}

// Returns an empty string for an acceptable run, else the first complaint. Leftover memory and
// wrong pages count against any run; the later checks depend on how the job ended.
std::string judge(const std::string& job, const JobRun& reference, const JobRun& run, bool cancelled) {
  if (run.leakedBytes != 0) return std::to_string(run.leakedBytes) + " bytes of the job's memory were left";
  for (std::size_t i = 0; i < run.pages.size(); ++i) {
    // Pages that did not finish well may be incomplete, so they are not compared. Those reported
    // as good must match the reference at the same position, even in a failed or cancelled job.
    if (!run.pages[i].ok) continue;
    if (i >= reference.pages.size() || !(run.pages[i] == reference.pages[i]))
      return "page " + std::to_string(i + 1) + " differs";
  }
  // This also holds for a cancelled job that finished before the request took effect: it must have
  // all its pages and an empty output stream.
  if (run.interpreted == XPSResult::Ok) {
    if (run.pages != reference.pages) return "the job ran through without all of its pages";
    if (!run.output.empty()) return "a printed job wrote to its output stream";
    return {};
  }
  // A job that failed or was cancelled must still close its event sequence, with end_job last; a
  // run without events fails here as well.
  if (run.events.empty() || run.events.back() != "end_job") return "the job did not end";
  // A cancelled job owes neither a logged reason nor a copy of its input.
  if (cancelled) return {};
  if (run.log.empty()) return "the job failed without a logged reason";
  // A job that could not be interpreted is expected to pass its input on byte for byte. This is
  // not demanded when starting or running the filter itself reported failure.
  if (run.output != job && succeeded(run.started)) return "the failed job's output is not a copy of its input";
  return {};
}

// Wraps the markup, unchanged, as the single page of a zipped document.
std::string pageJob(std::string_view markup) {
  testing::DocumentBuilder document;
  document.addPage(1, markup);
  return testing::writeZip(document.items());
}

// Builds a three-page job that exercises many drawing features at once: shared and local
// resources, strokes, clips and transforms, then a plain page, then text, brushes and
// transparency.
std::string contentJob() {
  testing::DocumentBuilder document;
  // Star, Sea, Sun and Ink come from palette.dict, so their keys must match that part. The star's
  // matrix doubles it and moves it by 40, taking its tip from 50,0 to 140,40. In the clipped
  // canvas the tilted tile has corners at 200,-20 and 296,36, outside the 280 by 200 clip, so the
  // clip really cuts something.
  const std::string_view page = R"(<FixedPage Width="560" Height="790"
      xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">
    <FixedPage.Resources>
      <ResourceDictionary Source="/Resources/palette.dict"/>
    </FixedPage.Resources>
    <Path Data="{StaticResource Star}" Fill="{StaticResource Sea}" RenderTransform="2,0,0,2,40,40"/>
    <Path Fill="{StaticResource Sun}" RenderTransform="2,0,0,2,120,60">
      <Path.Data>
        <PathGeometry FillRule="EvenOdd" Figures="M 50,0 L 79,91 2,35 98,35 21,91 Z"/>
      </Path.Data>
    </Path>
    <Path Data="M 300,140 A 60,60 0 1 1 420,140 Q 360,240 300,140 Z" Fill="#C0392B"/>
    <Path Data="M 300,90 C 330,30 400,30 420,90" Stroke="{StaticResource Ink}" StrokeThickness="6"/>
    <Canvas RenderTransform="1,0,0,1,40,260">
      <Path Data="M 0,80 L 50,0 100,80" Stroke="{StaticResource Ink}" StrokeThickness="18" StrokeLineJoin="Round"/>
      <Path Data="M 150,80 L 200,0 250,80" Stroke="{StaticResource Ink}" StrokeThickness="18"
            StrokeLineJoin="Miter" StrokeStartLineCap="Square" StrokeEndLineCap="Triangle"/>
      <Path Data="M 300,40 L 460,40" Stroke="#C0392B" StrokeThickness="8" StrokeDashArray="3 1.5"
            StrokeDashCap="Round"/>
    </Canvas>
    <Canvas RenderTransform="1,0,0,1,40,420">
      <Canvas.Resources>
        <ResourceDictionary>
          <PathGeometry x:Key="Tile" Figures="M 0,0 L 40,0 40,40 0,40 Z"/>
          <SolidColorBrush x:Key="Shade" Color="#2A7AB0"/>
        </ResourceDictionary>
      </Canvas.Resources>
      <Canvas Clip="M 0,0 L 280,0 280,200 0,200 Z">
        <Path Data="{StaticResource Tile}" Fill="{StaticResource Shade}" RenderTransform="4,0,0,4,20,20"/>
        <Path Data="{StaticResource Tile}" Fill="#E8A33D" RenderTransform="2.4,1.4,-1.4,2.4,200,-20"/>
      </Canvas>
      <Canvas>
        <Canvas.RenderTransform>
          <MatrixTransform Matrix="0.866,0.5,-0.5,0.866,360,20"/>
        </Canvas.RenderTransform>
        <Path Data="M 0,0 L 160,0 160,100 0,100 Z" Fill="sc#1,0.8,0.2,0.2"/>
        <Path Data="M 20,20 L 140,20 140,80 20,80 Z" Fill="#FFFFFF"/>
      </Canvas>
    </Canvas>
  </FixedPage>)";
  // The page names the dictionary by path, and this relationship declares it as a resource the
  // page requires.
  const std::string relationships =
      testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/palette.dict", "R1"}});
  document.addPage(1, page, relationships);
  document.addPage(1, R"(<FixedPage Width="560" Height="790">
    <Path Data="M 40,40 L 520,40 520,750 40,750 Z" Fill="#1F2A44" Stroke="#E8A33D" StrokeThickness="12"/>
  </FixedPage>)");
  // Text, gradients, images, visuals, partial opacity and opacity masks.
  const std::string_view brushes = R"(<FixedPage Width="560" Height="790">
    <Glyphs FontUri="/Resources/square.ttf" FontRenderingEmSize="60" OriginX="40" OriginY="100"
            UnicodeString="ABC" Indices="1;1;1" Fill="#1F2A44"/>
    <Path Data="M 40,140 L 260,140 260,300 40,300 Z">
      <Path.Fill>
        <LinearGradientBrush MappingMode="Absolute" StartPoint="40,140" EndPoint="260,300" SpreadMethod="Reflect">
          <LinearGradientBrush.GradientStops>
            <GradientStop Color="#2A7AB0" Offset="0"/><GradientStop Color="#E8A33D" Offset="1"/>
          </LinearGradientBrush.GradientStops>
        </LinearGradientBrush>
      </Path.Fill>
    </Path>
    <Path Data="M 300,140 L 520,140 520,300 300,300 Z" Opacity="0.6">
      <Path.Fill>
        <RadialGradientBrush MappingMode="Absolute" Center="410,220" GradientOrigin="380,200" RadiusX="110"
                             RadiusY="80">
          <RadialGradientBrush.GradientStops>
            <GradientStop Color="#FFC0392B" Offset="0"/><GradientStop Color="#402A7AB0" Offset="1"/>
          </RadialGradientBrush.GradientStops>
        </RadialGradientBrush>
      </Path.Fill>
    </Path>
    <Path Data="M 40,340 L 260,340 260,500 40,500 Z">
      <Path.Fill>
        <ImageBrush ImageSource="/Resources/tile.png" Viewbox="0,0,4,4" ViewboxUnits="Absolute"
                    Viewport="40,340,40,40" ViewportUnits="Absolute" TileMode="FlipXY"/>
      </Path.Fill>
    </Path>
    <Path Data="M 300,340 L 520,340 520,500 300,500 Z">
      <Path.Fill>
        <VisualBrush Viewbox="0,0,20,20" ViewboxUnits="Absolute" Viewport="300,340,55,40"
                     ViewportUnits="Absolute" TileMode="Tile">
          <VisualBrush.Visual>
            <Canvas><Path Data="M 0,0 L 20,0 10,20 Z" Fill="#C0392B"/></Canvas>
          </VisualBrush.Visual>
        </VisualBrush>
      </Path.Fill>
    </Path>
    <Canvas Opacity="0.7">
      <Canvas.OpacityMask>
        <LinearGradientBrush MappingMode="Absolute" StartPoint="40,540" EndPoint="520,540">
          <LinearGradientBrush.GradientStops>
            <GradientStop Color="#FF000000" Offset="0"/><GradientStop Color="#00000000" Offset="1"/>
          </LinearGradientBrush.GradientStops>
        </LinearGradientBrush>
      </Canvas.OpacityMask>
      <Path Data="M 40,540 L 520,540 520,740 40,740 Z" Fill="#2A7AB0"/>
    </Canvas>
  </FixedPage>)";
  const std::string resources =
      testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/square.ttf", "R1"},
                                  {testing::kRequiredResourceType, "/Resources/tile.png", "R2"}});
  // On this page the radial gradient ends at alpha 0x40, about a quarter, under an opacity of 0.6,
  // so its outer edge covers at roughly 0.15.
  document.addPage(1, brushes, resources);
  // The font is read from the source tree, whose path is fixed at build time. If the file is
  // absent, the part is added empty.
  document.addPart("Resources/square.ttf",
                   fileBytes(std::string(XPSRENDER_SOURCE_DIR) + "/fuzz/seeds/font/square.ttf"));
  document.addContentTypeOverride("/Resources/square.ttf", "application/vnd.ms-opentype");
  // The image brush repeats in 40-unit cells over an area 220 by 160, which gives 5.5 columns and
  // 4 rows, so the last column is cut in half. The visual brush's 55 by 40 cells fit exactly four
  // by four.
  document.addPart("Resources/tile.png", tinyPng());
  // Holds the resources that the first page looks up by key; renaming a key here breaks that page.
  document.addPart("Resources/palette.dict", R"(<ResourceDictionary xmlns="http://schemas.microsoft.com/xps/2005/06"
      xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">
    <SolidColorBrush x:Key="Ink" Color="#1F2A44"/>
    <SolidColorBrush x:Key="Sea" Color="#2A7AB0"/>
    <SolidColorBrush x:Key="Sun" Color="sc#1,0.9,0.45,0.05"/>
    <PathGeometry x:Key="Star" Figures="M 50,0 L 61,35 98,35 68,57 79,91 50,70 21,91 32,57 2,35 39,35 Z"/>
  </ResourceDictionary>)");
  document.addContentTypeOverride("/Resources/palette.dict", "application/vnd.ms-package.xps-resourcedictionary+xml");
  return testing::writeZip(document.items());
}

}  // namespace xpsrender::robust
