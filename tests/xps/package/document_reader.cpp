/*
 * Walks a package from its root relationships down to its pages and keeps a text trace on the way,
 * so that two readings can be compared as strings. readDocument builds a Flow over a windowed
 * input, and run() reads the root relationships, the sequence, each document and each page in
 * turn. The callbacks write into the Recorder that parse() passes as the parser's user context,
 * and the Source values collected there name the parts of the next level. A failing read or check
 * ends the walk early, but the trace and log gathered so far still reach the caller.
 */
#include "document_reader.h"

#include <zlib.h>

#include <cstdio>

#include "support/attribute_text.h"
#include "support/package_writer.h"
#include "support/recording_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/markup/parser.h"
#include "xps/package/package.h"

namespace xpsrender::testing {
namespace {

struct Recorder {
  std::string trace;
  std::vector<std::string> sources;  // of DocumentReference and PageContent, in order
};

// Calls the generated handler first, so the trace shows converted values and not the markup's
// spelling: Opacity="1.5" comes out as Opacity=1. Attributes follow the order of the element's
// table, not that of the tag.
XPSResult recordStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(XPSGeneratedStart(parser, record, attributes));
  auto& recorder = *static_cast<Recorder*>(parser.userContext());
  recorder.trace += "<" + std::string(record.entry->name);
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    if (!record.has(i)) continue;
    const AttributeEntry& attribute = record.entry->attributes[i];
    recorder.trace += " " + std::string(attribute.name) + "=" + testing::describeAttribute(attribute, record[i]);
    if (attribute.name == "Source") recorder.sources.emplace_back(record[i].text);
  }
  recorder.trace += ">\n";
  return XPSResult::Ok;
}

XPSResult recordEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  static_cast<Recorder*>(parser.userContext())->trace += "</" + std::string(record.entry->name) + ">\n";
  return XPSGeneratedEnd(parser, record, code);
}

class Flow {
 public:
  Flow(WindowedStream& input, pmHeap& heap)
      : memory_(pmContext::kNoCap, heap),
        input_(input),
        reader_(memory_, input_, log_),
        directory_(memory_, reader_, log_),
        package_(directory_, installRecorders(handlers_)) {}

  XPSResult run() {
    RelationshipSet* root = nullptr;
    RETURN_IF_FAILED(package_.XPSRelationshipsStart(nullptr, root));
    const Relationship* sequence = nullptr;
    RETURN_IF_FAILED(root->XPSRelationshipFind(RelationshipType::FixedRepresentation, "", true, sequence));
    Recorder documents;
    RETURN_IF_FAILED(parse(sequence->target, contenttype::kFixedDocumentSequence, "FixedDocumentSequence", documents));
    for (const std::string& document : documents.sources) {
      Recorder pages;
      RETURN_IF_FAILED(parse(document, contenttype::kFixedDocument, "FixedDocument", pages));
      for (const std::string& page : pages.sources) RETURN_IF_FAILED(readPage(page));
      (void)directory_.XPSPartDirRemove(document);
    }
    RETURN_IF_FAILED(package_.XPSContentTypeEpilog());
    RETURN_IF_FAILED(package_.XPSDiscardEpilog());
    return root->XPSRelationshipsFinish();
  }

  std::string trace;
  // Declared ahead of the private members because reader_ and directory_ are constructed with it
  // and must be destroyed before it.
  RecordingLog log_;

 private:
  // Returns its argument so that the constructor can fill handlers_ inside package_'s initializer;
  // handlers_ must therefore stay declared before package_.
  static ElementHandlers& installRecorders(ElementHandlers& handlers) {
    for (ElementId id = 0; id < kElementCount; ++id) {
      if (kElements[id].ns == knownNamespace(NamespaceId::Xps)) handlers.set(id, {recordStart, XPSNoChild, recordEnd});
    }
    return handlers;
  }

  XPSResult fetch(std::string_view name, PartPointer& part) {
    const XPSResult code = directory_.XPSPartDirFetch(name, part);
    if (code != XPSResult::Ok) return XPSFail(log_, code, "%s not found in input stream", name);
    return XPSResult::Ok;
  }

