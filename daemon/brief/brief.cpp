/*
 * Turns one project's facts record into an ordered list of sections, without touching the hub or
 * the store. The time since the last look picks a band, the band gives a depth, and that depth is
 * handed to the builders of now, left, since and what-it-is, so one number sets how condensed
 * these sections are. Builders that have nothing to say return an empty optional and leave no
 * section behind. Time differences go through one saturating subtraction, so extreme or reversed
 * timestamps still land in a band.
 */
#include "daemon/brief/brief.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "daemon/brief/left.hpp"
#include "daemon/brief/now.hpp"
#include "daemon/brief/quote.hpp"
#include "daemon/brief/since_lines.hpp"
#include "daemon/brief/words.hpp"

namespace brelk::brief {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 604800;

// The merged pull request with the latest merge time; on a tie the later one in the list.
const input::PullIn* latest_merged(const std::vector<input::PullIn>& pulls) {
  const input::PullIn* best = nullptr;
  for (const auto& p : pulls) {
    if (p.state != input::PullState::merged || !p.merged_at) continue;
    if (best == nullptr || *p.merged_at >= *best->merged_at) best = &p;
  }
  return best;
}

}  // namespace

std::int64_t saturating_minus(std::int64_t now, std::int64_t t) {
  std::int64_t out = 0;
  // The builtin reports overflow instead of running into undefined behaviour. Subtracting a
  // negative t can only overflow upwards and a positive t only downwards, so the sign of t alone
  // picks the limit.
  if (!__builtin_sub_overflow(now, t, &out)) return out;
  return t < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Band band_of(const input::Input& in) {
  if (!in.last_look) return Band::fresh;
  // A last look ahead of now gives a negative gap and so counts as fresh. The bounds are
  // exclusive: 3599 seconds is fresh, 3600 is hours, 86400 is days and 604800 is weeks.
  const std::int64_t gap = saturating_minus(in.now, *in.last_look);
  if (gap < kHour) return Band::fresh;
  if (gap < kDay) return Band::hours;
  if (gap < kWeek) return Band::days;
  return Band::weeks;
}

std::optional<std::int64_t> away_of(const input::Input& in) {
  if (!in.last_look) return std::nullopt;
  // A clock that went backwards reads as no time away, while an empty result is kept for a project
  // that has no last look.
  if (in.now < *in.last_look) return 0;
  return saturating_minus(in.now, *in.last_look);
}

int depth_of(Band band) {
  switch (band) {
    case Band::fresh:
    case Band::hours: return 1;
    case Band::days: return 2;
    case Band::weeks: return 3;
  }
  return 1;
}

std::string age(std::int64_t now, std::int64_t t) {
  const std::int64_t s = saturating_minus(now, t);
  // Divisions round down: 59 seconds gives 0 and is raised to 1, 3599 gives 59 minutes, and 7199
  // gives 1 hours.
  if (s < kHour) return fmt::format("{} minutes ago", std::max<std::int64_t>(s / 60, 1));
  if (s < kDay) return fmt::format("{} hours ago", s / kHour);
  return fmt::format("{} days ago", s / kDay);
}

std::optional<WhatItIsSection> what_it_is(const input::Input& in, int depth) {
  WhatItIsSection out;
  out.quotes = quote::quotes(in.proposal, quote::about(in.agents), in.readme, depth == 3);
  if (depth == 3) {
    if (!in.repositories.empty()) {
      out.lines.push_back(
          words::line(LineKind::item, words::joined(in.repositories))
              .notes({words::count(in.repositories.size(), "repository", "repositories")})
              .to(words::to(Tab::files))
              .done());
    }
    for (const auto& s : in.specs) {
      if (!s.in_flight) continue;
      out.lines.push_back(words::line(LineKind::item, s.title)
                              .quiet(s.id)
                              .notes({words::tasks_done(s.done, s.total)})
                              .to(words::to(Tab::tasks, s.id))
                              .done());
    }
    // Safe to read merged_at below because latest_merged returns only pulls that carry one.
    if (const auto* p = latest_merged(in.pulls)) {
      out.lines.push_back(words::line(LineKind::item, p->title)
                              .quiet(p->number)
                              .notes({fmt::format("merged {}", age(in.now, *p->merged_at))})
                              .to(words::to(Tab::prs, p->key))
                              .done());
    }
  }
  // An empty optional, not an empty section, is what makes the add helper in brief() skip it.
  if (out.quotes.empty() && out.lines.empty()) return std::nullopt;
  return out;
}

Brief brief(const input::Input& in) {
  Brief out;
  out.band = band_of(in);
  out.away = away_of(in);
  const int depth = depth_of(out.band);

  const auto add = [&](auto section) {
    if (section) out.sections.push_back(Section{std::move(*section)});
  };
  // The parts come as a plain list, so an empty one is turned into an empty optional to fit add.
  const auto now_section = [&] {
    auto parts = now::parts(in, depth);
    return parts.empty() ? std::nullopt : std::optional<NowSection>(NowSection{std::move(parts)});
  };

  if (out.band == Band::days || out.band == Band::weeks) add(what_it_is(in, depth));
  // After weeks away, what was left comes before what is happening now; the shorter bands have it
  // the other way round.
  if (out.band == Band::weeks) {
    add(left::section(in, depth));
    add(now_section());
  } else {
    add(now_section());
    add(left::section(in, depth));
  }
  add(since_lines::section(in, depth));
  add(left::next(in));
  return out;
}

}  // namespace brelk::brief
