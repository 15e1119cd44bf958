/*
 * Prints a Task as one braced line when a googletest comparison fails; googletest finds PrintTo by
 * argument-dependent lookup. Optional fields and flags appear only when they are set.
 */
#pragma once
// Readable failure output for the plan tests' rows.
#include <ostream>

#include "daemon/plans/tasks.hpp"

namespace brelk::plans {

inline void PrintTo(const Task& t, std::ostream* os) {
  // An absent value prints nothing while an empty one prints key="", so the two can be told apart
  // in a failure.
  const auto opt = [&](const char* key, const std::optional<std::string>& v) {
    if (v) *os << " " << key << "=\"" << *v << "\"";
  };
  *os << "{line=" << t.line << " title=\"" << t.title << "\"";
  opt("number", t.number);
  opt("unknown", t.unknown_marker);
  opt("mark", t.mark);
  opt("merged", t.merged);
  // A ticket without a URL shows "-" in the parentheses.
  if (t.ticket) *os << " ticket=" << t.ticket->text << "(" << t.ticket->url.value_or("-") << ")";
  if (t.bullet) *os << " bullet=" << t.bullet->key << ":" << t.bullet->text;
  // A pointer without a home prints like one whose home is empty: nothing before the slash.
  if (t.pointer) *os << " pointer=" << t.pointer->home.value_or("") << "/" << t.pointer->name;
  if (t.parent) *os << " parent=" << *t.parent;
  *os << " depth=" << int(t.depth) << " marker=" << int(t.marker) << " shown=" << int(t.shown);
  for (const auto& w : t.waits_on) *os << " waits=" << w;
  if (t.group) *os << " group";
  if (t.heading) *os << " heading";
  if (t.repeats_number) *os << " repeats";
  if (t.cut) *os << " cut";
  *os << " id=" << t.id << "}";
}

}  // namespace brelk::plans