  // The content type must match before any markup is parsed. The recorder's text is added even
  // when parsing fails, so the trace then ends with the last callback that ran.
  XPSResult parse(std::string_view name, std::string_view type, std::string_view root, Recorder& recorder) {
    PartPointer part;
    RETURN_IF_FAILED(fetch(name, part));
    RETURN_IF_FAILED(package_.XPSContentTypeCheck(name, type));
    trace += "part " + std::string(name) + "\n";
    ResourcePointer resource;
    const XPSResult code = XPSParse(package_.parserContext(), std::move(part), elementIdOf(root), &recorder, resource);
    trace += recorder.trace;
    return code;
  }

  static ElementId elementIdOf(std::string_view name) {
    for (ElementId id = 0; id < kElementCount; ++id) {
      if (kElements[id].name == name && kElements[id].ns == knownNamespace(NamespaceId::Xps)) return id;
    }
    return 0;
  }

  XPSResult readBytes(std::string_view name) {
    PartPointer part;
    RETURN_IF_FAILED(fetch(name, part));
    pmUnique<XPSInputStream> stream;
    RETURN_IF_FAILED(part->XPSPartOpenStream(stream));
    uLong crc = crc32(0, nullptr, 0);
    std::size_t size = 0;
    // An empty span marks the end. Size and checksum run over whatever spans arrive, so the
    // resulting line does not depend on how the bytes were divided.
    for (;;) {
      ByteSpan bytes;
      RETURN_IF_FAILED(stream->XPSInputStreamRequest(bytes));
      if (bytes.empty()) break;
      crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
      size += bytes.size();
      RETURN_IF_FAILED(stream->XPSInputStreamConsume(bytes.size()));
    }
    char line[128];
    std::snprintf(line, sizeof line, "bytes %zu %08lx\n", size, crc);
    trace += "part " + std::string(name) + " " + line;
    return XPSResult::Ok;
  }

  XPSResult readPage(const std::string& name) {
    PartPointer page;
    RETURN_IF_FAILED(fetch(name, page));
    RelationshipSet* relationships = nullptr;
    RETURN_IF_FAILED(package_.XPSRelationshipsStart(page.get(), relationships));
    const Relationship* ticket = nullptr;
    XPSResult found = relationships->XPSRelationshipFind(RelationshipType::PrintTicket, "", true, ticket);
    // NotFound only means that the page declares no ticket; other failures end the reading. The
    // same holds for the resource below.
    if (found == XPSResult::Ok) {
      trace += "ticket " + ticket->target + "\n";
      RETURN_IF_FAILED(readBytes(ticket->target));
    } else if (found != XPSResult::NotFound) {
      return found;
    }
    const Relationship* resource = nullptr;
    found =
        relationships->XPSRelationshipFind(RelationshipType::RequiredResource, "Resources/font.odttf", true, resource);
    if (found == XPSResult::Ok) {
      RETURN_IF_FAILED(readBytes(resource->target));
    } else if (found != XPSResult::NotFound) {
      return found;
    }
    RETURN_IF_FAILED(package_.XPSDiscardCheckPage(name));
    // The first fetch served the relationships lookup, which takes the part itself. parse()
    // fetches the page again by name, so this pointer is let go first.
    page.reset();
    Recorder recorder;
    // Kept in a variable so that the part is removed from the directory even when parsing fails.
    const XPSResult code = parse(name, contenttype::kFixedPage, "FixedPage", recorder);
    (void)directory_.XPSPartDirRemove(name);
    return code;
  }

  pmContext memory_;
  WindowedStream& input_;
  ZipPartReader reader_;
  PartDirectory directory_;
  ElementHandlers handlers_;
  Package package_;
};

}  // namespace

ReadOutcome readDocument(std::string_view zip, std::size_t window, pmHeap& heap) {
  ReadOutcome outcome;
  WindowedStream input(zip, window);
  {
    // The inner block destroys the Flow, which refers to input, before the consumed bytes are
    // counted.
    Flow flow(input, heap);
    outcome.code = flow.run();
    outcome.trace = flow.trace;
    outcome.log = flow.log_.text();
  }
  outcome.unreadBytes = zip.size() - input.consumed();
  return outcome;
}

}  // namespace xpsrender::testing
