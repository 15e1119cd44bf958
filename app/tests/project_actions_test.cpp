// The project and terminal actions against the scripted ui.sock: pickers answered by the test's
// answers, the confirmations answered by the test, and what went out read back with the
// daemon's own request reader.
#include <fmt/format.h>

#include "app/actions/projects.hpp"
#include "app/actions/terminals.hpp"
#include "app/actions/words.hpp"
#include "app/actions/work.hpp"

#include "app/shell/fake_shell.hpp"
#include "app/tests/link_fixture.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::link {
namespace {

using actions::ActionCode;
using actions::ActionError;

// Paths below this folder come back from the actions with "~" in its place: "/home/u/src/lib" is
// shown as "~/src/lib", while "/srv/x" stays whole. Requests to the daemon carry the full path.
const std::string kHome = "/home/u";
// An id is 32 hexadecimal characters. The parsed result is dereferenced unchecked, so a literal of
// another length or alphabet would break the tests at static initialisation.
const FolderId kShop = *FolderId::from_str("aa000000000000000000000000000000");
const FolderId kOld = *FolderId::from_str("bb000000000000000000000000000000");

// The one project the scripted daemon knows: id 7 with a folder that is present and a folder that
// is missing. The expected alert names, shown paths and refusals below come from these values, so
// a change here must be carried into them.
ProjectList listed() {
  Project p;
  p.id = ProjectId{7};
  p.name = "Shop";
  Folder shop;
  shop.id = kShop;
  shop.path = kHome + "/src/shop";
  shop.state = FolderState{folder_state::Reading{}};
  Folder old;
  old.id = kOld;
  old.role = FolderRole::attached;
  old.path = kHome + "/old/lib";
  // A missing folder also carries its nearest parent that still exists. Here "/home/u/old/lib" is
  // gone and "/home/u/old" is left; relinking starts the picker there, and the window sees it as
  // "~/old".
  old.state = FolderState{folder_state::Missing{MissingCause::gone, kHome + "/old"}};
  p.folders = {shop, old};
  ProjectList list;
  list.projects = {p};
  return list;
}

std::string req_of(const Sent& s) { return (*json::parse(s.text))["req"].get<std::string>(); }
// The request id is dropped so that a body can be compared with a literal that does not depend on
// how many requests went out before it.
json::Value body_of(const Sent& s) {
  auto v = *json::parse(s.text);
  v.erase("id");
  return v;
}

// An action waits for the daemon's reply, so a test starts it with async, takes its requests in
// order with next, replies to them, and only then calls get on the future. Calling get before the
// last reply has been sent would leave both sides waiting.
class ActionsTest : public LinkTest {
 protected:
  // Waits for the next request, checks its name and answers it.
  Sent next(const std::string& name, control::Reply (*answer)(std::uint64_t) = nullptr) {
    // seen_ grows before the wait, so the call asks for one request more than the test has taken
    // so far. Requests must therefore be taken in the order in which the action sends them.
    auto sent = requests(1, ++seen_);
    EXPECT_GE(sent.size(), seen_);
    // EXPECT_GE does not end the function, so without this return the index below would run past
    // the end when the request never came. The caller then goes on with an empty Sent.
    if (sent.size() < seen_) return {};
    Sent s = sent[seen_ - 1];
    EXPECT_EQ(req_of(s), name) << s.text;
    // The answer is a plain function pointer, so a lambda given here cannot capture anything. With
    // the default null the request stays open, and the test replies itself with the returned id.
    if (answer) reply(answer(s.id));
    return s;
  }
  void answer_list(const Sent& s) { reply(control::Reply::ok_record(s.id, listed())); }
  std::size_t sent_count() { return requests(1).size(); }
  // Connecting sends two requests of its own. Starting seen_ at 2 skips them, so the first next
  // returns the first request of the action under test.
  void start_connected() {
    connected();
    seen_ = 2;
  }

  // Records each alert and answers it.
  actions::Confirm confirming(bool answer) {
    // The returned callback writes to alerts_ while the action runs. Where an action runs through
    // async, the tests look at alerts_ only after get on its future, which orders the write before
    // the read.
    return [this, answer](const Alert& a) {
      alerts_.push_back(a);
      return answer;
    };
  }

