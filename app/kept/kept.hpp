#pragma once
// The app's kept state, as far as the window needs it now: the link it writes its records
// through, the appearance choice, and the reports of its records to the page.
//
//   write_window(record)     the main window's frame as the kept record "window".
//   send(name, body)         a kept record written through the daemon (writes of one name
//                            coalesce); the answer to wait for.
//   daemon_notices(list)     the daemon's notices: a full disk holds the kept writes back, and
//                            the reporter hears {"waiting"} when that begins (false) and ends
//                            (true).
//   choice() / set_choice()  the kept appearance choice, under the kept records' lock.
//   settings(), change_settings()   not supported yet: they fail with kNotYet.
//
// Reports: Waiting (writes may go on, or wait) and the kept record notices "cannotOpen" and
// "movedAside".
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/link/link.hpp"
#include "app/look/look.hpp"
#include "protocol/control_events.hpp"

namespace brelk::app::kept {

inline constexpr std::string_view kNotYet = "the settings of the window are not supported yet";

using LinkHolder = std::shared_ptr<std::optional<link::Link>>;

namespace notice {
struct CannotOpen {
  std::string name;
  static constexpr std::string_view record_name = "CannotOpen";
  static auto fields() { return std::tuple{record::field("name", &CannotOpen::name)}; }
  bool operator==(const CannotOpen&) const = default;
};
struct MovedAside {
  std::string path;
  std::string reason;
  static constexpr std::string_view record_name = "MovedAside";
  static auto fields() {
    return std::tuple{record::field("path", &MovedAside::path), record::field("reason", &MovedAside::reason)};
  }
  bool operator==(const MovedAside&) const = default;
};
}  // namespace notice

struct Notice {
  std::variant<notice::CannotOpen, notice::MovedAside> value;
  static constexpr std::string_view record_name = "Notice";
  static auto variants() { return record::tags(&Notice::value, "kind", {"cannotOpen", "movedAside"}); }
  bool operator==(const Notice&) const = default;
};

// Writes may go on (true) or wait for a full disk (false).
struct Waiting {
  bool may_go_on = true;
  bool operator==(const Waiting&) const = default;
};

using Report = std::variant<Waiting, Notice>;
using Reporter = std::function<void(const Report&)>;

class Kept {
 public:
  explicit Kept(LinkHolder link) : link_(std::move(link)) {}

  void set_reporter(Reporter reporter);
  const LinkHolder& link() const { return link_; }

  void write_window(const look::WindowRecord& record);
  // The answer of the write; none without a started link.
  std::shared_ptr<link::Answer<link::WriteAnswer>> send(const std::string& name, std::string body);
  void daemon_notices(const std::vector<control::Notice>& notices);

  look::Choice choice() const;
  void set_choice(look::Choice choice);
  // Runs `job` with the choice under the kept records' lock; it may change the choice.
  template <class F>
  auto with_choice(F&& job) {
    std::lock_guard lock(mutex_);
    return job(choice_);
  }

  Result<void> settings() const { return fail("error", std::string(kNotYet)); }
  Result<void> change_settings(const json::Value&) { return fail("error", std::string(kNotYet)); }

 private:
  void report(const Report& report);

  LinkHolder link_;
  mutable std::mutex mutex_;
  look::Choice choice_ = look::Choice::system;
  bool disk_full_ = false;
  Reporter reporter_;
};

}  // namespace brelk::app::kept
