#pragma once
// The brief of a project: a pure function of its facts record.
//
//   brief(input)          band, time away and the sections their builders give, in the order
//                         of the band: fresh and hours: now, left, since, next; days:
//                         what-it-is, now, left, since, next; weeks: what-it-is, left, now,
//                         since, next.
//   band_of(input)        fresh without a last look; else by the gap: under an hour fresh,
//                         under a day hours, under a week days, else weeks.
//   depth_of(band)        1 (fresh, hours: detail), 2 (days: counts), 3 (weeks: a summary).
//   age(now, t)           "{} minutes ago" (at least 1), "{} hours ago", "{} days ago": the
//                         words keep their plural for one; a time ahead of now reads as the
//                         smallest age.
//   what_it_is(input, d)  the quotes, and at depth 3 the repositories, specs in flight and the
//                         latest merged pull request.
#include <cstdint>
#include <optional>
#include <string>

#include "daemon/brief/input.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief {

Brief brief(const input::Input& in);

Band band_of(const input::Input& in);
std::optional<std::int64_t> away_of(const input::Input& in);
int depth_of(Band band);
std::string age(std::int64_t now, std::int64_t t);
std::optional<WhatItIsSection> what_it_is(const input::Input& in, int depth);

// now - t, held at the limits of a signed 64-bit count.
std::int64_t saturating_minus(std::int64_t now, std::int64_t t);

}  // namespace brelk::brief
