/*
 * Tests how settings, drawings and groups travel through a forwarding device, and when a device is
 * told of a changed setting. Recording devices stand at the end of the chain and can share one
 * log, so the expected lines prove both what arrived and in which order.
 */
#include <gmock/gmock.h>

#include "display/device.h"
#include "display/logging_device.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

// Takes its format from the next device, which therefore must not be null.
class Filter final : public DLForwardingDevice {
 public:
  Filter(pmContext& memory, const std::shared_ptr<DLRenderDevice>& next)
      : DLForwardingDevice(memory, DLDeviceType::OtFilter, next->format(), next) {}
};

TEST(ForwardingDevices, PassEveryOperationAndTheNextDevicesSettingsOn) {
  class Grouping final : public LoggingDevice {
   public:
    Grouping(pmContext& memory, std::shared_ptr<Log> log, std::shared_ptr<DLRenderDevice> inner)
        : LoggingDevice(memory, std::move(log)), inner_(std::move(inner)) {}
    // Records the group but answers the inner device instead of itself, so the filter has to
    // switch its target.
    std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override {
      (void)LoggingDevice::DLBeginGroup(info);
      return inner_;
    }

   private:
    std::shared_ptr<DLRenderDevice> inner_;
  };
  pmContext memory;
  auto log = std::make_shared<Log>();
  auto inner = memory.makeShared<LoggingDevice>(memory, log);
  auto outer = memory.makeShared<Grouping>(memory, log, inner);
  auto filter = memory.makeShared<Filter>(memory, outer);

  ASSERT_EQ(filter->DLSetRop(204), DLResult::Ok);
  ASSERT_EQ(filter->DLSetRop(204), DLResult::Ok);  // the next device holds it already
  ASSERT_EQ(filter->DLFillSpan({1, 2, 3}), DLResult::Ok);
  EXPECT_EQ(filter->DLBeginGroup({}), filter);
  EXPECT_EQ(filter->next(), inner);  // the group is drawn into the device the next one answered
  // SetRop 204 went to the outer device only, so the inner one reports the 184 it started with.
  ASSERT_EQ(filter->DLFillRect({0, 0, 1, 1}), DLResult::Ok);
  EXPECT_EQ(filter->DLEndGroup(), filter);
  EXPECT_THAT(*log, ElementsAre("SetRop 204", "FillSpan 1 2 3 | rop 204 mode 0 params 0,0,0 space 0",
                                "BeginGroup 0 0 0 box 0 0 0 0",
                                "FillRect 0 0 1 1 | rop 184 mode 0 params 0,0,0 space 0", "EndGroup"));
}

// A device is sent parameters when any of their words differs from what it holds, and only then.
TEST(ForwardingDevices, SendParametersOnlyWhenAWordChanges) {
  pmContext memory;
  auto log = std::make_shared<Log>();
  auto device = memory.makeShared<LoggingDevice>(memory, log);
  // The rows run on one device and depend on their order, each compared with the parameters left
  // by the row before. The first is not sent because a new device holds zeros, and going back to
  // zero later counts as a change.
  const struct {
    DLRenderDevice::Params params;
    bool sent;
  } cases[] = {
      {{0, 0, 0}, false}, {{7, 0, 0}, true},  {{7, 0, 0}, false}, {{7, 9, 0}, true}, {{7, 9, 0}, false},
      {{7, 9, 5}, true},  {{7, 9, 5}, false}, {{0, 9, 5}, true},  {{0, 0, 5}, true}, {{0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    log->clear();
    ASSERT_EQ(device->changeParams(c.params), DLResult::Ok);
    EXPECT_EQ(log->size(), c.sent ? 1U : 0U) << c.params[0] << ' ' << c.params[1] << ' ' << c.params[2];
    EXPECT_EQ(device->params(), c.params);
  }
}

}  // namespace
}  // namespace xpsrender
