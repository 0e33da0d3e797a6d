/*
 * Prints a package by nested parsing: the End callback of a DocumentReference or PageContent runs
 * the whole level below before the parse of the level above goes on. Each level fetches its part,
 * opens its ticket settings, repeats its body and closes the settings. The job's counters of job
 * copies, document copies and page repeats are lowered before the pass they count, so zero means
 * that the last pass is running; discard sentinels and the removal of document and page parts
 * depend on that. For uncollated duplex copies, a sheet's pages are kept in frontPages and
 * backPages and parsed again.
 */
#include "xps/flow/document_flow.h"

#include "xps/content/dictionary.h"
#include "xps/content/font_cache.h"
#include "xps/package/package.h"
#include "xps/ticket/ticket_reader.h"

namespace xpsrender {
namespace {

constexpr ElementId kSequenceElement = elementId(NamespaceId::Xps, "FixedDocumentSequence");
constexpr ElementId kDocumentElement = elementId(NamespaceId::Xps, "FixedDocument");
constexpr ElementId kPageElement = elementId(NamespaceId::Xps, "FixedPage");
constexpr ElementId kDocumentReference = elementId(NamespaceId::Xps, "DocumentReference");
constexpr ElementId kPageContent = elementId(NamespaceId::Xps, "PageContent");
constexpr std::size_t kSourceAttribute = 0;

XPSResult process_FixedDocument(XPSJob& job, std::string_view name);
XPSResult process_FixedPage(XPSJob& job, std::string_view name);

// The job's dispositions decide which ticket outcomes stop a level: an answer of Ok lets the level
// go on, and anything else becomes its result.
XPSResult ticketAction(const XPSJob& job, XPSResult code) {
  return job.dispositions.XPSDisposition(DispositionContext::PrintTicket, code);
}

// The handlers are dereferenced here, so the job must have them before its first part is parsed.
ParserContext parserOf(const XPSJob& job) { return {job.memory, job.log, *job.handlers}; }

// Fetches a part of the flow, checks its content type and starts its relationships.
XPSResult openPart(XPSJob& job, std::string_view name, const char* contentType, const char* missing, PartPointer& part,
                   RelationshipSet*& relationships) {
  // A fetch that answers Ok without a part counts as NotFound. The text in missing is a format
  // whose %s takes the part's name.
  if (const XPSResult result = job.package->directory().XPSPartDirFetch(name, part); result != XPSResult::Ok || !part) {
    return XPSFail(job.log, result != XPSResult::Ok ? result : XPSResult::NotFound, missing, name);
  }
  // From here on a failure also lets go of the fetched part, so the caller gets either a part with
  // its relationships started or no part at all.
  if (const XPSResult result = job.package->XPSContentTypeCheck(name, contentType); result != XPSResult::Ok) {
    part.reset();
    return result;
  }
  if (const XPSResult result = job.package->XPSRelationshipsStart(part.get(), relationships); result != XPSResult::Ok) {
    part.reset();
    return XPSFail(job.log, result, "Error from XPSRelationshipsStart");
  }
  return XPSResult::Ok;
}

// The level's PrintTicket, when it has one: the action of the ticket's disposition, or Ok.
XPSResult applyLevelTicket(XPSJob& job, RelationshipSet& relationships, bool wait) {
  const Relationship* ticket = nullptr;
  const XPSResult found = relationships.XPSRelationshipFind(RelationshipType::PrintTicket, {}, wait, ticket);
  if (found != XPSResult::Ok || ticket == nullptr) {
    // A level without a ticket is put to the dispositions as NotFound, so they also decide whether
    // a ticket may be absent.
    const XPSResult action = ticketAction(job, found != XPSResult::Ok ? found : XPSResult::NotFound);
    if (action != XPSResult::Ok) XPSLog(job.log, action, "Error from XPSRelationshipsStart");
    return action;
  }
  // Even a ticket read to its end must pass through the dispositions, because the reader then
  // answers EndOfData and not Ok.
  const XPSResult action = ticketAction(job, XPSProcessPrintTicket(job, ticket->target));
  if (action != XPSResult::Ok) XPSLog(job.log, action, "Error from XPSProcessPrintTicket");
  return action;
}

// Completes the sheet with a blank back side.
XPSResult printPadPage(XPSJob& job, const char* setupMessage, const char* printMessage) {
  // The set-up has to come before the print. Here XPSPrintPage is called with true, while the
  // calls that finish a partly filled side pass false.
  if (const XPSResult result = job.pages->XPSSetupPadPage(job); result != XPSResult::Ok) {
    return XPSFail(job.log, result, setupMessage);
  }
  if (const XPSResult result = job.pages->XPSPrintPage(job, true); result != XPSResult::Ok) {
    return XPSFail(job.log, result, printMessage);
  }
  return XPSResult::Ok;
}

// Passes the page's discard sentinel. While a sheet is kept to be printed again, the sentinel is
// held until the sheet's last copy is printed: the sheet's pages still need the parts it lets go.
XPSResult passSentinel(XPSJob& job, std::string_view page) {
  // The first front slot doubles as the sign that a sheet is being kept: interpret_page fills it
  // and releaseSides empties it.
  if (!job.frontPages[0]) return job.package->XPSDiscardCheckPage(page);
  // Without memory to hold it, the sentinel is not passed: its parts stay until the job ends.
  static_cast<void>(catchOutOfMemory(false, [&] {
    job.heldSentinels.emplace_back(page);
    return true;
  }));
  return XPSResult::Ok;
}

// Hands on the sentinels in the order in which they were held, going on to the next one after a
// failure. Swapping with an empty vector gives back the storage too, which clearing would keep.
XPSResult passHeldSentinels(XPSJob& job) {
  XPSResult result = XPSResult::Ok;
  for (const std::pmr::string& page : job.heldSentinels)
    result = firstFailure(result, job.package->XPSDiscardCheckPage(page));
  std::pmr::vector<std::pmr::string>(&job.memory).swap(job.heldSentinels);
  return result;
}

// Runs once for each printing of a page, so copies of the same page get page numbers of their own
// in pageCount. The font cache is told of the new page before any content is parsed. The content
// context lives on the stack and lasts as long as this parse.
XPSResult parse_FixedPage(XPSJob& job, PartPointer part) {
  ++job.pageCount;
  if (job.fonts != nullptr) job.fonts->XPSFontCacheStartPage(job.pageCount);
  RelationshipSet* relationships = nullptr;
  RETURN_IF_FAILED(job.package->XPSRelationshipsStart(part.get(), relationships));
  XPSContentContext content(job, relationships);
  content.state = job.pdi;
  content.colors = job.colors;
  ResourcePointer root;
  return XPSParse(parserOf(job), std::move(part), kPageElement, &content, root);
}

// Parses the kept pages of one side again, up to the first empty slot. With 4 pages to a side and
// 3 kept, the loop stops at slot 3 and the side is printed here as a partial one; with all 4 kept
// there is no such call.
XPSResult interpret_side(XPSJob& job, const std::array<PartPointer, XPSJob::kMaxSheetPages>& side) {
  const std::uint32_t pages = std::min<std::uint32_t>(job.settings.pagesPerSheet, XPSJob::kMaxSheetPages);
  if (pages == 0) return XPSResult::Ok;
  std::uint32_t slot = 0;
  for (; slot < pages && side[slot]; ++slot) RETURN_IF_FAILED(parse_FixedPage(job, side[slot]));
  if (slot < pages) {
    if (const XPSResult result = job.pages->XPSPrintPage(job, false); result != XPSResult::Ok) {
      return XPSFail(job.log, result, "Error printing partial side from interpret_side()");
    }
  }
  return XPSResult::Ok;
}

// Emptying the first front slot also ends the holding of sentinels in passSentinel, so this must
// wait until the last copy of the sheet is printed.
void releaseSides(XPSJob& job) {
  for (std::size_t slot = 0; slot < std::min<std::size_t>(job.settings.pagesPerSheet, XPSJob::kMaxSheetPages); ++slot) {
    job.frontPages[slot].reset();
    job.backPages[slot].reset();
  }
}

// Prints the further copies of a kept sheet. The first copy came out while the pages were first
// parsed, so the count starts at 1: with 3 copies the loop runs twice, each time front and then
// back. An empty first back slot means that the sheet has no back page and gets a pad page.
XPSResult repeat_sidePair(XPSJob& job) {
  const std::uint32_t copies = uncollatedCopies(job.settings);
  for (std::uint32_t copy = 1; copy < copies; ++copy) {
    if (const XPSResult result = interpret_side(job, job.frontPages); result != XPSResult::Ok) {
      return XPSFail(job.log, result, "Error from repeat_sidePair() on first side");
    }
    if (job.backPages[0]) {
      if (const XPSResult result = interpret_side(job, job.backPages); result != XPSResult::Ok) {
        return XPSFail(job.log, result, "Error from repeat_sidePair() on second side");
      }
    } else {
      RETURN_IF_FAILED(printPadPage(job, "Error setting up pad page from repeat_sidePair()",
                                    "Error printing pad page from repeat_sidePair()"));
    }
  }
  // The slots are emptied before the held sentinels go out, as the parts which those let go are
  // needed no longer.
  releaseSides(job);
  return passHeldSentinels(job);
}

XPSResult interpret_page(XPSJob& job, const PartPointer& part) {
  const bool pairs = uncollatedCopies(job.settings) >= 2 && job.settings.duplex != 0;
  // Sheets are kept when two conditions hold together: at least 2 uncollated copies and duplex on.
  // In other cases the page is just parsed and no slot is filled.
  if (pairs) {
    // sheetPageCount gives the page's place on the side, limited to the last slot of the array.
    // The slot is filled before the sentinel is passed below, so that a page starting a new sheet
    // already has its own sentinel held.
    const std::size_t slot = std::min<std::size_t>(job.settings.sheetPageCount, XPSJob::kMaxSheetPages - 1);
    (job.backSide != 0 ? job.backPages : job.frontPages)[slot] = part;
  }
  // The last time the page is printed, the stream has passed it; a repeated side passes it no more.
  if (job.pageRepeatsLeft == 0 && job.documentCopiesLeft == 0 && job.jobCopiesLeft == 0)
    RETURN_IF_FAILED(passSentinel(job, part->XPSPartName()));
  RETURN_IF_FAILED(parse_FixedPage(job, part));
  // The back side has just completed a sheet: print the pair's other copies.
  if (pairs && job.backSide == 0 && job.settings.sheetPageCount == 0) return repeat_sidePair(job);
  return XPSResult::Ok;
}

// Prints one page of a document as often as its settings ask. It runs again for every copy of the
// document or job, and opens and closes the page's ticket level each time.
XPSResult process_FixedPage(XPSJob& job, std::string_view name) {
  PartPointer part;
  RelationshipSet* relationships = nullptr;
  RETURN_IF_FAILED(openPart(job, name, contenttype::kFixedPage, "%s not found in input stream", part, relationships));
  XPSPrintTicketSetLevel(job, TicketLevel::Page);
  XPSResult result = XPSResult::Ok;
  // When the ticket stops the page, neither the printing nor the removal of the part below is
  // reached, but the level is still closed at the end.
  if (const XPSResult action = applyLevelTicket(job, *relationships, true); action != XPSResult::Ok) {
    XPSLog(job.log, action, "Error from XPSParseRelationships called from XPSPageContentEnd");
    result = action;
  } else if (const XPSResult adjusted = job.device.XPSQueryAdjustPrintTicket(job); adjusted != XPSResult::Ok) {
    result = XPSFail(job.log, adjusted, "Error from XPSQueryAdjustPrintTicket");
  } else {
    const XPSSettings& settings = job.settings;
    // The page's own copy count applies when duplex is on and there is more than one uncollated
    // copy; otherwise the page is interpreted once. With a count of 2, interpret_page sees
    // pageRepeatsLeft as 1 and then 0, and passes the sentinel in the second round.
    job.pageRepeatsLeft = settings.duplex != 0 && uncollatedCopies(settings) > 1 ? settings.page.copies : 1;
    XPSDocumentSettings& document = job.settings.document;
    // Counted before the range test, so the first page of a document is number 1, and pages left
    // out are counted as well.
    ++document.pageIndex;
    if (job.pageRepeatsLeft != 0 && XPSPageInRanges(settings, document.pageIndex)) {
      while (job.pageRepeatsLeft != 0 && result == XPSResult::Ok) {
        --job.pageRepeatsLeft;
        result = interpret_page(job, part);
      }
    } else if (job.documentCopiesLeft == 0 && job.jobCopiesLeft == 0) {
      // A page left out still has its place in the stream: the parts that the pages before it were
      // the last to need are let go as if it had been printed, or a ranged print of a long job
      // would keep them all.
      result = passSentinel(job, part->XPSPartName());
    }
    // A later copy of the document or job would fetch this part by name again, so it leaves the
    // directory during the last pass of both. A failed removal is reported only if nothing failed
    // before it.
    if (job.jobCopiesLeft == 0 && job.documentCopiesLeft == 0) {
      if (const XPSResult removed = job.package->directory().XPSPartDirRemove(name);
          removed != XPSResult::Ok && result == XPSResult::Ok) {
        result = XPSFail(job.log, removed, "Error discarding part \"%s\"", name);
      }
    }
  }
  part.reset();
  XPSPrintTicketFinish(job.settings, TicketLevel::Page);
  return result;
}

bool isTwoSided(OptionId duplex) {
  return duplex == OptionId::TwoSidedLongEdge || duplex == OptionId::TwoSidedShortEdge;
}

XPSResult interpret_document(XPSJob& job, const PartPointer& part) {
  // Each copy of the document counts its pages from the start again, so that page ranges choose
  // the same pages in every copy.
  job.settings.document.pageIndex = 0;
  // A one-sided document never starts on the back of a sheet. Its own duplex is off, so printing
  // the pad page does not turn the sheet: the pad completes it here.
  if (job.settings.document.duplex == OptionId::OneSided && job.backSide != 0) {
    RETURN_IF_FAILED(printPadPage(job, "Error setting up pad page from interpret_document()",
                                  "Error printint pad page from interpret_document()"));
    job.backSide = 0;
  }
  ResourcePointer root;
  // The pages are printed inside this call, by the PageContent callbacks, which get the job as the
  // parser's user context.
  XPSResult result = XPSParse(parserOf(job), part, kDocumentElement, &job, root);
  if (result != XPSResult::Ok) XPSLog(job.log, result, "Error from XPSParse");
  if (root) XPSLog(job.log, result, "Not expecting root resource");
  const XPSSettings& settings = job.settings;
  // A document that is itself two-sided ends on a whole sheet, padded when its last page is a
  // front; one that is two-sided only by the job's contiguous duplex runs on into the next.
  if (isTwoSided(settings.document.duplex) && job.backSide != 0) {
    // repeat_sidePair takes an empty slot as the order to print a pad page. A page left in it
    // would be printed on the back of the further copies.
    job.backPages[0].reset();
    const XPSResult padded = printPadPage(job, "Error setting up pad page from interpret_document()",
                                          "Error printint pad page from interpret_document()");
    if (padded != XPSResult::Ok) return firstFailure(result, padded);
    // Sheets with both sides were repeated as they were completed; this last one was not, since
    // its back is a pad. With one page to a side, 3 pages and 2 copies, pages 1 and 2 are repeated
    // from interpret_page, and page 3 with its pad from here.
    if (settings.document.collate == OptionId::Uncollated && uncollatedCopies(settings) > 1) {
      result = firstFailure(result, repeat_sidePair(job));
    }
  }
  // Counts printed copies, not distinct documents: a document interpreted twice adds 2.
  ++job.settings.job.documentCount;
  return result;
}

XPSResult process_FixedDocument(XPSJob& job, std::string_view name) {
  PartPointer part;
  RelationshipSet* relationships = nullptr;
  RETURN_IF_FAILED(
      openPart(job, name, contenttype::kFixedDocument, "part \"%s\" not found in input stream", part, relationships));
  XPSPrintTicketSetLevel(job, TicketLevel::Document);
  XPSResult result = XPSResult::Ok;
  // The search for the ticket's relationship waits only if the job's stream is declared well
  // ordered, whereas the sequence and page levels ask to wait in any case.
  const bool wait = job.settings.job.assumeStreamOrder == OptionId::WellOrdered;
  if (const XPSResult action = applyLevelTicket(job, *relationships, wait); action != XPSResult::Ok) {
    result = action;
  }
  // The device is asked even after the ticket has failed, unlike at the page level, where a failed
  // ticket skips this step.
  if (const XPSResult adjusted = job.device.XPSQueryAdjustPrintTicket(job); adjusted != XPSResult::Ok) {
    result = XPSFail(job.log, adjusted, "Error from XPSQueryAdjustPrintTicket");
  }
  const XPSSettings& settings = job.settings;
  // A document's text is darkened as its own settings say, which it took from the job unless its
  // ticket named a level: not as the ticket of the document before it left the text.
  if (job.setDarkenText) job.setDarkenText(settings.document.darkenText);
  // A collated document is repeated as a whole. If the job is uncollated, its copies are made here
  // too: 2 document copies and 3 job copies give 6 passes. If the job is collated, its copies come
  // from the loop over the sequence. An uncollated document gets one pass.
  std::uint32_t copies = 1;
  if (settings.document.collate == OptionId::Collated) {
    copies = settings.document.copies;
    if (settings.job.collate == OptionId::Uncollated) copies *= settings.job.copies;
  }
  job.documentCopiesLeft = copies;
  while (result == XPSResult::Ok && job.documentCopiesLeft != 0) {
    --job.documentCopiesLeft;
    if (const XPSResult copy = interpret_document(job, part); copy != XPSResult::Ok) {
      result = XPSFail(job.log, copy, "Error from interpret_document");
    }
  }
  // Tested after the copies and whatever their result, so a document that failed also leaves the
  // directory on the last job copy.
  if (job.jobCopiesLeft == 0) {
    if (const XPSResult removed = job.package->directory().XPSPartDirRemove(name); removed != XPSResult::Ok) {
      result = XPSFail(job.log, removed, "Error discarding part \"%s\"", name);
    }
  }
  part.reset();
  XPSPrintTicketFinish(job.settings, TicketLevel::Document);
  return result;
}

XPSResult interpret_job(XPSJob& job, const PartPointer& part) {
  ResourcePointer root;
  XPSResult result = XPSParse(parserOf(job), part, kSequenceElement, &job, root);
  if (result != XPSResult::Ok) XPSLog(job.log, result, "Error from XPSParse");
  if (root) XPSLog(job.log, result, "Not expecting root resource");
  // Pages still waiting on an unfinished side are printed first. The test of backSide has to
  // follow, because it must see the state which that print leaves.
  if (job.settings.sheetPageCount != 0) {
    if (const XPSResult printed = job.pages->XPSPrintPage(job, false); printed != XPSResult::Ok) {
      result = XPSFail(job.log, printed, "Error from XPSPrintPage");
    }
  }
  // The last sheet is completed and its copies printed; a failure before them still stands.
  if (job.backSide != 0) {
    const XPSResult padded = printPadPage(job, "Error from XPSPrintTicketSetupPage", "Error from XPSPrintPage");
    if (padded != XPSResult::Ok) return firstFailure(result, padded);
    // As at the end of a document, the emptied slot makes repeat_sidePair pad the back of the
    // remaining copies.
    job.backPages[0].reset();
    if (job.settings.document.collate == OptionId::Uncollated && uncollatedCopies(job.settings) >= 2) {
      return firstFailure(result, repeat_sidePair(job));
    }
  }
  return result;
}

// The End callbacks of the references to the levels below.
template <XPSResult (*Process)(XPSJob&, std::string_view)>
XPSResult referenceEnd(XPSParser& parser, ElementRecord& record, XPSResult code, const char* missing) {
  XPSResult result = code;
  // A reference that already failed does not start the level below, and its code is passed on.
  if (code == XPSResult::Ok) {
    auto* job = static_cast<XPSJob*>(parser.userContext());
    if (!record.has(kSourceAttribute) || job == nullptr) {
      result = XPSFail(parser.log(), XPSResult::InvalidAttribute, "%s", missing);
    } else {
      result = Process(*job, record[kSourceAttribute].text);
    }
  }
  // The source name is read from the record while the level below runs, so the attributes are
  // freed only after that. The outcome of the freeing does not change the result.
  static_cast<void>(parser.XPSParserFreeAttributes(record));
  return result;
}

XPSResult documentReferenceEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  return referenceEnd<process_FixedDocument>(parser, record, code, "DocumentReference source not specified or invalid");
}

XPSResult pageContentEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  return referenceEnd<process_FixedPage>(parser, record, code, "PageContent source not specified or invalid");
}

}  // namespace

