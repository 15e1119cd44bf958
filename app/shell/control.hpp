#pragma once
// The test mode's control socket: a Unix stream socket that takes JSON lines and writes JSON
// lines back. Each connection has its reader thread ("brelk-control"); a handler gets each line
// that reads as a JSON object and a way to answer it (callable from any thread, any number of
// times). A line that does not read is answered {"err":"the control line does not read: ..."}.
#include <functional>
#include <memory>
#include <string>

#include "platform/sys_error.hpp"
#include "protocol/json.hpp"

namespace brelk::app {

using ControlReply = std::function<void(const json::Ordered& line)>;
using ControlHandler = std::function<void(const json::Value& line, ControlReply reply)>;

class ControlServer {
 public:
  // Listens at `path` (an old socket file there is replaced) and serves until destroyed.
  static SysResult<std::unique_ptr<ControlServer>> start(const std::string& path,
                                                         ControlHandler handler);
  ~ControlServer();

  struct State;

 private:
  explicit ControlServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace brelk::app
