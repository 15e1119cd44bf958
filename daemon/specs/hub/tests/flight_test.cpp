// Spec flights and the plan turn on a hub with fake clocks: pins within one second, the lead,
// announcements of what moved, the one-day expiry with its timer, the project the user looked
// at, held paths to the folder readers, and the order of due waits within a turn.
#include <gtest/gtest.h>

#include "daemon/specs/hub/tests/rig.hpp"
#include "store/sqlite.hpp"

namespace brelk::daemon::specs_hub {
namespace {

using test::outcome_of;
using test::Rig;
using namespace std::chrono_literals;

// The second the rig's wall clock must start at: the first pin of a fresh rig is expected to store
// exactly T, and the other times are written as offsets from it.
constexpr std::int64_t T = 1'700'000'000;

struct Flights : ::testing::Test {
  Rig rig;
  std::int64_t project = 0;
  std::vector<FolderId> folders;

  void SetUp() override { std::tie(project, folders) = rig.project("p", {"repo"}); }

  // A held link whose cached read has the given tasks.
  std::int64_t spec(const std::string& name, const std::string& tasks = "- [ ] 1. one\n- [ ] 2. two\n") {
    const auto id = rig.attach(project, folders[0], "openspec/changes/" + name);
    // Each read gets a higher number than the one before, the first 101, because a read with an
    // older number than the cached one changes nothing.
    spec_apply(*rig.hub, id, outcome_of(++generation, tasks));
    rig.events();
    return id;
  }
  std::uint64_t generation = 100;

  std::vector<store::SpecFlight> rows() {
    // Opened with false, as a read, so it still works after a test has put the hub in the state
    // where it refuses writes.
    auto r = spec_tx<std::vector<store::SpecFlight>>(*rig.hub, false, [&](store::TableTx& tx) {
      return store::spec_flights(tx, project);
    });
    return r ? *r : std::vector<store::SpecFlight>{};
  }
  // An empty result means the spec has no row at all, which differs from a row whose pinned_at was
  // cleared. A failed read looks the same, since rows() turns it into an empty list.
  std::optional<store::SpecFlight> row(std::int64_t id) {
    for (auto& r : rows())
      if (r.spec == id) return r;
    return std::nullopt;
  }
  // Writes the row behind the hub's back: no pin rule, announcement or timer takes part, so the
  // hub meets the new times only at its next look. Both columns are overwritten, so an empty
  // argument clears what was there.
  void set(std::int64_t id, std::optional<std::int64_t> pinned, std::optional<std::int64_t> active) {
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(tx.write([&](store::sql::Db& db) -> store::sql::Result<void> {
      return db.run(
          "INSERT INTO spec_flight (spec, pinned_at, active_at) VALUES (?1, ?2, ?3) ON CONFLICT (spec) DO UPDATE "
          "SET pinned_at = ?2, active_at = ?3",
          id, pinned, active);
    }));
    ASSERT_TRUE(tx.commit());
  }
  // The ids of the specs.changed events since the last look, one list per event.
  std::vector<std::vector<std::string>> announced() {
    std::vector<std::vector<std::string>> out;
    for (auto& e : rig.events_of<control::ev::SpecsChanged>()) out.push_back(e.specs);
    return out;
  }
  // Moves both clocks by the same span, then runs one turn. Flight ages are measured in wall
  // seconds while waits fall due on rig.t, so moving only one would run a timer against the wrong
  // age.
  void advance(std::int64_t seconds) {
    rig.wall_ms += seconds * 1000;
    rig.t += std::chrono::seconds(seconds);
    specs_poll(*rig.hub, rig.t);
  }
};

std::string txt(std::int64_t id) { return std::to_string(id); }

TEST_F(Flights, PinsWithinOneSecondAreOrderedAndTheLastLeads) {
  const auto a = spec("a");
  const auto b = spec("b");
  auto r1 = spec_pin_reply(*rig.hub, 1, project, txt(a), true);
  ASSERT_TRUE(r1.is_ok());
  EXPECT_EQ(*r1.value(), json::Value(nullptr));
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a)}}));
  ASSERT_TRUE(spec_pin_reply(*rig.hub, 2, project, "+" + txt(b), true).is_ok());
  ASSERT_TRUE(row(a) && row(b));
  EXPECT_EQ(row(a)->pinned_at, T);
  // The clock has not moved, so the plain time would be T again. The pin takes one more than the
  // latest pin instead, which keeps the order of pins readable from the stored times.
  EXPECT_EQ(row(b)->pinned_at, T + 1);
  // Pinning a again in the same second puts it after b.
  ASSERT_TRUE(spec_pin_reply(*rig.hub, 3, project, txt(a), true).is_ok());
  EXPECT_EQ(row(a)->pinned_at, T + 2);

  const auto heads = spec_heads(*rig.hub, project);
  EXPECT_EQ(heads.lead, txt(a));
  ASSERT_EQ(heads.specs.size(), 2u);
  for (const auto& h : heads.specs) {
    EXPECT_TRUE(h.pinned);
    EXPECT_TRUE(h.in_flight);
    EXPECT_EQ(h.next, txt(rig.st().cache[std::stoll(h.id)].cached.tasks[0].id));
  }

  // Unpinning a plan never pinned answers null and re-announces it; b now leads.
  const auto c = spec("c");
  rig.events();
  auto un = spec_pin_reply(*rig.hub, 4, project, txt(c), false);
  ASSERT_TRUE(un.is_ok());
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(c)}}));
  ASSERT_TRUE(spec_pin_reply(*rig.hub, 5, project, txt(a), false).is_ok());
  EXPECT_FALSE(row(a)->pinned_at);
  EXPECT_EQ(spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project)).lead, b);
}

