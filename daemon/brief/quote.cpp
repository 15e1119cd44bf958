/*
 * Picks and trims the texts a brief quotes: a proposal or an agent's recap as the main quote, and
 * a README paragraph beside it or in its place. Texts are made plain before they are tested for
 * emptiness and cut, so the limit applies to the plain text. The recap's text is handed on raw by
 * about and made plain when quotes builds the quote.
 */
#include "daemon/brief/quote.hpp"

#include <array>

#include "daemon/brief/text.hpp"
#include "platform/utf8.hpp"

namespace brelk::brief::quote {

namespace {

constexpr std::size_t kQuote = 240;

// Starts of a first line that is not prose: heading, image, badge, markup, rule, table,
// quotation.
constexpr std::array<std::string_view, 9> kNotProse = {"#",   "![",  "[![", "<", "---",
                                                       "***", "___", "|",   ">"};

bool fence(std::string_view line) {
  const auto t = text::trim_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

// The quote of one text: plain, cut to 240; none when nothing is left.
std::optional<Quote> quote_of(std::string_view t, std::string source,
                              std::optional<Target> target) {
  const std::string p = text::plain(t);
  if (p.empty()) return std::nullopt;
  return Quote{text::cut(p, kQuote), std::move(source), std::move(target)};
}

}  // namespace

std::optional<std::string> readme_paragraph(std::string_view readme) {
  const std::string_view start = utf8::cut(readme, kReadmeBytes);
  std::optional<std::string> accepted;
  std::vector<std::string_view> paragraph;
  bool fenced = false;

  const auto end_paragraph = [&] {
    if (!accepted && !paragraph.empty()) {
      const auto first = text::trim_start(paragraph.front());
      bool prose = true;
      // Only the paragraph's first line is tested, and one match rejects the whole paragraph.
      for (const auto s : kNotProse) prose = prose && !first.starts_with(s);
      if (prose) {
        std::string joined;
        for (const auto line : paragraph) {
          if (!joined.empty()) joined += ' ';
          joined += line;
        }
        std::string p = text::plain(joined);
        // A paragraph that comes out empty leaves accepted unset, so a later one can still be
        // taken.
        if (!p.empty()) accepted = text::cut(p, kQuote);
      }
    }
    paragraph.clear();
  };

  text::each_line(start, [&](std::string_view line) {
    if (fence(line)) {
      // A fence ends the paragraph before it even without a blank line between them.
      end_paragraph();
      fenced = !fenced;
    } else if (fenced) {
      // inside a fenced block: code, not prose
    } else if (text::blank(line)) {
      end_paragraph();
    } else {
      paragraph.push_back(line);
    }
    return !accepted;
  });
  // The last paragraph may have no blank line after it, so it is closed here. If one was accepted
  // already, this call leaves it alone.
  end_paragraph();
  return accepted;
}

std::optional<About> about(const std::vector<input::AgentIn>& agents) {
  const input::AgentIn* best = nullptr;
  for (const auto& a : agents) {
    if (!a.recap || text::plain(a.recap->about).empty()) continue;
    // An equal time replaces the earlier pick: with recap_at values 5, 9 and 9 the third agent
    // wins.
    if (best == nullptr || a.recap_at >= best->recap_at) best = &a;
  }
  if (best == nullptr) return std::nullopt;
  return About{best->recap->about, best->title, best->id};
}

std::vector<Quote> quotes(const std::optional<std::string>& proposal,
                          const std::optional<About>& about,
                          const std::optional<std::string>& readme, bool keep_readme) {
  std::optional<Quote> from_readme;
  if (readme) {
    if (auto p = readme_paragraph(*readme)) from_readme = Quote{std::move(*p), "README.md", {}};
  }
  std::optional<Quote> main;
  if (proposal) main = quote_of(*proposal, "proposal.md", std::nullopt);
  // The recap gets its turn also when a proposal exists but is empty once plain.
  if (!main && about) {
    main = quote_of(about->about, text::plain(about->title), Target{Tab::agents, about->id});
  }
  // The flag matters only when both quotes exist; a README quote alone is returned whatever its
  // value.
  if (main && from_readme && keep_readme) return {std::move(*main), std::move(*from_readme)};
  if (main) return {std::move(*main)};
  if (from_readme) return {std::move(*from_readme)};
  return {};
}

}  // namespace brelk::brief::quote
