#pragma once
// The inboxes that the hub must never block on: a send is an offer that says whether the queue
// was full or closed (platform/inbox.hpp).
//
//   bounded<T>(capacity)     a sender and the receiver of a new queue (capacity above 0).
//   BoundedSender::offer(v)  Offer::taken, Offer::full or Offer::closed; never waits.
#include <cstddef>
#include <utility>

#include "platform/inbox.hpp"

namespace brelk::search {

using Offer = mpsc::Offer;
template <class T>
using BoundedSender = mpsc::Sender<T>;
template <class T>
using BoundedReceiver = mpsc::Receiver<T>;

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
  return mpsc::make_inbox<T>(capacity);
}

}  // namespace brelk::search
