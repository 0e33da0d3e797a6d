// The parse tree of a PrintTicket's framework elements, and the checks that the Feature handlers
// make on it. Nodes name their keyword by its id in the table of their kind.
#pragma once

#include <cstdint>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>

#include "xps/markup/parser.h"
#include "xps/ticket/keywords.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {

enum class NodeKind : std::uint32_t {
  PrintTicket = 1,
  Feature = 2,
  Option = 3,
  Property = 4,
  ScoredProperty = 5,
  Value = 6,
  ParameterRef = 7,
  ParameterInit = 8,
};

struct XPSPTNode {
  explicit XPSPTNode(pmContext& memory) : local(&memory), text(&memory) {}

  const char* element = "";  // its element's name, for messages
  NodeKind kind = NodeKind::PrintTicket;
  const Namespace* ns = nullptr;  // of the name, or of a Value's type
  std::pmr::string local;
  bool named = false;
  std::uint32_t id = 0;
  std::pmr::string text;                    // a Value's character data
  const std::pmr::string* value = nullptr;  // a Value's text, also set on its parent
  // The namespace that a QName Value's prefix names where the Value stands; the handlers run at
  // the ticket's end, where a prefix declared on an inner element is out of scope.
  const Namespace* valueNs = nullptr;
  XPSPTNode* next = nullptr;
  XPSPTNode* parent = nullptr;
  XPSPTNode* first = nullptr;
  XPSPTNode* last = nullptr;

  std::string_view valueText() const { return value != nullptr ? std::string_view(*value) : std::string_view(); }
  template <typename Id>
  Id as() const {
    return static_cast<Id>(id);
  }
};

class XPSPTTree {
 public:
  explicit XPSPTTree(pmContext& memory);

  XPSPTNode& root() { return nodes_.front(); }
  XPSPTNode* cursor = nullptr;

  // A new child of the cursor, which becomes the cursor. Throws when memory is short.
  //
  // The Properties of a Feature, an Option or a ScoredProperty describe it (how many of its
  // Options may be picked, a name to show) and no handler reads them: they keep their parent but
  // stay out of its children, so that the handlers walk only the Options, sub-Features and
  // ScoredProperties that they read. The ticket's own Properties and those inside a Property are
  // content, and are children like any other node.
  XPSPTNode& add(NodeKind kind, const char* element);

 private:
  pmContext& memory_;
  std::pmr::deque<XPSPTNode> nodes_;
};

// The reader's state during one parse.
struct TicketParse {
  TicketContext& context;
  XPSParser& parser;
  XPSPTTree& tree;

  MessageLog& log() const { return parser.log(); }
  XPSResult disposition(XPSResult code) const {
    return context.dispositions.XPSDisposition(DispositionContext::PrintTicket, code);
  }
  LevelRecords records() const { return levelRecords(context.settings); }
  // "Page" at the page level, "Document" at the others.
  const char* levelName() const { return context.settings.level == TicketLevel::Page ? "Page" : "Document"; }
};

// The checks: each logs where it fails and answers the code.
XPSResult XPSPTCheckSingle(TicketParse& parse, const XPSPTNode* node, NodeKind kind, const char* label);
XPSResult XPSPTCheckName(TicketParse& parse, const XPSPTNode* node);
XPSResult XPSPTGetValue(TicketParse& parse, const XPSPTNode* node, ValueType type);
XPSResult XPSPTGetParameterRef(TicketParse& parse, const XPSPTNode* node, ParameterId parameter);

// Numbers read as the C library's atoi and atof read them.
std::int32_t ticketInteger(std::string_view text);
double ticketDecimal(std::string_view text);

// The handlers of top-level Features and Properties.
XPSResult processFeature(TicketParse& parse, XPSPTNode& feature);
XPSResult processProperty(TicketParse& parse, XPSPTNode& property);

}  // namespace xpsrender
