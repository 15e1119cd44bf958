// Row ids carried across edits of a task list, and wanted tasks found again among the rows.
#include "daemon/plans/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::plans {
namespace {

std::vector<std::uint64_t> ids(const std::vector<Task>& rows) {
  std::vector<std::uint64_t> out;
  for (const Task& t : rows) out.push_back(t.id);
  return out;
}

// The rows of a text, with ids given in row order from `first`.
std::vector<Task> old_rows(const std::string& text, std::uint64_t first) {
  std::vector<Task> rows = parse(text).tasks;
  for (Task& t : rows) t.id = first++;
  return rows;
}

TEST(MatchIdsFrom, EditsOfAList) {
  const std::string base =
      "- [ ] 1 Alpha\n"
      "- [ ] 2 Beta\n"
      "  - [ ] 2.1 Child\n"
      "- [ ] 3 Gamma\n";
  struct Case {
    std::string name;
    std::string edited;
    std::vector<std::uint64_t> want;
    std::uint64_t next;
  };
  // Old ids 7, 8, 9, 10; the counter stands at 50.
  const std::vector<Case> cases = {
      {"unchanged", base, {7, 8, 9, 10}, 50},
      {"inserted at the top", "- [ ] 0 New\n" + base, {50, 7, 8, 9, 10}, 51},
      {"removed", "- [ ] 1 Alpha\n- [ ] 3 Gamma\n", {7, 10}, 50},
      {"moved", "- [ ] 3 Gamma\n- [ ] 2 Beta\n  - [ ] 2.1 Child\n- [ ] 1 Alpha\n", {10, 8, 9, 7}, 50},
      // Number and title both the same: pass 1 even under another parent.
      {"moved under another parent", "- [ ] 1 Alpha\n  - [ ] 2.1 Child\n- [ ] 2 Beta\n- [ ] 3 Gamma\n",
       {7, 9, 8, 10}, 50},
      // Renumbered: the title under the same parent finds it (pass 2).
      {"renumbered", "- [ ] 1 Alpha\n- [ ] 2 Beta\n  - [ ] 2.9 Child\n- [ ] 4 Gamma\n", {7, 8, 9, 10}, 50},
      // Retitled: the number under the same parent finds it (pass 3).
      {"retitled", "- [ ] 1 Alpha\n- [ ] 2 Beta\n  - [ ] 2.1 Kid\n- [ ] 3 Delta\n", {7, 8, 9, 10}, 50},
      // Renumbered and retitled at once: a new task.
      {"renumbered and retitled", "- [ ] 1 Alpha\n- [ ] 2 Beta\n  - [ ] 2.1 Child\n- [ ] 4 Delta\n",
       {7, 8, 9, 50}, 51},
      // The parent is matched by its title in pass 2; its retitled child then by number and
      // the parent's id in pass 3.
      {"parent renumbered, child retitled", "- [ ] 1 Alpha\n- [ ] 4 Beta\n  - [ ] 2.1 Kid\n- [ ] 3 Gamma\n",
       {7, 8, 9, 10}, 50},
      // A parent matched only in pass 3 is unmatched when that pass starts, so its renumbered
      // child cannot follow it.
      {"parent retitled, child renumbered", "- [ ] 1 Alpha\n- [ ] 2 Bet\n  - [ ] 2.2 Child\n- [ ] 3 Gamma\n",
       {7, 8, 50, 10}, 51},
      // A row whose parent is new takes no part in passes 2 and 3: the renumbered child is new.
      {"under a new parent", "- [ ] 1 Alpha\n- [ ] 5 Other\n  - [ ] 5.1 Child\n- [ ] 3 Gamma\n",
       {7, 50, 51, 10}, 52},
  };
  for (const Case& c : cases) {
    const std::vector<Task> old = old_rows(base, 7);
    std::vector<Task> rows = parse(c.edited).tasks;
    EXPECT_EQ(match_ids_from(old, rows, 50), c.next) << c.name;
    EXPECT_EQ(ids(rows), c.want) << c.name;
  }
}

TEST(MatchIdsFrom, RepeatedKeysMatchNothing) {
  // Two old rows with the same number and title, and the same parent: no key is unique, so
  // the one new row of that kind is new; a row unique on both sides still matches.
  const std::vector<Task> old = old_rows("- [ ] Same\n- [ ] Same\n- [ ] Other\n", 1);
  std::vector<Task> rows = parse("- [ ] Same\n- [ ] Other\n").tasks;
  EXPECT_EQ(match_ids_from(old, rows, 9), 10u);
  EXPECT_EQ(ids(rows), (std::vector<std::uint64_t>{9, 3}));
  // Titles that differ only after 512 bytes are different titles here.
  const std::string long_a = std::string(600, 'x') + "a", long_b = std::string(600, 'x') + "b";
  const std::vector<Task> before = old_rows("- [ ] " + long_a + "\n- [ ] " + long_b + "\n", 1);
  std::vector<Task> after = parse("- [ ] " + long_b + "\n- [ ] " + long_a + "\n").tasks;
  match_ids_from(before, after, 9);
  EXPECT_EQ(ids(after), (std::vector<std::uint64_t>{2, 1}));
}

TEST(Reconcile, WantedTasks) {
  const std::string long_text = std::string(512, 'L');
  const std::vector<Identity> rows = {
      {"1", "Alpha"},  // 0
      {"2", "Beta"},   // 1
      {"", "Twin"},    // 2
      {"", "Twin"},    // 3
      {"5", "Twin"},   // 4
      {"6", "Twin"},   // 5
      {"7", "Seven"},  // 6
      {"7", "Again"},  // 7
      {"", long_text + "tail one"},  // 8
  };
  using R = std::optional<std::size_t>;
  struct Case {
    std::string name;
    std::vector<Identity> wanted;
    std::vector<R> want;
  };
  const std::vector<Case> cases = {
      {"exact", {{"1", "Alpha"}}, {0}},
      {"text changed, number kept", {{"2", "Beta v2"}}, {1}},
      {"number changed, text kept", {{"9", "Alpha"}}, {0}},
      {"text and number point at different rows", {{"2", "Alpha"}}, {R{}}},
      {"repeated text without numbers", {{"", "Twin"}}, {R{}}},
      {"repeated text, the pair unique", {{"5", "Twin"}, {"6", "Twin"}}, {4, 5}},
      {"repeated number, unique text", {{"7", "Seven v2"}}, {R{}}},
      {"repeated number, text finds it", {{"7", "Seven"}}, {6}},
      {"long texts the same over 512 bytes", {{"", long_text + "tail two"}}, {8}},
      {"nothing", {{"99", "Nope"}}, {R{}}},
      {"two weak claims on one row", {{"", "Alpha"}, {"1", "Alpha v2"}}, {R{}, R{}}},
      {"one exact claim among weak ones", {{"", "Alpha"}, {"1", "Alpha"}, {"9", "Alpha"}}, {R{}, 0, R{}}},
      {"two exact claims", {{"1", "Alpha"}, {"1", "Alpha"}}, {R{}, R{}}},
      {"separate rows", {{"1", "Alpha"}, {"2", "Beta"}, {"", "Zed"}}, {0, 1, R{}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reconcile(c.wanted, rows), c.want) << c.name;
    // One identity looked up alone gives what the index gives.
    if (c.wanted.size() == 1) {
      EXPECT_EQ(RowIndex(rows).match_one(c.wanted[0]), c.want[0]) << c.name;
    }
  }
  const RowIndex index(rows);
  EXPECT_EQ(index.candidate({"1", "Alpha"}), (Candidate{0, Candidate::Strength::exact}));
  EXPECT_EQ(index.candidate({"9", "Alpha"}), (Candidate{0, Candidate::Strength::weak}));
  EXPECT_EQ(index.candidate({"2", "Beta v2"}), (Candidate{1, Candidate::Strength::weak}));
  EXPECT_EQ(index.candidate({"2", "Alpha"}).strength, Candidate::Strength::none);
}

TEST(Identity, OfATask) {
  const Parsed p = parse("- [ ] 3.1 " + std::string(511, 'a') + "\xC3\xA9 more\n- [ ] plain\n");
  EXPECT_EQ(identity_of(p.tasks[0]), (Identity{"3.1", std::string(511, 'a')}));
  EXPECT_EQ(identity_of(p.tasks[1]), (Identity{"", "plain"}));
}

}  // namespace
}  // namespace brelk::plans
