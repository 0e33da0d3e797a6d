// Whole packages: the ZIP reader, the part directory, pieces and the control parts, then every
// part read to its end, and each XML part parsed by the element layer.
#include <cstddef>
#include <cstdint>

#include "base/input_stream.h"
#include "base/message_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/package/package.h"

using namespace xpsrender;

namespace {

// Takes the part block by block, consuming exactly what each request returned. A failed open, a
// failed request or an empty block ends it quietly, and the block limit stops a stream that keeps
// returning data.
void drain(XPSPart& part) {
  pmUnique<XPSInputStream> stream;
  if (part.XPSPartOpenStream(stream) != XPSResult::Ok || !stream) return;
  for (int blocks = 0; blocks < 100000; ++blocks) {
    ByteSpan bytes;
    if (stream->XPSInputStreamRequest(bytes) != XPSResult::Ok || bytes.empty()) return;
    if (stream->XPSInputStreamConsume(bytes.size()) != XPSResult::Ok) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each object below is built on earlier ones, and locals are destroyed in reverse order, so the
  // package goes before the directory, reader and memory it rests on.
  pmContext memory(64 << 20);
  MessageLog log;
  MemoryInputStream input({data, size});
  ZipPartReader reader(memory, input, log);
  PartDirectory directory(memory, reader, log);
  ElementHandlers handlers;
  Package package(directory, handlers);
  RelationshipSet* root = nullptr;
  if (package.XPSRelationshipsStart(nullptr, root) == XPSResult::Ok && root != nullptr) {
    const Relationship* sequence = nullptr;
    if (root->XPSRelationshipFind(RelationshipType::FixedRepresentation, {}, true, sequence) == XPSResult::Ok &&
        sequence != nullptr) {
      PartPointer part;
      if (directory.XPSPartDirFetch(sequence->target, part) == XPSResult::Ok && part) {
        ResourcePointer resource;
        // The result is dropped because malformed markup is an ordinary outcome here; the run goes
        // on to the other parts.
        static_cast<void>(XPSParse(package.parserContext(), part, elementId(NamespaceId::Xps, "FixedDocumentSequence"),
                                   nullptr, resource));
      }
    }
  }
  // An Ok answer with a null part is skipped; only another result ends the loop.
  for (PartPointer part; directory.XPSPartDirFetchNext(part) == XPSResult::Ok;) {
    if (part) drain(*part);
  }
  // Runs after the parts are drained, and only if a root set was obtained.
  if (root != nullptr) static_cast<void>(root->XPSRelationshipsFinish());
  static_cast<void>(package.XPSDiscardEpilog());
  static_cast<void>(package.XPSContentTypeEpilog());
  return 0;
}
