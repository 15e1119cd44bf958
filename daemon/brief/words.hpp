#pragma once
// Phrases that the brief's sections share.
//
//   words::count(n, one, many)  "{n} {word}": `one` when n is 1, else `many` ("2 commits").
//   words::joined(list)         the texts joined with " · " (a space, a middle dot, a space).
//   words::tasks_done(d, t)     "{d} of {t} tasks done".
//   words::to(tab, item)        a line's target.
//   words::line(kind, text)     a line built field by field:
//                               line(LineKind::item, title).quiet(n).notes({"open"}).to(...).done()
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/brief.hpp"

namespace brelk::brief::words {

inline constexpr std::string_view kJoiner = " \u00B7 ";

std::string count(std::uint64_t n, std::string_view one, std::string_view many);
std::string joined(const std::vector<std::string>& list);
// "{done} of {total} tasks done"
std::string tasks_done(std::uint64_t done, std::uint64_t total);
// The notes of a terminal's last command: "in {name}", "exit {status}".
std::vector<std::string> ran_in(std::string_view name, std::int32_t exit);

inline Target to(Tab tab) { return Target{tab, std::nullopt}; }
inline Target to(Tab tab, std::string item) { return Target{tab, std::move(item)}; }

class LineMaker {
 public:
  LineMaker(LineKind kind, std::string text) {
    line_.kind = kind;
    line_.text = std::move(text);
  }
  LineMaker& who(std::string s) { return set(line_.who, std::move(s)); }
  LineMaker& quiet(std::optional<std::string> s) { return set(line_.quiet, std::move(s)); }
  LineMaker& notes(std::vector<std::string> n) { return set(line_.notes, std::move(n)); }
  LineMaker& part(RecapPart p) { return set(line_.part, p); }
  LineMaker& spec(std::optional<std::string> s) { return set(line_.spec, std::move(s)); }
  LineMaker& to(std::optional<Target> t) { return set(line_.target, std::move(t)); }
  Line done() { return std::move(line_); }

 private:
  template <class M, class V>
  LineMaker& set(M& member, V&& v) {
    member = std::forward<V>(v);
    return *this;
  }
  Line line_;
};

inline LineMaker line(LineKind kind, std::string text) { return LineMaker(kind, std::move(text)); }

}  // namespace brelk::brief::words