  // The number of requests accounted for. Comparing it with sent_count() at the end of a step
  // shows that the action sent nothing beyond what the test took with next.
  std::size_t seen_ = 0;
  std::vector<Alert> alerts_;
  Answers answers_;
  MemoryEffects effects_;
  // The shell holds pointers to effects_ and answers_, so it has to stay declared after them:
  // members are built in this order and destroyed in reverse.
  FakeShell shell_{&effects_, &answers_};
  // Shared by the test and the Projects under test. It holds the path of a folder that other
  // projects already hold, and the picker empties it.
  actions::HeldPath held_;
};

TEST_F(ActionsTest, IdsThatDoNotReadAreRefusedBeforeAnythingIsSent) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  actions::Terminals t{*link_, kHome};
  struct Case {
    std::function<actions::ActionResult()> run;
    std::string reason;
  };
  // A reason ending in ": " is a prefix whose remainder comes from the path check. "07" is refused
  // although it would parse as 7, and the id with "0" appended has 33 characters, one too many.
  const std::vector<Case> cases = {
      {[&] { return p.link_to("07"); }, R"(the project id "07" is not a number)"},
      {[&] { return p.link_to("x"); }, R"(the project id "x" is not a number)"},
      {[&] { return p.remove("-1", confirming(true)); }, R"(the project id "-1" is not a number)"},
      {[&] { return p.unlink("7", "aa", confirming(true)); }, R"(the folder id "aa" is not 32 hexadecimal characters)"},
      {[&] { return t.open_at("7a", kShop.text(), std::nullopt); }, R"(the project id "7a" is not a number)"},
      {[&] { return t.open_at("7", "shop", std::nullopt); }, R"(the folder id "shop" is not 32 hexadecimal characters)"},
      {[&] { return t.open_at("7", kShop.text() + "0", "src"); }, R"(the folder id ")" + kShop.text() + R"(0" is not 32)"},
      {[&] { return t.open_at("7", kShop.text(), "../up"); }, R"(the start folder "../up" is refused: )"},
      {[&] { return t.open_at("7", kShop.text(), "/etc"); }, R"(the start folder "/etc" is refused: )"},
      {[&] { return t.open_at("7", kShop.text(), "a/./b"); }, R"(the start folder "a/./b" is refused: )"},
      {[&] { return t.open_at("7", kShop.text(), ""); }, R"(the start folder "" is refused: )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Run directly instead of through async: a refusal must come before any request, so there is
    // no reply to wait for.
    auto got = c.run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ActionCode::error);
    EXPECT_EQ(got.error().path, "");
    EXPECT_TRUE(got.error().reason.starts_with(c.reason)) << got.error().reason;
    // For a reason ending in ": " the text must be longer than the prefix, so an explanation has
    // to follow. For the others the length may be equal, which starts_with already ensures.
    EXPECT_GT(got.error().reason.size(), c.reason.ends_with(": ") ? c.reason.size() : c.reason.size() - 1);
  }
  EXPECT_EQ(sent_count(), 2u) << "only the connection's own requests";
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(ActionsTest, LinkAndRelinkPickAFolderAndMapTheDaemonsRefusal) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  // Set beforehand so that the empty value checked after the request proves that the picker
  // cleared it, and not that it was empty from the start.
  held_.set("/somewhere/held");
  answers_.add_pick(kHome + "/src/lib");
  auto linking = async([&] { return p.link_to("7"); });
  auto s = next("project.attach-folder");
  EXPECT_EQ(body_of(s), (json::Value{{"req", "project.attach-folder"}, {"project", 7}, {"path", kHome + "/src/lib"}}));
  EXPECT_FALSE(held_.get()) << "the picker clears the held folder";
  // folder_missing is a code the window knows, so it passes through unchanged. The error adds the
  // picked folder in its "~" form, which the daemon's reply does not contain.
  reply(control::Reply::err(s.id, "the folder is gone", control::ErrorCode::folder_missing));
  EXPECT_EQ(linking.get(), std::unexpected(ActionError{ActionCode::folder_missing, "~/src/lib", "the folder is gone"}));

  // A code the window has no word for is "error"; the shown path stays.
  answers_.add_pick("/srv/x");
  linking = async([&] { return p.link_to("7"); });
  s = next("project.attach-folder");
  reply(control::Reply::err(s.id, "locked", control::ErrorCode::locked));
  EXPECT_EQ(linking.get(), std::unexpected(ActionError{ActionCode::error, "/srv/x", "locked"}));

  // Opening: a refusal carries the picked folder's shown path and the mapped code.
  answers_.add_pick(kHome + "/src/app");
  auto opening = async([&] { return p.open(); });
  s = next("project.open");
  reply(control::Reply::err(s.id, "too many projects", control::ErrorCode::too_many));
  EXPECT_EQ(opening.get(), std::unexpected(ActionError{ActionCode::too_many, "~/src/app", "too many projects"}));

  // Relinking a missing folder starts the picker near it; a cancel answers null and leaves
  // the held folder cleared.
  held_.set("/somewhere/held");
  // An empty pick stands for a cancelled dialog. Relinking has by then asked for the project list,
  // which it needs to find where the folder was, but sends no relink request.
  answers_.add_pick(std::nullopt);
  auto relinking = async([&] { return p.relink("7", kOld.text()); });
  answer_list(next("project.list"));
  EXPECT_EQ(relinking.get(), json::Value(nullptr));
  EXPECT_FALSE(held_.get());
  // Each pick line overwrites the flag, so it ends up describing the last picker, the one for
  // relinking; the three earlier picks do not count.
  bool near = false;
  for (const auto& line : effects_.lines()) {
    auto v = *json::parse(line);
    // The closing quote is part of the search. It makes the path end at "/home/u/old", so a picker
    // started in the missing "/home/u/old/lib" would not match.
    if (v.contains("pick")) near = json::dump(v).find(kHome + "/old\"") != std::string::npos;
  }
  EXPECT_TRUE(near) << "the picker starts at the folder's nearest existing parent";

