#pragma once
// The "brelk-link" thread's body: it owns the state machine, the current connection and the
// connection generation, turns every message into an input and carries out the outputs.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/link/link.hpp"

namespace brelk::app::link {

class Driver {
 public:
  explicit Driver(std::shared_ptr<Shared> shared);
  // Runs until the driver's queue closes; the connection is shut down at the end.
  void run();

 private:
  void handle(Msg msg);
  void step(Input input);
  void carry(const Output& output, std::vector<Input>& work);
  void connect(std::vector<Input>& work);
  void disconnect();
  void raise_generation();
  // A hello of this protocol: the connection becomes the shared one, pending writes go again,
  // then the layout, the projects, the focus and every attached terminal are asked for.
  void welcome();
  void publish(const State& state);

  std::shared_ptr<Shared> shared_;
  Machine machine_;
  std::shared_ptr<Conn> conn_;
  std::uint64_t generation_ = 0;
};

}  // namespace brelk::app::link
