/*
 * Keeps prepared sheets in a map by name, next to a list of the same names from oldest to newest.
 * The two must change together: remember counts an owner's sheets with sheets.at, which throws for
 * a name that only the list holds. Looking up a sheet treats an expired one as absent but leaves
 * it stored; the next remember sweeps it out. The functions after that only compare or describe
 * the values they are given.
 */
#include "daemon/specs/sheets.hpp"

#include <algorithm>

namespace brelk::specs {

namespace {

// The cast drops the fraction, so 599.9 seconds count as 599 and are still fresh.
bool fresh(const Sheet& sheet, SpecClock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - sheet.made) < kSheetLife;
}

}  // namespace

bool Specs::admit(std::int64_t spec, std::uint64_t number) {
  // An unseen spec gets a stored 0 here, so its first number is admitted, even 0.
  auto& stored = admitted[spec];
  if (number < stored) return false;
  stored = number;
  return true;
}

const Sheet* Specs::sheet(const std::string& name, SpecClock::time_point now) const {
  auto it = sheets.find(name);
  if (it == sheets.end() || !fresh(it->second, now)) return nullptr;
  return &it->second;
}

Sheet* Specs::sheet_mut(const std::string& name, SpecClock::time_point now) {
  auto it = sheets.find(name);
  if (it == sheets.end() || !fresh(it->second, now)) return nullptr;
  return &it->second;
}

void Specs::forget(const std::string& name) {
  sheets.erase(name);
  std::erase(order, name);
}

void Specs::remember(const std::string& name, Sheet sheet, SpecClock::time_point now) {
  std::erase_if(order, [&](const std::string& n) {
    auto it = sheets.find(n);
    if (it == sheets.end() || !fresh(it->second, now)) {
      if (it != sheets.end()) sheets.erase(it);
      return true;
    }
    // The name comes back at the end below; one entry per name keeps the owner count right.
    return n == name;
  });
  // Copied now because the sheet is moved away below and the owner is still needed for the count.
  const std::uint64_t owner = sheet.owner;
  order.push_back(name);
  sheets.insert_or_assign(name, std::move(sheet));
  std::size_t mine = std::count_if(order.begin(), order.end(), [&](const std::string& n) { return sheets.at(n).owner == owner; });
  // With a fifth sheet the count is 5, the owner's first name in the list goes, and the loop ends
  // at 4. The new sheet stands last and so survives.
  for (auto it = order.begin(); mine > kSheetsPerOwner && it != order.end();) {
    if (sheets.at(*it).owner == owner) {
      sheets.erase(*it);
      it = order.erase(it);
      --mine;
    } else {
      ++it;
    }
  }
}

SpecEnd Cached::end(bool all_done) const {
  // This comes before the place of the read, so it wins even over a live or archived one.
  if (elsewhere) return SpecEnd{SpecEnd::Kind::elsewhere, {}};
  if (std::holds_alternative<place::Live>(read.place)) return SpecEnd{all_done ? SpecEnd::Kind::done : SpecEnd::Kind::open, {}};
  if (const auto* a = std::get_if<place::Archived>(&read.place)) return SpecEnd::archived(a->date);
  return SpecEnd{read.cause ? SpecEnd::Kind::open : SpecEnd::Kind::missing, {}};
}

std::optional<std::string> head_text(const git::Head& head) {
  if (!head.detached) return head.name;
  if (!head.short_id) return std::nullopt;
  return "@" + *head.short_id;
}

bool head_moved(const std::optional<git::Head>& before, const std::optional<git::Head>& after) {
  if (!before || !after) return false;
  auto a = head_text(*before);
  auto b = head_text(*after);
  return a && b && *a != *b;
}

bool same_lines(const std::vector<plans::Task>& a, const std::vector<plans::Task>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    plans::Task other = b[i];
    other.line = a[i].line;
    if (!(other == a[i])) return false;
  }
  return true;
}

}  // namespace brelk::specs