  // Relinking a folder the project lacks fails without a picker, with the daemon's word.
  relinking = async([&] { return p.relink("7", "cc000000000000000000000000000000"); });
  answer_list(next("project.list"));
  EXPECT_EQ(relinking.get(), std::unexpected(ActionError{ActionCode::not_found, "",
                                                           "the project 7 has no folder cc000000000000000000000000000000"}));
  EXPECT_EQ(sent_count(), seen_);
}

TEST_F(ActionsTest, OpenAndLinkAnswerTheirResultsAndAResultThatDoesNotReadFailsTheAction) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  // Opened: the project with its shown paths; nothing is held.
  answers_.add_pick(kHome + "/src/shop");
  auto opening = async([&] { return p.open(); });
  auto s = next("project.open");
  reply(control::Reply::ok_record(s.id, OpenResult{listed().projects[0]}));
  auto opened = opening.get();
  ASSERT_TRUE(opened) << opened.error().reason;
  // The daemon's record holds full paths only. The "shown" fields are added on the way to the
  // window, for the folder itself and for the surviving parent inside its missing state.
  EXPECT_EQ((*opened)["opened"]["name"], "Shop");
  EXPECT_EQ((*opened)["opened"]["folders"][0]["shown"], "~/src/shop");
  EXPECT_EQ((*opened)["opened"]["folders"][1]["state"]["shown"], "~/old");
  EXPECT_FALSE(held_.get());
  // Held: the holders, and the path kept for opening it anew.
  answers_.add_pick(kHome + "/src/lib");
  opening = async([&] { return p.open(); });
  s = next("project.open");
  // Another project, 8, already has this folder. The window gets the holders and both forms of the
  // path, and the full path is what stays in held_.
  reply(control::Reply::ok_record(s.id, OpenResult{Held{kHome + "/src/lib", {HeldBy{ProjectId{8}, "Lib"}}}}));
  EXPECT_EQ(opening.get(), (json::Value{{"held",
                                          {{"path", kHome + "/src/lib"},
                                           {"projects", {{{"id", 8}, {"name", "Lib"}}}},
                                           {"shown", "~/src/lib"}}}}));
  EXPECT_EQ(held_.get(), kHome + "/src/lib");
  // Linking a folder the project has already.
  answers_.add_pick(kHome + "/src/shop");
  auto linking = async([&] { return p.link_to("7"); });
  s = next("project.attach-folder");
  reply(control::Reply::ok_record(s.id, LinkResult{kShop}));
  EXPECT_EQ(linking.get(), (json::Value{{"already", kShop.text()}}));

  // Results that do not read: the action fails with the reader's text, and nothing of the
  // result is kept or shown.
  const json::Value folder = record::to_value(listed().projects[0].folders[0]);
  struct Case {
    char which;  // o(pen), l(ink), r(elink)
    json::Value result;
    std::string reason;
  };
  // Attaching accepts "linked" or "already", relinking accepts "relinked" or "already", and each
  // refuses the other's word. In the third case the path is fine but the holder's id is the text
  // "8", so the whole result fails and the path must not be held.
  const Case cases[] = {
      {'o', json::Value{{"opened", {{"id", 7}}}}, "missing field `name`"},
      {'o', json::Value("opened"), R"(invalid type: string "opened", expected enum OpenResult)"},
      {'o', json::Value{{"held", {{"path", kHome + "/src/lib"}, {"projects", {{{"id", "8"}, {"name", "Lib"}}}}}}},
       R"(invalid type: string "8", expected i64)"},
      {'l', json::Value{{"linked", folder}, {"already", kShop.text()}}, "invalid value: map, expected map with a single key"},
      {'l', json::Value{{"relinked", folder}}, "unknown variant `relinked`, expected `linked` or `already`"},
      {'r', json::Value{{"linked", folder}}, "unknown variant `linked`, expected `relinked` or `already`"},
      {'r', json::Value{{"already", "aa"}}, R"(not a folder id: "aa")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::dump(c.result));
    // The earlier step left a path in held_. Emptying it in each round means that the final check
    // can only fail because of the result of that round.
    held_.set(std::nullopt);
    answers_.add_pick(kHome + "/src/lib");
    std::future<actions::ActionResult> acting;
    if (c.which == 'o') {
      acting = async([&] { return p.open(); });
      s = next("project.open");
    } else if (c.which == 'l') {
      acting = async([&] { return p.link_to("7"); });
      s = next("project.attach-folder");
    } else {
      acting = async([&] { return p.relink("7", kOld.text()); });
      // Relinking takes two requests: the list to find the folder, then, after the picker, the
      // relink itself. Opening and linking go from the picker straight to their request.
      answer_list(next("project.list"));
      s = next("project.relink-folder");
    }
    reply(control::Reply::ok(s.id, c.result));
    // The folder was picked before the reply arrived, so the error still carries its shown path
    // even though the result could not be read.
    EXPECT_EQ(acting.get(), std::unexpected(ActionError{ActionCode::error, "~/src/lib",
                                                          "the reply of the background process does not read: " + c.reason}));
    EXPECT_FALSE(held_.get());
  }
  // The lines cover the whole test, so this also holds for the results that were read: the action
  // answers its caller and emits no event.
  for (const auto& line : effects_.lines()) EXPECT_EQ(line.find("\"emit\""), std::string::npos) << line;
  EXPECT_EQ(sent_count(), seen_);
}

