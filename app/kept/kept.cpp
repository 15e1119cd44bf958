#include "app/kept/kept.hpp"

#include "protocol/record_impl.hpp"

namespace brelk::app::kept {

void Kept::set_reporter(Reporter reporter) {
  std::lock_guard lock(mutex_);
  reporter_ = std::move(reporter);
}

void Kept::write_window(const look::WindowRecord& record) { (void)send("window", record::to_text(record)); }

std::shared_ptr<link::Answer<link::WriteAnswer>> Kept::send(const std::string& name, std::string body) {
  if (!*link_) return nullptr;
  return (*link_)->write_dropping(name, std::move(body), std::nullopt);
}

void Kept::daemon_notices(const std::vector<control::Notice>& notices) {
  bool full = false;
  for (const auto& n : notices) full = full || std::holds_alternative<control::notice::DiskFull>(n.value);
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = full != disk_full_;
    disk_full_ = full;
  }
  if (changed) report(Waiting{!full});
}

look::Choice Kept::choice() const {
  std::lock_guard lock(mutex_);
  return choice_;
}

void Kept::set_choice(look::Choice choice) {
  std::lock_guard lock(mutex_);
  choice_ = choice;
}

void Kept::report(const Report& report) {
  Reporter reporter;
  {
    std::lock_guard lock(mutex_);
    reporter = reporter_;
  }
  if (reporter) reporter(report);
}

}  // namespace brelk::app::kept
