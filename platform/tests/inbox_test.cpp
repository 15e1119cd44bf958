// The shared queue: the bound on offers, closing from either end, and values whose end touches
// the queue they wait in.
#include "platform/inbox.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace brelk::mpsc {
namespace {

TEST(Inbox, OffersStopAtTheBoundWhileSendsDoNot) {
  auto [tx, rx] = make_inbox<int>(2);
  EXPECT_EQ(tx.offer(1), Offer::taken);
  EXPECT_EQ(tx.offer(2), Offer::taken);
  EXPECT_EQ(tx.offer(3), Offer::full);
  EXPECT_TRUE(tx.send(4));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.closed());
}

TEST(Inbox, NoBoundTakesEveryOffer) {
  auto [tx, rx] = make_inbox<int>();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tx.offer(i), Offer::taken);
  EXPECT_EQ(rx.try_recv(), 0);
}

TEST(Inbox, ClosesForTheReceiverAfterTheLastSenderAndWhatItQueued) {
  auto [tx, rx] = make_inbox<int>(4);
  auto copy = tx;
  tx.reset();
  EXPECT_FALSE(rx.closed());
  std::thread last([s = std::move(copy)]() mutable {
    s.send(7);
    s.reset();
  });
  EXPECT_EQ(rx.recv(), 7);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.closed());
  last.join();
}

TEST(Inbox, ClosesForSendersWhenTheReceiverGoes) {
  auto [tx, rx] = make_inbox<int>(4);
  {
    auto gone = std::move(rx);
  }
  EXPECT_EQ(tx.offer(1), Offer::closed);
  EXPECT_FALSE(tx.send(1));
  EXPECT_EQ(Sender<int>().offer(1), Offer::closed);
  EXPECT_FALSE(Sender<int>().valid());
}

// A queued value that holds a sender of its own queue ends after the receiver let go of the lock.
TEST(Inbox, AValueHoldingASenderEndsWithTheReceiver) {
  struct Holder {
    std::shared_ptr<Sender<Holder>> back;
  };
  auto made = make_inbox<Holder>();
  auto rx = std::make_unique<Receiver<Holder>>(std::move(made.second));
  auto back = std::make_shared<Sender<Holder>>(made.first);
  made.first.reset();
  ASSERT_TRUE(back->send(Holder{back}));
  back.reset();
  rx.reset();  // would deadlock if the value ended under the queue's lock
  SUCCEED();
}

}  // namespace
}  // namespace brelk::mpsc
