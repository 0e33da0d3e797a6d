/*
 * Drives a ConnectionPoint through advising, firing, unadvising and disconnecting, with small COM
 * objects as sinks and container. Each sink appends its name and the fired value to its test's
 * string, so the log shows who was called and in which order. A sink answers with the HRESULT it
 * was built with, which shows how fire combines the answers.
 */
#include "filter/connection_point.h"

#include <gtest/gtest.h>

#include <string>

namespace xpsrender::filter {
namespace {

class INotified : public IUnknown {
 public:
  static constexpr IID kIid = makeGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  virtual HRESULT Notify(int value) = 0;

 protected:
  // Protected and not virtual, so a sink cannot be deleted through this interface; its lifetime
  // ends through Release.
  ~INotified() = default;
};

class Container final : public ComObject<Container, IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(const IID&, IConnectionPoint**) override { return E_NOTIMPL; }
};

class Notified final : public ComObject<Notified, INotified> {
 public:
  Notified(std::string& log, char name, HRESULT answer) : log_(log), name_(name), answer_(answer) {}
  HRESULT Notify(int value) override {
    // A char plus a std::string joins as text, so name 'a' with value 7 appends "a7".
    log_ += name_ + std::to_string(value);
    if (leaveDuringCall) static_cast<void>(point->Unadvise(cookie));
    return answer_;
  }

  bool leaveDuringCall = false;
  // Not owned: the test must keep the point alive while the sink may still call it.
  ConnectionPoint* point = nullptr;
  std::uint32_t cookie = 0;

 private:
  std::string& log_;
  char name_;
  HRESULT answer_;
};

TEST(ConnectionPoint, CallsEverySinkInOrderAndReportsTheLastFailure) {
  auto container = makeObject<Container>();
  auto point = makeObject<ConnectionPoint>(INotified::kIid, *container.get());
  EXPECT_EQ(point->fire(&INotified::Notify, 0), S_OK);  // nobody listens

  std::string log;
  auto first = makeObject<Notified>(log, 'a', E_FAIL);
  auto second = makeObject<Notified>(log, 'b', S_OK);
  std::uint32_t cookies[2] = {};
  ASSERT_EQ(point->Advise(first->unknown(), &cookies[0]), S_OK);
  ASSERT_EQ(point->Advise(second->unknown(), &cookies[1]), S_OK);
  EXPECT_NE(cookies[0], cookies[1]);
  // The first sink's E_FAIL neither stops the second from being called nor is replaced by its
  // S_OK.
  EXPECT_EQ(point->fire(&INotified::Notify, 7), E_FAIL);
  EXPECT_EQ(log, "a7b7");

  // A sink that leaves during the call is still called this time, and never again.
  first->leaveDuringCall = true;
  first->point = point.get();
  first->cookie = cookies[0];
  log.clear();
  // The leaving sink's E_FAIL still counts in this call; the next one reaches only the second
  // sink, so S_OK comes back and the log gains just "b2".
  EXPECT_EQ(point->fire(&INotified::Notify, 1), E_FAIL);
  EXPECT_EQ(point->fire(&INotified::Notify, 2), S_OK);
  EXPECT_EQ(log, "a1b1b2");
  EXPECT_EQ(point->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);

  // The free slot is taken again.
  std::uint32_t again = 0;
  ASSERT_EQ(point->Advise(first->unknown(), &again), S_OK);
  EXPECT_EQ(again, cookies[0]);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);
}

TEST(ConnectionPoint, RefusesASinkWithoutItsInterface) {
  auto container = makeObject<Container>();
  auto point = makeObject<ConnectionPoint>(INotified::kIid, *container.get());
  // Starts at 5 so that the 0 below proves Advise clears the cookie when it refuses.
  std::uint32_t cookie = 5;
  EXPECT_EQ(point->Advise(container->unknown(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
}

// A sink that keeps the point after the core has gone learns that its container is gone too.
TEST(ConnectionPoint, NamesItsInterfaceAndItsContainerUntilDisconnected) {
  auto container = makeObject<Container>();
  auto point = makeObject<ConnectionPoint>(INotified::kIid, *container.get());
  IID iid{};
  ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, INotified::kIid);
  IConnectionPointContainer* found = nullptr;
  ASSERT_EQ(point->GetConnectionPointContainer(&found), S_OK);
  EXPECT_EQ(found, static_cast<IConnectionPointContainer*>(container.get()));
  found->Release();

  std::string log;
  auto sink = makeObject<Notified>(log, 'a', S_OK);
  std::uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink->unknown(), &cookie), S_OK);
  point->disconnect();
  EXPECT_EQ(point->GetConnectionPointContainer(&found), E_UNEXPECTED);
  // The earlier Release did not change this pointer, so null here can only come from the failing
  // call.
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(point->fire(&INotified::Notify, 1), S_OK);
  EXPECT_EQ(log, "");  // its sinks were let go
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

}  // namespace
}  // namespace xpsrender::filter
