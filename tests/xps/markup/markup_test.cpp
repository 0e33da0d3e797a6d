/*
 * Feeds page, relationship and print-ticket markup to XPSParser and checks what the element
 * callbacks receive, the code the parse ends with and what is logged. Many tests go through parse,
 * which creates a parser with a table of handlers, feeds the bytes whole or in pieces, and closes
 * the stream. The handlers share state through the parser's user context alone, so the type they
 * cast it to must be the one that the test has set. Expected traces list attributes in the order
 * of the element's table, not in that of the markup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/attribute_text.h"
#include "support/recording_log.h"
#include "xps/markup/parser.h"

namespace xpsrender {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Computed at compile time from namespace and local name. The ids index kElements and the handler
// table, and name the root that a parser is to expect.
constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");
constexpr ElementId kFixedDocument = elementId(NamespaceId::Xps, "FixedDocument");
constexpr ElementId kPath = elementId(NamespaceId::Xps, "Path");
constexpr ElementId kCanvas = elementId(NamespaceId::Xps, "Canvas");
constexpr ElementId kRelationships = elementId(NamespaceId::Relationships, "Relationships");

// The default namespace, which puts unprefixed elements into the page markup. The next two bind
// the prefixes mc, for markup compatibility, and o, for a namespace that the parser understands,
// so that Requires="o" can be satisfied.
const std::string kXps = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\"";
const std::string kMc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
const std::string kCore = std::string("xmlns:o=\"") + std::string(kCoreNamespace) + "\"";

// The user context of the recording callbacks. They cast the parser's pointer back to this type,
// so they can run only under a parser that was given a Trace.
struct Trace {
  std::string text;
};

// The generated Start runs first, because it fills the record from the attributes; before it there
// would be no values to note. The element is traced even when that fails, and the failure is
// passed on unchanged.
XPSResult recordStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  const XPSResult code = XPSGeneratedStart(parser, record, attributes);
  auto& trace = static_cast<Trace*>(parser.userContext())->text;
  trace += "<" + std::string(record.entry->name);
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    // The presence bit decides, not the value: an attribute given as 0 is traced, and one that the
    // markup lacks is left out.
    if (record.has(i))
      trace += " " + std::string(record.entry->attributes[i].name) + "=" +
               testing::describeAttribute(record.entry->attributes[i], record[i]);
  }
  trace += ">";
  return code;
}

// Paths hand up a drawable; canvases and the page note what reaches them.
XPSResult pathEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  static_cast<Trace*>(parser.userContext())->text += "</" + std::string(record.entry->name) + ">";
  // The resource is set before the generated End takes the record. Traces read "</Path>[drawable
  // to Canvas]", since the path's End has written its tag before the parent hears of the drawable.
  record.resource = std::make_shared<XPSResource>(ResourceKind::Drawable);
  return XPSGeneratedEnd(parser, record, code);
}

// Also runs while a failed parse is unwound, with the failure in code. Handing code to the
// generated End and returning its result keeps that failure.
XPSResult recordEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  static_cast<Trace*>(parser.userContext())->text += "</" + std::string(record.entry->name) + ">";
  return XPSGeneratedEnd(parser, record, code);
}

XPSResult recordChild(XPSParser& parser, ElementRecord& parent, ResourcePointer resource) {
  // A child may come without a resource, and then nothing is noted. This is why the expected
  // traces show no drawable after a Glyphs or a nested Canvas.
  if (resource)
    static_cast<Trace*>(parser.userContext())->text += "[drawable to " + std::string(parent.entry->name) + "]";
  return XPSResult::Ok;
}

// What is left of a parse once its parser is gone: the texts are copies, so a test may compare
// several of these.
struct Parsed {
  XPSResult code;
  std::string trace;
  std::string log;
};

// Recording covers the elements of the page namespace. Those of other namespaces keep what a
// default ElementHandlers holds, so they leave no mark in a trace.
ElementHandlers recordingHandlers() {
  ElementHandlers handlers;
  for (ElementId id = 0; id < kElementCount; ++id) {
    if (kElements[id].ns == knownNamespace(NamespaceId::Xps)) handlers.set(id, {recordStart, recordChild, recordEnd});
  }
  // Must follow the loop, which would otherwise put recordEnd back and take the drawable from the
  // path.
  handlers.set(kPath, {recordStart, recordChild, pathEnd});
  return handlers;
}

// Parses markup fed `chunk` bytes at a time.
Parsed parse(const std::string& markup, ElementId root = kFixedPage, std::size_t chunk = 0,
             const ElementHandlers& handlers = recordingHandlers(), std::size_t maxTokenBytes = kMaxTokenBytes) {
  // Memory, log and trace are declared outside the parser's block, because the parser uses them
  // until it is destroyed at the end of that block.
  pmContext memory;
  RecordingLog log;
  Trace trace;
  XPSResult code;
  {
    pmUnique<XPSParser> parser;
    code =
        XPSParser::XPSParserCreate({memory, log, handlers, maxTokenBytes}, "Documents/1/Pages/1.fpage", root, parser);
    // Creation can fail, for instance on its arguments; there is then no parser to feed, and the
    // log says why.
    if (code != XPSResult::Ok) return {code, "", log.text()};
    parser->setUserContext(&trace);
    const ByteSpan bytes = asBytes(markup);
    // A chunk of 0 feeds the markup in one piece. For empty markup the step is 0 as well, which is
    // harmless because the loop below has no byte to run for.
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    // Feeding stops at the first failure. The last piece is cut to what remains: 10 bytes with a
    // chunk of 3 go in as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < bytes.size() && code == XPSResult::Ok; at += step) {
      code = parser->XPSParseBuffer(bytes.subspan(at, std::min(step, bytes.size() - at)), false);
    }
    // The stream is closed even after a failure, but the result of closing counts only if the
    // pieces went in well. Otherwise a later code could hide the first one. Markup that ends too
    // early is found here.
    const XPSResult final = parser->XPSParseBuffer({}, true);
    if (code == XPSResult::Ok) code = final;
  }
  // Checked for parses that fail as well as for those that succeed: with the parser destroyed,
  // everything it took from memory must have been given back, also for elements that were still
  // open.
  EXPECT_EQ(memory.bytesInUse(), 0U);
  return {code, trace.text, log.text()};
}

// Wraps content in a root that has what a page needs, so that a test's own markup holds the one
// point it is about. With no extra attributes the trace begins with "<FixedPage Width=10
// Height=10>", which later tests cut off.
std::string page(const std::string& content, const std::string& attributes = "") {
  return "<FixedPage " + kXps + " Width=\"10\" Height=\"10\" " + attributes + ">" + content + "</FixedPage>";
}

// One piece of markup and how it is to be refused. An empty message asks for an empty log;
// otherwise the message need only be a part of the log. GeneratedEndsNameThemselvesWhenUnwound
// uses what for a callback's name and leaves message null.
struct Refusal {
  const char* what;
  std::string markup;
  ElementId root;
  XPSResult code;
  const char* message;
};

TEST(ElementLayer, RefusesMalformedMarkupWithItsCodeAndMessage) {
  // 300 canvases, properly closed, so that the depth is the one thing wrong with them.
  const std::string nested = [] {
    std::string canvases;
    for (int i = 0; i < 300; ++i) canvases += "<Canvas>";
    for (int i = 0; i < 300; ++i) canvases += "</Canvas>";
    return canvases;
  }();
  // The code tells the kinds of refusal apart: StructureError for broken XML, InvalidTag for an
  // element out of place, InvalidAttribute for an unknown name or keyword, InvalidValue for a text
  // that its type does not allow. Some rows need care when changed: the gradient has one stop
  // where the model asks for more, and the Fill comes after the Stroke, which the sequence of a
  // Path forbids although both are known elements.
  const std::vector<Refusal> refusals = {
      {"empty part", "", kFixedPage, XPSResult::EmptyXMLStream, ""},
      {"cut inside the root", "<FixedPage " + kXps + " Width=\"1\" Height=\"1\"><Path/>", kFixedPage,
       XPSResult::StructureError, "XML_Parse found incomplete XML data stream while processing"},
      {"XML 1.1", "<?xml version=\"1.1\"?>" + page(""), kFixedPage, XPSResult::UnsupportedAttribute,
       "expected XML Version 1.0 - got 1.1"},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + page(""), kFixedPage,
       XPSResult::UnsupportedAttribute, "expected encoding UTF-8 or UTF-16 - got ISO-8859-1"},
      {"DTD", "<!DOCTYPE FixedPage []>" + page(""), kFixedPage, XPSResult::InvalidTag, "DTD not allowed in XPS markup"},
      {"syntax", page("<Path></Canvas>"), kFixedPage, XPSResult::StructureError,
       "XML_Parse returned error \"mismatched tag\""},
      {"unknown element", page("<Paths/>"), kFixedPage, XPSResult::InvalidTag,
       "Unknown Element \"http://schemas.microsoft.com/xps/2005/06:Paths\""},
      {"wrong root", page(""), kFixedDocument, XPSResult::InvalidTag, "Possible Element \"FixedDocument\""},
      {"document without pages", "<FixedDocument " + kXps + "/>", kFixedDocument, XPSResult::InvalidTag,
       "Expecting Child Element before EndElement \"FixedDocument\""},
      {"one gradient stop",
       page("<Path><Path.Fill><LinearGradientBrush><LinearGradientBrush.GradientStops><GradientStop/>"
            "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"),
       kFixedPage, XPSResult::InvalidTag,
       "Expecting Child Element before EndElement \"LinearGradientBrush.GradientStops\""},
      {"fill after stroke", page("<Path><Path.Stroke><SolidColorBrush/></Path.Stroke><Path.Fill/></Path>"), kFixedPage,
       XPSResult::InvalidTag, "Unknown Element \"http://schemas.microsoft.com/xps/2005/06:Path.Fill\""},
      {"fill without brush", page("<Path><Path.Fill></Path.Fill></Path>"), kFixedPage, XPSResult::InvalidTag,
       "Expecting Child Element before EndElement \"Path.Fill\""},
      {"two geometry transforms",
       page("<Path><Path.Data><PathGeometry><PathGeometry.Transform><MatrixTransform/></PathGeometry.Transform>"
            "<PathGeometry.Transform/></PathGeometry></Path.Data></Path>"),
       kFixedPage, XPSResult::InvalidTag, "Unknown Element"},
      {"foreign attribute", page("<Path Foo=\"1\"/>"), kFixedPage, XPSResult::InvalidAttribute,
       "Attribute \"Foo\" not valid for element \"Path\""},
      {"enumeration case",
       page("<Canvas><Canvas.OpacityMask><ImageBrush TileMode=\"none\"/></Canvas.OpacityMask></Canvas>"), kFixedPage,
       XPSResult::InvalidAttribute,
       "Invalid value \"none\" for enum \"XPSST_TileMode\". Possible values are \"None\" \"Tile\" \"FlipX\" \"FlipY\" "
       "\"FlipXY\""},
      {"empty language", page("", "xml:lang=\"\""), kFixedPage, XPSResult::InvalidValue, "Invalid xml:lang attribute"},
      {"long subtag", page("", "xml:lang=\"abcdefghi\""), kFixedPage, XPSResult::InvalidValue, "Invalid xml:lang"},
      {"trailing dash", page("", "xml:lang=\"en-\""), kFixedPage, XPSResult::InvalidValue, "Invalid xml:lang"},
      {"underscore", page("", "xml:lang=\"en_US\""), kFixedPage, XPSResult::InvalidValue, "Invalid xml:lang"},
      {"name with digit first", page("<Canvas Name=\"1a\"/>"), kFixedPage, XPSResult::InvalidValue,
       "Invalid xml::id value \"1a\""},
      {"name with colon", page("<Canvas Name=\"a:b\"/>"), kFixedPage, XPSResult::InvalidValue, "Invalid xml::id value"},
      {"name with blank", page("<Canvas Name=\"a b\"/>"), kFixedPage, XPSResult::InvalidValue, "Invalid xml::id value"},
      {"nesting", page(nested), kFixedPage, XPSResult::LimitExceeded, "nested too deeply"},
      {"unbound ignorable prefix", page("", kMc + " mc:Ignorable=\"q\""), kFixedPage, XPSResult::InvalidAttribute,
       "Unrecognized namespace \"q\""},
      {"process content of a namespace not ignorable",
       page("", kMc + " xmlns:q=\"urn:q\" xmlns:r=\"urn:r\" mc:ProcessContent=\"r:E\" mc:Ignorable=\"q\""), kFixedPage,
       XPSResult::InvalidAttribute, "namespace \"urn:r\" must be declared ignorable in the same element"},
      {"fallback only", page("<mc:AlternateContent " + kMc + "><mc:Fallback/></mc:AlternateContent>"), kFixedPage,
       XPSResult::InvalidTag, "Alternate Content Element without any Choice Elements"},
      // Taken for markup compatibility's by its local name, it ends in the namespace it began in.
      {"alternatives in the page's namespace", page("<AlternateContent><mc:Fallback " + kMc + "/></AlternateContent>"),
       kFixedPage, XPSResult::InvalidTag,
       "EndElement \"http://schemas.microsoft.com/xps/2005/06:AlternateContent\" namespace "
       "\"http://schemas.microsoft.com/xps/2005/06\" doesn't match StartElement namespace "
       "\"http://schemas.openxmlformats.org/markup-compatibility/2006\""},
      {"nested alternatives",
       page("<mc:AlternateContent " + kMc + " " + kCore +
            "><mc:Choice Requires=\"o\"><Canvas><mc:AlternateContent>"
            "<mc:Choice Requires=\"o\"/></mc:AlternateContent></Canvas></mc:Choice></mc:AlternateContent>"),
       kFixedPage, XPSResult::StructureError, "Nested AlternateContent element is illegal."},
      // The content model of AlternateContent refuses a Choice after the Fallback before the Choice starts.
      {"choice after fallback",
       page("<mc:AlternateContent " + kMc + " " + kCore +
            "><mc:Fallback/><mc:Choice Requires=\"o\"/></mc:AlternateContent>"),
       kFixedPage, XPSResult::InvalidTag, "No Child elements expected."},
      {"processed content outside the model",
       page("<Canvas " + kMc +
            " xmlns:q=\"urn:q\" mc:Ignorable=\"q\" mc:ProcessContent=\"q:G\"><q:G><PathFigure/>"
            "</q:G></Canvas>"),
       kFixedPage, XPSResult::InvalidTag, "Unknown Element \"http://schemas.microsoft.com/xps/2005/06:PathFigure\""},
      {"must understand", page("", kMc + " xmlns:q=\"urn:q\" mc:MustUnderstand=\"q\""), kFixedPage,
       XPSResult::StructureError, "requires unsupported namespace \"urn:q\""},
      {"prefixed requires",
       page("<mc:AlternateContent " + kMc + " " + kCore + "><mc:Choice mc:Requires=\"o\"/></mc:AlternateContent>"),
       kFixedPage, XPSResult::InvalidTag, "must not be prefixed"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    const Parsed parsed = parse(refusal.markup, refusal.root);
    EXPECT_EQ(parsed.code, refusal.code) << parsed.log;
    // The empty part is the row without a message: it is told by its code alone, and the parser
    // must not log anything for it.
    if (*refusal.message != 0) {
      EXPECT_THAT(parsed.log, HasSubstr(refusal.message));
    } else {
      EXPECT_EQ(parsed.log, "");
    }
  }
}

TEST(ElementLayer, ParsesEachKindOfAttribute) {
  // Numbers out of range are moved to the nearest bound instead of being refused: an opacity of
  // -0.2 becomes 0, a miter limit of 0.5 becomes 1, a bidi level of -4 becomes 0. A number is read
  // as far as it goes, so "  -1.5e2abc" gives -150 and "1e" gives 1. Booleans are matched by case:
  // "True" counts as 0, "true" as 1.
  const Parsed parsed = parse(
      page("<Path Opacity=\"-0.2\" StrokeMiterLimit=\"0.5\" StrokeThickness=\"-3\" StrokeDashOffset=\"  -1.5e2abc\" "
           "SnapsToDevicePixels=\"True\" StrokeLineJoin=\"Round\" FixedPage.NavigateUri=\"http://x.example/a\"/>"
           "<Glyphs BidiLevel=\"-4\" IsSideways=\"true\" FontUri=\"/Resources/../Fonts/./a.ttf\" OriginX=\"1e\"/>"
           "<Canvas Name=\"_a.b-c\xE0\xB8\x81\" xml:lang=\"x-none\"/>",
           "xml:lang=\"en-US\" Name=\"p1\""));
  ASSERT_EQ(parsed.code, XPSResult::Ok) << parsed.log;
  // The font's path is resolved: "/Resources/../Fonts/./a.ttf" loses its dot segments and its
  // leading slash. The NavigateUri, which has a scheme, stays as written.
  EXPECT_EQ(parsed.trace,
            "<FixedPage Width=10 Height=10 lang=en-US Name=p1>"
            "<Path Opacity=0 StrokeDashOffset=-150 StrokeLineJoin=2 StrokeMiterLimit=1 StrokeThickness=0 "
            "FixedPage.NavigateUri=http://x.example/a SnapsToDevicePixels=0></Path>[drawable to FixedPage]"
            "<Glyphs BidiLevel=0 FontUri=Fonts/a.ttf OriginX=1 IsSideways=1></Glyphs>"
            "<Canvas Name=_a.b-c\xE0\xB8\x81 lang=x-none></Canvas></FixedPage>");
}

// URIs, IDs and language tags collapse their white space: writers that break or indent long attribute
// values leave blanks and line breaks around them, which are not part of the value.
TEST(ElementLayer, ReadsUrisIdsAndLanguageTagsWithoutTheWhiteSpaceAroundThem) {
  // The expected trace is any part of the real one. Rows that fail leave it empty, which every
  // trace contains, so for them the code alone decides.
  struct Case {
    const char* what;
    std::string content;
    XPSResult code;
    std::string trace;  // a part of it
  };
  // Relative URIs are resolved against the part name that parse gives,
  // "Documents/1/Pages/1.fpage", so "../Fonts/a.ttf" becomes "Documents/1/Fonts/a.ttf". The breaks
  // are written as character references because XML turns a literal line break in an attribute
  // into a space before the parser's callbacks could see it.
  const std::vector<Case> cases = {
      {"relative part", "<Glyphs FontUri=\" ../Fonts/a.ttf \"/>", XPSResult::Ok, "FontUri=Documents/1/Fonts/a.ttf>"},
      {"absolute part, line breaks", "<Glyphs FontUri=\"&#10;  /Fonts/a.ttf&#13;&#10;\"/>", XPSResult::Ok,
       "FontUri=Fonts/a.ttf>"},
      {"tabs", "<Glyphs FontUri=\"&#9;/Fonts/a.ttf&#9;\"/>", XPSResult::Ok, "FontUri=Fonts/a.ttf>"},
      {"with a scheme", "<Path FixedPage.NavigateUri=\" http://x.example/a \"/>", XPSResult::Ok,
       "NavigateUri=http://x.example/a>"},
      {"language", "<Canvas xml:lang=\" en-US&#10;\"/>", XPSResult::Ok, "<Canvas lang=en-US>"},
      {"blank inside a language", "<Canvas xml:lang=\"en -US\"/>", XPSResult::InvalidValue, ""},
      {"blanks alone as a language", "<Canvas xml:lang=\"  \"/>", XPSResult::InvalidValue, ""},
      // A name of the page markup is no ID: blanks around it are in it.
      {"blank around a name", "<Canvas Name=\" a\"/>", XPSResult::InvalidValue, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed parsed = parse(page(c.content));
    EXPECT_EQ(parsed.code, c.code) << parsed.log;
    EXPECT_THAT(parsed.trace, HasSubstr(c.trace));
  }
  // A relationship's ID and its URIs, in the package's own markup.
  const Parsed relationships = parse(
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\" R0&#10;\" Type=\"&#10; http://x.example/t \" Target=\" ../a.fpage\"/></Relationships>",
      kRelationships);
  // The code alone is checked: recordingHandlers traces no elements of the relationships
  // namespace, so there is no trace to compare.
  EXPECT_EQ(relationships.code, XPSResult::Ok) << relationships.log;
}

// Element after element names the same font, relative to the page or not: each value resolves
// on its own, whatever the one before it was.
TEST(ElementLayer, ResolvesEachRelativeUriWhateverCameBefore) {
  // The list returns to "../Fonts/a.ttf" after other values, repeats it at once, pads it with
  // blanks and changes its case to "A.ttf". A result kept from an earlier element and matched too
  // loosely, or kept for too long, would show up in one of these places.
  const std::vector<std::pair<std::string, std::string>> uris = {
      {"../Fonts/a.ttf", "Documents/1/Fonts/a.ttf"},   {"../Fonts/a.ttf", "Documents/1/Fonts/a.ttf"},
      {" ../Fonts/a.ttf ", "Documents/1/Fonts/a.ttf"}, {"b.ttf", "Documents/1/Pages/b.ttf"},
      {"../Fonts/a.ttf", "Documents/1/Fonts/a.ttf"},   {"/Fonts/a.ttf", "Fonts/a.ttf"},
      {"../Fonts/a.ttf", "Documents/1/Fonts/a.ttf"},   {"../Fonts/A.ttf", "Documents/1/Fonts/A.ttf"},
      {"./b.ttf", "Documents/1/Pages/b.ttf"},          {"b.ttf", "Documents/1/Pages/b.ttf"},
  };
  std::string content, expected;
  for (const auto& [uri, resolved] : uris) {
    content += "<Glyphs FontUri=\"" + uri + "\"/>";
    expected += "<Glyphs FontUri=" + resolved + "></Glyphs>";
  }
  const Parsed parsed = parse(page(content));
  ASSERT_EQ(parsed.code, XPSResult::Ok) << parsed.log;
  // The elements are expected as one unbroken run, so a wrong value anywhere in the list, or a
  // trace out of order, fails the match.
  EXPECT_THAT(parsed.trace, HasSubstr(expected));
}

// Element after element writes the same thickness, caps and flags, which the layer then reads once:
// each element still has the values that its own texts give, bit for bit, as it has alone, whatever
// the elements before it wrote, and a text that is no value still fails where it stands.
TEST(ElementLayer, ReadsEachValueWhateverCameBefore) {
  // Starts from the recording handlers, so the page around the elements is still traced in the
  // plain form that the constant framed below expects.
  ElementHandlers handlers = recordingHandlers();
  // The trace of recordStart, with every number in all its bits.
  const auto exactStart = [](XPSParser& parser, ElementRecord& record, const char** attributes) {
    const XPSResult code = XPSGeneratedStart(parser, record, attributes);
    auto& trace = static_cast<Trace*>(parser.userContext())->text;
    trace += "<" + std::string(record.entry->name);
    char number[64];
    for (std::size_t i = 0; i < record.values.size(); ++i) {
      if (!record.has(i)) continue;
      // The format %a writes a double in hexadecimal and loses no bit, so 0.16 and
      // 0.16000000000001 stay apart where a short decimal could show both alike. The integer is
      // written too, because flags and enumerations live there.
      std::snprintf(number, sizeof number, "%a|%d", record[i].number, record[i].integer);
      trace += " " + std::string(record.entry->attributes[i].name) + "=" + number;
    }
    trace += ">";
    return code;
  };
  // Path keeps pathEnd and the other two recordEnd, so that drawables reach the page as in other
  // traces; only the way values are written changes.
  for (const ElementId id : {kPath, kCanvas, elementId(NamespaceId::Xps, "Glyphs")})
    handlers.set(id, {exactStart, recordChild, id == kPath ? pathEnd : recordEnd});
  // An attribute of an element and texts to draw from. Each text must be one that the parser
  // accepts, since every element drawn is first parsed alone and has to succeed.
  struct Pool {
    const char* element;
    const char* attribute;
    std::vector<const char*> texts;
  };
  // The texts are chosen to be easy to mistake for one another: "0.16", "0.16 " and "0.160" differ
  // in spelling but not in value, "0.1" is the beginning of "0.16", and "0.50000000000000001"
  // rounds to the same double as "0.5". "1e400" is beyond the range of a double.
  const Pool pools[] = {
      {"Path", "StrokeThickness", {"0.16", "0.16 ", "0.1", "0.160", "-3", "1e400", "0.16000000000001", "7"}},
      {"Path", "StrokeDashOffset", {"-2", "-2.0", "  -1.5e2abc", "0.1"}},
      {"Path", "Opacity", {"0.5", "-0.2", "2", "0.50000000000000001"}},
      {"Path", "StrokeLineJoin", {"Round", "Bevel", "Miter"}},
      {"Path", "StrokeStartLineCap", {"Round", "Flat", "Square", "Triangle"}},
      {"Path", "SnapsToDevicePixels", {"true", "1", " true ", "false", "0", "yes"}},
      {"Canvas", "Opacity", {"0.5", "0.25", "1"}},
      {"Glyphs", "BidiLevel", {"1", "-4", "99", "01"}},
      {"Glyphs", "IsSideways", {"true", "false"}},
      // At the indices of StrokeThickness and Opacity in a Path, of kinds that bound them otherwise.
      {"Glyphs", "Opacity", {"7", "0.16", "-3"}},
      {"Glyphs", "FontRenderingEmSize", {"2", "0.5", "-0.2"}},
  };
  // The fixed seed makes the same 600 elements on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string content, expected;
  const std::string framed = "<FixedPage Width=10 Height=10>";
  for (std::size_t i = 0; i < 600; ++i) {
    const auto& pool = pools[random() % std::size(pools)];
    std::string element = "<" + std::string(pool.element);
    // The pool's attribute, and now and then another of the same element.
    std::vector<const Pool*> chosen = {&pool};
    // Another attribute of the same element joins with a chance of one in three. The pool's own
    // attribute is left out, since XML refuses an element that has the same attribute twice; no
    // two pools of one element share a name for the same reason.
    for (const auto& other : pools)
      if (&other != &pool && std::string_view(other.element) == pool.element && random() % 3 == 0)
        chosen.push_back(&other);
    for (const auto* each : chosen)
      element += " " + std::string(each->attribute) + "=\"" + each->texts[random() % each->texts.size()] + "\"";
    element += "/>";
    content += element;
    // A parser of its own, with no earlier element, gives the values that this element must also
    // have in the long run below.
    const Parsed single = parse(page(element), kFixedPage, 0, handlers);
    ASSERT_EQ(single.code, XPSResult::Ok) << element << single.log;
    ASSERT_TRUE(single.trace.starts_with(framed)) << single.trace;
    // Cuts the page's start and end from the trace, which leaves the element itself and, for a
    // path, the note of its drawable. Joined together these pieces are what one page with all the
    // elements must trace.
    expected += single.trace.substr(framed.size(), single.trace.size() - framed.size() - std::strlen("</FixedPage>"));
  }
  const Parsed all = parse(page(content), kFixedPage, 0, handlers);
  ASSERT_EQ(all.code, XPSResult::Ok) << all.log;
  EXPECT_EQ(all.trace, framed + expected + "</FixedPage>");

  // The accepted "Round" comes first, so that a remembered value is there to be matched. The
  // second text differs in the case of one letter and must still be refused.
  const Parsed refused =
      parse(page("<Path StrokeLineJoin=\"Round\"/><Path StrokeLineJoin=\"round\"/>"), kFixedPage, 0, handlers);
  EXPECT_EQ(refused.code, XPSResult::InvalidAttribute);
  EXPECT_THAT(refused.log, HasSubstr("Invalid value \"round\" for enum"));
}

TEST(ElementLayer, AcceptsWhatTheContentModelsAllow) {
  // A null trace asks for success alone, as in the row with the geometry, whose markup matters for
  // its order and not for its values.
  struct Case {
    const char* what;
    std::string content;
    const char* trace;
  };
  // Elements and attributes in an ignorable namespace vanish together with their content, unless
  // ProcessContent names them: then the wrapper goes and its children count as the parent's own.
  // Of the alternatives one is taken, the first Choice whose namespaces are understood, and the
  // Fallback if there is none. The drawables in the traces show which parent the admitted paths
  // reach.
  const std::vector<Case> cases = {
      {"paths before the resources",
       "<Canvas><Path/><Canvas.Resources><ResourceDictionary/></Canvas.Resources><Path/></Canvas>",
       "<Canvas><Path></Path>[drawable to Canvas]<Canvas.Resources><ResourceDictionary></ResourceDictionary>"
       "</Canvas.Resources><Path></Path>[drawable to Canvas]</Canvas>"},
      {"transform after figures",
       "<Path><Path.Data><PathGeometry><PathFigure><PolyLineSegment/></PathFigure><PathGeometry.Transform>"
       "<MatrixTransform/></PathGeometry.Transform><PathFigure><ArcSegment/></PathFigure></PathGeometry></Path.Data>"
       "</Path>",
       nullptr},
      {"ignorable element skipped",
       "<Canvas " + kMc +
           " xmlns:q=\"urn:q\" mc:Ignorable=\"q\" q:Extra=\"1\"><q:Thing><Bogus/></q:Thing><Path/>"
           "</Canvas>",
       "<Canvas><Path></Path>[drawable to Canvas]</Canvas>"},
      {"processed content continues the model",
       "<Canvas " + kMc +
           " xmlns:q=\"urn:q\" mc:Ignorable=\"q\" mc:ProcessContent=\"q:Group\"><q:Group><Path/>"
           "</q:Group></Canvas>",
       "<Canvas><Path></Path>[drawable to Canvas]</Canvas>"},
      {"first satisfiable choice",
       "<Canvas " + kMc + " " + kCore +
           "><mc:AlternateContent><mc:Choice Requires=\"o\"><Path Name=\"a\"/></mc:Choice>"
           "<mc:Choice Requires=\"o\"><Path Name=\"b\"/></mc:Choice><mc:Fallback><Path Name=\"c\"/></mc:Fallback>"
           "</mc:AlternateContent></Canvas>",
       "<Canvas><Path Name=a></Path>[drawable to Canvas]</Canvas>"},
      {"fallback when a choice needs the unknown",
       "<Canvas " + kMc +
           " xmlns:q=\"urn:q\"><mc:AlternateContent><mc:Choice Requires=\"q\"><Path Name=\"a\"/>"
           "</mc:Choice><mc:Fallback><Path Name=\"c\"/></mc:Fallback></mc:AlternateContent></Canvas>",
       "<Canvas><Path Name=c></Path>[drawable to Canvas]</Canvas>"},
      // The order of attributes means nothing: Ignorable covers those written before it.
      {"ignorable attributes before their declaration",
       "<Canvas q:Extra=\"1\" mc:ProcessContent=\"q:Group\" " + kMc +
           " xmlns:q=\"urn:q\" mc:Ignorable=\"q\"><q:Group><Path q:More=\"2\" Name=\"a\"/></q:Group></Canvas>",
       "<Canvas><Path Name=a></Path>[drawable to Canvas]</Canvas>"},
      // Names in letters that the name classes of XML 1.0 predate: Khmer with its marks, Ethiopic,
      // and ideographs of the first extension.
      {"names in later letters",
       "<Canvas Name=\"\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x9C\"><Path Name=\"\xE1\x88\xB0\xE1\x88\x8B_1\"/>"
       "</Canvas><Glyphs Name=\"\xE3\x90\x80\xE5\x90\x8D\"/>",
       "<Canvas Name=\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x9C><Path Name=\xE1\x88\xB0\xE1\x88\x8B_1></Path>"
       "[drawable to Canvas]</Canvas><Glyphs Name=\xE3\x90\x80\xE5\x90\x8D></Glyphs>"},
      {"lists broken over lines",
       "<Canvas " + kMc + " " + kCore +
           " xmlns:q=\"urn:q\" xmlns:r=\"urn:r\" mc:Ignorable=\"q&#10;r\" mc:ProcessContent=\"q:Group&#13;&#10;r:Set\" "
           "r:Extra=\"1\"><q:Group><Path/></q:Group><r:Set><mc:AlternateContent><mc:Choice Requires=\"&#10;o\">"
           "<Path Name=\"a\"/></mc:Choice></mc:AlternateContent></r:Set></Canvas>",
       "<Canvas><Path></Path>[drawable to Canvas]<Path Name=a></Path>[drawable to Canvas]</Canvas>"},
      // A wildcard processes every element of its namespace, and only of its namespace.
      {"processed content of a whole namespace",
       "<Canvas " + kMc +
           " xmlns:q=\"urn:q\" xmlns:r=\"urn:r\" mc:Ignorable=\"q r\" mc:ProcessContent=\"q:*\"><q:Group><Path/>"
           "<q:Set><Path Name=\"a\"/></q:Set></q:Group><r:Group><Path Name=\"b\"/></r:Group></Canvas>",
       "<Canvas><Path></Path>[drawable to Canvas]<Path Name=a></Path>[drawable to Canvas]</Canvas>"},
      {"unknown prefix as unprefixed", "<Path xmlns:q=\"urn:q\" q:Opacity=\"0.5\"/>",
       "<Path Opacity=0.5></Path>[drawable to FixedPage]"},
      {"core namespace understood", "<Canvas " + kMc + " " + kCore + " mc:MustUnderstand=\"o\"/>", "<Canvas></Canvas>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Parsed parsed = parse(page(test.content));
    // Asserted, because the trace is cut by fixed lengths below, and the trace of a failed parse
    // might be too short for that.
    ASSERT_EQ(parsed.code, XPSResult::Ok) << parsed.log;
    if (test.trace != nullptr) {
      // The markup-compatibility elements record nothing; what they admit reaches the real parent.
      std::string trace = parsed.trace;
      const std::string start = "<FixedPage Width=10 Height=10>";
      // The 12 is the length of "</FixedPage>", so what is compared is the content of the page
      // without the page's own tags.
      EXPECT_EQ(trace.substr(start.size(), trace.size() - start.size() - 12), test.trace);
    }
  }
}

// A stream split anywhere, inside a tag or a character, reads as if it came whole.
TEST(ElementLayer, SplittingTheStreamChangesNothing) {
  // The name holds a character of two bytes, so a chunk of one byte cuts it in half, and the
  // markup has tags, names and values for the other sizes to cut.
  const std::string markup = page("<Canvas Name=\"n\xC3\xA9\"><Path Data=\"M 0,0\" Opacity=\"0.25\"/></Canvas>");
  const Parsed whole = parse(markup);
  // Without this a markup that fails the same way in both forms would pass as equal.
  ASSERT_EQ(whole.code, XPSResult::Ok) << whole.log;
  for (const std::size_t chunk : {1, 2, 3, 7}) {
    const Parsed split = parse(markup, kFixedPage, chunk);
    EXPECT_EQ(split.code, XPSResult::Ok);
    EXPECT_EQ(split.trace, whole.trace);
  }
}

// The Path's Data as expat hands it to the Start callback.
XPSResult dataStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  // expat hands over names and values in turn and ends the list with a null pointer, so the step
  // is two. The value is taken from this list, before the generated Start reads it, and replaces
  // the trace instead of adding to it.
  for (; *attributes != nullptr; attributes += 2) {
    if (std::string_view(attributes[0]) == "Data") static_cast<Trace*>(parser.userContext())->text = attributes[1];
  }
  return XPSGeneratedStart(parser, record, attributes);
}

// A token of megabytes, which spans many windows of input and arrives in pieces of every size,
// reaches the element whole and exact: references resolved and characters of two bytes unbroken
// wherever the windows cut them.
TEST(ElementLayer, ALongTokenArrivesWholeInWindowsOfEverySize) {
  // Each round adds a text such as "L 0,1 &#x20;", a character of two bytes and "&amp;". The
  // expected text has the references resolved, so it has two spaces there: the written one and the
  // one from the reference. Growing the number changes the length of a round, so the pieces cut it
  // at different points.
  std::string written;
  std::string expected;
  for (int i = 0; written.size() < 3'000'000; ++i) {
    const std::string number = std::to_string(i);
    written += "L " + number + ",1 &#x20;\xC3\xA9&amp;";
    expected += "L " + number + ",1  \xC3\xA9&";
  }
  // Just the Path gets a callback of its own. A trace of megabytes thus holds the Data text and
  // nothing else, and can be compared with expected directly.
  ElementHandlers handlers;
  handlers.set(kPath, {dataStart, XPSNoChild, XPSGeneratedEnd});
  const std::string markup = page("<Canvas/><Path Data=\"" + written + "\"/><Canvas/>");
  // Bytes one at a time, a small odd size that falls anywhere in a reference, and a size like that
  // of a read buffer. The token of over 3,000,000 bytes must also stay below the default limit
  // that parse passes on.
  for (const std::size_t window : {1, 7, 32768}) {
    SCOPED_TRACE(window);
    const Parsed parsed = parse(markup, kFixedPage, window, handlers);
    ASSERT_EQ(parsed.code, XPSResult::Ok) << parsed.log;
    // Sizes first, then a plain comparison inside EXPECT_TRUE: a failure then reports the lengths
    // or a false, and does not print two texts of megabytes.
    ASSERT_EQ(parsed.trace.size(), expected.size());
    EXPECT_TRUE(parsed.trace == expected);
  }
}

// A token longer than the limit is refused where it begins, whether it arrives whole or in pieces;
// one of exactly the limit is read.
TEST(ElementLayer, RefusesATokenOverTheLimit) {
  // The tag is 12 bytes, 100,000 letters and 3 more bytes, 100,015 in all. A row that goes over by
  // 1 therefore sets the limit to 100,014.
  const std::string path = "<Path Data=\"" + std::string(100'000, 'M') + "\"/>";
  const std::string comment = "<!--" + std::string(100'000, 'c') + "-->";
  struct Case {
    const char* what;
    // A reference to one of the two strings above, which outlive the table, so that the long texts
    // are not copied for each row.
    const std::string& token;
    std::size_t over;  // how far the token passes the limit
    std::size_t window;
    XPSResult code;
  };
  // The rows at the limit pin down that it is inclusive. The comment rows show that it holds for
  // tokens that no element callback would ever see.
  const Case cases[] = {
      {"tag at the limit, whole", path, 0, 0, XPSResult::Ok},
      {"tag at the limit, in pieces", path, 0, 7, XPSResult::Ok},
      {"tag at the limit, in windows", path, 0, 32768, XPSResult::Ok},
      {"tag over, whole", path, 1, 0, XPSResult::LimitExceeded},
      {"tag over, byte by byte", path, 1, 1, XPSResult::LimitExceeded},
      {"tag over, in windows", path, 1, 32768, XPSResult::LimitExceeded},
      {"comment over, whole", comment, 1, 0, XPSResult::LimitExceeded},
      {"comment over, in pieces", comment, 1, 7, XPSResult::LimitExceeded},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The canvas and the line break come first, so the long token is not the first thing in the
    // page and the message has a place to name.
    const std::string markup = page("<Canvas/>\n" + test.token);
    const Parsed parsed = parse(markup, kFixedPage, test.window, recordingHandlers(), test.token.size() - test.over);
    EXPECT_EQ(parsed.code, test.code) << parsed.log;
    if (test.code == XPSResult::Ok) continue;
    EXPECT_THAT(parsed.log, HasSubstr("Markup token at line "));
    // The message gives the part and the limit that was set, 100,014 for the tag, and not the
    // length of the token, which is unknown while pieces are still arriving.
    EXPECT_THAT(parsed.log, HasSubstr("of \"Documents/1/Pages/1.fpage\" is longer than " +
                                      std::to_string(test.token.size() - test.over) + " bytes"));
    // Nothing of the refused tag may have reached a Start. For the comment rows this holds anyway,
    // as they contain no path.
    EXPECT_THAT(parsed.trace, Not(HasSubstr("<Path")));
  }
}

// An End that reports success while the parse is being unwound does not clear the failure.
XPSResult forgivingEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  (void)XPSGeneratedEnd(parser, record, code);
  return XPSResult::Ok;
}

// A refused child is followed by the elements that could have come in its place: none that has come
// as often as it may, and none past one that must come first.
TEST(ElementLayer, ListsOnlyTheElementsThatMayComeNext) {
  // In the first row the Fill has been used up, so the Stroke and the Data are left. The second
  // has nothing left, as the Data ends a path. In the third the Transform may be left out but the
  // GradientStops may not, so the list stops there; in the fourth the Transform has come and drops
  // out. The last row shows children that may repeat, which stay in the list.
  const struct {
    std::string markup;
    std::vector<std::string> possible;
  } cases[] = {
      {page("<Path><Path.Fill><SolidColorBrush/></Path.Fill><Path.Fill/></Path>"), {"Path.Stroke", "Path.Data"}},
      {page("<Path><Path.Data><PathGeometry/></Path.Data><Path/></Path>"), {}},
      {page("<Path><Path.Fill><LinearGradientBrush><Path/></LinearGradientBrush></Path.Fill></Path>"),
       {"LinearGradientBrush.Transform", "LinearGradientBrush.GradientStops"}},
      {page("<Path><Path.Fill><LinearGradientBrush><LinearGradientBrush.Transform><MatrixTransform/>"
            "</LinearGradientBrush.Transform><Path/></LinearGradientBrush></Path.Fill></Path>"),
       {"LinearGradientBrush.GradientStops"}},
      {page("<Canvas><Canvas.Clip><PathGeometry/></Canvas.Clip><Canvas.Resources/></Canvas>"),
       {"Canvas", "Path", "Glyphs", "Canvas.OpacityMask"}},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.markup);
    EXPECT_EQ(parsed.code, XPSResult::InvalidTag) << c.markup;
    std::vector<std::string> listed;
    // Walks through the log from one such message to the next and takes the name up to its closing
    // quote. Searching on from at + 1 keeps the loop from finding the same message again.
    for (std::size_t at = parsed.log.find("Possible Element \""); at != std::string::npos;
         at = parsed.log.find("Possible Element \"", at + 1)) {
      const std::size_t start = at + std::strlen("Possible Element \"");
      listed.push_back(parsed.log.substr(start, parsed.log.find('"', start) - start));
    }
    // Compared as a whole, so both a name too many and a different order fail.
    EXPECT_EQ(listed, c.possible) << c.markup << "\n" << parsed.log;
  }
}

// Each generated End that a failure unwinds says so under its callback's name: the namespace's
// infix, then the element's name with '_' for '.'.
TEST(ElementLayer, GeneratedEndsNameThemselvesWhenUnwound) {
  // The first field is the name of the callback that must report itself. In each row the failure
  // happens in a child, so the named element is open and is ended by the unwinding.
  const Refusal cases[] = {
      {"XPSPath_FillEnd", page("<Path><Path.Fill><Bogus/></Path.Fill></Path>"), kFixedPage, XPSResult::InvalidTag,
       nullptr},
      {"XPSFixedDocumentEnd", "<FixedDocument " + kXps + "><PageContent Bogus=\"1\"/></FixedDocument>", kFixedDocument,
       XPSResult::InvalidAttribute, nullptr},
      {"XPSRelRelationshipsEnd",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Bogus=\"1\"/></Relationships>",
       kRelationships, XPSResult::InvalidAttribute, nullptr},
  };
  for (const Refusal& c : cases) {
    // A default handler table is used, because the message comes from the generated End itself;
    // the recording callbacks would add traces that this test does not need.
    const Parsed parsed = parse(c.markup, c.root, 0, ElementHandlers());
    EXPECT_EQ(parsed.code, c.code) << c.markup;
    EXPECT_THAT(parsed.log, HasSubstr(std::string("Warning: Generated ") + c.what +
                                      " function received error, no cleanup possible"));
  }
}

// Two nested canvases are open when the unknown element is refused, and both of their Ends return
// Ok. The parse must nevertheless end with the code of the refusal, and the log must tell that an
// End changed the result.
TEST(ElementLayer, UnwindingKeepsTheFailure) {
  pmContext memory;
  RecordingLog log;
  ElementHandlers handlers;
  // Path and page keep their default callbacks. Only the canvas forgives, so the change noted in
  // the log can come from nowhere else.
  handlers.set(kCanvas, {XPSGeneratedStart, XPSNoChild, forgivingEnd});
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "p", kFixedPage, parser), XPSResult::Ok);
  const std::string markup = page("<Canvas><Canvas><Bogus/></Canvas></Canvas>");
  EXPECT_EQ(parser->XPSParseBuffer(asBytes(markup), true), XPSResult::InvalidTag);
  EXPECT_THAT(log.text(), HasSubstr("changed result from 13"));
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// A text that the kind of attribute accepts, so that the schema tests can write any attribute
// without knowing its element. Names and ids begin with a letter, since a digit there is refused.
// A qualified name uses the prefix x, so the markup must bind it. The remaining kinds are given
// "1".
std::string validValue(const AttributeEntry& attribute) {
  switch (attribute.kind) {
    case AttributeKind::Lang: return "en-GB";
    case AttributeKind::Boolean: return "true";
    case AttributeKind::Name:
    case AttributeKind::Id: return "n1";
    case AttributeKind::Enumeration:
      // The attribute's type is the index into the table of enumerations, and the first keyword
      // stands for them all.
      return std::string(kEnumTable[static_cast<std::size_t>(attribute.type)].keywords[0]);
    // An empty list names no prefix, so none has to be declared for it.
    case AttributeKind::NamespaceList: return "";
    case AttributeKind::QName: return "x:Name";
    default: return "1";
  }
}

// The prefix under which the schema tests write an attribute. Attributes of the element's own
// namespace go without one; xml is bound by the XML standard, while x, xsi and oi must be declared
// in the markup that uses the result. Whatever is not listed is taken for the core ignorable
// namespace, so an attribute of a further namespace needs a case here.
std::string prefixOf(const AttributeEntry& attribute) {
  if (attribute.ownNamespace) return "";
  switch (attribute.ns) {
    case NamespaceId::ResourceKey: return "x:";
    case NamespaceId::Xml: return "xml:";
    case NamespaceId::XmlSchemaInstance: return "xsi:";
    default: return "oi:";
  }
}

// Every attribute of every element is accepted, in reverse table order too.
TEST(Schema, AcceptsEveryAttributeOfEveryElement) {
  // Binds the prefixes that prefixOf hands out, apart from xml, which needs no declaration.
  const std::string declarations =
      " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:oi=\"" +
      std::string(kCoreIgnorableNamespace) + "\"";
  for (ElementId id = 0; id < kElementCount; ++id) {
    const ElementEntry& element = kElements[id];
    // Elements of markup compatibility are skipped: they steer the parser and do not appear as
    // ordinary elements with a record.
    if (element.ns == knownNamespace(NamespaceId::Compatibility)) continue;
    SCOPED_TRACE(element.name);
    for (const bool reversed : {false, true}) {
      std::string attributes;
      for (std::size_t i = 0; i < element.attributes.size(); ++i) {
        // Turns the table around for the second pass: with three attributes, i = 0, 1, 2 picks 2,
        // 1, 0. An attribute that was found only by expecting it after the previous one would fail
        // here.
        const AttributeEntry& attribute = element.attributes[reversed ? element.attributes.size() - 1 - i : i];
        attributes += " " + prefixOf(attribute) + std::string(attribute.name) + "=\"" + validValue(attribute) + "\"";
      }
      const std::string markup = "<" + std::string(element.name) + " xmlns=\"" + std::string(element.ns->uri) + "\"" +
                                 declarations + attributes + "/>";
      // The element is parsed as the root, which its id permits, so its attributes can be tried
      // without building the parents it normally has.
      const Parsed parsed = parse(markup, id);
      // Elements that need children end with that complaint, and with no other.
      if (parsed.code != XPSResult::Ok) {
        EXPECT_EQ(parsed.code, XPSResult::InvalidTag) << parsed.log;
        EXPECT_THAT(parsed.log, HasSubstr("Expecting Child Element before EndElement"));
      }
      // A complaint about an unknown or unexpected attribute contains this word, so such a message
      // fails the test even when the code would be excused by a missing child.
      EXPECT_THAT(parsed.log, Not(HasSubstr("Attribute")));
    }
  }
}

// Each attribute, given alone, lands at its own place in its element's table, and a name that an
// element's table holds in one namespace is not taken for it in another.
TEST(Schema, EachAttributeLandsAtItsOwnIndex) {
  const std::string declarations =
      " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:oi=\"" +
      std::string(kCoreIgnorableNamespace) + "\"";
  // Catches the presence bits of the first element started. They are read in Start, since they
  // need not last until the parse is over.
  struct Seen {
    bool started = false;
    std::uint32_t present = 0;
  };
  ElementHandlers handlers;
  for (ElementId id = 0; id < kElementCount; ++id) {
    if (kElements[id].ns == knownNamespace(NamespaceId::Compatibility)) continue;
    // The lambdas capture nothing, so they can serve as plain callbacks; what they find goes
    // through the user context. The bits are read after the generated Start, which sets them while
    // it parses.
    handlers.set(id, {[](XPSParser& parser, ElementRecord& record, const char** attributes) {
                        const XPSResult code = XPSGeneratedStart(parser, record, attributes);
                        auto& seen = *static_cast<Seen*>(parser.userContext());
                        if (!seen.started) seen.present = record.present;
                        seen.started = true;
                        return code;
                      },
                      XPSNoChild, XPSGeneratedEnd});
  }
  // Parses one element and returns its presence bits. The result of the parse is dropped on
  // purpose: an element that lacks its children, or has an attribute that is refused, fails, and
  // its Start has still been called.
  auto presentOf = [&](const std::string& markup, ElementId root) {
    pmContext memory;
    RecordingLog log;
    Seen seen;
    pmUnique<XPSParser> parser;
    EXPECT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "Documents/1/Pages/1.fpage", root, parser),
              XPSResult::Ok);
    parser->setUserContext(&seen);
    (void)parser->XPSParseBuffer(asBytes(markup), true);
    // Without this a Start that never ran would give 0, which is just what the test expects for a
    // refused name.
    EXPECT_TRUE(seen.started) << markup << log.text();
    return seen.present;
  };
  std::size_t checked = 0;
  for (ElementId id = 0; id < kElementCount; ++id) {
    const ElementEntry& element = kElements[id];
    if (element.ns == knownNamespace(NamespaceId::Compatibility)) continue;
    SCOPED_TRACE(element.name);
    // Ends inside the declaration of the prefix t. The loop completes it with a namespace, a
    // closing quote and the attribute, such as t:Name.
    const std::string open = "<" + std::string(element.name) + " xmlns=\"" + std::string(element.ns->uri) + "\"" +
                             declarations + " xmlns:t=\"";
    const std::string plain =
        "<" + std::string(element.name) + " xmlns=\"" + std::string(element.ns->uri) + "\"" + declarations + " ";
    for (std::size_t i = 0; i < element.attributes.size(); ++i) {
      const AttributeEntry& attribute = element.attributes[i];
      SCOPED_TRACE(attribute.name);
      const std::string value = "=\"" + validValue(attribute) + "\"/>";
      // The prefix t bound to the attribute's own namespace, or to the namespace that its usual
      // prefix does not name.
      const std::string own =
          attribute.ownNamespace ? std::string(element.ns->uri) : std::string(knownNamespace(attribute.ns)->uri);
      // Equality with the single bit 1 << i asks for two things: the attribute is found at its own
      // index, and nothing else is marked as present. The bits are 32 wide, so this holds for
      // tables of up to 32 attributes.
      EXPECT_EQ(presentOf(plain + prefixOf(attribute) + std::string(attribute.name) + value, id), 1U << i);
      // The xml prefix is bound for good: no other prefix may name its namespace.
      if (attribute.ownNamespace || attribute.ns != NamespaceId::Xml) {
        EXPECT_EQ(presentOf(open + own + "\" t:" + std::string(attribute.name) + value, id), 1U << i);
      }
      // A namespace that is not the attribute's own: that of the resource key, or the core
      // namespace when the attribute itself belongs to the key's.
      const std::string other = attribute.ownNamespace || attribute.ns != NamespaceId::ResourceKey
                                    ? "http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key"
                                    : std::string(kCoreNamespace);
      // Zero for a name that the table has in one namespace alone: then the attribute must be
      // refused. If the table lists the same name in the other namespace as well, that entry's bit
      // is expected instead, so the test does not depend on how often this occurs.
      std::uint32_t same = 0;  // the attributes of that name in the other namespace
      for (std::size_t j = 0; j < element.attributes.size(); ++j) {
        const AttributeEntry& candidate = element.attributes[j];
        const std::string_view uri = candidate.ownNamespace ? element.ns->uri : knownNamespace(candidate.ns)->uri;
        if (candidate.name == attribute.name && uri == other) same |= 1U << j;
      }
      EXPECT_EQ(presentOf(open + other + "\" t:" + std::string(attribute.name) + value, id), same);
      ++checked;
    }
  }
  // Guards against a test that passes because its loops had nothing to do, for example if the
  // tables were empty.
  EXPECT_GT(checked, 150U);
}

// An element starts with every value of its record clear, whatever the element before it at its
// depth left there: values it parsed, values its callbacks set for attributes it lacked and did not
// release, and values set after its End released the others (as Glyphs' End does here).
TEST(ElementLayer, EachElementStartsWithItsValuesClear) {
  // Counts the elements begun and the values found in use, so that the test can also tell that the
  // callbacks ran.
  struct Check {
    std::size_t started = 0;
    std::size_t unclear = 0;
  };
  ElementHandlers handlers;
  for (const ElementId id : {kPath, kCanvas, elementId(NamespaceId::Xps, "Glyphs")}) {
    handlers.set(id, {[](XPSParser& parser, ElementRecord& record, const char** attributes) {
                        auto& check = *static_cast<Check*>(parser.userContext());
                        ++check.started;
                        // Looks at the values before the generated Start fills them; what is found
                        // here can only be left over from an earlier element. Each field is looked
                        // at, since text, number, integer, namespace and object are set by
                        // different kinds of attribute.
                        for (const AttributeValue& value : record.values) {
                          if (value.text.data() != nullptr || value.number != 0 || value.integer != 0 ||
                              value.ns != nullptr || value.object)
                            ++check.unclear;
                        }
                        const XPSResult code = XPSGeneratedStart(parser, record, attributes);
                        // A default for every other attribute that the element lacks, as a brush
                        // stands in for an absent Fill.
                        for (std::size_t i = 0; i < record.values.size(); i += 2) {
                          // Puts an object at every second index that the markup did not fill and
                          // marks it present, so a record can end up with parsed and added values
                          // side by side. The End set with this Start releases neither, which
                          // leaves the clearing to the parser.
                          if (record.has(i)) continue;
                          record.values[i].object = std::make_shared<int>(1);
                          record.present |= 1U << i;
                        }
                        return code;
                      },
                      XPSNoChild, [](XPSParser&, ElementRecord&, XPSResult code) { return code; }});
  }
  // Glyphs keep this Start and get another End, so one run covers both an End that releases
  // nothing and one that releases too early.
  ElementCallbacks releasing = handlers[elementId(NamespaceId::Xps, "Glyphs")];
  releasing.end = [](XPSParser& parser, ElementRecord& record, XPSResult code) {
    // Releasing the attributes clears the presence bits. The value set right afterwards, at index
    // 1, is therefore one that a later release has to find by its new bit.
    const XPSResult freed = parser.XPSParserFreeAttributes(record);
    EXPECT_EQ(record.present, 0U);
    record.values[1].object = std::make_shared<int>(2);
    record.present |= 1U << 1;
    // The failure that End was called with comes before one from the release, so unwinding keeps
    // its cause.
    return firstFailure(code, freed);
  };
  handlers.set(elementId(NamespaceId::Xps, "Glyphs"), releasing);
  // Writes an element with each attribute of its table. The page below declares the prefix x
  // alone, so this suits elements whose attributes need no prefix other than x or xml.
  const auto all = [](ElementId id) {
    const ElementEntry& element = kElements[id];
    std::string markup = "<" + std::string(element.name);
    for (const AttributeEntry& attribute : element.attributes)
      markup += " " + prefixOf(attribute) + std::string(attribute.name) + "=\"" + validValue(attribute) + "\"";
    return markup + "/>";
  };
  const ElementId glyphs = elementId(NamespaceId::Xps, "Glyphs");
  // Full elements are followed by bare ones at the same depth, of the same and of other types, and
  // the canvas in the middle repeats this one level down. A value that survives from a full
  // element would be seen by the bare one after it.
  const std::string content = all(kPath) + "<Glyphs/>" + all(glyphs) + "<Canvas/>" + all(kCanvas) + "<Path/>" +
                              "<Canvas>" + all(kPath) + all(glyphs) + "<Path/><Glyphs/></Canvas><Canvas/><Path/>";
  pmContext memory;
  RecordingLog log;
  Check check;
  {
    pmUnique<XPSParser> parser;
    ASSERT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "Documents/1/Pages/1.fpage", kFixedPage, parser),
              XPSResult::Ok);
    parser->setUserContext(&check);
    const std::string markup =
        page(content, "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"");
    EXPECT_EQ(parser->XPSParseBuffer(asBytes(markup), true), XPSResult::Ok) << log.text();
  }
  // The content has 13 elements, counting the canvas that holds four others and those four. The
  // page itself has no counting Start.
  EXPECT_EQ(check.started, 13U);
  EXPECT_EQ(check.unclear, 0U);
  EXPECT_EQ(memory.bytesInUse(), 0U);
}

// The texts that a Start reads and drops are handed over as the markup holds them, uncopied, and
// are gone when Start returns, whether it succeeds or fails: nothing after it can read from input
// that expat has moved past. Other texts and the values of other kinds stay until the End.
TEST(ElementLayer, TextsReadInStartAloneAreLentAndGoWhenStartReturns) {
  // The two callbacks write what they see into start and end. With failStart set, Start reports a
  // failure although the attributes were parsed well.
  struct Seen {
    std::string start;
    std::string end;
    bool failStart = false;
  };
  ElementHandlers handlers;
  handlers.set(kPath, {[](XPSParser& parser, ElementRecord& record, const char** attributes) {
                         auto& seen = *static_cast<Seen*>(parser.userContext());
                         // Finds an attribute's index by its name, so the test does not depend on
                         // the order of the table. The search has no end of its own: the name must
                         // be in the table of Path.
                         const auto at = [&](std::string_view name) {
                           std::size_t i = 0;
                           while (record.entry->attributes[i].name != name) ++i;
                           return i;
                         };
                         // Data and Fill are read here alone; so is Opacity, which holds no text.
                         const std::uint32_t startOnly = 1U << at("Data") | 1U << at("Fill") | 1U << at("Opacity");
                         // The first mask allows all attributes. The second names those whose
                         // texts Start alone will read, which lets the parser hand them over
                         // without a copy.
                         const XPSResult code = parser.XPSParseAttributes(record, attributes, ~0U, startOnly);
                         for (const char* name : {"Data", "Fill", "Stroke"}) {
                           const std::string_view text = record[at(name)].text;
                           // A text is lent if it begins at the very address of the value that
                           // expat passed in; equal characters at another address mean a copy.
                           bool lent = false;
                           for (const char** a = attributes; *a != nullptr; a += 2)
                             lent = lent || (std::string_view(a[0]) == name && a[1] == text.data());
                           seen.start += std::string(name) + "=" + std::string(text) + (lent ? " lent; " : " copied; ");
                         }
                         // Fails after the parsing, so that the record is filled when the element
                         // is given up and the texts have to go in this case too.
                         return seen.failStart ? XPSResult::InvalidValue : code;
                       },
                       XPSNoChild,
                       [](XPSParser& parser, ElementRecord& record, XPSResult code) {
                         auto& seen = *static_cast<Seen*>(parser.userContext());
                         for (std::size_t i = 0; i < record.values.size(); ++i) {
                           if (!record.has(i)) continue;
                           seen.end += std::string(record.entry->attributes[i].name) + "=" +
                                       testing::describeAttribute(record.entry->attributes[i], record[i]) + "; ";
                         }
                         return XPSGeneratedEnd(parser, record, code);
                       }});
  const std::string markup =
      page("<Path Data=\"M 1,2 L 3,4\" Fill=\"#ff102030\" Stroke=\"#ff405060\" Opacity=\"0.5\" Name=\"n\"/>");
  // Both outcomes of Start are tried with the markup in one piece and in pieces of 3 bytes. In
  // pieces the tag is put together from several buffers, so a text that was kept too long would
  // point into input that has been replaced.
  for (const bool failStart : {false, true}) {
    for (const std::size_t window : {std::size_t{0}, std::size_t{3}}) {
      SCOPED_TRACE(::testing::Message() << "failing " << failStart << ", window " << window);
      pmContext memory;
      RecordingLog log;
      Seen seen;
      seen.failStart = failStart;
      {
        pmUnique<XPSParser> parser;
        ASSERT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "Documents/1/Pages/1.fpage", kFixedPage, parser),
                  XPSResult::Ok);
        parser->setUserContext(&seen);
        const ByteSpan bytes = asBytes(markup);
        const std::size_t step = window == 0 ? bytes.size() : window;
        XPSResult code = XPSResult::Ok;
        for (std::size_t at = 0; at < bytes.size() && code == XPSResult::Ok; at += step)
          code = parser->XPSParseBuffer(bytes.subspan(at, std::min(step, bytes.size() - at)), false);
        // The stream is closed only after success, so here the code of a failing Start is returned
        // as the piece that caused it gave it.
        if (code == XPSResult::Ok) code = parser->XPSParseBuffer({}, true);
        EXPECT_EQ(code, failStart ? XPSResult::InvalidValue : XPSResult::Ok) << log.text();
      }
      EXPECT_EQ(seen.start, "Data=M 1,2 L 3,4 lent; Fill=#ff102030 lent; Stroke=#ff405060 copied; ");
      // The End sees Data and Fill as present but empty: their bits stay while their texts are
      // gone. Opacity was named in the mask too, but its value is a number and stays. Stroke and
      // Name were not lent and keep their texts. The same line is expected when Start fails, as
      // the End runs then as well.
      EXPECT_EQ(seen.end, "Data=; Fill=; Opacity=0.5; Stroke=#ff405060; Name=n; ");
      EXPECT_EQ(memory.bytesInUse(), 0U);
    }
  }
}

// Attribute names as producers spell them, each resolved by the scope it stands in: unprefixed
// attributes are in no namespace and so the element's own, the default namespace does not reach
// them, a prefix means its innermost declaration, and a declaration ends with its element.
TEST(ElementLayer, ResolvesAttributePrefixesByTheirScope) {
  const std::string key = "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";
  // Holds its own quotation marks, so it can follow "xmlns:p=" directly. Where the bare address is
  // needed, the table cuts off both quotes with substr, or the last one to add to the address.
  const std::string xps = "\"http://schemas.microsoft.com/xps/2005/06\"";
  // Both trace and message are parts to be found; an empty one is contained in any text and so
  // asks for nothing.
  struct Case {
    const char* what;
    std::string content;
    XPSResult code;
    std::string trace;  // a part of it
    const char* message;
  };
  // In the row where a redeclaration ends, x means an ignorable namespace inside the first inner
  // canvas, so its Key is dropped, and the key namespace again for the path after it. The last
  // rows are refused by expat while it resolves names, which is why they give StructureError and
  // not InvalidAttribute.
  const std::vector<Case> cases = {
      {"unprefixed", "<Canvas Opacity=\"0.5\" Name=\"a\"/>", XPSResult::Ok, "<Canvas Opacity=0.5 Name=a>", ""},
      {"xml prefix, never declared", "<Canvas xml:lang=\"de\"/>", XPSResult::Ok, "<Canvas lang=de>", ""},
      {"prefix bound to the element's own namespace", "<Canvas xmlns:p=" + xps + " p:Opacity=\"0.25\"/>", XPSResult::Ok,
       "<Canvas Opacity=0.25>", ""},
      {"key prefix declared on the element", "<Canvas " + key + " x:Key=\"k\"/>", XPSResult::Ok, "<Canvas Key=k>", ""},
      {"key prefix declared on an ancestor", "<Canvas " + key + "><Canvas><Path x:Key=\"k\"/></Canvas></Canvas>",
       XPSResult::Ok, "<Canvas><Path Key=k>", ""},
      {"another spelling of the key prefix",
       "<Canvas xmlns:rk=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" rk:Key=\"k\"/>",
       XPSResult::Ok, "<Canvas Key=k>", ""},
      {"prefix redeclared to the key namespace inside",
       "<Canvas xmlns:x=\"urn:other\" " + kMc + " mc:Ignorable=\"x\"><Canvas " + key + " x:Key=\"k\"/></Canvas>",
       XPSResult::Ok, "<Canvas><Canvas Key=k>", ""},
      {"redeclaration ends with its element",
       "<Canvas " + key + " " + kMc +
           "><Canvas xmlns:x=\"urn:other\" mc:Ignorable=\"x\" x:Key=\"a\"/>"
           "<Path x:Key=\"b\"/></Canvas>",
       XPSResult::Ok, "<Canvas></Canvas><Path Key=b>", "Ignoring Attribute \"Key\" with ignorable namespace"},
      {"ignorable attribute written before the Ignorable list",
       "<Canvas i:Extra=\"1\" xmlns:i=\"urn:extra\" " + kMc + " mc:Ignorable=\"i\" Opacity=\"0.5\"/>", XPSResult::Ok,
       "<Canvas Opacity=0.5>", "Ignoring Attribute \"Extra\" with ignorable namespace \"urn:extra\""},
      {"ignorable list under a compatibility prefix that an ancestor binds",
       "<Canvas xmlns:c=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><Canvas i:Extra=\"1\" "
       "xmlns:i=\"urn:extra\" c:Ignorable=\"i\" Opacity=\"0.5\"/></Canvas>",
       XPSResult::Ok, "<Canvas><Canvas Opacity=0.5>",
       "Ignoring Attribute \"Extra\" with ignorable namespace \"urn:extra\""},
      // The compatibility namespace stays in scope while any binding of it does.
      {"ignorable list under a compatibility prefix, after another binding of it ended",
       "<Canvas xmlns:c=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><Canvas "
       "xmlns:d=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"/><Canvas i:Extra=\"1\" "
       "xmlns:i=\"urn:extra\" c:Ignorable=\"i\" Opacity=\"0.5\"/></Canvas>",
       XPSResult::Ok, "<Canvas Opacity=0.5>", "Ignoring Attribute \"Extra\" with ignorable namespace \"urn:extra\""},
      {"ignorable list under a compatibility prefix, after the prefix was bound elsewhere inside",
       "<Canvas xmlns:c=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><Canvas "
       "xmlns:c=\"urn:other\"/><Canvas i:Extra=\"1\" xmlns:i=\"urn:extra\" c:Ignorable=\"i\" "
       "Opacity=\"0.5\"/></Canvas>",
       XPSResult::Ok, "<Canvas Opacity=0.5>", "Ignoring Attribute \"Extra\" with ignorable namespace \"urn:extra\""},
      {"ignorable list under a redeclared compatibility prefix",
       "<Canvas xmlns:c=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:i=\"urn:extra\" "
       "c:Ignorable=\"i\" i:Extra=\"1\"/>",
       XPSResult::Ok, "<Canvas>", "Ignoring Attribute \"Extra\""},
      {"unprefixed attribute of a processed ignorable element",
       "<Canvas " + kMc +
           " xmlns:q=\"urn:q\" mc:Ignorable=\"q\" mc:ProcessContent=\"q:Group\">"
           "<q:Group Opacity=\"0.5\"><Path Opacity=\"0.25\"/></q:Group></Canvas>",
       XPSResult::Ok, "<Canvas><Path Opacity=0.25>",
       "Ignoring Attribute \"Opacity\" with ignorable namespace \"urn:q\""},
      {"a known name in the key namespace", "<Canvas " + key + " x:Opacity=\"0.5\"/>", XPSResult::InvalidAttribute, "",
       "Attribute \"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key:Opacity\" not valid"},
      {"the key in the element's own namespace", "<Canvas xmlns:p=" + xps + " p:Key=\"k\"/>",
       XPSResult::InvalidAttribute, "", "Attribute \"http://schemas.microsoft.com/xps/2005/06:Key\" not valid"},
      {"lang in no namespace", "<Canvas lang=\"de\"/>", XPSResult::InvalidAttribute, "",
       "Attribute \"lang\" not valid for element \"Canvas\""},
      {"where to find the schema, under any prefix",
       "<Canvas xmlns:s=\"http://www.w3.org/2001/XMLSchema-instance\" s:schemaLocation=\"" +
           xps.substr(1, xps.size() - 2) +
           " page.xsd\" Opacity=\"0.5\"><Path s:noNamespaceSchemaLocation=\"path.xsd\"/></Canvas>",
       XPSResult::Ok, "<Canvas Opacity=0.5><Path>", ""},
      {"a schema-instance attribute with a meaning",
       "<Canvas xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>",
       XPSResult::InvalidAttribute, "", "Attribute \"http://www.w3.org/2001/XMLSchema-instance:nil\" not valid"},
      {"undeclared prefix", "<Canvas q:Opacity=\"0.5\"/>", XPSResult::StructureError, "", "unbound prefix"},
      {"duplicate once the prefixes are resolved",
       "<Canvas " + key + " xmlns:k2=" + xps.substr(0, xps.size() - 1) +
           "/resourcedictionary-key\" x:Key=\"a\" k2:Key=\"b\"/>",
       XPSResult::StructureError, "", "duplicate attribute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed parsed = parse(page(c.content));
    EXPECT_EQ(parsed.code, c.code) << parsed.log;
    EXPECT_THAT(parsed.trace, HasSubstr(c.trace));
    EXPECT_THAT(parsed.log, HasSubstr(c.message));
  }
}

// A print ticket's Feature names what it is about by a qualified name in an attribute's value. XML
// itself does not resolve prefixes inside values, so the parser has to do it with the declarations
// in scope.
TEST(Schema, QualifiedNamesTakeTheNamespaceOfTheirPrefix) {
  pmContext memory;
  RecordingLog log;
  ElementHandlers handlers;
  struct Seen {
    const Namespace* ns = nullptr;
    std::string local;
  } seen;
  constexpr ElementId kFeature = elementId(NamespaceId::PrintSchemaFramework, "Feature");
  constexpr ElementId kTicket = elementId(NamespaceId::PrintSchemaFramework, "PrintTicket");
  // The expected attribute, name, is the first in the table of Feature, hence index 0. Namespace
  // and local name are copied out in Start, while the record surely holds them.
  handlers.set(kFeature, {[](XPSParser& parser, ElementRecord& record, const char** attributes) {
                            const XPSResult code = XPSGeneratedStart(parser, record, attributes);
                            auto& out = *static_cast<Seen*>(parser.userContext());
                            out.ns = record[0].ns;
                            out.local = std::string(record[0].text);
                            return code;
                          },
                          XPSNoChild, XPSGeneratedEnd});
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "t.xml", kTicket, parser), XPSResult::Ok);
  parser->setUserContext(&seen);
  const std::string ticket =
      "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\">"
      "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"A4\"/></psf:Feature></psf:PrintTicket>";
  ASSERT_EQ(parser->XPSParseBuffer(asBytes(ticket), true), XPSResult::Ok) << log.text();
  // Known namespaces are compared by address: the value's prefix must lead to the one entry for
  // the keywords, not to a copy with the same URI.
  EXPECT_EQ(seen.ns, knownNamespace(NamespaceId::PrintSchemaKeywords));
  // The prefix and the colon are gone from the text.
  EXPECT_EQ(seen.local, "PageMediaSize");
}

}  // namespace
}  // namespace xpsrender

namespace xpsrender {
namespace {

// An End may forgive what its element lacks (an empty Feature of a ticket), and the parse goes on;
// only while unwinding a stopped parse is its success ignored.
// An attribute that the element's Start does not allow is parsed all the same, and the Start learns
// of it by its code: unprefixed or prefixed, before or after the allowed ones.
TEST(ElementLayer, AttributesOutsideTheAllowedOnesAreParsedAndReported) {
  ElementHandlers handlers = recordingHandlers();
  handlers.set(kCanvas, {[](XPSParser& parser, ElementRecord& record, const char** attributes) {
                           // The allowed attributes are given as bits by index, so the index of
                           // Opacity is looked up first; its bit is the one bit set in the mask.
                           std::size_t opacity = 0;
                           while (record.entry->attributes[opacity].name != "Opacity") ++opacity;
                           const XPSResult code = parser.XPSParseAttributes(record, attributes, 1U << opacity);
                           auto& trace = static_cast<Trace*>(parser.userContext())->text;
                           trace += "<Canvas";
                           for (std::size_t i = 0; i < record.values.size(); ++i) {
                             // Read after parsing, so an attribute that was not allowed shows up
                             // here if it was stored in spite of that.
                             if (record.has(i)) trace += " " + std::string(record.entry->attributes[i].name);
                           }
                           // Only the code tells Start that something was not allowed. Returning
                           // Ok afterwards leaves the decision with the callback, and the parse
                           // goes on to a good end.
                           trace += code == XPSResult::UnsupportedAttribute ? " unsupported>" : ">";
                           return XPSResult::Ok;
                         },
                         recordChild, recordEnd});
  // Binds p to the page's own namespace, so that p:Name means the same attribute as Name and takes
  // the path for prefixed names.
  const std::string xps = "xmlns:p=\"http://schemas.microsoft.com/xps/2005/06\"";
  const struct {
    std::string canvas;
    const char* trace;
    const char* message;
  } cases[] = {
      {"<Canvas Opacity=\"0.5\"/>", "<Canvas Opacity>", ""},
      {"<Canvas Name=\"a\" Opacity=\"0.5\"/>", "<Canvas Opacity Name unsupported>",
       "Unexpected Attribute \"Name\" with value \"a\" for element \"Canvas\""},
      {"<Canvas " + xps + " Opacity=\"0.5\" p:Name=\"b\"/>", "<Canvas Opacity Name unsupported>",
       "Unexpected Attribute \"http://schemas.microsoft.com/xps/2005/06:Name\" with value \"b\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.canvas);
    const Parsed parsed = parse(page(c.canvas), kFixedPage, 0, handlers);
    EXPECT_EQ(parsed.code, XPSResult::Ok) << parsed.log;
    EXPECT_THAT(parsed.trace, HasSubstr(c.trace));
    EXPECT_THAT(parsed.log, HasSubstr(c.message));
  }
}

TEST(ElementLayer, AnEndMayForgiveAMissingChild) {
  pmContext memory;
  RecordingLog log;
  ElementHandlers handlers;
  handlers.set(elementId(NamespaceId::PrintSchemaFramework, "Feature"),
               {XPSGeneratedStart, XPSNoChild, [](XPSParser& parser, ElementRecord& record, XPSResult code) {
                  (void)XPSGeneratedEnd(parser, record, code);
                  // Only a missing or misplaced child is forgiven. Any other failure is passed on,
                  // so it is not lost here.
                  return code == XPSResult::InvalidTag ? XPSResult::Ok : code;
                }});
  pmUnique<XPSParser> parser;
  ASSERT_EQ(XPSParser::XPSParserCreate({memory, log, handlers}, "t.xml",
                                       elementId(NamespaceId::PrintSchemaFramework, "PrintTicket"), parser),
            XPSResult::Ok);
  // The first Feature is empty and its End gets InvalidTag; the second is complete. The parse can
  // reach the second and succeed only if the forgiven failure did not stop it.
  const std::string ticket =
      "<f:PrintTicket xmlns:f=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\">"
      "<f:Feature name=\"a\"/><f:Feature name=\"b\"><f:Option/></f:Feature></f:PrintTicket>";
  EXPECT_EQ(parser->XPSParseBuffer(asBytes(ticket), true), XPSResult::Ok) << log.text();
  // Forgiving changes the result and not the log: the complaint was written before End was asked.
  EXPECT_THAT(log.text(), HasSubstr("Expecting Child Element before EndElement \"Feature\""));
}

}  // namespace
}  // namespace xpsrender