void installDocumentFlowHandlers(ElementHandlers& handlers) {
  handlers.set(kDocumentReference, {XPSGeneratedStart, XPSNoChild, documentReferenceEnd});
  handlers.set(kPageContent, {XPSGeneratedStart, XPSNoChild, pageContentEnd});
}

void XPSPrintTicketSetLevel(XPSJob& job, TicketLevel level) {
  XPSPrintTicketStartLevel(job.settings, level);
  if (level == TicketLevel::Job) static_cast<void>(job.device.XPSQueryDefaultPrintTicket(job));
}

XPSResult XPSProcessPrintTicket(XPSJob& job, std::string_view name) {
  PartPointer part;
  if (const XPSResult result = job.package->directory().XPSPartDirFetch(name, part); result != XPSResult::Ok || !part) {
    return XPSFail(job.log, result != XPSResult::Ok ? result : XPSResult::NotFound, "%s not found in input stream",
                   name);
  }
  // A ticket is checked for its content type like the other parts, but no relationships are
  // started for it.
  RETURN_IF_FAILED(job.package->XPSContentTypeCheck(name, contenttype::kPrintTicket));
  TicketContext context{job.settings, job.dispositions, job.setDarkenText};
  return XPSReadPrintTicket(parserOf(job), context, std::move(part));
}