TEST_F(ActionsTest, RevealShowsAPresentFolderAndRefusesAMissingOne) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  auto missing = async([&] { return p.reveal("7", kOld.text()); });
  answer_list(next("project.list"));
  // Revealing fails with a plain string rather than an ActionError. Whether the folder is present
  // is taken from a fresh project list, not from the disk.
  EXPECT_EQ(missing.get(), std::unexpected(std::string("the folder ~/old/lib is missing, so the file manager cannot show it")));
  auto present = async([&] { return p.reveal("7", kShop.text()); });
  answer_list(next("project.list"));
  EXPECT_TRUE(present.get());
  shell_.settle();
  // The file manager gets the full path, while the refusal above names its folder in the "~" form.
  EXPECT_THAT(shell_.calls(), ::testing::Contains("reveal " + kHome + "/src/shop"));
}

TEST_F(ActionsTest, UnlinkAsksFirstAndADeclineSendsNothingMore) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  // One terminal has a known command and the other has none, which gives "npm run dev and a
  // command" in the alert. The two threads produce its second line.
  auto asks = [](std::uint64_t id) {
    control::Asks a;
    a.asks = {control::Asked{kTerm, Private("npm run dev")}, control::Asked{kTerm, std::nullopt}};
    a.threads = 2;
    return control::Reply::ok_record(id, a);
  };
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    alerts_.clear();
    auto unlinking = async([&] { return p.unlink("7", kShop.text(), confirming(yes)); });
    auto first = next("project.unlink-folder", asks);
    // The first request never confirms. The daemon answers it with what would be lost, the list
    // supplies the names for the alert, and only a yes sends the same request again with confirm
    // set to true.
    EXPECT_EQ(body_of(first)["confirm"], false);
    answer_list(next("project.list"));
    if (yes) {
      auto second = next("project.unlink-folder", [](std::uint64_t id) { return control::Reply::ok(id); });
      EXPECT_EQ(body_of(second)["confirm"], true);
    }
    EXPECT_EQ(unlinking.get(), json::Value(yes ? "closed" : "kept"));
    ASSERT_EQ(alerts_.size(), 1u);
    // The folder's name in the alert is the last part of its path, so "/home/u/src/shop" becomes
    // "shop", while "Shop" is the name of the project.
    EXPECT_EQ(alerts_[0],
              (Alert{"Unlink shop from Shop?",
                     "Terminals in shop run npm run dev and a command. Unlinking stops them and closes the folder's "
                     "terminals, with their scrollback.\n2 threads in shop stay in their reviews, as outdated.",
                     "Unlink"}));
    EXPECT_EQ(sent_count(), seen_) << "no second unlink after a decline";
  }
  // A refusal names the folder by its shown path.
  auto refused = async([&] { return p.unlink("7", kShop.text(), confirming(true)); });
  auto s = next("project.unlink-folder");
  reply(control::Reply::err(s.id, "busy now", control::ErrorCode::busy));
  // The refusal comes back without a path, so the list is asked for once more to find it. No alert
  // is shown on this way, although the callback would have said yes.
  answer_list(next("project.list"));
  EXPECT_EQ(refused.get(), std::unexpected(ActionError{ActionCode::busy, "~/src/shop", "busy now"}));
}