TEST_F(Flights, PinRefusals) {
  const auto open = spec("open");
  // A dropped task counts as closed: one ticked and one dropped make this plan all done.
  const auto done = spec("done", "- [x] 1. one\n- [-] 2. dropped\n");
  const auto [other, other_folders] = rig.project("q", {"repo2"});
  const auto foreign = rig.attach(other, other_folders[0], "openspec/changes/f");
  struct Case {
    std::string spec;
    bool pin;
    std::string text;
  };
  // A trailing space and a number past the 64-bit range fail to parse, and they answer just as an
  // unknown id or another project's id does. The range case unpins, so the id is checked in both
  // directions.
  for (const auto& c : std::vector<Case>{
           {"99", true, "no such spec"},
           {"x", true, "no such spec"},
           {txt(open) + " ", true, "no such spec"},
           {"99999999999999999999", false, "no such spec"},
           {txt(foreign), true, "no such spec"},
           {txt(done), true, "a spec that is all done, archived or missing takes no pin"},
       }) {
    auto r = spec_pin_reply(*rig.hub, 7, project, c.spec, c.pin);
    ASSERT_FALSE(r.is_ok()) << c.spec;
    EXPECT_EQ(r.error()->message, c.text) << c.spec;
  }
  // A done plan's stored pin keeps it neither pinnable nor in flight; unpinning it works.
  set(done, T - 5, std::nullopt);
  // The view shows the stored pin as it is but leaves the plan out of flight, because a pin alone
  // does not put a finished plan in flight.
  auto view = spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project));
  EXPECT_FALSE(view.entries[done].in_flight);
  EXPECT_TRUE(view.entries[done].pinned);
  EXPECT_TRUE(spec_pin_reply(*rig.hub, 8, project, txt(done), false).is_ok());
  // While the store refuses writes, neither writes and nothing is announced.
  rig.events();
  rig.hub->after_commit(std::unexpected(store::StoreError::move(store::FsError{13, "rename: denied"})));
  for (bool pin : {true, false}) {
    auto r = spec_pin_reply(*rig.hub, 9, project, txt(open), pin);
    ASSERT_FALSE(r.is_ok());
    EXPECT_EQ(r.error()->message, "Brelk cannot save the pin");
    EXPECT_EQ(r.error()->code, control::ErrorCode::cannot_save);
  }
  EXPECT_TRUE(announced().empty());
  EXPECT_FALSE(row(open) && row(open)->pinned_at);
}

