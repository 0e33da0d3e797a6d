#include "host/command.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/checked.h"
#include "base/utf.h"
#include "host/pipeline.h"
#include "host/sink.h"

namespace xpsrender::host {
namespace {

struct Media {
  const char* keyword;
  std::uint32_t width;  // micrometres
  std::uint32_t height;
};

const std::map<std::string, Media> kMedia = {
    {"letter", {"NorthAmericaLetter", 215900, 279400}},
    {"legal", {"NorthAmericaLegal", 215900, 355600}},
    {"a3", {"ISOA3", 297000, 420000}},
    {"a4", {"ISOA4", 210000, 297000}},
    {"a5", {"ISOA5", 148000, 210000}},
};

const std::map<std::string, OutputMode> kModes = {
    {"rgb32", OutputMode::Rgb32}, {"rgb24", OutputMode::Rgb24}, {"rgb-planar", OutputMode::RgbPlanar},
    {"bgr24", OutputMode::Bgr24}, {"cmyk8", OutputMode::Cmyk8}, {"cmyk4", OutputMode::Cmyk4},
    {"cmyk2", OutputMode::Cmyk2}, {"cmyk1", OutputMode::Cmyk1}, {"cmy8", OutputMode::Cmy8},
    {"cmy4", OutputMode::Cmy4},   {"cmy2", OutputMode::Cmy2},   {"cmy1", OutputMode::Cmy1},
    {"gray8", OutputMode::Gray8}, {"gray4", OutputMode::Gray4}, {"gray2", OutputMode::Gray2},
    {"gray1", OutputMode::Gray1},
};

constexpr std::uint32_t kJobId = 1;
constexpr std::size_t kMaxHeldLogLines = 64;

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
  std::fputs("xpsrender: ", stderr);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
}

std::optional<std::vector<std::uint8_t>> readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
  if (file.bad()) return std::nullopt;
  return bytes;
}

// Whether writing `pattern` (or the files it numbers) could overwrite `input`.
bool mightOverwrite(const std::string& pattern, const std::string& input) {
  if (pattern.empty()) return false;
  std::error_code error;
  const auto first = numberedPath(pattern, 1);
  return first && std::filesystem::equivalent(*first, input, error);
}

