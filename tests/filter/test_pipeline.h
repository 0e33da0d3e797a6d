// A pipeline around one filter, with a sink that writes the events to a file, for the filter's tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "filter/filter_object.h"
#include "host/pipeline.h"
#include "host/sink.h"

namespace xpsrender::filter {

using namespace platform;

// A pipeline around one filter, with a sink that writes the events to a file.
struct Pipeline {
  // The default runner succeeds without reading anything, so outside pass-through nothing reaches
  // the output.
  explicit Pipeline(
      std::string input, const JobRunner& runner = [](RenderCore&) { return XPSResult::Ok; })
      : bytes(std::move(input)) {
    events = std::tmpfile();
    filter = FilterObject::create(runner);
    sink = makeObject<host::Sink>(host::SinkSettings{"", "", events, OutputMode::Rgb32, nullptr, nullptr});
  }
  ~Pipeline() { std::fclose(events); }

  HRESULT initialize() {
    // The stream gets its own copy, which leaves bytes intact for comparing with the output.
    auto reader = makeObject<host::MemoryReadStream>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto communicator =
        makeObject<host::Communicator>(ComPtr<IPrintReadStream>(reader.get()), ComPtr<IPrintWriteStream>(output.get()));
    const HRESULT result = filter->InitializeFilter(communicator.get(), properties.get(), control.get());
    // The sink subscribes after the filter has accepted the property bag. The result is dropped,
    // so a failed subscription does not stop the job.
    if (succeeded(result)) static_cast<void>(sink->subscribe(*properties.get()));
    return result;
  }
  HRESULT run() {
    const HRESULT initialized = initialize();
    return failed(initialized) ? initialized : filter->StartOperation();
  }
  std::string eventLines() {
    // Flushing pushes out what is still buffered, and rewinding lets the read start at the first
    // event.
    std::fflush(events);
    std::rewind(events);
    std::string lines;
    // A line over 255 characters comes in pieces, which the loop joins again.
    char line[256];
    while (std::fgets(line, sizeof line, events) != nullptr) lines += line;
    return lines;
  }
  std::string written() const { return {output->bytes().begin(), output->bytes().end()}; }

  std::string bytes;
  std::FILE* events;
  // Kept as members so that tests can set properties before a run and look at the output and
  // control after it.
  ComPtr<host::PropertyBag> properties = makeObject<host::PropertyBag>();
  ComPtr<host::MemoryWriteStream> output = makeObject<host::MemoryWriteStream>();
  ComPtr<host::ManagerControl> control = makeObject<host::ManagerControl>();
  ComPtr<FilterObject> filter;
  ComPtr<host::Sink> sink;
};

}  // namespace xpsrender::filter