TEST_F(ActionsTest, RemoveAsksWithTheCountsAndTheCommands) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  // Nothing to lose: closed at once.
  auto quiet = async([&] { return p.remove("7", confirming(true)); });
  // An ok without a record means that there is nothing to confirm. The action ends here without
  // asking for the list, since no alert needs a name.
  next("project.remove", [](std::uint64_t id) { return control::Reply::ok(id); });
  EXPECT_EQ(quiet.get(), json::Value("closed"));
  EXPECT_TRUE(alerts_.empty());

  auto removing = async([&] { return p.remove("7", confirming(false)); });
  next("project.remove", [](std::uint64_t id) {
    control::RemoveAsks a;
    // Only the first line of a command reaches the alert, so "make\nmore" is listed as "make".
    a.asks = {control::Asked{kTerm, Private("vim")}, control::Asked{kTerm, Private("make\nmore")},
              control::Asked{kTerm, Private("top")}};
    a.comments = 1;
    return control::Reply::ok_record(id, a);
  });
  answer_list(next("project.list"));
  EXPECT_EQ(removing.get(), json::Value("kept"));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].title, "Remove Shop?");
  EXPECT_TRUE(alerts_[0].text.starts_with("This stops vim, make and top, and deletes:\n1 comment not sent\nBrelk deletes"))
      << alerts_[0].text;
  EXPECT_EQ(sent_count(), seen_);

  // A reply that does not read, and a refusal whose code the window lacks.
  auto odd = async([&] { return p.remove("7", confirming(true)); });
  // A number where the list of terminals belongs must fail the action. Taken as "nothing to ask",
  // it would report the project as closed.
  next("project.remove", [](std::uint64_t id) { return control::Reply::ok(id, json::Value{{"asks", 3}}); });
  auto got = odd.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().reason.starts_with("the reply of the background process does not read: ")) << got.error().reason;
  auto gh = async([&] { return p.remove("7", confirming(true)); });
  // gh_login has no counterpart among the window's codes and becomes "error". The path stays empty
  // because removing concerns a whole project, not one folder.
  next("project.remove", [](std::uint64_t id) { return control::Reply::err(id, "log in", control::ErrorCode::gh_login); });
  EXPECT_EQ(gh.get(), std::unexpected(ActionError{ActionCode::error, "", "log in"}));
}

TEST_F(ActionsTest, TheAlertsNameNoProjectOrFolderWhenTheListFailsOrLacksThem) {
  start_connected();
  actions::Projects p{shell_, *link_, held_, kHome};
  // Threads but no terminals: the alert then has no sentence about stopping commands and begins
  // with the threads.
  auto unlink_asks = [](std::uint64_t id) {
    control::Asks a;
    a.threads = 3;
    return control::Reply::ok_record(id, a);
  };
  auto remove_asks = [](std::uint64_t id) {
    control::RemoveAsks a;
    a.comments = 1;
    return control::Reply::ok_record(id, a);
  };
  // The list is refused: neither name.
  auto unlinking = async([&] { return p.unlink("7", kShop.text(), confirming(false)); });
  next("project.unlink-folder", unlink_asks);
  // A refused list must not stop the question. The alert falls back to "this folder" and "its
  // project", and the user can still decide.
  next("project.list", [](std::uint64_t id) { return control::Reply::err(id, "busy", control::ErrorCode::busy); });
  EXPECT_EQ(unlinking.get(), json::Value("kept"));
  auto removing = async([&] { return p.remove("7", confirming(false)); });
  next("project.remove", remove_asks);
  // This list is answered with ok but cannot be read, which has to end in the same nameless alert
  // as a refusal.
  next("project.list", [](std::uint64_t id) { return control::Reply::ok(id, json::Value{{"projects", 3}}); });
  EXPECT_EQ(removing.get(), json::Value("kept"));
  // The list lacks the folder (the project's name stays) or the project.
  unlinking = async([&] { return p.unlink("7", "cc000000000000000000000000000000", confirming(false)); });
  next("project.unlink-folder", unlink_asks);
  answer_list(next("project.list"));
  EXPECT_EQ(unlinking.get(), json::Value("kept"));
  removing = async([&] { return p.remove("9", confirming(false)); });
  next("project.remove", remove_asks);
  answer_list(next("project.list"));
  EXPECT_EQ(removing.get(), json::Value("kept"));

  // The alerts are not cleared between the four calls, so the index follows the order of the calls
  // above.
  ASSERT_EQ(alerts_.size(), 4u);
  EXPECT_EQ(alerts_[0], (Alert{"Unlink this folder from its project?",
                               "3 threads in this folder stay in their reviews, as outdated.", "Unlink"}));
  EXPECT_EQ(alerts_[1].title, "Remove this project?");
  EXPECT_TRUE(alerts_[1].text.starts_with("This deletes:\n1 comment not sent\nBrelk deletes")) << alerts_[1].text;
  EXPECT_EQ(alerts_[2].title, "Unlink this folder from Shop?");
  EXPECT_EQ(alerts_[3].title, "Remove this project?");
  EXPECT_EQ(sent_count(), seen_) << "a declined alert sends nothing more";
}

