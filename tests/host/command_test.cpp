/*
 * Runs the whole command in process against a small fake filter and checks its exit status, the
 * files it leaves and what it prints to stderr. getClassObject yields a Factory, which makes a
 * FakeFilter; the filter reads the job from the communicator's reader, then either fires render
 * events at whoever subscribed or copies bytes to the writer. The text of the job chooses the
 * behaviour, so a test selects a case by what it writes to the input file. Two tests run the
 * command in a child process, because they put a bound on its memory.
 */
#include "host/command.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "support/temporary_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "filter/connection_point.h"
#include "host/pipeline.h"
#include "platform/child_process.h"
#include "xpsrender/events.h"

namespace xpsrender::host {
namespace {

// Stands in for the filter: a job that starts with "PK" prints a page of four gray pixels for each
// "page" it holds; anything else is copied to the output, as a job that cannot be interpreted is.
// A job that starts with "short" runs out of memory half way through that copy, as the real filter
// reports it: it asks the pipeline to shut down and answers with the failure ("short, quietly" only
// asks).
class FakeFilter final : public ComObject<FakeFilter, IPrintPipelineFilter, IConnectionPointContainer> {
 public:
  // Takes both streams from the communicator and then publishes the filter itself in the bag under
  // kCoreObject, which lets code that holds only the bag reach the connection points. Failure to
  // get either stream ends the call before anything is published.
  HRESULT InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* properties,
                           IPrintPipelineManagerControl* control) override {
    properties_ = ComPtr<IPrintPipelinePropertyBag>(properties);
    control_ = ComPtr<IPrintPipelineManagerControl>(control);
    ComPtr<IUnknown> reader;
    ComPtr<IUnknown> writer;
    if (failed(communicator->RequestReader(reader.putVoid())) || failed(reader.queryInterface(input_)) ||
        failed(communicator->RequestWriter(writer.putVoid())) || failed(writer.queryInterface(output_))) {
      return E_FAIL;
    }
    Variant core;
    core->vt = VT_UNKNOWN;
    core->punkVal = static_cast<IPrintPipelineFilter*>(this);
    // The variant was given a bare pointer, so the reference that it counts as holding is added by
    // hand. Without it, clearing the variant would release a reference that nobody took.
    AddRef();
    return properties->AddProperty(propertyName(property::kCoreObject).c_str(), &core.get());
  }
  HRESULT ShutdownOperation() override { return S_OK; }
  HRESULT StartOperation() override {
    // The job is read with one call of at most 65536 bytes, which is ample for the short texts of
    // these tests. The buffer is then cut to the bytes that arrived, so an empty file gives an
    // empty job.
    std::vector<std::uint8_t> job(1 << 16);
    ULONG read = 0;
    static_cast<void>(input_->ReadBytes(job.data(), static_cast<ULONG>(job.size()), &read, nullptr));
    job.resize(read);
    Variant emulation;
    // A bag without this property means no pass-through: the failed GetProperty ends the condition
    // before boolVal is looked at.
    const bool passThrough =
        succeeded(properties_->GetProperty(u"SupportXPSEmulation", &emulation)) && emulation->boolVal == VARIANT_TRUE;
    const std::string text(job.begin(), job.end());
    // Tested before pass-through is considered, so a "short" job fails in the same way in both
    // modes.
    if (text.starts_with("short")) {
      ULONG written = 0;
      // Half is rounded down: "short of memory" has 15 bytes, so 7 of them, "short o", reach the
      // output before the failure.
      static_cast<void>(output_->WriteBytes(job.data(), read / 2, &written));
      // The filter holds the bag and the bag holds the filter. Taking the property out breaks that
      // cycle, so both can be freed; the normal end of the job does the same.
      static_cast<void>(properties_->DeleteProperty(propertyName(property::kCoreObject).c_str()));
      output_->Close();
      static_cast<void>(control_->RequestShutdown(E_OUTOFMEMORY, nullptr));
      // With "short, quietly" the return value says success, and the request made through the
      // manager control is the only sign of the failure.
      return text.starts_with("short, quietly") ? S_OK : E_OUTOFMEMORY;
    }
    // An empty job does not start with "PK" either, so it takes the copying branch and writes zero
    // bytes.
    if (!passThrough && text.starts_with("PK")) {
      print(text);
    } else {
      ULONG written = 0;
      static_cast<void>(output_->WriteBytes(job.data(), read, &written));
    }
    static_cast<void>(properties_->DeleteProperty(propertyName(property::kCoreObject).c_str()));
    output_->Close();
    return S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // The caller receives a reference of its own: the temporary ComPtr adds one and detach hands it
  // over. For an unknown interface the output pointer is left as it was.
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override {
    for (auto& candidate : points_) {
      if (candidate->iid() == iid) {
        *point = ComPtr<IConnectionPoint>(candidate.get()).detach();
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

 private:
  // Fires the events in the order of a real job: job, document, then start, band and end for each
  // page, then the two closing events. The payloads are locals, valid only during the call that
  // passes them, so a sink has to copy what it wants to keep.
  void print(const std::string& job) {
    auto& events = *points_[0];
    JobInfo jobInfo{payloadHeader<JobInfo>()};
    events.fire(&RenderEventsSink::StartJob, &jobInfo);
    DocumentInfo document{payloadHeader<DocumentInfo>(), nullptr, nullptr, nullptr, 1};
    events.fire(&RenderEventsSink::StartDocument, &document);
    // Pages are counted up from 1 until a number is not found, so "PK page1 page2" prints two
    // pages and a job with "page2" alone prints none.
    for (std::uint32_t number = 1; job.find("page" + std::to_string(number)) != std::string::npos; ++number) {
      // Mode 61 with 8 bits per pixel, one component and one plane; the size is then set to four
      // pixels by one row, which matches the single band below.
      PageGeometry geometry{payloadHeader<PageGeometry>(), 61, 8, 8, 1, 1, 0, 1, 0, 0, 100, 100};
      geometry.pageWidth = 4;
      geometry.pageHeight = 1;
      BandLayoutRequest layout{};
      PageInfo page{payloadHeader<PageInfo>(), nullptr, &geometry, number, 0, &layout};
      events.fire(&RenderEventsSink::StartPage, &page);
      // The last sample is the page number, so the images of two pages differ: page 2 is 0, 1, 2,
      // 2.
      const std::uint8_t row[4] = {0, 1, 2, static_cast<std::uint8_t>(number)};
      // One band starting at row 0 and holding one row, with 4 bytes of data and a stride of 4, so
      // the row has no padding.
      BandInfo band{payloadHeader<BandInfo>(), 0, 1, row, 4, 4, nullptr, 0, 0, 0, 0};
      events.fire(&RenderEventsSink::Band, &band);
      events.fire(&RenderEventsSink::EndPage, S_OK);
    }
    events.fire(&RenderEventsSink::EndDocument, S_OK);
    events.fire(&RenderEventsSink::EndJob, S_OK);
  }

  // The render events have to stay first, because print fires through points_[0].
  // FindConnectionPoint searches by interface id and does not depend on the order.
  ComPtr<filter::ConnectionPoint> points_[3] = {
      makeObject<filter::ConnectionPoint>(RenderEventsSink::kIid, *this),
      makeObject<filter::ConnectionPoint>(DeviceQueryEventsSink::kIid, *this),
      makeObject<filter::ConnectionPoint>(ColorResourceEventsSink::kIid, *this),
  };
  ComPtr<IPrintPipelinePropertyBag> properties_;
  ComPtr<IPrintPipelineManagerControl> control_;
  ComPtr<IPrintReadStream> input_;
  ComPtr<IPrintWriteStream> output_;
};

class Factory final : public ComObject<Factory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override {
    // The new object is held by a temporary that lets go at the end of the statement. The
    // reference added by QueryInterface keeps the filter alive for the caller; if the interface is
    // refused, the filter is destroyed here.
    return makeObject<FakeFilter>()->QueryInterface(iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

HRESULT getClassObject(const CLSID& id, const IID& iid, void** object) {
  // Has the shape of DllGetClassObject, so the command can be given this function in place of the
  // real module's entry point.
  if (id != kFilterClassId) return CLASS_E_CLASSNOTAVAILABLE;
  return makeObject<Factory>()->QueryInterface(iid, object);
}

// Gives each test a folder of its own, in which the input, the images, the output stream and the
// events all lie under fixed names. Runs within one test therefore share and replace these files.
class CommandTest : public ::testing::Test {
 protected:
  std::string path(const std::string& leaf) const { return folder_ / leaf; }
  std::string write(const std::string& leaf, const std::string& bytes) const { return folder_.write(leaf, bytes); }
  static std::string contents(const std::string& file) { return TemporaryFolder::contents(file); }
  // The defaults write numbered PAM images, the stream and the events into the folder. A test
  // changes only the option that it is about.
  CommandOptions optionsFor(const std::string& input) const {
    CommandOptions options;
    options.input = input;
    options.pagePattern = path("page-%d.pam");
    options.outputStream = path("stream");
    options.events = path("events");
    options.quiet = true;
    return options;
  }

  TemporaryFolder folder_{"command_test"};
};

TEST_F(CommandTest, ThePipelineCarriesAJobToImagesEventsAndExitStatuses) {
  const auto options = optionsFor(write("job.xps", "PK page1 page2"));
  EXPECT_EQ(runCommand(options, {getClassObject, nullptr}), CommandStatus::Printed);
  // The length 11 is given because the text contains a zero byte, at which a plain C string would
  // end: 7 bytes of "ENDHDR\n" and the 4 samples of page 2.
  EXPECT_NE(contents(path("page-2.pam")).find("ENDHDR\n\x00\x01\x02\x02", 0, 11), std::string::npos);
  EXPECT_EQ(contents(path("stream")), "");
  EXPECT_EQ(contents(path("events")),
            "{\"event\":\"start_job\"}\n{\"event\":\"start_document\",\"number\":1}\n"
            "{\"event\":\"start_page\",\"number\":1,\"pad\":false,\"mode\":61,\"width\":4,\"height\":1}\n"
            "{\"event\":\"band\",\"first_row\":0,\"rows\":1}\n{\"event\":\"end_page\",\"ok\":true}\n"
            "{\"event\":\"start_page\",\"number\":2,\"pad\":false,\"mode\":61,\"width\":4,\"height\":1}\n"
            "{\"event\":\"band\",\"first_row\":0,\"rows\":1}\n{\"event\":\"end_page\",\"ok\":true}\n"
            "{\"event\":\"end_document\"}\n{\"event\":\"end_job\"}\n");

  // A job that was copied instead of printed.
  const auto copied = optionsFor(write("notes.txt", "not a package"));
  // The earlier run left an empty stream, and the same path now holds the copied bytes. The status
  // tells the two outcomes apart, not the success of the copy.
  EXPECT_EQ(runCommand(copied, {getClassObject, nullptr}), CommandStatus::NotInterpreted);
  EXPECT_EQ(contents(path("stream")), "not a package");
  // A job of no bytes prints no page and copies nothing, and it too counts as not interpreted.
  EXPECT_EQ(runCommand(optionsFor(write("empty.xps", "")), {getClassObject, nullptr}), CommandStatus::NotInterpreted);

  // The same file that printed two pages above. When pass-through was asked for, a copied job is
  // the wanted result, so its status is Printed and the stream holds the package itself.
  auto passThrough = optionsFor(path("job.xps"));
  passThrough.passThrough = true;
  EXPECT_EQ(runCommand(passThrough, {getClassObject, nullptr}), CommandStatus::Printed);
  EXPECT_EQ(contents(path("stream")), "PK page1 page2");
}

TEST_F(CommandTest, RefusesWhatItCannotReadOrWrite) {
  EXPECT_EQ(runCommand(optionsFor(path("missing.xps")), {getClassObject, nullptr}), CommandStatus::Usage);

  // The input has the name that the pattern gives to the first page, so printing would replace the
  // job with its own image. The content is compared afterwards to show that the file was left
  // alone.
  auto overwriting = optionsFor(write("page-1.pam", "PK page1"));
  EXPECT_EQ(runCommand(overwriting, {getClassObject, nullptr}), CommandStatus::Usage);
  EXPECT_EQ(contents(path("page-1.pam")), "PK page1");

  // The pattern has no place for a number, so it serves one page. The first image is written and
  // stays; the second page is what makes the run fail.
  auto unnumbered = optionsFor(write("job.xps", "PK page1 page2"));
  unnumbered.pagePattern = path("one.pam");
  EXPECT_EQ(runCommand(unnumbered, {getClassObject, nullptr}), CommandStatus::Usage);
  EXPECT_TRUE(std::filesystem::exists(path("one.pam")));

  auto unwritable = optionsFor(path("job.xps"));
  unwritable.pagePattern = path("no-such-folder/page-%d.pam");
  EXPECT_EQ(runCommand(unwritable, {getClassObject, nullptr}), CommandStatus::Usage);

  // Files that open but take no bytes: the events of a printed job, the copy of one that is not.
  for (const auto& [input, output] : {std::pair{path("job.xps"), &CommandOptions::events},
                                      {write("notes.txt", "not a package"), &CommandOptions::outputStream}}) {
    // /dev/full can be opened, but writes to it fail for lack of space, so the error shows up only
    // when data is written or flushed. The pointer to member selects which of the two outputs is
    // sent there.
    auto full = optionsFor(input);
    full.*output = "/dev/full";
    EXPECT_EQ(runCommand(full, {getClassObject, nullptr}), CommandStatus::Usage) << input;
  }
}

// A job that fails after many remarks is shown with the lines of its failure, the cause first,
// also when it ended with the action that the disposition table chose for the cause, and when the
// failure was passed up through callers that each said so before the action was chosen.
TEST_F(CommandTest, ShowsTheCauseOfAFailureAfterManyRemarks) {
  // Each case gives the line of the cause, the lines logged between it and the end, and the last
  // line. In the first case the last line repeats the code of the cause; in the others it carries
  // Recover, so the cause cannot be found by looking for the code of the last line.
  const struct {
    XPSResult code;
    const char* cause;
    std::vector<LogMessage> between;
    const char* passedUp;
  } cases[] = {
      {XPSResult::InvalidTag,
       "(13:Unknown or invalid XML tag): the cause",
       {},
       "(13:Unknown or invalid XML tag): passed up"},
      {XPSResult::IOError, "(24:File name or IO error): the cause", {}, "(4:RECOVER): passed up"},
      {XPSResult::InvalidAttribute,
       "(16:Unknown, invalid, or missing XML attribute): the cause",
       {{201, XPSResult::InvalidAttribute, "(16:Unknown, invalid, or missing XML attribute): a caller", {}}},
       "(4:RECOVER): passed up"},
      {XPSResult::InvalidValue,
       "(21:Invalid data value): the cause",
       {{201, XPSResult::InvalidAttribute, "(16:Unknown, invalid, or missing XML attribute): a note on the way up", {}},
        {202, XPSResult::InvalidValue, "(21:Invalid data value): a caller", {}}},
       "(4:RECOVER): passed up"},
  };
  for (const auto& c : cases) {
    const auto remarks = [&c](IUnknown*, const MessageLog::Sink& sink) {
      // The remarks get numbers 0 to 199 and share a code that none of the failure lines uses.
      // They come before the cause, so a log that kept only its oldest lines would lose the
      // failure.
      for (std::uint32_t i = 0; i < 200; ++i)
        sink({i, XPSResult::WrongTicketContext, "(26:PrintTicket item in wrong context): remark", {}});
      sink({200, c.code, c.cause, {}});
      for (const LogMessage& line : c.between) sink(line);
      // The last line has the code of the cause only in the InvalidTag case and Recover in the
      // rest, in step with the text of passedUp.
      sink({203, c.code == XPSResult::InvalidTag ? c.code : XPSResult::Recover, c.passedUp, {}});
    };
    auto options = optionsFor(write("notes.txt", "not a package"));
    options.quiet = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runCommand(options, {getClassObject, remarks}), CommandStatus::NotInterpreted);
    const std::string shown = testing::internal::GetCapturedStderr();
    // Builds the wanted block of stderr: the cause, the lines between and the last line, each
    // indented by two spaces and with nothing else among them. In the last case this includes a
    // line with a different code that was logged on the way up.
    std::string between;
    for (const LogMessage& line : c.between) between += std::string(line.line) + "\n  ";
    EXPECT_NE(shown.find(std::string("pages were delivered\n  ") + c.cause + "\n  " + between + c.passedUp + "\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("remark"), std::string::npos) << shown;
  }
}

// A filter that fails is never reported as a printed or passed-through job, whatever it left in the
// output stream.
TEST_F(CommandTest, ReportsAFilterThatFailed) {
  for (const bool passThrough : {false, true}) {
    for (const char* job : {"short of memory", "short, quietly"}) {
      // quiet stays set here, yet the failure is expected on stderr all the same.
      auto options = optionsFor(write("job.xps", job));
      options.passThrough = passThrough;
      testing::internal::CaptureStderr();
      // Both ways of failing must give the same status and the same message: one returns
      // E_OUTOFMEMORY, the other returns S_OK and reports it only through RequestShutdown.
      EXPECT_EQ(runCommand(options, {getClassObject, nullptr}), CommandStatus::NotInterpreted) << job;
      const std::string shown = testing::internal::GetCapturedStderr();
      EXPECT_NE(shown.find("the job failed: out of memory; 0 pages were delivered"), std::string::npos) << shown;
    }
  }
}

// Under a bound on the address space that leaves no room for a thread's stack, the command cannot
// watch for Ctrl-C, and says so rather than abort.
TEST_F(CommandTest, EndsCleanlyWhenItCannotWatchForInterruptions) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve their address space before main, so a child can have no bound on it";
#endif
  const auto options = optionsFor(write("job.xps", "PK page1"));
  const std::string errors = path("errors");
  // The bound applies to a whole process, so the command runs in a child and the test process
  // keeps its memory.
  ChildProcess child;
  ASSERT_EQ(child.start({.seconds = 10, .memoryBytes = std::size_t{1} << 20},
                        [&](ChildWriter& writer) {
                          // The messages go to a file, which the parent can read after the child
                          // has ended.
                          if (std::freopen(errors.c_str(), "w", stderr) == nullptr) return 1;
                          // Stacks larger than the bound, so that none that an earlier thread left
                          // to be reused will do.
                          pthread_attr_t large{};
                          // A default stack of 64 MiB cannot fit under the bound of 1 MiB, so
                          // creating a thread with default attributes fails.
                          if (pthread_attr_init(&large) != 0 || pthread_attr_setstacksize(&large, 64 << 20) != 0 ||
                              pthread_setattr_default_np(&large) != 0)
                            return 1;
                          // The status travels to the parent as one byte. The value returned by
                          // the lambda says only whether the setup and that write worked.
                          const auto status = static_cast<std::uint8_t>(runCommand(options, {getClassObject, nullptr}));
                          std::fflush(stderr);
                          return writer.write({&status, 1}) ? 0 : 1;
                        }),
            ChildStatus::Ok);
  std::uint8_t status = 0;
  ASSERT_EQ(child.read({&status, 1}), ChildStatus::Ok);
  EXPECT_EQ(status, static_cast<std::uint8_t>(CommandStatus::NotInterpreted));
  EXPECT_NE(contents(errors).find("out of memory: cannot watch for interruptions"), std::string::npos);
  // The command gives up before any page is printed, although the job itself is a good one.
  EXPECT_FALSE(std::filesystem::exists(path("page-1.pam")));
}

// The filter logs from inside its own frames, which no exception may cross: a line that finds no
// memory to be held in is dropped, and the job goes on.
TEST_F(CommandTest, HoldsNoLogLineThatFindsNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators map their own memory, and a child can have no bound on it";
#endif
  const auto options = optionsFor(write("job.xps", "PK page1"));
  // Called in place of the real log source. It uses up the heap, logs one line, and gives the
  // memory back before it returns, so only the holding of that line meets the shortage.
  const auto logWithNoMemory = [](IUnknown*, const MessageLog::Sink& sink) {
    // Every block that the bound allows, each pointing to the one before, then given back.
    void* blocks = nullptr;
    // The sizes go from 65536 down by halves to 1024, then in steps of 8, and each is asked for
    // until malloc refuses it. With 8-byte pointers the last size is 8, and the next step gives 0,
    // which ends the loop.
    for (std::size_t size = std::size_t{1} << 16; size >= sizeof(void*); size -= size > 1024 ? size / 2 : 8) {
      while (void* block = std::malloc(size)) {
        *static_cast<void**>(block) = blocks;
        // The list is kept inside the blocks themselves, since there is no memory for a separate
        // one. This is why no block may be smaller than a pointer.
        blocks = block;
      }
    }
    sink({0, XPSResult::OutOfMemory, "(22:Out of memory): a line longer than a string holds in place", {}});
    while (blocks != nullptr) {
      // The link lies in the block that is about to be freed, so it is read first.
      void* next = *static_cast<void**>(blocks);
      std::free(blocks);
      blocks = next;
    }
  };
  ChildProcess child;
  // The bound of 32 MiB leaves room for a normal run and also keeps the loop that fills the heap
  // short.
  ASSERT_EQ(child.start({.seconds = 10, .memoryBytes = std::size_t{32} << 20},
                        [&](ChildWriter& writer) {
                          const auto status =
                              static_cast<std::uint8_t>(runCommand(options, {getClassObject, logWithNoMemory}));
                          return writer.write({&status, 1}) ? 0 : 1;
                        }),
            ChildStatus::Ok);
  std::uint8_t status = 0xFF;
  ASSERT_EQ(child.read({&status, 1}), ChildStatus::Ok);
  // The lost log line must change neither the status nor the image.
  EXPECT_EQ(status, static_cast<std::uint8_t>(CommandStatus::Printed));
  EXPECT_TRUE(std::filesystem::exists(path("page-1.pam")));
}

TEST(Command, ParsesItsOptions) {
  const char* arguments[] = {"xpsrender", "--mode", "cmyk2", "-r", "300", "--media", "a4", "-o", "p%d.png", "in.xps"};
  // The array has no null pointer after its last argument, so the parser has to rely on the count.
  const auto parsed = parseCommand(std::size(arguments), const_cast<char**>(arguments));
  ASSERT_TRUE(std::holds_alternative<CommandOptions>(parsed));
  const auto& options = std::get<CommandOptions>(parsed);
  EXPECT_EQ(options.mode, OutputMode::Cmyk2);
  EXPECT_EQ(options.dpi, 300u);
  EXPECT_EQ(options.input, "in.xps");

  // Each list has one thing wrong: no input file, an unknown mode, an image suffix that is not
  // supported, and an unknown paper size.
  for (const std::vector<const char*>& bad : {std::vector{"xpsrender"},
                                              {"xpsrender", "--mode", "cmyk3", "in.xps"},
                                              {"xpsrender", "-o", "page.jpg", "in.xps"},
                                              {"xpsrender", "--media", "b5", "in.xps"}}) {
    testing::internal::CaptureStderr();
    const auto refused = parseCommand(static_cast<int>(bad.size()), const_cast<char**>(bad.data()));
    // Captured only to keep the messages out of the test's output; the text is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::get<CommandStatus>(refused), CommandStatus::Usage) << bad.back();
  }
  const std::string ticket = userTicket("a4", 300);
  EXPECT_NE(ticket.find("psk:ISOA4"), std::string::npos);
  // Print Schema lengths are in micrometres, so the A4 width of 210 mm appears as 210000.
  EXPECT_NE(ticket.find("<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">210000"),
            std::string::npos);
}

}  // namespace
}  // namespace xpsrender::host
