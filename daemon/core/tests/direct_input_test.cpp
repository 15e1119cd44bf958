// The terminals that a connection's reader writes input to itself, and the count of a
// connection's messages that still wait for the hub.
#include "daemon/core/direct_input.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace brelk::daemon {
namespace {

using namespace std::chrono_literals;

TerminalId id_of(char c) { return *TerminalId::from_str(std::string(32, c)); }

TEST(DirectInput, WritesToListedTerminalsOnly) {
  DirectInput direct;
  std::string got;
  direct.put(id_of('a'), [&](std::string bytes) {
    got += bytes;
    return bytes == "full" ? InputTaken::Full : InputTaken::Queued;
  });
  std::string bytes = "ls\r";
  EXPECT_EQ(direct.write(id_of('a'), bytes), InputTaken::Queued);
  bytes = "full";
  EXPECT_EQ(direct.write(id_of('a'), bytes), InputTaken::Full);
  EXPECT_EQ(got, "ls\rfull");
  // Not listed: the bytes stay with the caller, for the hub.
  bytes = "pwd\r";
  EXPECT_EQ(direct.write(id_of('b'), bytes), std::nullopt);
  EXPECT_EQ(bytes, "pwd\r");
  direct.drop(id_of('a'));
  EXPECT_EQ(direct.write(id_of('a'), bytes), std::nullopt);
  EXPECT_EQ(direct.size(), 0u);
}

// A terminal that goes while a reader writes to it goes only once the write is done, so that
// no byte is written after the hub dropped it.
TEST(DirectInput, DropWaitsForAWriteUnderWay) {
  DirectInput direct;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  direct.put(id_of('a'), [&, released](std::string) {
    entered.set_value();
    released.wait();
    return InputTaken::Queued;
  });
  std::thread reader([&] {
    std::string bytes = "x";
    (void)direct.write(id_of('a'), bytes);
  });
  entered.get_future().wait();
  std::atomic<bool> dropped{false};
  std::thread hub([&] {
    direct.drop(id_of('a'));
    dropped = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(dropped.load());
  release.set_value();
  reader.join();
  hub.join();
  EXPECT_TRUE(dropped.load());
}

TEST(InFlight, CountsEachMessageUntilItGoes) {
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  {
    InFlight first(count);
    InFlight second(count);
    EXPECT_EQ(count->load(), 2u);
    InFlight moved(std::move(first));
    EXPECT_EQ(count->load(), 2u);
    second = std::move(moved);  // the one `second` held is done
    EXPECT_EQ(count->load(), 1u);
    InFlight none;
    none = InFlight();
  }
  EXPECT_EQ(count->load(), 0u);
}

}  // namespace
}  // namespace brelk::daemon
