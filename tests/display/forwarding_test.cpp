#include <gmock/gmock.h>

#include "display/device.h"
#include "display/logging_device.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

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
  ASSERT_EQ(filter->DLFillRect({0, 0, 1, 1}), DLResult::Ok);
  EXPECT_EQ(filter->DLEndGroup(), filter);
  EXPECT_THAT(*log, ElementsAre("SetRop 204", "FillSpan 1 2 3 | rop 204 mode 0 params 0,0,0 space 0",
                                "BeginGroup 0 0 0 box 0 0 0 0",
                                "FillRect 0 0 1 1 | rop 184 mode 0 params 0,0,0 space 0", "EndGroup"));
}

}  // namespace
}  // namespace xpsrender
