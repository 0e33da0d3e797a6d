/*
 * Packs page markup into an XPS package in memory, runs the filter command on it in a temporary
 * folder, and parses the PAM files found there into sizes and samples. Control runs one way, from
 * a single piece of markup to a list of pages to a finished package, and the last step does all
 * the printing. A failed job comes back as an empty list, which the single-page form turns into a
 * page of width 0.
 */
#include "support/page_printer.h"

#include <utility>

#include "filter/module.h"
#include "host/command.h"
#include "support/package_writer.h"
#include "support/temporary_folder.h"

namespace xpsrender::testing {

std::vector<PrintedPage> printPages(const std::vector<std::string>& contents, OutputMode mode,
                                    const std::string& rootAttributes, const std::vector<PackageItem>& profiles,
                                    std::vector<std::string>* log, const std::string& fontFile) {
  DocumentBuilder builder;
  for (const PackageItem& profile : profiles) {
    builder.addPart(profile.name, profile.data);
    // Item names carry no leading '/', so it is added here for the override's part name.
    builder.addContentTypeOverride("/" + profile.name, "application/vnd.ms-color.iccprofile");
  }
  std::string relationships;
  if (!fontFile.empty()) {
    builder.addPart("Resources/font.ttf", TemporaryFolder::contents(fontFile));
    builder.addContentTypeOverride("/Resources/font.ttf", "application/vnd.ms-opentype");
    relationships = relationshipsPart({{kRequiredResourceType, "/Resources/font.ttf", "R0"}});
  }
  for (const std::string& content : contents) {
    std::string page = "<FixedPage Width=\"559\" Height=\"793\"";
    page += " xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";
    // Pasted in as it stands, so attributes must begin with a space to stay apart from the quoted
    // value before them.
    page += rootAttributes;
    page += ">";
    page += content;
    page += "</FixedPage>";
    builder.addPage(1, page, relationships);
  }
  return printPackage(writeZip(builder.items()), contents.size(), mode, log);
}

std::vector<PrintedPage> printPackage(const std::string& zip, std::size_t pageCount, OutputMode mode,
                                      std::vector<std::string>* log, std::uint32_t dpi) {
  TemporaryFolder folder("printed_page");
  host::CommandOptions options;
  options.input = folder.write("job.xps", zip);
  options.pagePattern = folder / "page-%d.pam";
  options.mode = mode;
  options.dpi = dpi;
  options.media = "a5";
  options.quiet = true;
  host::FilterEntry entry{DllGetClassObject, nullptr};
  if (log != nullptr) {
    // The lambda keeps the caller's pointer, so the vector must outlive the run; each line is
    // copied into it before the message goes on to the given sink.
    entry.attachLog = [log](platform::IUnknown* core, MessageLog::Sink sink) {
      static_cast<void>(filter::attachMessageSink(core, [log, sink](const LogMessage& message) {
        log->emplace_back(message.line);
        if (sink) sink(message);
      }));
    };
  }
  if (host::runCommand(options, entry) != host::CommandStatus::Printed) return {};
  std::vector<PrintedPage> pages;
  for (std::size_t number = 1; number <= pageCount; ++number) {
    const std::string image = TemporaryFolder::contents(folder / ("page-" + std::to_string(number) + ".pam"));
    // Matches the name only as a whole word at the start of a line: with WIDTH found at offset p
    // the digits start at p + 7, and stoul stops at the line's end. A missing name gives 0.
    const auto field = [&](const std::string& name) -> std::size_t {
      const auto at = image.find("\n" + name + " ");
      return at == std::string::npos ? 0 : std::stoul(image.substr(at + name.size() + 2));
    };
    const auto end = image.find("ENDHDR\n");
    // A page file that is missing reads as an empty string and ends here too, so one absent page
    // discards the whole result.
    if (end == std::string::npos) return {};
    // The samples start right after the 7 bytes of ENDHDR and its line feed.
    pages.push_back({field("WIDTH"), field("HEIGHT"), field("DEPTH"), image.substr(end + 7)});
  }
  return pages;
}

PrintedPage printMarkup(const std::string& content, OutputMode mode, const std::string& rootAttributes,
                        const std::vector<PackageItem>& profiles) {
  std::vector<PrintedPage> pages = printPages({content}, mode, rootAttributes, profiles);
  return pages.empty() ? PrintedPage{} : std::move(pages.front());
}

}  // namespace xpsrender::testing
