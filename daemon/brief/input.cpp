/*
 * Maps an agent's state to fixed display words; a value outside the listed cases leaves the switch
 * and reads as "idle".
 */
#include "daemon/brief/input.hpp"

namespace brelk::brief::input {

std::string_view state_word(AgentState s) {
  switch (s) {
    case AgentState::waiting: return "waits for you";
    case AgentState::working: return "working";
    case AgentState::done: return "done";
    case AgentState::idle: return "idle";
    case AgentState::ended: return "ended";
  }
  return "idle";
}

}  // namespace brelk::brief::input
