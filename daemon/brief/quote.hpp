#pragma once
// The texts that the "what-it-is" section of a brief quotes.
//
//   quote::readme_paragraph(readme)  the first paragraph of the README's first 8192 bytes that
//                                    reads as prose (not a heading, image, badge, markup, rule,
//                                    table or quotation, not inside a fenced block), plain and
//                                    cut to 240 characters.
//   quote::about(agents)             the `about` text of the latest recap (on a tie, the later
//                                    agent in the list) that is not empty once plain, with the
//                                    agent's title and id.
//   quote::quotes(...)               the main quote (the proposal, else the recap's about) and
//                                    the README quote: [main, README] when keep_readme is set,
//                                    else whichever comes first of main and README.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/brief/input.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief::quote {

inline constexpr std::size_t kReadmeBytes = 8192;

struct About {
  std::string about;  // as the recap gave it
  std::string title;
  std::string id;
  bool operator==(const About&) const = default;
};

std::optional<std::string> readme_paragraph(std::string_view readme);
std::optional<About> about(const std::vector<input::AgentIn>& agents);
std::vector<Quote> quotes(const std::optional<std::string>& proposal,
                          const std::optional<About>& about,
                          const std::optional<std::string>& readme, bool keep_readme);

}  // namespace brelk::brief::quote