TEST_F(Flights, TheLeadIsPinnedLastElseActiveLastTiesToTheLargerId) {
  const auto a = spec("a");
  const auto b = spec("b");
  struct Case {
    std::optional<std::int64_t> a_pin, a_active, b_pin, b_active;
    std::optional<std::int64_t> lead;
  };
  const std::int64_t now = T;
  // In the first case a wins by T - 9 against T - 10, and b's activity at T is not compared at
  // all. In the last, the time is twice the flight length old, so a is out of flight and nobody
  // leads.
  for (const auto& c : std::vector<Case>{
           {now - 9, std::nullopt, now - 10, now, a},              // pinned beats active
           {std::nullopt, now - 5, std::nullopt, now - 6, a},      // active last
           {std::nullopt, now - 5, std::nullopt, now - 5, b},      // a tie: the larger id
           {std::nullopt, now - 5, std::nullopt, std::nullopt, a}, // an active time beats none
           {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // none in flight
           {std::nullopt, now - 2 * kFlightSeconds, std::nullopt, std::nullopt, std::nullopt},
       }) {
    set(a, c.a_pin, c.a_active);
    set(b, c.b_pin, c.b_active);
    EXPECT_EQ(spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project)).lead, c.lead)
        << c.a_active.value_or(-1) << " " << c.b_active.value_or(-1);
  }
}

TEST_F(Flights, AnAnnouncementNamesOnlyWhatMoved) {
  const auto a = spec("a");
  const auto b = spec("b");
  const auto c = spec("c");
  set(a, T - 10, std::nullopt);
  set(b, T - 5, std::nullopt);
  // set() told nobody, so this first call sees both a and b enter flight and names them in one
  // event.
  spec_flight_announce(*rig.hub, project);
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a), txt(b)}}));
  spec_flight_announce(*rig.hub, project);
  EXPECT_TRUE(announced().empty());
  // Only the lead moves: the old and the new lead are named.
  set(a, T - 1, std::nullopt);
  // a's pin moves from T - 10 to T - 1 and so passes b's T - 5. Both were in flight before and
  // after.
  spec_flight_announce(*rig.hub, project);
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a), txt(b)}}));
  // c enters flight behind the lead: c, and the lead, which every change names.
  set(c, std::nullopt, T);
  // An active time of T does not beat a pin, so a keeps the lead; b neither moved nor leads and
  // stays out of the list.
  spec_flight_announce(*rig.hub, project);
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a), txt(c)}}));
}

TEST_F(Flights, ATouchExpiresADayLaterWithAnAnnouncement) {
  const auto a = spec("a");
  ASSERT_TRUE(spec_touch(*rig.hub, a, project));
  EXPECT_FALSE(spec_touch(*rig.hub, a, project));  // the same second moves nothing
  EXPECT_EQ(row(a)->active_at, T);
  EXPECT_EQ(rig.st().flight_deadlines[project], T + kFlightSeconds);
  spec_flight_announce(*rig.hub, project);
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a)}}));

  advance(kFlightSeconds - 1);
  EXPECT_TRUE(announced().empty());
  EXPECT_TRUE(spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project)).entries[a].in_flight);
  // The age is now exactly kFlightSeconds, which is already too old: a spec is in flight only
  // while its age is below the limit. The timer announces the end with no other event to prompt
  // it.
  advance(1);
  EXPECT_EQ(announced(), (std::vector<std::vector<std::string>>{{txt(a)}}));
  EXPECT_FALSE(spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project)).entries[a].in_flight);
  EXPECT_FALSE(rig.st().flight_deadlines.contains(project));
  EXPECT_TRUE(rig.st().waits.empty());
  // The superseded timer of an earlier arm finds nothing to do.
  advance(kFlightSeconds);
  EXPECT_TRUE(announced().empty());
}