// Ctrl-C and termination cancel the job from a thread of their own, through the filter.
class Interruptions {
 public:
  Interruptions() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  }
  ~Interruptions() {
    done_ = true;
    if (watcher_.joinable()) {
      // Woken at once, rather than at the end of its pause, which every job would wait out.
      pthread_kill(watcher_.native_handle(), SIGINT);
      watcher_.join();
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  // False when the watcher cannot start, as when the process has no room left for its stack: the
  // job then cannot be cancelled, and is not started.
  bool watch(std::function<void()> cancel) {
    try {
      watcher_ = std::thread([this, cancel = std::move(cancel)] {
        const timespec pause{0, 100'000'000};
        while (!done_) {
          if (sigtimedwait(&signals_, nullptr, &pause) > 0 && !done_) {
            interrupted_ = true;
            cancel();
          }
        }
      });
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  bool interrupted() const { return interrupted_; }

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> done_ = false;
  std::atomic<bool> interrupted_ = false;
  std::thread watcher_;
};

// What the filter prints on standard output is shown only when asked for.
class QuietStandardOutput {
 public:
  explicit QuietStandardOutput(bool quiet) {
    if (!quiet) return;
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nothing >= 0) ::dup2(nothing, STDOUT_FILENO);
    if (nothing >= 0) ::close(nothing);
  }
  ~QuietStandardOutput() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

struct Outputs {
  std::FILE* events = nullptr;
  std::FILE* stream = nullptr;
  ~Outputs() {
    if (events != nullptr) std::fclose(events);
    if (stream != nullptr) std::fclose(stream);
  }
};

HRESULT fillProperties(PropertyBag& bag, const CommandOptions& options, const std::string& ticket,
                       OneJobPrinter& printer, MarginsProperty& margins) {
  Variant factory;
  factory->vt = VT_UNKNOWN;
  auto tickets = makeObject<ReadStreamFactory>(std::vector<std::uint8_t>(ticket.begin(), ticket.end()));
  if (!tickets) return E_OUTOFMEMORY;
  factory->punkVal = tickets.detach()->unknown();
  Variant name;
  name->vt = VT_BSTR;
  name->bstrVal = SysAllocString(u"xpsrender");
  Variant handle;
  handle->vt = VT_BYREF;
  handle->byref = static_cast<PrinterHandle>(&printer);

  const std::uint32_t micrometres = saturate<std::uint32_t>(options.marginMillimetres * 1000 + 0.5);
  margins = {payloadHeader<MarginsProperty>(), micrometres, micrometres, micrometres, micrometres};

  const HRESULT results[] = {
      bag.set(property::kPerUserPrintTicket, factory.get()),
      bag.set(property::kPrinterName, name.get()),
      bag.set(property::kPrinterHandle, handle.get()),
      bag.setUnsigned(property::kPrintJobId, kJobId),
      bag.setPointer(propertyName(property::kMargins), &margins),
      bag.setUnsigned(propertyName(property::kOutputMode), static_cast<std::uint32_t>(options.mode)),
      bag.setUnsigned(propertyName(property::kBandMode),
                      static_cast<std::uint32_t>(options.wholePage ? BandMode::WholePage : BandMode::Bands)),
      bag.setBoolean(propertyName(property::kTagPlane), !options.tagPattern.empty()),
      bag.setBoolean(property::kSupportXpsEmulation, options.passThrough),
  };
  for (const HRESULT result : results) {
    if (failed(result)) return result;
  }
  return S_OK;
}

// The lines that tell why a job failed: from the first with the code that the job ended with, so
// that the cause comes first and earlier remarks (on tickets, say) stay out. A job may end with an
// action of the disposition table rather than a kind of failure: the caller that consulted the
// table logs it right after the last line of the failure that it acted on, and the lines then go
// from the first with that failure's code, where it was found before callers passed it up.
std::vector<std::string> causeFirst(const std::vector<std::string>& lines) {
  if (lines.empty()) return lines;
  const auto codeOf = [](const std::string& line) {
    return line.starts_with('(') ? std::strtoul(line.c_str() + 1, nullptr, 10) : 0;
  };
  const auto last = codeOf(lines.back());
  auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return codeOf(line) == last; });
  const auto isFailureKind = [](unsigned long code) {
    return code >= static_cast<unsigned long>(XPSResult::BadContainer);
  };
  if (!isFailureKind(last) && first != lines.begin() && isFailureKind(codeOf(*std::prev(first)))) {
    const auto failure = codeOf(*std::prev(first));
    first = std::find_if(lines.begin(), first, [&](const std::string& line) { return codeOf(line) == failure; });
  }
  constexpr std::ptrdiff_t kShown = 12;
  return {first, first + std::min(kShown, lines.end() - first)};
}

// The per-user ticket: the one made from the options, or the file that replaces it. None when
// that file cannot be read.
std::optional<std::string> perUserTicket(const CommandOptions& options) {
  if (options.ticketFile.empty()) return userTicket(options.media, options.dpi);
  const auto bytes = readFile(options.ticketFile);
  if (!bytes) {
    say("cannot read %s", options.ticketFile.c_str());
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

// What the finished job comes to: printed, passed through, or not interpreted (the filter copied
// the input, or there was none), with the closing line or the log lines that tell why.
CommandStatus reportOutcome(const CommandOptions& options, const Sink& sink, std::uint64_t copiedBytes,
                            std::uint64_t inputSize, const std::vector<std::string>& heldLines, double seconds) {
  const std::uint32_t pages = sink.deliveredPages();
  const bool copied = !options.passThrough && copiedBytes > 0;
  if (copied || (!options.passThrough && inputSize == 0)) {
    say("the job could not be interpreted; %u pages were delivered", pages);
    if (inputSize == 0) say("the input is empty");
    for (const std::string& line : causeFirst(heldLines)) std::fprintf(stderr, "  %s\n", line.c_str());
    return CommandStatus::NotInterpreted;
  }
  if (!options.quiet) {
    if (options.passThrough) {
      say("passed through %llu bytes in %.2f s", static_cast<unsigned long long>(copiedBytes), seconds);
    } else {
      say("%u pages in %.2f s", pages, seconds);
    }
  }
  return CommandStatus::Printed;
}

// What the command opens before the filter starts: the input, the per-user ticket and the files
// that the events and the output stream go to.
struct JobFiles {
  ComPtr<FileReadStream> input;
  std::string ticket;
  Outputs outputs;
};

// Opens what the options name; false, having said why, when something cannot be opened or an
// output could overwrite the input.
bool openFiles(const CommandOptions& options, JobFiles& files) {
  files.input = FileReadStream::open(options.input);
  if (!files.input) {
    say("cannot read %s", options.input.c_str());
    return false;
  }
  for (const std::string* output :
       {&options.pagePattern, &options.tagPattern, &options.outputStream, &options.events}) {
    if (mightOverwrite(*output, options.input)) {
      say("%s would overwrite the input", output->c_str());
      return false;
    }
  }
  std::optional<std::string> ticket = perUserTicket(options);
  if (!ticket) return false;
  files.ticket = std::move(*ticket);
  for (const auto& [path, file] :
       {std::pair{&options.events, &files.outputs.events}, {&options.outputStream, &files.outputs.stream}}) {
    if (path->empty()) continue;
    *file = std::fopen(path->c_str(), "wb");
    if (*file == nullptr) {
      say("cannot write %s", path->c_str());
      return false;
    }
  }
  return true;
}

// The pipeline around the filter: the property bag, the streams, the manager, the spooler's
// record of the job and the filter itself. It stays where it is made: the bag points into it.
struct Pipeline {
  ComPtr<PropertyBag> properties;
  ComPtr<FileWriteStream> output;
  ComPtr<ManagerControl> control;
  std::optional<OneJobPrinter> printer;
  MarginsProperty margins{};
  ComPtr<Communicator> communicator;
  ComPtr<IClassFactory> factory;
  ComPtr<IPrintPipelineFilter> filter;
};

// Fills the property bag and creates the filter; false, having said why, when that fails.
bool makePipeline(const CommandOptions& options, const FilterEntry& entry, const JobFiles& files, Pipeline& pipeline) {
  pipeline.properties = makeObject<PropertyBag>();
  pipeline.output = makeObject<FileWriteStream>(files.outputs.stream);
  pipeline.control = makeObject<ManagerControl>();
  const std::u16string inputName = toUtf16(std::filesystem::path(options.input).filename().string());
  const char* user = std::getenv("USER");
  OneJobPrinter& printer = pipeline.printer.emplace(
      kJobId, SpoolerJob{inputName, toUtf16(user != nullptr ? user : ""), JOB_STATUS_PRINTING});
  if (!pipeline.properties || !pipeline.output || !pipeline.control ||
      failed(fillProperties(*pipeline.properties, options, files.ticket, printer, pipeline.margins))) {
    say("out of memory");
    return false;
  }
  pipeline.communicator = makeObject<Communicator>(ComPtr<IPrintReadStream>(files.input.get()),
                                                   ComPtr<IPrintWriteStream>(pipeline.output.get()));
  if (!pipeline.communicator ||
      failed(entry.getClassObject(kFilterClassId, IClassFactory::kIid, pipeline.factory.putVoid())) ||
      failed(pipeline.factory->CreateInstance(nullptr, IPrintPipelineFilter::kIid, pipeline.filter.putVoid()))) {
    say("cannot create the filter");
    return false;
  }
  return true;
}

// Subscribes the sink to the filter's events, and holds the log's failures (showing every line
// when verbose); false, having said why, when the sink cannot subscribe.
bool listen(const CommandOptions& options, const FilterEntry& entry, PropertyBag& properties, Sink& sink,
            std::vector<std::string>& heldLines) {
  if (failed(sink.subscribe(properties))) {
    say("cannot subscribe to the filter's events");
    return false;
  }
  if (!entry.attachLog) return true;
  Variant core;
  if (succeeded(properties.GetProperty(propertyName(property::kCoreObject).c_str(), &core)) && core->vt == VT_UNKNOWN) {
    // The filter calls this inside its own frames, which no exception may cross: a line that finds
    // no memory, as near the end of a job that ran out of it, is not held.
    entry.attachLog(core->punkVal, [&options, &heldLines](const LogMessage& message) noexcept {
      if (options.verbose) std::fprintf(stderr, "%.*s\n", static_cast<int>(message.line.size()), message.line.data());
      if (message.code == XPSResult::Ok) return;
      try {
        std::string line(message.line);
        // The failure that ends a job comes last: the newest lines are kept.
        if (heldLines.size() == kMaxHeldLogLines) heldLines.erase(heldLines.begin());
        heldLines.push_back(std::move(line));
      } catch (const std::bad_alloc&) {
      }
    });
  }
  return true;
}

}  // namespace

std::string userTicket(const std::string& media, std::uint32_t dpi) {
  const Media& size = kMedia.at(media);
  const auto scored = [](const char* name, std::uint32_t value) {
    return std::string("<psf:ScoredProperty name=\"psk:") + name + "\"><psf:Value xsi:type=\"xsd:integer\">" +
           std::to_string(value) + "</psf:Value></psf:ScoredProperty>";
  };
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
             " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
             " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
             " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\">") +
         "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:" + size.keyword + "\">" +
         scored("MediaSizeWidth", size.width) + scored("MediaSizeHeight", size.height) +
         "</psf:Option></psf:Feature>"
         "<psf:Feature name=\"psk:PageResolution\"><psf:Option>" +
         scored("ResolutionX", dpi) + scored("ResolutionY", dpi) + "</psf:Option></psf:Feature></psf:PrintTicket>\n";
}

std::variant<CommandOptions, CommandStatus> parseCommand(int argc, char** argv) {
  CommandOptions options;
  CLI::App app("Renders an XPS job to printer rasters, standing in for the print pipeline and its sink.", "xpsrender");
  app.set_version_flag("--version", "xpsrender " XPSRENDER_VERSION);
  app.add_option("INPUT", options.input, "The XPS job")->required();
  const auto images = [](const std::string& pattern) {
    const bool known = pattern.ends_with(".png") || pattern.ends_with(".pam");
    return known ? std::string() : "the images must be .png or .pam: " + pattern;
  };
  app.add_option("-o,--output", options.pagePattern, "An image for each delivered page; %d or %03d counts from 1")
      ->check(images);
  app.add_option("--mode", options.mode, "The output mode")
      ->transform(CLI::CheckedTransformer(kModes, CLI::ignore_case))
      ->default_str("rgb32");
  app.add_option("-r,--dpi", options.dpi, "The resolution of the per-user ticket")
      ->check(CLI::Range(1u, 65535u))
      ->capture_default_str();
  app.add_option("--media", options.media, "The media of the per-user ticket")
      ->check(CLI::IsMember(kMedia))
      ->capture_default_str();
  app.add_option("--margin", options.marginMillimetres, "The unprintable margin on all sides, in millimetres")
      ->check(CLI::Range(0.0, 1000.0))
      ->capture_default_str();
  app.add_option("--ticket", options.ticketFile, "The per-user PrintTicket, in place of --dpi and --media")
      ->check(CLI::ExistingFile);
  app.add_option("--tags", options.tagPattern, "Ask for the tag plane and write it likewise")->check(images);
  app.add_flag("--whole-page", options.wholePage, "Deliver each page as one band");
  app.add_flag("--pass-through", options.passThrough, "Ask the filter to copy the job unchanged");
  app.add_option("--output-stream", options.outputStream, "Keep the pipeline's output stream in this file");
  app.add_option("--events", options.events, "Write the events, one JSON object a line");
  app.add_flag("-v,--verbose", options.verbose, "Also show warnings and what the filter prints");
  app.add_flag("-q,--quiet", options.quiet, "Show nothing but errors");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? CommandStatus::Printed : CommandStatus::Usage;
  }
  return options;
}

