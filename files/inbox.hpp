#pragma once
// The unbounded inboxes of the readers (platform/inbox.hpp): a send into a closed queue is
// dropped and answers false.
//
//   make_inbox<T>()     a sender and the receiver of a new queue.
#include "platform/inbox.hpp"

namespace brelk::folders {

template <class T>
using Sender = mpsc::Sender<T>;
template <class T>
using Receiver = mpsc::Receiver<T>;
using mpsc::make_inbox;

}  // namespace brelk::folders
