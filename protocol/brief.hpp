#pragma once
// The brief of a project, the reply of "brief.get": how long the developer was away and an
// ordered list of sections of short lines. Tables only; the words Band, Tab, LineKind and
// PartKind are in protocol/lsp.hpp.
//
//   Brief     {"band", "away" (left out when absent), "sections"}
//   Section   tagged by "section": "what-it-is" {"quotes", "lines" (left out when empty)},
//             "now" {"parts"}, "left" {"lines", "more" (left out when 0)}, "since" {"lines"},
//             "next" {"lines", "more" (left out when 0)}
//   Part      {"kind", "lines"}
//   Line      {"kind", "text", "who", "quiet", "notes", "part", "spec", "target"}; every key
//             after "text" is left out when absent, "notes" when empty
//   Quote     {"text", "source", "target" (left out when absent)}
//   Target    {"tab", "item" (left out when absent)}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/lsp.hpp"
#include "protocol/record.hpp"

namespace brelk::brief {

// Which part of an agent's recap a recap line shows.
enum class RecapPart { done, left, next };
inline auto describe(RecapPart) {
  return record::words<RecapPart>(
      "RecapPart", {{RecapPart::done, "done"}, {RecapPart::left, "left"}, {RecapPart::next, "next"}});
}

// Where the window goes when a line or a quote is chosen.
struct Target {
  Tab tab = Tab::files;
  std::optional<std::string> item;

  static constexpr std::string_view record_name = "Target";
  static auto fields() {
    using namespace record;
    return std::tuple{field("tab", &Target::tab), field("item", &Target::item, opt_omit)};
  }
  bool operator==(const Target&) const = default;
};

struct Line {
  LineKind kind = LineKind::item;
  std::string text;
  std::optional<std::string> who;
  std::optional<std::string> quiet;
  std::vector<std::string> notes;
  std::optional<RecapPart> part;
  std::optional<std::string> spec;
  std::optional<Target> target;

  static constexpr std::string_view record_name = "Line";
  static auto fields() {
    using namespace record;
    return std::tuple{field("kind", &Line::kind),         field("text", &Line::text),
                      field("who", &Line::who, opt_omit), field("quiet", &Line::quiet, opt_omit),
                      field("notes", &Line::notes, def_omit()),
                      field("part", &Line::part, opt_omit), field("spec", &Line::spec, opt_omit),
                      field("target", &Line::target, opt_omit)};
  }
  bool operator==(const Line&) const = default;
};

struct Part {
  PartKind kind = PartKind::waits;
  std::vector<Line> lines;

  static constexpr std::string_view record_name = "Part";
  static auto fields() {
    using namespace record;
    return std::tuple{field("kind", &Part::kind), field("lines", &Part::lines)};
  }
  bool operator==(const Part&) const = default;
};

struct Quote {
  std::string text;
  std::string source;
  std::optional<Target> target;

  static constexpr std::string_view record_name = "Quote";
  static auto fields() {
    using namespace record;
    return std::tuple{field("text", &Quote::text), field("source", &Quote::source),
                      field("target", &Quote::target, opt_omit)};
  }
  bool operator==(const Quote&) const = default;
};

struct WhatItIsSection {
  std::vector<Quote> quotes;
  std::vector<Line> lines;

  static constexpr std::string_view record_name = "WhatItIsSection";
  static auto fields() {
    using namespace record;
    return std::tuple{field("quotes", &WhatItIsSection::quotes),
                      field("lines", &WhatItIsSection::lines, def_omit())};
  }
  bool operator==(const WhatItIsSection&) const = default;
};

struct NowSection {
  std::vector<Part> parts;

  static constexpr std::string_view record_name = "NowSection";
  static auto fields() { return std::tuple{record::field("parts", &NowSection::parts)}; }
  bool operator==(const NowSection&) const = default;
};

struct LeftSection {
  std::vector<Line> lines;
  std::uint64_t more = 0;  // specs in flight whose agents were left out

  static constexpr std::string_view record_name = "LeftSection";
  static auto fields() {
    using namespace record;
    return std::tuple{field("lines", &LeftSection::lines),
                      field("more", &LeftSection::more, def_omit())};
  }
  bool operator==(const LeftSection&) const = default;
};

struct SinceSection {
  std::vector<Line> lines;

  static constexpr std::string_view record_name = "SinceSection";
  static auto fields() { return std::tuple{record::field("lines", &SinceSection::lines)}; }
  bool operator==(const SinceSection&) const = default;
};

struct NextSection {
  std::vector<Line> lines;
  std::uint64_t more = 0;  // next tasks left out

  static constexpr std::string_view record_name = "NextSection";
  static auto fields() {
    using namespace record;
    return std::tuple{field("lines", &NextSection::lines),
                      field("more", &NextSection::more, def_omit())};
  }
  bool operator==(const NextSection&) const = default;
};

struct Section {
  std::variant<WhatItIsSection, NowSection, LeftSection, SinceSection, NextSection> value;

  static constexpr std::string_view record_name = "Section";
  static auto variants() {
    return record::tags(&Section::value, "section", {"what-it-is", "now", "left", "since", "next"});
  }
  bool operator==(const Section&) const = default;
};

struct Brief {
  Band band = Band::fresh;
  std::optional<std::int64_t> away;  // seconds since the last look
  std::vector<Section> sections;

  static constexpr std::string_view record_name = "Brief";
  static auto fields() {
    using namespace record;
    return std::tuple{field("band", &Brief::band), field("away", &Brief::away, opt_omit),
                      field("sections", &Brief::sections)};
  }
  bool operator==(const Brief&) const = default;
};

}  // namespace brelk::brief