CommandStatus runCommand(const CommandOptions& options, const FilterEntry& entry) {
  JobFiles files;
  if (!openFiles(options, files)) return CommandStatus::Usage;
  std::vector<std::string> heldLines;  // the log's failures, which outlive the filter
  Pipeline pipeline;
  if (!makePipeline(options, entry, files, pipeline)) return CommandStatus::NotInterpreted;

  Interruptions interruptions;
  const bool progress = !options.quiet && ::isatty(STDERR_FILENO) != 0;
  SinkSettings settings{options.pagePattern, options.tagPattern,  files.outputs.events,
                        options.mode,        pipeline.properties, nullptr};
  settings.onPage = [&](std::uint32_t pages) {
    if (progress) std::fprintf(stderr, "\rxpsrender: %u pages", pages);
  };
  auto sink = makeObject<Sink>(std::move(settings));
  if (!sink) {
    say("out of memory");
    return CommandStatus::NotInterpreted;
  }

  IPrintPipelineFilter& filter = *pipeline.filter;
  if (const HRESULT result =
          filter.InitializeFilter(pipeline.communicator.get(), pipeline.properties.get(), pipeline.control.get());
      failed(result)) {
    say("the filter could not start (0x%08X)", static_cast<unsigned>(result));
    return CommandStatus::NotInterpreted;
  }
  if (!options.passThrough && !listen(options, entry, *pipeline.properties, *sink, heldLines))
    return CommandStatus::NotInterpreted;

  const auto started = std::chrono::steady_clock::now();
  if (!interruptions.watch([&filter] { static_cast<void>(filter.ShutdownOperation()); })) {
    say("out of memory: cannot watch for interruptions; 0 pages were delivered");
    return CommandStatus::NotInterpreted;
  }
  HRESULT outcome = S_OK;
  {
    const QuietStandardOutput quiet(!options.verbose);
    outcome = filter.StartOperation();
  }
  // A filter that fails asks the pipeline to shut down; the request tells as much as its answer.
  if (succeeded(outcome)) outcome = pipeline.control->shutdownReason();
  sink->unsubscribe();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress) std::fputc('\r', stderr);

  if (interruptions.interrupted()) {
    say("interrupted after %u pages", sink->deliveredPages());
    return CommandStatus::Interrupted;
  }
  if (!sink->failure().empty()) {
    say("%s", sink->failure().c_str());
    return CommandStatus::Usage;
  }
  // A write that failed on the way leaves its mark on the file, even when nothing is left to flush.
  for (const auto& [file, name] :
       {std::pair{files.outputs.events, &options.events}, std::pair{files.outputs.stream, &options.outputStream}}) {
    if (file != nullptr && (std::fflush(file) != 0 || std::ferror(file) != 0)) {
      say("cannot write %s", name->c_str());
      return CommandStatus::Usage;
    }
  }
  if (failed(outcome)) {
    // Nothing that the filter left (a copy of the input, say) can be relied on.
    if (outcome == E_OUTOFMEMORY) {
      say("the job failed: out of memory; %u pages were delivered", sink->deliveredPages());
    } else {
      say("the job failed (0x%08X); %u pages were delivered", static_cast<unsigned>(outcome), sink->deliveredPages());
    }
    for (const std::string& line : causeFirst(heldLines)) std::fprintf(stderr, "  %s\n", line.c_str());
    return CommandStatus::NotInterpreted;
  }
  std::uint64_t inputSize = 0;
  static_cast<void>(files.input->Seek(0, SeekFromEnd, &inputSize));
  return reportOutcome(options, *sink, pipeline.output->bytesWritten(), inputSize, heldLines, seconds);
}

}  // namespace xpsrender::host