XPSResult process_FixedDocumentSequence(XPSJob& job, std::string_view name) {
  PartPointer part;
  RelationshipSet* relationships = nullptr;
  RETURN_IF_FAILED(
      openPart(job, name, contenttype::kFixedDocumentSequence, "%s not found in input stream", part, relationships));
  XPSPrintTicketSetLevel(job, TicketLevel::Job);
  XPSResult result = applyLevelTicket(job, *relationships, true);
  if (result == XPSResult::Ok) {
    // An adjustment that fails is put to the dispositions here, which may let the job go on; at
    // the document and page levels such a failure is the result itself.
    if (const XPSResult adjusted = job.device.XPSQueryAdjustPrintTicket(job); adjusted != XPSResult::Ok) {
      XPSLog(job.log, adjusted, "Error from XPSQueryAdjustPrintTicket");
      result = ticketAction(job, adjusted);
    }
    // A collated job of 3 copies parses the sequence 3 times, with 2, 1 and 0 passes left. An
    // uncollated job parses it once and leaves its copies to the levels below.
    job.jobCopiesLeft = job.settings.job.collate == OptionId::Collated ? job.settings.job.copies : 1;
    while (result == XPSResult::Ok && job.jobCopiesLeft != 0) {
      --job.jobCopiesLeft;
      if (const XPSResult copy = interpret_job(job, part); copy != XPSResult::Ok) {
        XPSLog(job.log, copy, "Error from interpret_job");
        // An answer of Ok for a failed copy lets the loop go on to the next one.
        result = job.dispositions.XPSDisposition(DispositionContext::JobCopy, copy);
      }
    }
  }
  if (const XPSResult removed = job.package->directory().XPSPartDirRemove(name); removed != XPSResult::Ok) {
    result = XPSFail(job.log, removed, "Error discarding part \"%s\"", name);
  }
  part.reset();
  XPSPrintTicketFinish(job.settings, TicketLevel::Job);
  return result;
}

