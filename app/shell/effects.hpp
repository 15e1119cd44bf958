#pragma once
// What the test mode of the shell sees: one JSON line per shell effect (the mirror) and the
// answers that stand in for the user at dialogs.
//
//   Effects::line(v)        one effect, e.g. {"emit":E,"to":L,"payload":P} or {"menu":id,...}.
//   FileEffects(path)       appends each line, compact, to a file (opened O_APPEND).
//   MemoryEffects           keeps the lines, for the tests of the shell.
//   Answers::add_text(t)    lines {"alert":b}, {"pick":path|null} and {"pickBytes":text} (a path
//                           of any bytes, each character up to U+00FF one byte); each dialog takes the next
//                           answer of its kind; when they run out alerts answer false and pickers
//                           none. A line that does not read is skipped.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "protocol/json.hpp"

namespace brelk::app {

class Effects {
 public:
  virtual ~Effects() = default;
  virtual void line(const json::Ordered& effect) = 0;
};

class FileEffects final : public Effects {
 public:
  explicit FileEffects(const std::string& path);
  bool is_open() const { return fd_.valid(); }
  void line(const json::Ordered& effect) override;

 private:
  std::mutex mutex_;
  Fd fd_;
};

class MemoryEffects final : public Effects {
 public:
  void line(const json::Ordered& effect) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class Answers {
 public:
  void add_text(std::string_view text);
  void add_alert(bool answer);
  void add_pick(std::optional<std::string> answer);

  bool alert();
  std::optional<std::string> pick();

 private:
  std::mutex mutex_;
  std::deque<bool> alerts_;
  std::deque<std::optional<std::string>> picks_;
};

}  // namespace brelk::app