TEST_F(ActionsTest, CloseAsksForTheFirstCommandAndKeepsTheTerminalWhenDeclined) {
  start_connected();
  actions::Terminals t{*link_, kHome};
  auto quiet = async([&] { return t.close(kTerm, confirming(true)); });
  next("terminal.close", [](std::uint64_t id) { return control::Reply::ok(id); });
  EXPECT_EQ(quiet.get(), json::Value("closed"));
  EXPECT_TRUE(alerts_.empty());

  struct Case {
    std::optional<std::string> command;
    bool yes;
    std::string title;
  };
  // The first case declines and the second agrees, so each title is checked together with one of
  // the two ways the action can end.
  for (const auto& c : {Case{"cargo watch -x test", false, "Close the terminal that runs cargo watch -x test?"},
                        Case{std::nullopt, true, "Close the terminal that runs a command?"}}) {
    SCOPED_TRACE(c.title);
    alerts_.clear();
    auto closing = async([&] { return t.close(kTerm, confirming(c.yes)); });
    // Static because the lambda below may not capture. It is assigned on a separate line since a
    // static's initialiser runs once, and the second round would otherwise still see the first
    // command.
    static std::optional<std::string> command;
    command = c.command;
    auto first = next("terminal.close", [](std::uint64_t id) {
      control::Asks a;
      a.asks = {control::Asked{kTerm, command ? std::optional<Private>(Private(*command)) : std::nullopt}};
      return control::Reply::ok_record(id, a);
    });
    EXPECT_EQ(body_of(first)["confirm"], false);
    if (c.yes) {
      auto second = next("terminal.close", [](std::uint64_t id) { return control::Reply::ok(id); });
      EXPECT_EQ(body_of(second)["confirm"], true);
    }
    EXPECT_EQ(closing.get(), json::Value(c.yes ? "closed" : "kept"));
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, c.title);
    EXPECT_EQ(alerts_[0].button, "Close");
    EXPECT_EQ(sent_count(), seen_) << "one close request when declined";
  }
  // Confirmed, the second answer must read too.
  auto closing = async([&] { return t.close(kTerm, confirming(true)); });
  // The user has agreed, but the confirmed request gets an unreadable answer. The action must
  // report that failure and not claim "closed", as nothing shows that the terminal ended.
  next("terminal.close", [](std::uint64_t id) {
    control::Asks a;
    a.asks = {control::Asked{kTerm, std::nullopt}};
    return control::Reply::ok_record(id, a);
  });
  next("terminal.close", [](std::uint64_t id) { return control::Reply::ok(id, json::Value{{"asks", 3}}); });
  auto unread = closing.get();
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().code, ActionCode::error);
  EXPECT_TRUE(unread.error().reason.starts_with("the reply of the background process does not read: ")) << unread.error().reason;
}

TEST_F(ActionsTest, ANewShellFailureNamesTheTerminalsFolder) {
  start_connected();
  actions::Terminals t{*link_, kHome};
  struct Case {
    bool in_project;
    std::string path;
  };
  // A terminal in a project takes its path from the project's folder, one outside from its own
  // folder. The record says "/home/u/elsewhere" in both rounds, so "~/src/shop" can only come from
  // looking up folder_id in the project list.
  for (const auto& c : {Case{true, "~/src/shop"}, Case{false, "~/elsewhere"}}) {
    SCOPED_TRACE(c.path);
    auto opening = async([&] { return t.new_shell(kTerm); });
    auto s = next("terminal.new-shell");
    reply(control::Reply::err(s.id, "the shell did not start", control::ErrorCode::failed));
    auto l = next("terminal.list");
    control::TerminalInfo info;
    info.id = kTerm;
    info.folder = kHome + "/elsewhere";
    if (c.in_project) {
      info.project = ProjectId{7};
      info.folder_id = kShop;
    }
    reply(control::Reply::ok_record(l.id, std::vector<control::TerminalInfo>{info}));
    // The project list is requested only when the terminal belongs to a project, so taking it in
    // the other round would wait for a request that does not come.
    if (c.in_project) answer_list(next("project.list"));
    EXPECT_EQ(opening.get(), std::unexpected(ActionError{ActionCode::failed, c.path, "the shell did not start"}));
  }
  // Started: null (the terminal comes as its record); an answer that does not read fails.
  auto opening = async([&] { return t.new_shell(kTerm); });
  next("terminal.new-shell", [](std::uint64_t id) { return control::Reply::ok_record(id, control::OpenedTerminal{kTerm}); });
  EXPECT_EQ(opening.get(), json::Value(nullptr));
  opening = async([&] { return t.new_shell(kTerm); });
  next("terminal.new-shell", [](std::uint64_t id) { return control::Reply::ok(id, json::Value{{"id", 5}}); });
  auto unread = opening.get();
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().reason.starts_with("the reply of the background process does not read: ")) << unread.error().reason;
}

TEST_F(ActionsTest, ATerminalOpensInAFolderNamedByItsLowerCaseId) {
  start_connected();
  actions::Terminals t{*link_, kHome};
  struct Case {
    std::string folder;
    std::string sent;
  };
  // The id is read and written again before it is sent, so "AA00…" and "aa00…" reach the daemon as
  // the same lower-case text.
  for (const auto& c : {Case{"AA000000000000000000000000000000", kShop.text()}, Case{kShop.text(), kShop.text()}}) {
    SCOPED_TRACE(c.folder);
    auto opening = async([&] { return t.open_at("7", c.folder, "src"); });
    auto s = next("terminal.open", [](std::uint64_t id) { return control::Reply::ok_record(id, control::OpenedTerminal{kTerm}); });
    EXPECT_EQ(body_of(s), (json::Value{{"req", "terminal.open"}, {"project", 7}, {"folder", c.sent}, {"at", "src"}}));
    EXPECT_EQ(opening.get(), (json::Value{{"id", kTerm.text()}}));
  }
}

