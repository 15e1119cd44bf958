// Channels: the bounded offer that tells a full queue from a closed one, under several producers;
// a reply waiter that gives up at a deadline.
#include "daemon/core/channel.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brelk::daemon {
namespace {

// With room for two, the offer of 3 is refused and leaves nothing behind: the receiver later gets
// 1, 2 and 4.
TEST(Bounded, FullIsNotClosed) {
  auto [tx, rx] = bounded<int>(2);
  EXPECT_EQ(tx.try_send(1), Offer::sent);
  EXPECT_EQ(tx.try_send(2), Offer::sent);
  EXPECT_EQ(tx.try_send(3), Offer::full);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(4), Offer::sent);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  {
    // The receiver ends with this block while tx lives on, so the next offer says closed although
    // the queue is empty and has room.
    auto gone = std::move(rx);
  }
  EXPECT_EQ(tx.try_send(5), Offer::closed);
  EXPECT_EQ(Sender<int>().try_send(1), Offer::closed);
}

TEST(Bounded, UnboundedOffersAlwaysFitAndTheReceiverSeesSendersGo) {
  auto [tx, rx] = channel<int>();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.try_send(i), Offer::sent);
  {
    // The last sender goes while 1000 values still wait. The receiver must hand out what is queued
    // before recv returns nothing, or the count falls short.
    auto last = std::move(tx);
  }
  int n = 0;
  while (rx.recv()) ++n;
  EXPECT_EQ(n, 1000);
}

TEST(Bounded, ManyProducersLoseNothingThatWasSent) {
  auto [tx, rx] = bounded<int>(8);
  std::atomic<int> sent{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, &sent] {
      for (int i = 0; i < 2000; ++i) {
        while (tx.try_send(i) == Offer::full) std::this_thread::yield();
        ++sent;
      }
    });
  }
  {
    // Each producer holds its own copy of tx. If this original stayed, recv would never see the
    // last sender go and the loop below would not end.
    auto drop = std::move(tx);
  }
  int received = 0;
  while (rx.recv()) ++received;
  // The join comes after the receiving: producers spin while the queue of 8 is full, so joining
  // first would hang.
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, sent.load());
  EXPECT_EQ(received, 8000);
}

TEST(Oneshot, AWaiterGivesUpAtItsDeadlineAndWorkNotBegunIsNotStarted) {
  using namespace std::chrono_literals;
  const auto past = std::chrono::steady_clock::now() - 1ms;
  {
    auto [reply, waiter] = oneshot<std::string>();
    EXPECT_TRUE(reply.begin());
    reply.send("done");
    // An answer that is already there wins over a deadline that has passed.
    auto got = waiter.wait_until(past);
    EXPECT_EQ(got.how, Waited::answered);
    EXPECT_EQ(got.value, "done");
  }
  {
    auto [reply, waiter] = oneshot<std::string>();
    { auto gone = std::move(reply); }
    EXPECT_EQ(waiter.wait_until(past).how, Waited::dropped);
  }
  {
    // Given up before the work began: it never begins, and a late answer is dropped.
    auto [reply, waiter] = oneshot<std::string>();
    auto got = waiter.wait_until(std::chrono::steady_clock::now() + 20ms);
    EXPECT_EQ(got.how, Waited::late);
    EXPECT_FALSE(got.value);
    EXPECT_FALSE(reply.begin());
    reply.send("late");
    // The late answer was not kept, so a second wait finds the reply gone, not a value.
    EXPECT_EQ(waiter.wait_until(past).how, Waited::dropped);
  }
  {
    auto [reply, waiter] = oneshot<std::string>();
    EXPECT_TRUE(reply.begin());
    // Here begin came before the deadline, so the waiter learns that the work may still take
    // effect, unlike the plain late above.
    EXPECT_EQ(waiter.wait_until(past).how, Waited::late_begun);
  }
}

}  // namespace
}  // namespace brelk::daemon