XPSResult XPSInterpretPackage(XPSJob& job) {
  RelationshipSet* root = nullptr;
  // No part is given, which asks for the relationships of the package itself. If that succeeds
  // without giving a set, nothing is printed and the closing steps still run.
  XPSResult result = job.package->XPSRelationshipsStart(nullptr, root);
  if (result == XPSResult::Ok && root != nullptr) {
    const Relationship* sequence = nullptr;
    const XPSResult found = root->XPSRelationshipFind(RelationshipType::FixedRepresentation, {}, true, sequence);
    if (found != XPSResult::Ok || sequence == nullptr) {
      result = XPSFail(job.log, found != XPSResult::Ok ? found : XPSResult::NotFound,
                       "fixedrepresentation relationship not found");
    } else {
      result = process_FixedDocumentSequence(job, sequence->target);
    }
    // The root relationships are finished even when the sequence failed or was not found.
    if (const XPSResult finished = root->XPSRelationshipsFinish(); finished != XPSResult::Ok) {
      result = XPSFail(job.log, finished, "Error from XPSRelationshipsFinish");
    }
  }
  if (const XPSResult discard = job.package->XPSDiscardEpilog(); discard != XPSResult::Ok) {
    result = XPSFail(job.log, discard, "Error from XPSDiscardEpilog");
  }
  if (const XPSResult types = job.package->XPSContentTypeEpilog(); types != XPSResult::Ok) {
    result = XPSFail(job.log, types, "Error from XPSContentTypeEpilog");
  }
  return result;
}

}  // namespace xpsrender