TEST_F(ActionsTest, WorkKeepsTheDaemonsFailuresAndShowsPaths) {
  start_connected();
  actions::Work work{*link_, kHome};
  // The path has to be relative and stay inside the folder: empty, absolute and ".." forms are
  // refused without a request, as the count below confirms.
  for (const std::string bad : {"", "/etc", "a/../b"}) {
    auto refused = work.holders(ProjectId{7}, kShop, bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().reason.starts_with("the path " + text::quoted(bad) + " is refused: ")) << refused.error().reason;
  }
  EXPECT_EQ(work.idea_start(actions::Parent::panel, std::nullopt, std::nullopt, "s", "S"),
            std::unexpected(ThreadError::own("no folder was chosen for the idea")));
  EXPECT_EQ(sent_count(), seen_);

  auto holding = async([&] { return work.holders(ProjectId{7}, kShop, "src/a.c"); });
  next("project.holders", [](std::uint64_t id) {
    return control::Reply::ok(id, json::Value{{"holders", {{{"path", "/home/u/src/shop/src/a.c"}}}}});
  });
  // The daemon's answer is passed on with "shown" added beside the full "path", so the caller can
  // use one and display the other.
  EXPECT_EQ(holding.get(),
            (json::Value{{"holders", {{{"path", "/home/u/src/shop/src/a.c"}, {"shown", "~/src/shop/src/a.c"}}}}}));
  // The daemon's own code stays.
  auto starting = async([&] { return work.idea_start(actions::Parent::panel, kHome + "/ideas", std::nullopt, "s", "S"); });
  auto s = next("idea.start");
  // The panel and the absent third argument leave no trace in the request; an unset value is left
  // out rather than sent as null.
  EXPECT_EQ(body_of(s), (json::Value{{"req", "idea.start"}, {"parent", kHome + "/ideas"}, {"slug", "s"}, {"name", "S"}}));
  reply(control::Reply::err(s.id, "the folder exists", control::ErrorCode::exists));
  // Work keeps the daemon's code in a ThreadError. The project actions would instead map it to one
  // of the window's own codes.
  EXPECT_EQ(starting.get(), std::unexpected(ThreadError{control::ErrorCode::exists, "the folder exists"}));

  // Without a setting, ideas go to "Brelk" in the home folder. The slash at the end of "/home/u/"
  // is not doubled.
  EXPECT_EQ(actions::idea_parent(std::nullopt, "/home/u/"), "/home/u/Brelk");
  EXPECT_EQ(actions::idea_parent("~/ideas", "/home/u"), "/home/u/ideas");
  EXPECT_EQ(actions::idea_parent("/srv/ideas", "/home/u"), "/srv/ideas");
  // Unlike the idea folder, this setting has no default: unset is a success holding an empty
  // optional, and it needs no home folder. Callers have to check both layers, the result and the
  // optional in it.
  auto unset = actions::worktree_parent(std::nullopt, std::nullopt);
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
  auto expanded = actions::worktree_parent("~/wt", "/home/u");
  ASSERT_TRUE(expanded && *expanded);
  EXPECT_EQ(**expanded, "/home/u/wt");
  // "~" cannot be expanded without a home folder, so this is an error rather than a path that
  // literally begins with "~".
  EXPECT_EQ(actions::worktree_parent("~/wt", std::nullopt), std::unexpected(ThreadError::own("the home folder is not known")));
}

