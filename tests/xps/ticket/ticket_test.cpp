/*
 * These tests feed small print tickets, built as XML text, through the ticket parser and check two
 * things: the values that end up in the settings and the messages left in the log. String helpers
 * assemble Features, Options, ScoredProperties and parameters, and the fixture puts the root
 * element around them, starts the wanted level and runs the parse. Settings and log last for a
 * whole test, so a later read in the same test builds on what earlier ones stored and logged,
 * unless the level is started again or the defaults are set again. The last test leaves the XML
 * aside and checks the page range grammar and the lookup of a page in the ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "support/recording_log.h"
#include "xps/ticket/settings.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {
namespace {

// The root element is left open: read() appends the body and the closing tag. The prefixes
// declared here are the ones the test bodies may use freely; a body that needs another prefix,
// such as b or k further down, has to declare it on its own element.
const std::string kHead =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
    " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:q=\"http://schemas.quorlan.example/windows/2003/08/printing/QUORLANPRINTER\""
    " xmlns:o=\"http://schemas.quorlan.example/imaging/orv/8.0\" version=\"1\">";

// Builds a Feature with exactly one Option, and puts the extra markup inside that Option. Content
// that must stand beside the Option needs wrap() and option() instead. Strings are pasted in
// without escaping, which lets tests pass character references and whole elements through.
std::string feature(const std::string& name, const std::string& option, const std::string& inside = "") {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\">" + inside +
         "</psf:Option></psf:Feature>";
}
// The type is written after the xsd prefix, so a keyword value is passed with QName as its type
// and a keyword such as psk:Glossy as its text. Passing a type that does not suit the property is
// how the tests provoke a type mismatch.
std::string scored(const std::string& name, const std::string& value, const std::string& type = "integer") {
  return "<psf:ScoredProperty name=\"" + name + "\"><psf:Value xsi:type=\"xsd:" + type + "\">" + value +
         "</psf:Value></psf:ScoredProperty>";
}
// A ParameterInit belongs at the top of the ticket, beside the Features. A ScoredProperty picks it
// up through a ParameterRef that carries the same name.
std::string parameter(const std::string& name, const std::string& value, const std::string& type = "integer") {
  return "<psf:ParameterInit name=\"" + name + "\"><psf:Value xsi:type=\"xsd:" + type + "\">" + value +
         "</psf:Value></psf:ParameterInit>";
}

// An Option on its own, for Features that need several Options, a Property next to the Option, or
// a nested Feature after it.
std::string option(const std::string& name, const std::string& inside = "") {
  return "<psf:Option name=\"" + name + "\">" + inside + "</psf:Option>";
}
// A Feature around any content at all, including none, so that malformed structures can be written
// as easily as valid ones.
std::string wrap(const std::string& name, const std::string& inside) {
  return "<psf:Feature name=\"" + name + "\">" + inside + "</psf:Feature>";
}

// GoogleTest creates a new fixture for each test, so nothing carries over from one test to the
// next, while several reads within a test share the settings and the log. Members are destroyed in
// reverse order, so memory_, declared first, outlives the settings.
class TicketTest : public ::testing::Test {
 protected:
  // The defaults set here are what many tests later call inherited: a resolution of 600, one copy,
  // an unset orientation and scaling by FitApplicationMediaSizeToPageMediaSize. Changing the
  // defaults changes those expectations too.
  TicketTest() {
    installPrintTicketHandlers(handlers_);
    settings.setDefaults(false);
  }

  // Reads a ticket at a level that was started as the document flow starts it.
  XPSResult read(const std::string& body, TicketLevel level = TicketLevel::Job) {
    // The level is started only when it differs from the current one. A second read at the same
    // level therefore adds to the values already there, which the tests of refused values depend
    // on; a test that wants a fresh level has to start it itself.
    if (level != settings.level) XPSPrintTicketStartLevel(settings, level);
    const std::string ticket = kHead + body + "</psf:PrintTicket>";
    // The callback stands in for the receiver of the darken setting and only records the number in
    // the fixture, so a test can tell whether the setting was passed on as well as stored.
    TicketContext context{settings, dispositions_, [this](std::uint8_t darken) { darkenText = darken; }};
    return XPSParsePrintTicketBuffer({memory_, log, handlers_}, context, asBytes(ticket));
  }
  // Searches everything logged since the test began, so a message from an earlier read satisfies
  // it as well. Tests whose cases could be confused this way note the number of log lines before
  // the read and look only at the later ones.
  bool logged(const std::string& text) const { return log.text().find(text) != std::string::npos; }

  // The handler table is filled once by the constructor and then used by each read of the test,
  // together with this memory context.
  pmContext memory_;
  DispositionTable dispositions_;
  ElementHandlers handlers_;
  RecordingLog log;
  XPSSettings settings;
  // The callback takes an unsigned byte, so it can never deliver -1: this value means that the
  // callback has not run.
  int darkenText = -1;
};

// The media Feature stands first and refers to a parameter that is only defined after it. The
// width can arrive only if the parameters are applied in a pass of their own before the Features.
TEST_F(TicketTest, ParametersApplyBeforeAnyFeatureWhereverTheyStand) {
  const std::string media = feature("psk:PageMediaSize", "psk:CustomMediaSize",
                                    "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:ParameterRef "
                                    "name=\"psk:PageMediaSizeMediaSizeWidth\"/></psf:ScoredProperty>" +
                                        scored("psk:MediaSizeHeight", "150000"));
  // PageCopies has no Feature that refers to it; the parameter alone sets the number of copies.
  ASSERT_EQ(read(media + parameter("psk:PageMediaSizeMediaSizeWidth", "120000") + parameter("psk:PageCopies", "3")),
            XPSResult::Ok);
  // A job ticket's page values are kept in the page settings nested in the job's document
  // settings, not in settings.page, which belongs to the page level.
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.media.size, OptionId::CustomMediaSize);
  EXPECT_EQ(page.media.width, 120000u);
  EXPECT_EQ(page.media.height, 150000u);
  EXPECT_EQ(page.copies, 3u);
  // In a job ticket the lengths start cleared rather than unset, so a Value looks defined twice.
  EXPECT_TRUE(logged("(31:Undefined): MediaSizeHeight is defined by both Value and ParameterInit; Value will be used"))
      << log.text();
  // The width has only a ParameterRef and no Value of its own, so there are not two definitions to
  // report.
  EXPECT_FALSE(logged("MediaSizeWidth is defined by both"));
}

// The same local name is sent under two namespaces. The q form must be ignored with a warning
// although PageOrientation is a known name, so a lookup by local name alone would fail here.
TEST_F(TicketTest, KeywordsMatchOnlyInTheirOwnNamespace) {
  ASSERT_EQ(read(feature("q:PageOrientation", "psk:Landscape") + feature("psk:PageOrientation", "psk:Landscape") +
                 feature("psk:JobAssumeStreamOrder", "psk:WellOrdered")),
            XPSResult::Ok);
  // The message gives the name without its prefix, so it reads the same for a known word in the
  // wrong namespace as for a truly unknown one.
  EXPECT_TRUE(logged("(0:Warning): Ignoring unknown Feature: \"PageOrientation\"")) << log.text();
  EXPECT_EQ(settings.job.document.page.orientation, OptionId::Landscape);
  // JobAssumeStreamOrder is the core's own keyword, not the public vocabulary's.
  EXPECT_EQ(settings.job.assumeStreamOrder, OptionId::NotWellOrdered);
  // The o form of the same Feature is accepted in OptionFeaturesStoreTheirOptionAndRefuseOthers,
  // which shows that the namespace, not the name, caused this refusal.
  EXPECT_TRUE(logged("Ignoring unknown Feature: \"JobAssumeStreamOrder\""));
}

// Names and types are XML Schema QNames, which collapse their white space: a ticket that is indented
// or broken into lines inside its attribute values names the same keywords.
TEST_F(TicketTest, ReadsNamesAndTypesWithoutTheWhiteSpaceAroundThem) {
  // The ScoredProperty is deliberately left open; the ticket below adds its closing tag. The
  // ParameterRef has a leading blank while the ParameterInit has a blank on both sides, so both
  // names must be trimmed before they match.
  const std::string scale = "<psf:ScoredProperty name=\"psk:Scale\"><psf:ParameterRef name=\" psk:PageScalingScale\"/>";
  // Line breaks and tabs are written as character references because an XML parser turns a literal
  // one in an attribute into a blank. Only a reference delivers the real line feed, carriage
  // return or tab to the code that trims the names.
  ASSERT_EQ(read(feature(" psk:PageMediaSize", "&#10;  psk:ISOA4&#13;&#10;",
                         scored("&#9;psk:MediaSizeWidth ", "210000", "integer&#10;") +
                             scored("psk:MediaSizeHeight", "297000")) +
                 feature("psk:PageOrientation ", " psk:Landscape") +
                 feature("psk:PageScaling", "psk:CustomSquare", scale + "</psf:ScoredProperty>") +
                 parameter(" psk:PageScalingScale ", "70")),
            XPSResult::Ok)
      << log.text();
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.media.size, OptionId::ISOA4);
  EXPECT_EQ(page.media.width, 210000u);
  EXPECT_EQ(page.media.height, 297000u);
  EXPECT_EQ(page.orientation, OptionId::Landscape);
  EXPECT_EQ(page.scaling, OptionId::CustomSquare);
  // The 70 comes from the parameter: CustomSquare reads Scale, Scale refers to PageScalingScale,
  // and the two names agree only once the blanks are gone.
  EXPECT_EQ(page.scaleX, 70);
  EXPECT_FALSE(logged("unknown")) << log.text();
  // A blank inside a name is still part of it.
  ASSERT_EQ(read(feature("psk:Page Orientation", "psk:Portrait")), XPSResult::Ok);
  // This read was at the same level, so the Landscape of the first ticket is still there. Portrait
  // would have replaced it if the inner blank had been dropped.
  EXPECT_EQ(page.orientation, OptionId::Landscape);
  EXPECT_TRUE(logged("Ignoring unknown Feature: \"Page Orientation\"")) << log.text();
}

// Covers two rules: a document cannot choose its own two-sided edge once the job has chosen one,
// and a Feature or parameter of the document level has no effect in a page ticket.
TEST_F(TicketTest, FeaturesObeyTheirLevels) {
  ASSERT_EQ(read(feature("psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedLongEdge")), XPSResult::Ok);
  EXPECT_EQ(read(feature("psk:DocumentDuplex", "psk:TwoSidedShortEdge"), TicketLevel::Document), XPSResult::Ok);
  EXPECT_EQ(settings.document.duplex, OptionId::Unset);  // the job's two-sided setting stands
  // The level is still Document, so read() does not start it again. One-sided is accepted where
  // two-sided was not: with a two-sided job, a document may still switch duplex off.
  EXPECT_EQ(read(feature("psk:DocumentDuplex", "psk:OneSided"), TicketLevel::Document), XPSResult::Ok);
  EXPECT_EQ(settings.document.duplex, OptionId::OneSided);

  // Both items are refused, yet the read returns Ok. An item in the wrong context is reported and
  // skipped, and does not end the ticket.
  EXPECT_EQ(read(feature("psk:DocumentCollate", "psk:Collated") + parameter("psk:DocumentPageRanges", "2", "string"),
                 TicketLevel::Page),
            XPSResult::Ok);
  EXPECT_TRUE(
      logged("(26:PrintTicket item in wrong context): Ignoring invalid Feature \"DocumentCollate\" in a Page "
             "PrintTicket"))
      << log.text();
  EXPECT_TRUE(logged("Ignoring invalid Parameter \"DocumentPageRanges\" in a Page PrintTicket"));
  // The document's ranges must remain unset, not merely empty of entries, because a document
  // without ranges prints all its pages.
  EXPECT_FALSE(settings.document.pageRanges);
}

// DocumentCopiesSetting and DocumentCollate both affect the collate value, so their order in the
// ticket matters. The test sends them in both orders.
TEST_F(TicketTest, CopiesSettingsAndCollationFollowTheLaterFeature) {
  const std::string copies = "<psf:Feature name=\"q:DocumentCopiesSetting\"><psf:Option name=\"q:CopiesSetting\">" +
                             scored("q:MonoCopies", "2") + scored("q:ColorCopies", "1") + "</psf:Option></psf:Feature>";
  // Collated comes first and the copies setting, with 2 mono and 1 colour copies, comes second:
  // the stored value ends as Uncollated.
  ASSERT_EQ(read(feature("psk:DocumentCollate", "psk:Collated") + copies), XPSResult::Ok);
  EXPECT_EQ(settings.job.document.collate, OptionId::Uncollated);
  EXPECT_EQ(settings.job.document.monoCopies, 2u);
  // The reverse order, with the Option Uncollated this time. The expected value is Collated, so in
  // both orders the value stored is the opposite of the Option named in the ticket.
  ASSERT_EQ(read(copies + feature("psk:DocumentCollate", "psk:Uncollated")), XPSResult::Ok);
  EXPECT_EQ(settings.job.document.collate, OptionId::Collated);
  ASSERT_EQ(read(feature("q:DocumentDarkenText", "q:Maximum")), XPSResult::Ok);
  // Maximum is stored as the number 2, and the callback must receive the same number.
  EXPECT_EQ(settings.job.document.darkenText, 2);
  EXPECT_EQ(darkenText, 2);
}

TEST_F(TicketTest, RefusalsAreLoggedAndTheTicketGoesOn) {
  // Three Features each hold one thing that cannot be accepted: an unsupported page order, a
  // resolution of 0 and a number typed as a string. The read must still return Ok and keep the
  // sound parts of each Feature.
  ASSERT_EQ(read(feature("psk:JobPageOrder", "psk:Reverse") +
                 feature("psk:PageResolution", "", scored("psk:ResolutionX", "0") + scored("psk:ResolutionY", "300")) +
                 feature("psk:PageOutputColor", "psk:Grayscale", scored("psk:DeviceBitsPerPixel", "8", "string"))),
            XPSResult::Ok);
  EXPECT_EQ(settings.job.pageOrder, OptionId::Standard);
  EXPECT_TRUE(logged("(21:Invalid data value): The JobPageOrder:Reverse option is not supported; using Standard"));
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.resolutionX, 600);  // inherited
  // The two directions are judged separately. X was 0 and keeps 600 from the defaults, while Y
  // takes its 300 from the same Option.
  EXPECT_EQ(page.resolutionY, 300);
  EXPECT_TRUE(logged("Invalid PageResolution value: 0"));
  // The Option is stored although its ScoredProperty had the wrong type; only the bits per pixel
  // are lost.
  EXPECT_EQ(page.outputColor, OptionId::Grayscale);
  EXPECT_TRUE(logged("string Value found where integer was expected below DeviceBitsPerPixel ScoredProperty"))
      << log.text();

  // A known Feature that no handler takes ends the ticket.
  EXPECT_EQ(read(feature("psk:PresentationDirection", "psk:LeftTop") + feature("psk:PageOrientation", "psk:Landscape")),
            XPSResult::Abort);
  // Landscape stood after the Feature that ended the ticket, so it was never reached. The
  // reference page still shows the live settings, now after the second read.
  EXPECT_EQ(page.orientation, OptionId::Unset);
}

// Each Feature of one Option stores that Option in its field; an Option outside the Feature's set
// is reported and the field keeps what it had.
TEST_F(TicketTest, OptionFeaturesStoreTheirOptionAndRefuseOthers) {
  // References into the fixture's settings, not copies: the lambdas in the table read through them
  // after each parse and so see the current value.
  const XPSJobSettings& job = settings.job;
  const XPSPageSettings& page = settings.job.document.page;
  // Brings enumerators to the same type as the plain number in borderless, so that one table can
  // hold both kinds of field.
  const auto id = [](OptionId option) { return static_cast<std::uint32_t>(option); };
  // The wanted numbers are the numeric values of OptionId, written out instead of the names.
  // Renumbering the enumeration therefore fails this test even where the parsing is unchanged. The
  // field is a function because its value has to be fetched after the read, not when the table is
  // built.
  const struct {
    const char* feature;
    const char* option;
    std::function<std::uint32_t()> field;
    std::uint32_t wanted;
  } cases[] = {
      {"psk:JobCollateAllDocuments", "psk:Uncollated", [&] { return id(job.collate); }, 121},
      {"psk:JobDuplexAllDocumentsContiguously", "psk:TwoSidedShortEdge", [&] { return id(job.duplex); }, 120},
      // The printer's default and none both mean one-sided.
      {"psk:JobDuplexAllDocumentsContiguously", "q:PrinterDefault", [&] { return id(job.duplex); }, 79},
      {"psk:JobDuplexAllDocumentsContiguously", "psk:None", [&] { return id(job.duplex); }, 79},
      {"o:JobAssumeStreamOrder", "o:WellOrdered", [&] { return id(job.assumeStreamOrder); }, 122},
      {"psk:PageBorderless", "psk:Borderless", [&] { return page.borderless; }, 1},
      {"psk:PageBorderless", "psk:None", [&] { return page.borderless; }, 0},
      {"psk:PageColorManagement", "psk:Driver", [&] { return id(page.colorManagement); }, 55},
      {"psk:PageDeviceColorSpaceUsage", "psk:OverrideDeviceDefault", [&] { return id(page.deviceColorSpaceUsage); },
       80},
      {"psk:PageBlendColorSpace", "psk:ICCProfile", [&] { return id(page.blendColorSpace); }, 65},
      {"psk:PageICMRenderingIntent", "psk:Photographs", [&] { return id(page.renderingIntent); }, 90},
      {"psk:PagePhotoPrintingIntent", "psk:PhotoStandard", [&] { return id(page.renderingIntent); }, 91},
      {"psk:PageSourceColorProfile", "psk:CMYK", [&] { return id(page.sourceColorProfile); }, 48},
      {"o:PagePrintAllTextAsBlack", "psk:On", [&] { return id(page.printAllTextAsBlack); }, 78},
      {"psk:PageOrientation", "psk:ReversePortrait", [&] { return id(page.orientation); }, 100},
  };
  // All cases read at the job level, so values pile up over the loop. PageICMRenderingIntent and
  // PagePhotoPrintingIntent write the same field, which does no harm here because each case is
  // checked straight after its own read.
  for (const auto& c : cases) {
    const std::string name = c.feature;
    ASSERT_EQ(read(feature(name, c.option)), XPSResult::Ok) << c.feature << log.text();
    EXPECT_EQ(c.field(), c.wanted) << c.feature << " " << c.option;
    // Landscape is no option of any of these but PageOrientation, which takes it.
    if (std::string_view(c.feature) == "psk:PageOrientation") continue;
    // Landscape is a known Option name, so this tests that each Feature checks its own set of
    // Options and not merely whether the name exists. The read stays Ok and the field must still
    // hold the value stored just before.
    ASSERT_EQ(read(feature(name, "psk:Landscape")), XPSResult::Ok);
    EXPECT_EQ(c.field(), c.wanted) << c.feature << " took Landscape";
  }
  // How a foreign Option is reported depends on the Feature: these two give the status for an
  // unknown name, while PagePrintAllTextAsBlack only warns and quotes the Option.
  EXPECT_TRUE(logged("(18:Unknown name): Invalid PageSourceColorProfile Option name")) << log.text();
  EXPECT_TRUE(logged("(18:Unknown name): Invalid JobDuplexAllDocumentsContiguously Option name"));
  EXPECT_TRUE(logged("(0:Warning): Ignoring invalid PagePrintAllTextAsBlack option \"Landscape\""));
}

// Faults in the structure below a Feature or a Property are reported where they are found; the
// default dispositions let the ticket go on, except for a known name that nothing handles.
TEST_F(TicketTest, StructureFaultsAreReportedWhereTheyAreFound) {
  // A sub-Feature in an Option is no ScoredProperty.
  const std::string subFeature = wrap("psk:PageOrientation", option("psk:Landscape"));
  // Each case pairs a faulty ticket with the result and the one message it must produce. The cases
  // run down from the Feature through the Option to its properties, and end with Properties at the
  // top of the ticket.
  const struct {
    std::string ticket;
    XPSResult result;
    const char* message;
  } cases[] = {
      {wrap("o:PagePrintAllTextAsBlack", ""), XPSResult::Ok,
       "(0:Warning): Ignoring empty PagePrintAllTextAsBlack Feature"},
      {wrap("psk:PageScaling", ""), XPSResult::Ok, "(0:Warning): Ignoring empty PageScaling Feature"},
      {wrap("psk:JobInputBin", option("psk:AutoSelect", "") + option("psk:Manual", "")), XPSResult::Ok,
       "(19:XML structure error): AutoSelect Option node found with an invalid sibling"},
      {wrap("psk:PageOutputColor", option("psk:Color", subFeature)), XPSResult::Ok,
       "(19:XML structure error): PageOutputColor Options allow only ScoredProperty values"},
      {wrap("psk:PageResolution", option("psk:Custom", subFeature)), XPSResult::Ok,
       "(19:XML structure error): PageResolution Feature Option allows only ScoredProperty values"},
      {feature("psk:PageResolution", "psk:Custom", scored("psk:ResolutionX", "70000")), XPSResult::Ok,
       "(21:Invalid data value): Invalid PageResolution value: 70000"},
      {feature("psk:PageResolution", "psk:Custom", scored("psk:Scale", "2")), XPSResult::Ok,
       "(18:Unknown name): Invalid element within PageResolution"},
      {feature("q:DocumentCopiesSetting", "q:CopiesSetting", scored("q:Sheets", "2")), XPSResult::Ok,
       "(18:Unknown name): Invalid DocumentCopiesSetting ScoredProperty name"},
      {"<psf:Property name=\"q:Banner\"/>", XPSResult::Ok, "(0:Warning): Ignoring unknown Property: Banner"},
      {"<psf:Property name=\"psk:Profile\"/>" + feature("psk:PageOrientation", "psk:Landscape"), XPSResult::Abort,
       "Missing case for a known Property: Profile"},
  };
  // The settings are not reset between cases, because the checks after the loop want to see that
  // none of the refused tickets changed them.
  for (const auto& c : cases) {
    // A count, not an iterator, since the read adds lines and could invalidate an iterator into
    // them. Starting the search there keeps a message of an earlier case from passing for this
    // one.
    const auto before = static_cast<std::ptrdiff_t>(log.lines().size());
    EXPECT_EQ(read(c.ticket), c.result) << c.ticket;
    const bool found = std::any_of(log.lines().begin() + before, log.lines().end(),
                                   [&](const std::string& line) { return line.find(c.message) != std::string::npos; });
    EXPECT_TRUE(found) << c.ticket << "\n" << log.text();
  }
  // The refused 70000 must not replace the default resolution.
  EXPECT_EQ(settings.job.document.page.resolutionX, 600);
  // Covers two ways in which Landscape could slip in: from the Feature nested inside an Option,
  // and from the last case, where it follows the Property that aborts the ticket.
  EXPECT_EQ(settings.job.document.page.orientation, OptionId::Unset);
}

// N-up is refused; the font mode is taken and ignored; the output colour and the resolution read
// their scored properties.
TEST_F(TicketTest, NUpIsRefusedAndScoredPropertiesAreRead) {
  // The job and the document form of N-up are both refused, each with its own message, and the
  // read still returns Ok. The font mode Feature lies between them and the colour Feature to show
  // that it disturbs neither.
  ASSERT_EQ(
      read(feature("psk:JobNUpAllDocumentsContiguously", "psk:Custom") + feature("psk:DocumentNUp", "psk:Custom") +
           feature("psk:PageTrueTypeFontMode", "psk:Custom") +
           feature("psk:PageOutputColor", "psk:Color",
                   scored("psk:DeviceBitsPerPixel", "24") + scored("psk:DriverBitsPerPixel", "8")) +
           feature("psk:PageResolution", "psk:Custom", scored("psk:QualitativeResolution", "psk:Draft", "QName"))),
      XPSResult::Ok);
  // Counts over the whole log, which is right because this is the first read of the test. Both the
  // status at the start and the text at the end must match, so a message from another Feature is
  // not counted.
  const auto refusals = std::count_if(log.lines().begin(), log.lines().end(), [](const std::string& line) {
    return line.starts_with("(19:XML structure error)") && line.ends_with("N-up printing is not supported");
  });
  EXPECT_EQ(refusals, 2) << log.text();
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.outputColor, OptionId::Color);
  EXPECT_EQ(page.deviceBitsPerPixel, 24u);
  EXPECT_EQ(page.driverBitsPerPixel, 8u);
  // A quality alone does not change a resolution that the level already has.
  EXPECT_EQ(page.qualitativeResolution, ValueKeyword::Draft);
  EXPECT_EQ(page.resolutionX, 600);

  // A second ticket at the same level, with values that must be refused. What the first ticket
  // stored is the background against which a wrongly accepted value would show.
  ASSERT_EQ(
      read(feature("psk:PageOutputColor", "psk:Grayscale",
                   scored("psk:DeviceBitsPerPixel", "0") + scored("psk:Weight", "1")) +
           feature("psk:PageResolution", "psk:Custom", scored("psk:QualitativeResolution", "psk:Matte", "QName"))),
      XPSResult::Ok);
  EXPECT_EQ(page.outputColor, OptionId::Grayscale);
  // The Option changed to Grayscale but the 0 was refused, so the 24 of the first ticket remains
  // beside it.
  EXPECT_EQ(page.deviceBitsPerPixel, 24u);
  EXPECT_TRUE(logged("Invalid PageOutputColor DeviceBitsPerPixel value: \"0\"")) << log.text();
  EXPECT_TRUE(logged("Invalid element within PageOutputColor"));
  EXPECT_TRUE(logged("Unknown Value for QualitativeResolution: \"psk:Matte\""));
  // Matte is a real keyword, accepted for the coatings of the media type, but not one of the print
  // qualities, so Draft from the first ticket stays.
  EXPECT_EQ(page.qualitativeResolution, ValueKeyword::Draft);
}

// The job's destination profile is read at the job level and only noted below it.
TEST_F(TicketTest, TheDestinationProfileIsAJobProperty) {
  // Wraps the given sub-properties in the destination profile Property, so that the cases differ
  // only in what they put inside.
  const auto property = [](const std::string& inside) {
    return "<psf:Property name=\"psk:JobOptimalDestinationProfile\">" + inside + "</psf:Property>";
  };
  const std::string profile =
      "<psf:Property name=\"psk:Profile\"><psf:Value xsi:type=\"xsd:string\">sRGB</psf:Value>"
      "</psf:Property><psf:Property name=\"psk:Path\"><psf:Value xsi:type=\"xsd:string\">"
      "/p.icc</psf:Value></psf:Property>";
  ASSERT_EQ(read(property(profile)), XPSResult::Ok) << log.text();
  // Both strings are optional, so they are checked with ASSERT before the lines below dereference
  // them; a failure here ends the test instead of reading an absent value.
  ASSERT_TRUE(settings.job.destinationProfile && settings.job.destinationPath);
  EXPECT_EQ(*settings.job.destinationProfile, "sRGB");
  EXPECT_EQ(*settings.job.destinationPath, "/p.icc");
  // The same Property in a document ticket is valid but has no effect: it is reported as a warning
  // and the read returns Ok.
  EXPECT_EQ(read(property(profile), TicketLevel::Document), XPSResult::Ok);
  EXPECT_TRUE(
      logged("(0:Warning): Ignoring invalid Property \"JobOptimalDestinationProfile\" in a Document PrintTicket"));
  // A sub-property without its Value fails the Property.
  EXPECT_NE(read(property("<psf:Property name=\"psk:Profile\"/>"), TicketLevel::Job), XPSResult::Ok);
  // This read went from the document level back to the job level, so read() started the job level
  // again before parsing.
  EXPECT_TRUE(logged("JobOptimalDestinationProfile contains invalid"));
  // One of another name is reported, and those after it are still read; the last one decides.
  EXPECT_EQ(read(property("<psf:Property name=\"psk:Weight\"/><psf:Property name=\"psk:Path\"><psf:Value "
                          "xsi:type=\"xsd:string\">/q.icc</psf:Value></psf:Property>"),
                 TicketLevel::Job),
            XPSResult::Ok);
  EXPECT_TRUE(
      logged("(19:XML structure error): JobOptimalDestinationProfile contains invalid Property sub-element: "
             "Weight"))
      << log.text();
  // The path comes from the sub-property after the unknown one, which shows that the reader went
  // on past Weight.
  EXPECT_EQ(*settings.job.destinationPath, "/q.icc");
}

TEST_F(TicketTest, MediaScalingAndMediaTypeAreRead) {
  // Media size, scaling and media type in one ticket, so that each must find its own
  // ScoredProperties and leave the others' alone.
  ASSERT_EQ(read(feature("psk:PageMediaSize", "psk:ISOA4",
                         scored("psk:MediaSizeWidth", "210000") + scored("psk:MediaSizeHeight", "297000")) +
                 "<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:Custom\">" +
                 scored("psk:ScaleWidth", "150") + scored("psk:ScaleHeight", "150") + "</psf:Option></psf:Feature>" +
                 feature("psk:PageMediaType", "psk:Plain", scored("psk:FrontCoating", "psk:Glossy", "QName"))),
            XPSResult::Ok);
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.media.size, OptionId::ISOA4);
  EXPECT_EQ(page.media.width, 210000u);
  EXPECT_EQ(page.media.height, 297000u);
  EXPECT_EQ(page.scaling, OptionId::Custom);
  EXPECT_EQ(page.scaleX, 150.0F);
  EXPECT_EQ(page.scaleY, 150.0F);
  EXPECT_EQ(page.mediaType.type, OptionId::Plain);
  EXPECT_EQ(page.mediaType.frontCoating, ValueKeyword::Glossy);

  // A PostScript size gives its offsets as margins on both sides. Read at the document level, it
  // lands in settings.document and leaves the job's ISOA4 as it was.
  ASSERT_EQ(read(feature("psk:PageMediaSize", "psk:PSCustomMediaSize",
                         scored("psk:PSWidth", "150000") + scored("psk:PSHeight", "200000") +
                             scored("psk:PSWidthOffset", "5000") + scored("psk:PSHeightOffset", "6000")),
                 TicketLevel::Document),
            XPSResult::Ok);
  EXPECT_EQ(settings.document.page.media.imageableWidth, 140000u);
  EXPECT_EQ(settings.document.page.media.imageableHeight, 188000u);

  // A fitting option without its target sizes is stored and reported.
  ASSERT_EQ(read(feature("psk:PageScaling", "psk:FitApplicationMediaSizeToPageMediaSize"), TicketLevel::Page),
            XPSResult::Ok);
  // Compare FitToPage, which is not stored at all when its target sizes are missing; this option
  // is stored and the missing values are only reported.
  EXPECT_EQ(settings.page.scaling, OptionId::FitApplicationMediaSizeToPageMediaSize);
  EXPECT_TRUE(logged("FitApplicationMediaSizeToPageMediaSize Scale/TargetWidth/TargetHeight value(s) missing"));
}

TEST_F(TicketTest, MediaTypePropertiesTakeOnlyTheirOwnValues) {
  // Media type values are mostly keywords, which need the type QName; only Weight in this test is
  // a number and uses the default type of scored().
  const auto keyword = [](const std::string& name, const std::string& value) { return scored(name, value, "QName"); };
  ASSERT_EQ(read(feature("psk:PageMediaType", "psk:PhotographicGlossy",
                         scored("psk:Weight", "90") + keyword("psk:Material", "psk:Paper") +
                             keyword("psk:BackCoating", "psk:Matte") + keyword("psk:PrePrinted", "psk:Letterhead") +
                             keyword("psk:PrePunched", "psk:PrePunched") + keyword("psk:Recycled", "psk:Standard"))),
            XPSResult::Ok)
      << log.text();
  // A reference, so the checks after the second and third ticket see the values as those tickets
  // left them.
  const XPSMediaTypeSettings& type = settings.job.document.page.mediaType;
  EXPECT_EQ(type.type, OptionId::PhotographicGlossy);
  EXPECT_EQ(type.weight, 90.0F);
  EXPECT_EQ(type.material, ValueKeyword::Paper);
  EXPECT_EQ(type.backCoating, ValueKeyword::Matte);
  EXPECT_EQ(type.prePrinted, ValueKeyword::Letterhead);
  EXPECT_EQ(type.prePunched, ValueKeyword::PrePunched);
  EXPECT_EQ(type.recycled, ValueKeyword::Standard);

  // A value of another property's set, or a property outside the media type's, is refused alone.
  ASSERT_EQ(read(feature("psk:PageMediaType", "psk:Plain",
                         keyword("psk:Material", "psk:Glossy") + keyword("psk:Recycled", "psk:Letterhead") +
                             keyword("psk:FrontCoating", "psk:Satin") + keyword("psk:Scale", "psk:None"))),
            XPSResult::Ok);
  EXPECT_EQ(type.type, OptionId::Plain);
  // Glossy belongs to the coatings, not to the materials, so Paper from the first ticket stays.
  // Each property looks only in its own set of keywords.
  EXPECT_EQ(type.material, ValueKeyword::Paper);
  EXPECT_EQ(type.recycled, ValueKeyword::Standard);
  // FrontCoating follows two refused properties in the same Option and must still be read.
  EXPECT_EQ(type.frontCoating, ValueKeyword::Satin);
  EXPECT_TRUE(logged("(18:Unknown name): Unknown Value for Material: \"psk:Glossy\"")) << log.text();
  EXPECT_TRUE(logged("(18:Unknown name): Unknown Value for Recycled: \"psk:Letterhead\""));
  EXPECT_TRUE(logged("(18:Unknown name): Invalid PageMediaType ScoredProperty name"));
  ASSERT_EQ(read(feature("psk:PageMediaType", "psk:Landscape")), XPSResult::Ok);
  // An Option outside the media types leaves the earlier type in place instead of clearing it.
  EXPECT_EQ(type.type, OptionId::Plain);
  EXPECT_TRUE(logged("(18:Unknown name): Invalid PageMediaType Option name"));
}

// Each media size read into a document level of its own.
TEST_F(TicketTest, MediaSizesCheckTheirLengths) {
  // The loop starts the document level again for each case; the reference stays valid because the
  // settings object itself is the same throughout.
  const XPSMediaSettings& media = settings.document.page.media;
  // The mark for a length that neither a Value nor a parameter has given. It differs from 0, which
  // the table expects for a refused length and for a named size without lengths.
  constexpr std::uint32_t kNone = XPSMediaSettings::kNotGiven;
  // Lengths are in microns, so one centimetre is 10000 and the 5000 of the first case is too
  // short. A refused width leaves a custom size unset, whereas the named ISOA4 keeps its name with
  // a width of 0. An Option that is no media size is reported but read as a custom size if it
  // brings its lengths. PSOrientation 3 sets swapped without exchanging the two lengths.
  const struct {
    std::string ticket;
    OptionId size;
    std::uint32_t width, height, offsetX, offsetY, swapped;
    const char* message;
  } cases[] = {
      {feature("psk:PageMediaSize", "psk:CustomMediaSize",
               scored("psk:MediaSizeWidth", "5000") + scored("psk:MediaSizeHeight", "150000")),
       OptionId::Unset, 0, 150000, 0, 0, 0,
       "(21:Invalid data value): Ignoring MediaSizeWidth less than one centimeter (5000 microns)"},
      {feature("psk:PageMediaSize", "psk:CustomMediaSize", scored("psk:MediaSizeHeight", "150000")),
       OptionId::CustomMediaSize, kNone, 150000, 0, 0, 0,
       "(31:Undefined): Custom MediaSizeWidth not defined by Value nor by ParameterInit"},
      // A named size without lengths takes the device's; the printer maker's offsets are read, and
      // a property of another Feature is refused alone.
      {feature("psk:PageMediaSize", "psk:ISOA5",
               scored("q:XOffset", "3000") + scored("psk:Scale", "2") + scored("q:YOffset", "4000")),
       OptionId::ISOA5, 0, 0, 3000, 4000, 0, "(18:Unknown name): Invalid PageMediaSize ScoredProperty name"},
      {feature("psk:PageMediaSize", "psk:Landscape",
               scored("psk:MediaSizeWidth", "120000") + scored("psk:MediaSizeHeight", "130000")),
       OptionId::CustomMediaSize, 120000, 130000, 0, 0, 0, "(18:Unknown name): Invalid PageMediaSize Option name"},
      {feature("psk:PageMediaSize", "psk:PSCustomMediaSize",
               scored("psk:PSWidth", "150000") + scored("psk:PSHeight", "200000") + scored("psk:PSOrientation", "3")),
       OptionId::PSCustomMediaSize, 150000, 200000, 0, 0, 1, nullptr},
      // A negative length is shorter than any, not a length of kilometres.
      {feature("psk:PageMediaSize", "psk:ISOA4",
               scored("psk:MediaSizeWidth", "-210000") + scored("psk:MediaSizeHeight", "297000")),
       OptionId::ISOA4, 0, 297000, 0, 0, 0,
       "(21:Invalid data value): Ignoring MediaSizeWidth less than one centimeter (-210000 microns)"},
      {feature("psk:PageMediaSize", "psk:PSCustomMediaSize",
               scored("psk:PSWidth", "150000") + scored("psk:PSHeight", "-200000")),
       OptionId::PSCustomMediaSize, 150000, 0, 0, 0, 0, "PSCustom PSHeight -200000 is less than 1 millimeter"},
  };
  for (const auto& c : cases) {
    // The level is already Document after the first case, so read() would not start it again.
    // Without this call, the lengths and offsets of one case would show up in the next.
    XPSPrintTicketStartLevel(settings, TicketLevel::Document);
    ASSERT_EQ(read(c.ticket, TicketLevel::Document), XPSResult::Ok) << c.ticket << log.text();
    EXPECT_EQ(media.size, c.size) << c.ticket;
    EXPECT_EQ(media.width, c.width) << c.ticket;
    EXPECT_EQ(media.height, c.height) << c.ticket;
    EXPECT_EQ(media.offsetX, c.offsetX) << c.ticket;
    EXPECT_EQ(media.offsetY, c.offsetY) << c.ticket;
    EXPECT_EQ(media.swapped, c.swapped) << c.ticket;
    // A null message marks a case that is read without any fault to look for.
    if (c.message != nullptr) {
      EXPECT_TRUE(logged(c.message)) << c.ticket << "\n" << log.text();
    }
  }
  // The checks of a PostScript size report with the status reached so far: a warning first.
  XPSPrintTicketStartLevel(settings, TicketLevel::Document);
  // Two faults in one size: 500 microns is half a millimetre, and an offset of 250000 exceeds the
  // height of 200000. Neither makes the read fail.
  ASSERT_EQ(read(feature("psk:PageMediaSize", "psk:PSCustomMediaSize",
                         scored("psk:PSWidth", "500") + scored("psk:PSHeight", "200000") +
                             scored("psk:PSHeightOffset", "250000")),
                 TicketLevel::Document),
            XPSResult::Ok);
  // The two lines differ in status as well as in text, so they also fix the order in which the
  // checks run: width first, then the height's offset.
  EXPECT_TRUE(logged("(0:Warning): PSCustom PSWidth 500 is less than 1 millimeter")) << log.text();
  EXPECT_TRUE(logged("(21:Invalid data value): PSCustom PSHeightOffset 250000 larger than PSHeight"));
  // A negative parameter is refused like a short one, and the ticket ends with its disposition.
  XPSPrintTicketStartLevel(settings, TicketLevel::Document);
  EXPECT_EQ(read(parameter("psk:PageMediaSizeMediaSizeWidth", "-150000"), TicketLevel::Document), XPSResult::Recover);
  // The level was started just before, so the refused parameter leaves the length as not given,
  // neither 0 nor a large unsigned number made from -150000.
  EXPECT_EQ(media.width, kNone);
  EXPECT_TRUE(logged("Ignoring MediaSizeWidth less than one centimeter (-150000 microns)")) << log.text();
}

// The printer maker's fit-to-page target replaces the media size that the same ticket names, and
// the media gets the default offsets.
TEST_F(TicketTest, AFitToPageTargetReplacesTheMediaSize) {
  // The scaling Feature stands before the media size, and its target must still win. The order in
  // the ticket therefore does not decide which of the two sizes is used.
  ASSERT_EQ(read(wrap("psk:PageScaling", option("q:FitToPage", scored("q:TargetMediaSizeWidth", "200000") +
                                                                   scored("q:TargetMediaSizeHeight", "250000") +
                                                                   scored("q:TargetMediaSizeXOffset", "3000") +
                                                                   scored("q:TargetMediaSizeYOffset", "5000")) +
                                             wrap("psk:ScaleOffsetAlignment", option("psk:TopRight"))) +
                 feature("psk:PageMediaSize", "psk:ISOA4",
                         scored("psk:MediaSizeWidth", "210000") + scored("psk:MediaSizeHeight", "297000"))),
            XPSResult::Ok)
      << log.text();
  const XPSPageSettings& page = settings.job.document.page;
  EXPECT_EQ(page.scaling, OptionId::FitToPage);
  EXPECT_EQ(page.alignment, OptionId::TopRight);
  const XPSMediaSettings& media = page.media;
  EXPECT_EQ(media.size, OptionId::ISOA4);
  EXPECT_EQ(media.targetWidth, 200000u);
  EXPECT_EQ(media.targetHeight, 250000u);
  EXPECT_EQ(media.targetX, 3000u);
  EXPECT_EQ(media.targetY, 5000u);
  // The imageable area starts at the target's offsets, the 3000 and 5000 of the ticket.
  EXPECT_EQ(media.imageableX, 3000u);
  EXPECT_EQ(media.imageableY, 5000u);
  // From here on the media has the target's size. The size that the ticket named is not lost but
  // moves to originalWidth and originalHeight.
  EXPECT_EQ(media.width, 200000u);
  EXPECT_EQ(media.height, 250000u);
  EXPECT_EQ(media.originalWidth, 210000u);
  EXPECT_EQ(media.originalHeight, 297000u);
  // The ticket names no media offsets, so these are the defaults. The FitToPage scaling takes them
  // off the page on both sides when it works out its ratio.
  EXPECT_EQ(media.offsetX, 4233u);
  EXPECT_EQ(media.offsetY, 4233u);
}

// Each PageScaling read into a page level of its own, below the job's defaults (scaling
// FitApplicationMediaSizeToPageMediaSize, centred).
TEST_F(TicketTest, ScalingOptionsReadTheirScalesTargetsAndAlignment) {
  using O = OptionId;
  // Page tickets are read into settings.page; the job's and the document's page settings only
  // supply what is inherited.
  const XPSPageSettings& page = settings.page;
  const std::string fitContent = "psk:FitApplicationContentSizeToPageImageableSize";
  // A scale or offset that the ticket does not give is expected as 0. A case may store one scale
  // and still keep the inherited option: ScaleWidth 120 with ScaleHeight 0 leaves scaleX at 120,
  // but the scaling does not become Custom, because a page cannot be scaled to nothing in one
  // direction.
  const struct {
    std::string inside;
    OptionId scaling, alignment;
    float scaleX, scaleY;
    std::int32_t offsetX, offsetY;
    const char* message;
  } cases[] = {
      // Custom scaling reads no alignment.
      {option("psk:Custom",
              scored("psk:Scale", "80") + scored("psk:OffsetWidth", "1000") + scored("psk:OffsetHeight", "-2000")) +
           wrap("psk:ScaleOffsetAlignment", option("psk:TopLeft")),
       O::Custom, O::Center, 80, 80, 1000, -2000, nullptr},
      // A scale below one percent is reported, and scaling at 0 keeps the inherited option.
      {option("psk:CustomSquare", scored("psk:Scale", "0")), O::FitApplicationMediaSizeToPageMediaSize, O::Center, 0, 0,
       0, 0, "(0:Warning): CustomSquare Scale value 0 is less than 1.0"},
      {option("psk:Custom", scored("psk:ScaleWidth", "120") + scored("psk:ScaleHeight", "0")),
       O::FitApplicationMediaSizeToPageMediaSize, O::Center, 120, 0, 0, 0,
       "(0:Warning): Custom ScaleHeight value 0 is less than 1.0"},
      // The alignment may come before the option.
      {wrap("psk:ScaleOffsetAlignment", option("psk:BottomLeft")) + option(fitContent),
       O::FitApplicationContentSizeToPageImageableSize, O::BottomLeft, 0, 0, 0, 0,
       "(21:Invalid data value): FitApplicationContentSizeToPageImageableSize Scale/TargetWidth/TargetHeight value(s) "
       "missing"},
      {option(fitContent) + wrap("psk:PageOrientation", option("psk:Landscape")),
       O::FitApplicationContentSizeToPageImageableSize, O::Center, 0, 0, 0, 0,
       "(19:XML structure error): Feature PageOrientation found where only ScaleOffsetAlignment is allowed"},
      {option(fitContent) + "<psf:Feature name=\"psk:ScaleOffsetAlignment\"/>",
       O::FitApplicationContentSizeToPageImageableSize, O::Center, 0, 0, 0, 0,
       "(19:XML structure error): Missing Option below ScaleOffsetAlignment Feature"},
      {option(fitContent) + wrap("psk:ScaleOffsetAlignment", option("psk:LeftTop")),
       O::FitApplicationContentSizeToPageImageableSize, O::Center, 0, 0, 0, 0,
       "(18:Unknown name): Invalid ScaleOffsetAlignment Option name"},
      // An option that reads nothing is stored as it stands.
      {option("psk:None", scored("psk:Scale", "50")), O::None, O::Center, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    // Both levels are started, the document before the page, because the page inherits from the
    // document. Each case thus begins from the job's defaults, and read() finds the page level
    // already current and leaves it alone.
    XPSPrintTicketStartLevel(settings, TicketLevel::Document);
    XPSPrintTicketStartLevel(settings, TicketLevel::Page);
    ASSERT_EQ(read(wrap("psk:PageScaling", c.inside), TicketLevel::Page), XPSResult::Ok) << c.inside << log.text();
    EXPECT_EQ(page.scaling, c.scaling) << c.inside;
    EXPECT_EQ(page.alignment, c.alignment) << c.inside;
    EXPECT_EQ(page.scaleX, c.scaleX) << c.inside;
    EXPECT_EQ(page.scaleY, c.scaleY) << c.inside;
    EXPECT_EQ(page.offsetX, c.offsetX) << c.inside;
    EXPECT_EQ(page.offsetY, c.offsetY) << c.inside;
    if (c.message != nullptr) {
      EXPECT_TRUE(logged(c.message)) << c.inside << "\n" << log.text();
    }
  }
}

TEST_F(TicketTest, ScalingOrCopiesThatCannotPrintKeepWhatWasInherited) {
  // A refused parameter ends the ticket with the disposition of its code.
  EXPECT_EQ(read(parameter("psk:PageCopies", "-1")), XPSResult::Recover);
  const XPSPageSettings& page = settings.job.document.page;
  // The refused -1 leaves the default of one copy, not the huge number it would be as an unsigned
  // value.
  EXPECT_EQ(page.copies, 1u);
  EXPECT_TRUE(logged("Bad \"PageCopies\" Parameter value: -1")) << log.text();
  // An offset alone does not say how large the page is to be. Custom is refused without a scale,
  // and the read still returns Ok.
  ASSERT_EQ(read("<psf:Feature name=\"psk:PageScaling\"><psf:Option name=\"psk:Custom\">" +
                 scored("psk:OffsetWidth", "100") + "</psf:Option></psf:Feature>"),
            XPSResult::Ok)
      << log.text();
  EXPECT_EQ(page.scaling, OptionId::FitApplicationMediaSizeToPageMediaSize);
  EXPECT_TRUE(logged("Custom Scale/ScaleWidth/ScaleHeight value(s) missing"));
  ASSERT_EQ(read(feature("psk:PageScaling", "q:FitToPage")), XPSResult::Ok);
  // Without a target there is nothing to fit to, so the inherited option stays and the ticket goes
  // on.
  EXPECT_EQ(page.scaling, OptionId::FitApplicationMediaSizeToPageMediaSize);
  // A target shorter than a centimetre, or negative, would leave no raster: the media stays.
  ASSERT_EQ(read(feature("psk:PageMediaSize", "psk:ISOA4",
                         scored("psk:MediaSizeWidth", "210000") + scored("psk:MediaSizeHeight", "297000")) +
                 feature("psk:PageScaling", "q:FitToPage",
                         scored("q:TargetMediaSizeWidth", "5") + scored("q:TargetMediaSizeHeight", "-210000"))),
            XPSResult::Ok);
  // Both targets are refused, which leaves FitToPage without a target, just as if the ticket had
  // given none.
  EXPECT_EQ(page.scaling, OptionId::FitApplicationMediaSizeToPageMediaSize);
  EXPECT_EQ(page.media.width, 210000u);
  EXPECT_EQ(page.media.height, 297000u);
  // Refused targets are stored as 0 and not as the 5 or the negative number, so a later step
  // cannot take them for a size.
  EXPECT_EQ(page.media.targetWidth, 0u);
  EXPECT_EQ(page.media.targetHeight, 0u);
  EXPECT_TRUE(logged("Ignoring TargetMediaSizeWidth less than one centimeter (5 microns)")) << log.text();
  EXPECT_TRUE(logged("Ignoring TargetMediaSizeHeight less than one centimeter (-210000 microns)"));
  // A negative scale would turn the page off the sheet: a page keeps the document's scaling.
  ASSERT_EQ(
      read(feature("psk:PageScaling", "psk:Custom", scored("psk:ScaleWidth", "50") + scored("psk:ScaleHeight", "50")),
           TicketLevel::Document),
      XPSResult::Ok);
  // Starting the page level copies down the document's Custom scaling at 50, which the next ticket
  // then tries to replace.
  XPSPrintTicketStartLevel(settings, TicketLevel::Page);
  ASSERT_EQ(read(feature("psk:PageScaling", "psk:Custom", scored("psk:Scale", "-50")), TicketLevel::Page),
            XPSResult::Ok);
  // Custom with 50 is the document's setting, not the ticket's: the ticket names the same option,
  // but its -50 is refused, so the scales show where the values come from.
  EXPECT_EQ(settings.page.scaling, OptionId::Custom);
  EXPECT_EQ(settings.page.scaleX, 50);
  EXPECT_EQ(settings.page.scaleY, 50);
  EXPECT_TRUE(logged("(0:Warning): Custom Scale value -50 is less than 1.0")) << log.text();
}

// What applications write into every Feature: its selection type, and other Properties that
// describe Features, Options and ScoredProperties, before and after what they describe and nested.
// They are valid tickets; the settings are read as if the Properties were not there, at every level.
TEST_F(TicketTest, PropertiesThatDescribeFeaturesAndOptionsAreLeftAlone) {
  // The selection type is named in the framework's namespace, psf, not among the public keywords,
  // so it must be passed over under that name too.
  const std::string pickOne =
      "<psf:Property name=\"psf:SelectionType\"><psf:Value xsi:type=\"xsd:QName\">psk:PickOne</psf:Value>"
      "</psf:Property>";
  // Holds a second Property inside the first, whose Value has no type. Passing over a Property
  // must therefore skip everything below it, without checking the types on the way.
  const std::string displayName =
      "<psf:Property name=\"psk:DisplayName\"><psf:Value xsi:type=\"xsd:string\">A name</psf:Value>"
      "<psf:Property name=\"q:Note\"><psf:Value>nested</psf:Value></psf:Property></psf:Property>";
  // A value's own nested properties, and a keyword and a type whose prefixes are declared where
  // they stand.
  const std::string width =
      "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">"
      "210000</psf:Value>" +
      displayName + "<psf:ScoredProperty name=\"q:Tolerance\"><psf:Value>5</psf:Value>" +
      "</psf:ScoredProperty></psf:ScoredProperty>";
  // The prefixes s and k exist only on this Value. Both the type attribute and the keyword in the
  // text must be resolved with the declarations in force at this element, since the root knows
  // neither prefix.
  const std::string draft =
      "<psf:ScoredProperty name=\"psk:QualitativeResolution\"><psf:Value xsi:type=\"s:QName\""
      " xmlns:s=\"http://www.w3.org/2001/XMLSchema\""
      " xmlns:k=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\">k:Draft</psf:Value>"
      "</psf:ScoredProperty>";
  // One ticket of page Features that is read at all three levels. The descriptive Properties stand
  // before the Option, after it, before and between the ScoredProperties, and between the
  // scaling's Option and its alignment, so a reader that looks only at the first child or the next
  // sibling misses a setting.
  const std::string ticket =
      wrap("psk:PageMediaSize",
           pickOne + option("psk:ISOA4", displayName + width + scored("psk:MediaSizeHeight", "297000")) + displayName) +
      wrap("psk:PageOrientation", option("psk:Landscape") + pickOne) +
      wrap("psk:PageOutputColor",
           pickOne + option("psk:Grayscale", scored("psk:DeviceBitsPerPixel", "8") + displayName +
                                                 scored("psk:DriverBitsPerPixel", "8"))) +
      wrap("psk:PageResolution", pickOne + option("q:DPI300", displayName + scored("psk:ResolutionX", "300") +
                                                                  scored("psk:ResolutionY", "300") + draft)) +
      wrap("psk:PageScaling", pickOne +
                                  option("psk:FitApplicationMediaSizeToPageImageableSize",
                                         scored("q:TargetMediaSizeWidth", "210000") + displayName +
                                             scored("q:TargetMediaSizeHeight", "297000")) +
                                  displayName + wrap("psk:ScaleOffsetAlignment", pickOne + option("psk:TopLeft"))) +
      wrap("psk:PageMediaType",
           option("psk:Plain", displayName + scored("psk:FrontCoating", "psk:Glossy", "QName")) + pickOne) +
      "<psf:Feature name=\"b:PageBorderless\" xmlns:b=\"http://schemas.microsoft.com/windows/2003/08/printing/"
      "printschemakeywords\">" +
      pickOne + option("b:Borderless") + "</psf:Feature>";
  // The level's name is only there for the failure message, since the same checks run on three
  // different page settings.
  const auto check = [&](const XPSPageSettings& page, const char* level) {
    EXPECT_EQ(page.media.size, OptionId::ISOA4) << level;
    EXPECT_EQ(page.media.width, 210000u) << level;
    EXPECT_EQ(page.media.height, 297000u) << level;
    EXPECT_EQ(page.orientation, OptionId::Landscape) << level;
    EXPECT_EQ(page.outputColor, OptionId::Grayscale) << level;
    EXPECT_EQ(page.deviceBitsPerPixel, 8u) << level;
    EXPECT_EQ(page.driverBitsPerPixel, 8u) << level;
    EXPECT_EQ(page.resolutionX, 300) << level;
    EXPECT_EQ(page.resolutionY, 300) << level;
    EXPECT_EQ(page.qualitativeResolution, ValueKeyword::Draft) << level;
    // The alignment is found past the Property between it and the scaling's Option.
    EXPECT_EQ(page.scaling, OptionId::FitApplicationMediaSizeToPageImageableSize) << level;
    EXPECT_EQ(page.alignment, OptionId::TopLeft) << level;
    EXPECT_EQ(page.mediaType.type, OptionId::Plain) << level;
    EXPECT_EQ(page.mediaType.frontCoating, ValueKeyword::Glossy) << level;
    EXPECT_EQ(page.borderless, 1u) << level;
  };
  // Counts the lines that are neither warnings nor of status 31. Status 31 has to be let through
  // because a job ticket that gives a media length by Value logs the message about a double
  // definition, although the ticket is sound.
  const auto faults = [&] {
    return std::count_if(log.lines().begin(), log.lines().end(),
                         [](const std::string& line) { return !line.starts_with("(0:") && !line.starts_with("(31:"); });
  };

  // At the job level the ticket gets a Feature of that level in front, so the selection type is
  // tested there as well.
  ASSERT_EQ(read(wrap("psk:JobDuplexAllDocumentsContiguously", pickOne + option("psk:TwoSidedLongEdge")) + ticket),
            XPSResult::Ok)
      << log.text();
  EXPECT_EQ(settings.job.duplex, OptionId::TwoSidedLongEdge);
  check(settings.job.document.page, "job");
  ASSERT_EQ(read(wrap("psk:DocumentCollate", option("psk:Collated") + pickOne) + ticket, TicketLevel::Document),
            XPSResult::Ok)
      << log.text();
  EXPECT_EQ(settings.document.collate, OptionId::Collated);
  check(settings.document.page, "document");
  // Without starting both levels again, the page would inherit the same values from the document
  // read above, and the checks would pass even if the page ticket were ignored. read() then starts
  // the page level itself.
  XPSPrintTicketStartLevel(settings, TicketLevel::Job);  // a job of the inherited settings alone
  XPSPrintTicketStartLevel(settings, TicketLevel::Document);
  ASSERT_EQ(read(ticket, TicketLevel::Page), XPSResult::Ok) << log.text();
  check(settings.page, "page");
  // Checked once at the end, over the log of all three reads.
  EXPECT_EQ(faults(), 0) << log.text();
}

// Forms that drivers write into their tickets are read as the plain ones are.
TEST_F(TicketTest, OptionsThatNameTheirConstraintAreRead) {
  // The constrained attribute appears after the name and before it, and with values from two
  // namespaces; none of this may influence which Option is read.
  const struct {
    std::string option;
    OptionId orientation;
  } cases[] = {
      {"<psf:Option name=\"psk:Landscape\" constrained=\"psk:None\"/>", OptionId::Landscape},
      {"<psf:Option constrained=\"psk:PrintTicketSettings\" name=\"psk:Portrait\"/>", OptionId::Portrait},
      {"<psf:Option name=\"psk:ReverseLandscape\" constrained=\"q:Installed\"/>", OptionId::ReverseLandscape},
  };
  for (const auto& c : cases) {
    // Brings the orientation back to the defaults, so that a case whose Option is not read cannot
    // pass on the value of the one before.
    settings.setDefaults(false);
    ASSERT_EQ(read(wrap("psk:PageOrientation", c.option)), XPSResult::Ok) << c.option << "\n" << log.text();
    EXPECT_EQ(settings.job.document.page.orientation, c.orientation) << c.option;
  }
}

// A Feature without a name fails the read, unlike an unknown name, which is only reported and
// skipped.
TEST_F(TicketTest, AMalformedTicketFails) {
  EXPECT_NE(read("<psf:Feature><psf:Option name=\"psk:Landscape\"/></psf:Feature>"), XPSResult::Ok);
  EXPECT_TRUE(logged("(19:XML structure error): Feature element requires a name attribute")) << log.text();
  // A failed read must not leave its parsed tree behind in the settings.
  EXPECT_EQ(settings.tree, nullptr);
}

// The result is the parser's own error for the markup, and the cause is the text it must log for
// it.
struct FailedTicket {
  std::string ticket;
  XPSResult result;
  const char* cause;
};

// A ticket whose markup fails is not walked: its cause stands alone, and none of its features is
// applied from the part that was read.
TEST_F(TicketTest, AFailedParseAppliesNoFeature) {
  // Both tickets contain a valid Landscape. In the first it is complete before the bad attribute
  // appears, in the second the unknown element lies inside its Option. Either would change the
  // orientation if the part already read were applied.
  const FailedTicket cases[] = {
      {feature("psk:PageOrientation", "psk:Landscape") +
           wrap("psk:JobInputBin", "<psf:Option Bogus=\"1\" name=\"psk:AutoSelect\"/>"),
       XPSResult::InvalidAttribute, "Attribute \"Bogus\" not valid for element \"Option\""},
      {feature("psk:PageOrientation", "psk:Landscape", "<psf:Bogus/>"), XPSResult::InvalidTag,
       "Unknown Element \"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework:Bogus\""},
  };
  for (const auto& c : cases) {
    settings.setDefaults(false);
    // The log keeps growing over the cases, so the search for follow-up messages begins at the
    // lines of this read.
    const auto before = log.lines().size();
    EXPECT_EQ(read(c.ticket), c.result) << c.ticket;
    EXPECT_TRUE(logged(c.cause)) << log.text();
    EXPECT_EQ(settings.job.document.page.orientation, OptionId::Unset) << c.ticket;
    // Such a line would come from walking a tree that broke off halfway. It would bury the real
    // cause under messages about elements that were never read.
    for (auto line = log.lines().begin() + static_cast<std::ptrdiff_t>(before); line != log.lines().end(); ++line)
      EXPECT_EQ(line->find("not found where expected"), std::string::npos) << *line;
    EXPECT_EQ(settings.tree, nullptr);
  }
}

// Blanks are dropped before the numbers are read, even between digits, so "1 2" is page 12. A
// range given backwards is turned round, a single page becomes a range with equal ends, and
// leading zeros do not count. An empty entry, a missing start, page 0 and an empty text are
// refused.
TEST(PageRanges, ReadTheirGrammar) {
  pmContext memory;
  const struct {
    std::string_view text;
    XPSResult result;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  } cases[] = {
      {"1-3,7", XPSResult::Ok, {{1, 3}, {7, 7}}}, {"5-2", XPSResult::Ok, {{2, 5}}},
      {" 4 - 6 ", XPSResult::Ok, {{4, 6}}},       {"1 2", XPSResult::Ok, {{12, 12}}},
      {"3,,4", XPSResult::InvalidValue, {}},      {"-2", XPSResult::InvalidValue, {}},
      {"0", XPSResult::InvalidValue, {}},         {"", XPSResult::InvalidValue, {}},
      {"007", XPSResult::Ok, {{7, 7}}},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no ranges remain from the one before.
    PageRanges ranges;
    EXPECT_EQ(XPSPTPageRangesParse(memory, c.text, ranges), c.result) << c.text;
    // After a refusal only the result is checked; what the ranges then hold is left open.
    if (c.result != XPSResult::Ok) continue;
    // The size is asserted before the loop below indexes by the expected count, so a short result
    // ends the test instead of reading past its end.
    ASSERT_EQ(ranges->size(), c.ranges.size()) << c.text;
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ((*ranges)[i].first, c.ranges[i].first) << c.text;
      EXPECT_EQ((*ranges)[i].last, c.ranges[i].second) << c.text;
    }
  }
  XPSSettings settings;
  // No ranges have been set yet, and then a page such as 9 counts as wanted.
  EXPECT_TRUE(XPSPageInRanges(settings, 9));
  // The ranges go straight into the document settings, where the lookup finds them. Both ends
  // belong to a range: 3 is in 2-3, 4 falls into the gap, and the single 5 matches only itself.
  ASSERT_EQ(XPSPTPageRangesParse(memory, "2-3,5", settings.document.pageRanges), XPSResult::Ok);
  EXPECT_FALSE(XPSPageInRanges(settings, 1));
  EXPECT_TRUE(XPSPageInRanges(settings, 3));
  EXPECT_FALSE(XPSPageInRanges(settings, 4));
  EXPECT_TRUE(XPSPageInRanges(settings, 5));
}

}  // namespace
}  // namespace xpsrender
