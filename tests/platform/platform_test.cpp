/*
 * Checks the platform layer's replacements for Windows types and calls by running them and
 * comparing results, with no shared fixture. The variant and smart pointer tests share a
 * reference-counting object, whose count shows who holds a reference at each step. The file test
 * works in a temporary folder that it creates and removes, and the printer test supplies its own
 * small printer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf.h"
#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/spooler.h"
#include "platform/system.h"
#include "platform/variant.h"

namespace xpsrender::platform {
namespace {

TEST(Guid, ReadsAndWritesTheRegistryForm) {
  // Being constexpr, the parse runs at compile time, so a text that makeGuid could not evaluate
  // there would stop the build. The digits are lower case here and come back in upper case from
  // guidText.
  constexpr GUID filter = makeGuid("{cdb62fc0-8bed-434e-86fb-a2cae55f19ea}");
  EXPECT_EQ(filter.Data1, 0xCDB62FC0u);
  EXPECT_EQ(filter.Data2, 0x8BEDu);
  EXPECT_EQ(filter.Data3, 0x434Eu);
  EXPECT_EQ(filter.Data4[0], 0x86);
  EXPECT_EQ(filter.Data4[7], 0xEA);
  const auto text = guidText(filter);
  EXPECT_EQ(std::u16string_view(text.data()), u"{CDB62FC0-8BED-434E-86FB-A2CAE55F19EA}");
  EXPECT_EQ(text.back(), u'\0');
  EXPECT_EQ(parseGuid(toUtf8(text.data())), filter);

  // Each text breaks one rule: nothing at all, a last group one digit short, a G among the hex
  // digits, the right length of 38 but no braces, and a plus where a hyphen belongs.
  for (const std::string_view bad :
       {"", "{CDB62FC0-8BED-434E-86FB-A2CAE55F19E}", "{CDB62FC0-8BED-434E-86FB-A2CAE55F19EG}",
        "CDB62FC0-8BED-434E-86FB-A2CAE55F19EA00", "{CDB62FC0+8BED-434E-86FB-A2CAE55F19EA}"}) {
    EXPECT_FALSE(parseGuid(bad)) << bad;
  }
}

TEST(Bstr, CountsItsCharactersAndEndsInNul) {
  Bstr text(SysAllocString(u"Pr\0nter"));
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(SysStringLen(text.get()), 2u);  // a view stops at the first NUL it is built from
  // The explicit count of 7 carries the NUL inside the text, so index 7 is the terminator after
  // the last character.
  Bstr embedded(SysAllocString(std::u16string_view(u"Pr\0nter", 7)));
  EXPECT_EQ(embedded.view(), std::u16string_view(u"Pr\0nter", 7));
  EXPECT_EQ(embedded.get()[7], u'\0');
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(bstrView(nullptr).empty());
}

// Counts its references; it is never deleted through them.
class CountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid != IUnknown::kIid) return E_NOINTERFACE;
    *object = this;
    // A pointer handed out by QueryInterface carries its own reference, which the caller must
    // release.
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }

  // Starts at 1 for the test that owns the object on its stack, so balanced use ends at 1 again.
  ULONG references = 1;
};

TEST(Variant, ClearAndCopyLookAfterWhatTheValueHolds) {
  CountedObject object;
  {
    Variant holder;
    holder->vt = VT_UNKNOWN;
    holder->punkVal = &object;
    // Storing the raw pointer by hand counts nothing, so this supplies the reference that holder
    // gives up when destroyed. The count goes 1, 2 here, 3 after the copy, and back to 1 once both
    // variants are gone.
    object.AddRef();
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &holder.get()), S_OK);
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 1u);

  Variant name;
  name->vt = VT_BSTR;
  name->bstrVal = SysAllocString(u"Queue");
  Variant copy;
  ASSERT_EQ(VariantCopy(&copy, &name.get()), S_OK);
  // A string is duplicated, not shared, so clearing one variant leaves the other's text intact.
  EXPECT_NE(copy->bstrVal, name->bstrVal);
  EXPECT_EQ(bstrView(copy->bstrVal), u"Queue");
  ASSERT_EQ(VariantClear(&name), S_OK);
  EXPECT_EQ(name->vt, VT_EMPTY);
  EXPECT_EQ(name->bstrVal, nullptr);
}

TEST(ComPtr, HoldsExactlyOneReference) {
  CountedObject object;
  {
    ComPtr<IUnknown> first(&object);
    ComPtr<IUnknown> second = first;
    // The move hands over second's reference: 1 for the test, 1 each for first and moved, makes 3.
    ComPtr<IUnknown> moved = std::move(second);
    EXPECT_EQ(object.references, 3u);
    ComPtr<IUnknown> queried;
    ASSERT_EQ(first.queryInterface(queried), S_OK);
    EXPECT_EQ(object.references, 4u);
    IUnknown* detached = moved.detach();
    EXPECT_EQ(object.references, 4u);
    // Detaching left the count at 4 with nobody to release it. Adopting takes that reference over
    // without adding one, and the temporary drops it at the end of the statement.
    ComPtr<IUnknown>::adopt(detached);
  }
  EXPECT_EQ(object.references, 1u);
}

TEST(System, ReadsAWholeFileOrFails) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("platform_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "profile \xC3\xA9.icc";
  // The temporary stream is closed at the end of the statement, so all six bytes are in the file
  // before it is read.
  std::ofstream(path, std::ios::binary) << "abcdef";
  std::ofstream(folder / "empty");

  pmContext memory;
  pmBuffer<std::uint8_t> contents;
  EXPECT_EQ(ReadWholeFile(toUtf16(path.string()), 1 << 20, memory, contents), S_OK);
  EXPECT_EQ(std::string(contents.begin(), contents.end()), "abcdef");
  EXPECT_GE(memory.bytesInUse(), 6u);  // the job's memory holds the contents
  // A limit of 5 is one byte under the file's size; the read fails and also empties the buffer
  // filled by the earlier call.
  EXPECT_TRUE(failed(ReadWholeFile(toUtf16(path.string()), 5, memory, contents)));
  EXPECT_TRUE(contents.empty());
  EXPECT_TRUE(failed(ReadWholeFile(toUtf16((folder / "empty").string()), 1 << 20, memory, contents)));
  EXPECT_TRUE(failed(ReadWholeFile(toUtf16((folder / "missing").string()), 1 << 20, memory, contents)));
  EXPECT_TRUE(failed(ReadWholeFile(toUtf16(folder.string()), 1 << 20, memory, contents)));
  EXPECT_TRUE(failed(ReadWholeFile(u"", 1 << 20, memory, contents)));
  // With the cap below the six bytes needed, the failure must be told apart as lack of memory.
  memory.setCap(1);
  EXPECT_EQ(ReadWholeFile(toUtf16(path.string()), 1 << 20, memory, contents), E_OUTOFMEMORY);
  std::filesystem::remove_all(folder);
}

TEST(System, ReportsPlausibleMemory) {
  const auto status = GlobalMemoryStatus();
  ASSERT_TRUE(status);
  EXPECT_GT(status->totalPhysical, 0u);
  EXPECT_LE(status->availablePhysical, status->totalPhysical);
}

TEST(Spooler, AsksThePrinterBehindTheHandle) {
  class OnePrinter final : public Printer {
   public:
    HRESULT GetJob(std::uint32_t jobId, SpoolerJob& job) override {
      // Any job but 7 fails, which lets the test see that GetJobW passes on both the id and the
      // printer's error.
      if (jobId != 7) return E_INVALIDARG;
      job = {u"Report", u"ada", JOB_STATUS_DELETING};
      return S_OK;
    }
  } printer;
  SpoolerJob job;
  ASSERT_EQ(GetJobW(&printer, 7, job), S_OK);
  EXPECT_EQ(job.document, u"Report");
  EXPECT_EQ(job.status & JOB_STATUS_DELETING, JOB_STATUS_DELETING);
  EXPECT_TRUE(failed(GetJobW(&printer, 8, job)));
  EXPECT_TRUE(failed(GetJobW(nullptr, 7, job)));
}

}  // namespace
}  // namespace xpsrender::platform