// What a command or a name holds reaches the confirmation's words only as one visible line: no
// control character or direction mark can hide or reverse them.
TEST(Words, ConfirmationsShowOneVisibleCutLineOfCommandsAndNames) {
  std::string accents;
  std::string accents_kept;
  // Each "é" takes two bytes in UTF-8, so 81 of them are 162 bytes. Keeping 80 shows that the
  // limit counts characters and that the cut never splits one.
  for (int i = 0; i < 81; ++i) accents += "é";
  for (int i = 0; i < 80; ++i) accents_kept += "é";
  struct Case {
    std::string given;
    std::optional<std::string> shown;
  };
  // Text ends at the first newline, invisible characters are dropped, and more than 80 remaining
  // characters are cut with an ellipsis. Dropping comes before counting: 80 x followed by a
  // direction mark and a bell stays whole. "\nsecond" gives nothing, as its first line is empty.
  // An escape character goes, but the "[31m" after it is visible and stays. The literal before "b"
  // is split because "b" would otherwise be read as part of the hexadecimal escape.
  const std::vector<Case> cases{
      {"top", "top"},
      {"make\nall", "make"},
      {"\nsecond", std::nullopt},
      {"", std::nullopt},
      {"make\a\u200E all", "make all"},
      {"rm -rf ~ \u202Etxt.exe", "rm -rf ~ txt.exe"},
      {"\u2067rm -rf ~\u2069 \u202Dx\u202C \u061C\u200F", "rm -rf ~ x "},
      {"ls\t-l \x1b[31mred\r", "ls-l [31mred"},
      {"a\x7f\xc2\x85\xc2\x9f" "b", "ab"},
      {std::string(81, 'x'), std::string(80, 'x') + "\u2026"},
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(80, 'x') + "\u202E\a", std::string(80, 'x')},
      {"\u202E" + std::string(80, 'x'), std::string(80, 'x')},
      {accents, accents_kept + "\u2026"},
      {"\u202E\u200F\a\x1b\t\u2066", std::nullopt},
  };
  const std::string tail =
      "Brelk deletes its terminals with their scrollback, its reviews and its panes. Your folders stay as they are. "
      "This cannot be undone.";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(words::shown(c.given), c.shown);
    const std::string command = c.shown.value_or("a command");
    const std::string name = c.shown.value_or("this project");
    const auto closing = words::close_alert(c.given);
    EXPECT_EQ(closing.title, fmt::format("Close the terminal that runs {}?", command));
    EXPECT_EQ(closing.text, c.shown ? *c.shown + " ends, and the terminal's scrollback is deleted."
                                    : "The command ends, and the terminal's scrollback is deleted.");
    // The same text serves as project name and as command, so both places are shown to pass
    // through the same cleaning.
    const auto removing = words::remove_alert(c.given, {c.given}, 0, 0);
    EXPECT_EQ(removing.title, c.shown ? fmt::format("Remove {}?", name) : "Remove this project?");
    EXPECT_EQ(removing.text, fmt::format("This stops {}.\n{}", command, tail));
    const auto unlinking = words::unlink_alert(c.given, c.given, {c.given}, 0);
    EXPECT_EQ(unlinking.title, fmt::format("Unlink {} from {}?", c.shown.value_or("this folder"),
                                             c.shown.value_or("its project")));
    EXPECT_EQ(unlinking.text, fmt::format("A terminal in {} runs {}. Unlinking stops it and closes the folder's "
                                          "terminals, with their scrollback.",
                                          c.shown.value_or("this folder"), command));
  }
}

TEST(Words, TheAlertsForNoneOneTwoAndThreeCommands) {
  const std::string tail =
      "Brelk deletes its terminals with their scrollback, its reviews and its panes. Your folders stay as they are. "
      "This cannot be undone.";
  using C = std::vector<std::optional<std::string>>;
  // With no commands and no counts the alert still says "This deletes:", followed directly by the
  // fixed closing text.
  EXPECT_EQ(words::remove_alert(std::nullopt, {}, 0, 0), (Alert{"Remove this project?", "This deletes:\n" + tail, "Remove"}));
  EXPECT_EQ(words::remove_alert("Shop", C{"vim"}, 0, 0).text, "This stops vim.\n" + tail);
  // A count of zero gets no line, so the comments are missing here. The words "and deletes:"
  // appear only when there is at least one count to list.
  EXPECT_EQ(words::remove_alert("Shop", C{"vim", std::nullopt}, 0, 3).text,
            "This stops vim and a command, and deletes:\n3 threads not resolved\n" + tail);
  // Commands are joined by commas with "and" before the last. Each count chooses its own singular
  // or plural: "2 comments" but "1 thread".
  EXPECT_EQ(words::remove_alert("Shop", C{"a", "b", "c"}, 2, 1).text,
            "This stops a, b and c, and deletes:\n2 comments not sent\n1 thread not resolved\n" + tail);
  EXPECT_EQ(words::remove_alert("Shop", {}, 0, 1).text, "This deletes:\n1 thread not resolved\n" + tail);

  // With neither commands nor threads the text speaks of one unnamed command, so the alert is
  // never empty. One thread without commands, as in the next check, leaves the terminal sentence
  // out.
  EXPECT_EQ(words::unlink_alert(std::nullopt, std::nullopt, {}, 0),
            (Alert{"Unlink this folder from its project?",
                   "A terminal in this folder runs a command. Unlinking stops it and closes the folder's terminals, "
                   "with their scrollback.",
                   "Unlink"}));
  EXPECT_EQ(words::unlink_alert("app", "Shop", {}, 1).text, "1 thread in app stays in its review, as outdated.");
  EXPECT_EQ(words::unlink_alert("app", "Shop", C{"vim"}, 0).text,
            "A terminal in app runs vim. Unlinking stops it and closes the folder's terminals, with their scrollback.");
  // More than one command changes the whole sentence to the plural: "Terminals", "run" and "them"
  // instead of "A terminal", "runs" and "it".
  EXPECT_EQ(words::unlink_alert("app", "Shop", C{"a", "b", "c"}, 0).text,
            "Terminals in app run a, b and c. Unlinking stops them and closes the folder's terminals, with their "
            "scrollback.");

  EXPECT_EQ(words::close_alert("top"),
            (Alert{"Close the terminal that runs top?", "top ends, and the terminal's scrollback is deleted.", "Close"}));
  // An empty command and an unknown one must read the same to the user.
  EXPECT_EQ(words::close_alert(""), words::close_alert(std::nullopt));
}

}  // namespace
}  // namespace brelk::app::link
