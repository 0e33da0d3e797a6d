/*
 * Logs through a RecordingLog and compares the kept lines as text, so prefix, formatting, length
 * limit and dropping can be read off them. The last test stands apart. It asks a DispositionTable
 * what becomes of a result in a given context, and needs no log.
 */
#include "base/message_log.h"

#include <gmock/gmock.h>

#include "base/disposition.h"
#include "support/recording_log.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;

TEST(MessageLog, PrefixesFollowTheCodeAndItsText) {
  RecordingLog log;
  XPSLog(log, XPSResult::Ok, "a");
  EXPECT_EQ(XPSFail(log, XPSResult::EmptyXMLStream, "b"), XPSResult::EmptyXMLStream);
  XPSLog(log, XPSResult{40}, "c");
  // With no hook, code 0 still reads Warning, but the colon after the bracket goes.
  log.XPSLogSetErrorTextHook(nullptr);
  XPSLog(log, XPSResult::Ok, "d");
  EXPECT_THAT(log.lines(),
              ElementsAre("(0:Warning): a", "(47:an empty XML stream was encountered): b", "(40) c", "(0:Warning) d"));
}

TEST(MessageLog, FormatsByTheTypesOfItsArguments) {
  RecordingLog log;
  const char* absent = nullptr;
  XPSLog(log, XPSResult{40}, "%s %s %s %c%% %04X %ld %.2f %d", "%n", std::string_view("abc", 2), absent, 'x', 255U, -7,
         0.5F, XPSResult::NotFound);
  // The directive does not fix the type: %s takes 1, %d takes "two" and %n prints 3. The last %s,
  // with no argument left, and the lone % print nothing.
  XPSLog(log, XPSResult{40}, "%s %d %n %s%", 1, "two", 3);
  EXPECT_THAT(log.lines(), ElementsAre("(40) %n ab (null) x% 00FF -7 0.50 33", "(40) 1 two 3 "));
}

TEST(MessageLog, CutsOverlongMessagesAndKeepsTheNewest) {
  RecordingLog log;
  std::vector<std::uint32_t> dropped;
  log.setDroppedCallback([&](std::uint32_t sequence, std::string_view) { dropped.push_back(sequence); });
  for (const char c : {'a', 'b', 'c', 'd', 'e'}) XPSLog(log, XPSResult::Ok, "%s %f", std::string(5000, c), 1e300);
  // The newest line is full already, so the append changes nothing: it still ends in 'e', and no
  // sixth line starts.
  log.XPSLogAppend(std::string(5000, 'f'));

  std::string held;
  log.forEachLine([&](std::uint32_t sequence, std::string_view line) {
    EXPECT_EQ(line.size(), MessageLog::kMaxLineLength);
    held += std::to_string(sequence) + line.back();
  });
  EXPECT_EQ(held, "2c3d4e");
  EXPECT_THAT(dropped, ElementsAre(0, 1));
}

TEST(DispositionTable, ForgivesAbsentTicketsOnly) {
  const DispositionTable table;
  using enum XPSResult;
  EXPECT_EQ(table.XPSDisposition(DispositionContext::PrintTicket, NotFound), Ok);
  EXPECT_EQ(table.XPSDisposition(DispositionContext::PrintTicket, InvalidValue), Recover);
  EXPECT_EQ(table.XPSDisposition(DispositionContext::JobCopy, NotFound), Recover);
  EXPECT_EQ(table.XPSDisposition(DispositionContext::JobCopy, AbandonPage), AbandonPage);
  // The result 49 and the context 8 both answer InternalError, the context even for Ok.
  EXPECT_EQ(table.XPSDisposition(DispositionContext::JobCopy, XPSResult{49}), InternalError);
  EXPECT_EQ(table.XPSDisposition(DispositionContext{8}, Ok), InternalError);
}

}  // namespace
}  // namespace xpsrender