TEST_F(Flights, ALookedAtProjectArmsNoTimerAndMeasuresAgainstTheLook) {
  const auto a = spec("a");
  std::optional<std::int64_t> looked = T + 100;
  rig.st().seams.last_interaction = [&](Hub&, std::int64_t) { return looked; };
  ASSERT_TRUE(spec_touch(*rig.hub, a, project));
  EXPECT_FALSE(rig.st().flight_deadlines.contains(project));
  EXPECT_TRUE(rig.st().waits.empty());
  auto in_flight = [&] {
    return spec_flight_view(*rig.hub, project, spec_flight_links(*rig.hub, project)).entries[a].in_flight;
  };
  rig.wall_ms += 3 * kFlightSeconds * 1000;  // now is far later; the look is what counts
  EXPECT_TRUE(in_flight());
  looked = T + kFlightSeconds;
  // Measured from the look, the age was 100 seconds above; here it is a full kFlightSeconds, and
  // at the limit the flight is over.
  EXPECT_FALSE(in_flight());
}

TEST_F(Flights, HeldPathsGoToTheReaderOnceAndAnEmptyListWhenTheSpecGoes) {
  std::map<std::string, std::vector<std::vector<std::string>>> sent;
  std::optional<std::uint64_t> reader;
  rig.st().seams.reader_of = [&](Hub&, const std::string&) { return reader; };
  rig.st().seams.send_held = [&](Hub&, const std::string& root, const std::vector<std::string>& p) {
    sent[root].push_back(p);
  };
  const auto root = (rig.tree / "repo").string();
  const auto a = rig.attach(project, folders[0], "openspec/changes/b");
  (void)rig.attach(project, folders[0], "openspec/changes/a");
  // The folders above each spec and the archive folder beside them are held too. The list is
  // sorted and free of repeats, though b was attached before a.
  const std::vector<std::string> both{"openspec", "openspec/changes", "openspec/changes/a",
                                      "openspec/changes/archive", "openspec/changes/b"};
  auto turn = [&] {
    // Raised by hand, since the detach below goes straight to the store and tells the hub nothing.
    rig.st().links_changed = true;
    specs_poll(*rig.hub, rig.t);
  };
  turn();  // no reader runs yet
  EXPECT_TRUE(sent.empty());
  reader = 4;
  turn();
  turn();
  EXPECT_EQ(sent[root], (std::vector<std::vector<std::string>>{both}));
  reader = 5;  // another reader for the same root
  turn();
  EXPECT_EQ(sent[root].size(), 2u);
  // Both specs go: one empty list, then the root is forgotten.
  {
    store::TableTx tx(*rig.hub->store());
    auto links = store::spec_links(tx, project);
    ASSERT_TRUE(links);
    for (const auto& l : *links) ASSERT_TRUE(store::spec_detach(tx, l.id));
    ASSERT_TRUE(tx.commit());
  }
  (void)a;
  turn();
  turn();
  ASSERT_EQ(sent[root].size(), 3u);
  EXPECT_TRUE(sent[root][2].empty());
  EXPECT_FALSE(rig.st().held_sent.contains(root));
}

TEST_F(Flights, DueWaitsRunInInsertionOrderWithinATurn) {
  std::vector<int> order;
  spec_wait_push(*rig.hub, rig.t + 2s, [&](Hub&) { order.push_back(1); });
  spec_wait_push(*rig.hub, rig.t + 1s, [&](Hub& h) {
    order.push_back(2);
    // Already due when it is pushed, yet it must wait for the next poll; otherwise a wait that
    // pushes another could keep one turn going for ever.
    spec_wait_push(h, rig.t, [&](Hub&) { order.push_back(3); });
  });
  rig.t += 2s;
  specs_poll(*rig.hub, rig.t);
  // Wait 1 falls due later than wait 2 but was pushed first, and within a turn the order of
  // pushing decides.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  specs_poll(*rig.hub, rig.t);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SpecIds, TextsOfIds) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> id;
  };
  // The whole text must be one signed decimal number: at most one sign, no spaces, no hex prefix.
  // Leading zeros are fine. One past the largest 64-bit value gives nothing rather than wrapping
  // to the smallest.
  for (const auto& c : std::vector<Case>{{"7", 7},
                                         {"+7", 7},
                                         {"-3", -3},
                                         {"007", 7},
                                         {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"7 ", std::nullopt},
                                         {" 7", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"+-7", std::nullopt},
                                         {"0x7", std::nullopt}})
    EXPECT_EQ(parse_spec_id(c.text), c.id) << c.text;
}

}  // namespace
}  // namespace brelk::daemon::specs_hub
