/*
 * Checks how the brief picks the few sentences it quotes to say what a project is. One step finds
 * the first prose paragraph of a README, another finds the latest usable recap among the agents,
 * and quotes() combines their results with a proposal. The proposal wins over the recap, and the
 * README is added when asked for or when it is all there is. Most tests are tables whose case name
 * is printed on failure.
 */
#include "daemon/brief/quote.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelk::brief::quote {
namespace {

struct ReadmeCase {
  std::string name;
  std::string readme;
  std::optional<std::string> paragraph;
};

TEST(BriefQuote, ReadmeParagraph) {
  const std::string filler(8200, 'x');
  // A fence ends the paragraph before it, so "more" isn't joined to "Intro". The filler heading
  // takes 8202 bytes, which puts the prose after it past the limit of 8192. In the last case 305
  // characters are cut to 240: "word " and 234 letters make 239, and the ellipsis is the last.
  const ReadmeCase cases[] = {
      {"heading and badges", "# Title\n\n[![build](b.svg)](ci)\n\nA tool for people.\n",
       "A tool for people."},
      {"lines joined", "First line\r\n  second line\n\nnext", "First line second line"},
      {"fenced block", "```sh\nmake install\n\nrun it\n```\n\nAfter the code.", "After the code."},
      {"tilde fence closes a paragraph",
       "Intro\n~~~\ncode\n~~~\nmore", "Intro"},
      {"rejected starts", "  ![logo](l.png)\n\n<p>x</p>\n\n---\n\n| a |\n\n> said\n\n***\n\n___\n\nProse.",
       "Prose."},
      {"empty once plain", "\u200B\u200B\n\nReal text", "Real text"},
      {"nothing but markup", "# Only a heading\n", std::nullopt},
      {"an open fence to the end", "```\nA tool.\n", std::nullopt},
      {"prose past the byte limit", "# " + filler + "\n\nLate prose.", std::nullopt},
      {"long prose cut", "word " + std::string(300, 'y'), "word " + std::string(234, 'y') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(readme_paragraph(c.readme), c.paragraph) << c.name;
}

TEST(BriefQuote, ReadmeLimitEndsAtACharacterBoundary) {
  // The 8192nd byte falls inside a two-byte letter: the letter is left out, not split.
  const std::string readme = std::string(8191, 'a') + "\u00E9\u00E9";
  const auto p = readme_paragraph(readme);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, std::string(239, 'a') + "\u2026");
  // After 8191 blanks only the first byte of the letter fits within the limit. Were that byte
  // kept, it would count as text and give a paragraph; since it is dropped, nothing but white
  // space remains.
  EXPECT_EQ(readme_paragraph(std::string(8191, ' ') + "\u00E9"), std::nullopt);
}

input::AgentIn agent(std::string id, std::string title, std::string about, std::int64_t at) {
  input::AgentIn a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.recap = input::Recap{std::move(about), "", "", ""};
  a.recap_at = at;
  return a;
}

TEST(BriefQuote, AboutTakesTheLatestRecapAndTheLaterAgentOnATie) {
  std::vector<input::AgentIn> agents = {agent("a1", "One", "first", 10),
                                        agent("a2", "Two", "second", 20),
                                        agent("a3", "Three", "third", 20),
                                        agent("a4", "Four", " \u200B ", 30)};  // empty once plain
  input::AgentIn none;
  none.id = "a5";
  none.recap_at = 99;  // no recap at all
  agents.push_back(none);
  // a2 and a3 tie at 20 and the later one in the list wins. a4 at 30 and a5 at 99 are newer, but
  // neither has any text to quote, so they are passed over instead of ending the search.
  EXPECT_EQ(about(agents), (About{"third", "Three", "a3"}));
  EXPECT_EQ(about({agents[3], none}), std::nullopt);
}

TEST(BriefQuote, QuotesChoice) {
  const std::optional<std::string> readme = "# T\n\nA tool for people.";
  const Quote from_readme{"A tool for people.", "README.md", std::nullopt};
  const Quote from_proposal{"Add a cache.", "proposal.md", std::nullopt};
  const About recap{"  Caching\nwork ", " Agent\tOne ", "a1"};
  // The recap's text and the agent's title are both made plain here. Of the three sources only the
  // recap gets a target, as it belongs to an agent one can open.
  const Quote from_recap{"Caching work", "Agent One", Target{Tab::agents, "a1"}};

  struct Case {
    std::string name;
    std::optional<std::string> proposal;
    std::optional<About> about;
    std::optional<std::string> readme;
    bool keep;
    std::vector<Quote> out;
  };
  // The keep flag matters only when a proposal or recap was quoted: a README on its own is quoted
  // even with keep false. A proposal that holds only white space and zero-width characters counts
  // as absent.
  const Case cases[] = {
      {"proposal first, README kept", "Add a\ncache.", recap, readme, true,
       {from_proposal, from_readme}},
      {"README dropped when not kept", "Add a cache.", recap, readme, false, {from_proposal}},
      {"only a README", std::nullopt, std::nullopt, readme, false, {from_readme}},
      {"empty proposal gives way to the recap", "\n \u200B", recap, std::nullopt, false,
       {from_recap}},
      {"recap and README", std::nullopt, recap, readme, true, {from_recap, from_readme}},
      {"README without prose", std::nullopt, std::nullopt, "# only", true, {}},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotes(c.proposal, c.about, c.readme, c.keep), c.out) << c.name;
  }
}

}  // namespace
}  // namespace brelk::brief::quote
