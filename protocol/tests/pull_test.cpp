// Pull request records: the reply form of pulls with their left-out keys, avatars in base64,
// the strict bodies, and the detail assembled from stored text with its fallback.
#include "protocol/pull.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/pull_detail.hpp"
#include "protocol/tests/domain_util.hpp"

namespace brelk::pulls {
namespace {

using testing::read;
using testing::refusal;
using testing::reply_text;

// Sets what a newly added pull has and leaves the rest unset, so each test adds only what it is
// about.
Pull fresh() {
  Pull p;
  p.id = "31";
  p.key = "org/app#4";
  p.url = "https://github.com/org/app/pull/4";
  p.number = 4;
  p.repo = "org/app";
  p.source = PullSource::observed;
  p.state = PullState::open;
  p.added_at = 1700;
  return p;
}

TEST(Pull, NewPullCarriesOnlyTheAlwaysKeys) {
  // The flag other_branch is written even when false, while threads_failed stays out until it is
  // set.
  EXPECT_EQ(reply_text(fresh()),
            R"({"added_at":1700,"id":"31","key":"org/app#4","number":4,"other_branch":false,)"
            R"("repo":"org/app","source":"observed","state":"open",)"
            R"("url":"https://github.com/org/app/pull/4"})");
}

TEST(Pull, FullPullAndReviewerLists) {
  Pull p = fresh();
  p.steward = Steward{"8", "Fixer", "claude"};
  p.title = "Fix login";
  p.head = "fix";
  p.base = "main";
  p.other_branch = true;
  p.review = PullReview::changes;
  p.checks = PullChecks{5, 1, 2};
  // Zero is a known count and is written; only an unset count leaves the key out.
  p.comments = 0;
  p.seen_at = 1800;
  p.problem = PullProblem::rate_limit;
  // The threads carry a time of their own, 1900, apart from the pull's seen_at of 1800.
  p.threads = PullThreads{2, true, 1900};
  p.threads_failed = true;
  p.merge = PullMerge::behind;
  p.reviewers = std::vector<Reviewer>{{"ann", ReviewerState::approved}};
  EXPECT_EQ(reply_text(p),
            R"({"added_at":1700,"base":"main","checks":{"failing":1,"pending":2,"total":5},)"
            R"("comments":0,"head":"fix","id":"31","key":"org/app#4","merge":"behind",)"
            R"("number":4,"other_branch":true,"problem":"rate-limit","repo":"org/app",)"
            R"("review":"changes","reviewers":[{"name":"ann","state":"approved"}],)"
            R"("seen_at":1800,"source":"observed","state":"open",)"
            R"("steward":{"harness":"claude","id":"8","name":"Fixer"},)"
            R"("threads":{"more":true,"seen_at":1900,"unresolved":2},"threads_failed":true,)"
            R"("title":"Fix login","url":"https://github.com/org/app/pull/4"})");
  p = fresh();
  // An empty list of reviewers and no list at all are different things: the first writes [], the
  // second leaves the key out.
  p.reviewers = std::vector<Reviewer>{};
  EXPECT_NE(reply_text(p).find(R"("reviewers":[])"), std::string::npos);
  EXPECT_EQ(reply_text(fresh()).find("reviewers"), std::string::npos);
}

TEST(ProjectPulls, FoldersAndRepos) {
  const auto folder = *FolderId::from_str("00112233445566778899aabbccddeeff");
  EXPECT_EQ(reply_text(ProjectPulls{}), R"({"folders":[]})");
  // A folder without a known repo leaves that key out but still lists its pulls, here as [].
  EXPECT_EQ(reply_text(ProjectPulls{{FolderPulls{folder, std::nullopt, {}},
                                     FolderPulls{folder, "org/app", {}}}}),
            R"({"folders":[{"folder":"00112233445566778899aabbccddeeff","pulls":[]},)"
            R"({"folder":"00112233445566778899aabbccddeeff","pulls":[],"repo":"org/app"}]})");
}

TEST(Avatars, DataInBase64) {
  // The length is given because the data contains a zero byte. Ten bytes make three full groups
  // and one byte over, hence 16 characters ending in "==".
  const std::string png("\x89PNG\r\n\x1a\n\x00\xff", 10);
  const Avatars a{{Avatar{"ann", "image/png", png}, Avatar{"bob", "image/gif", "ab"}}};
  EXPECT_EQ(reply_text(a),
            R"({"avatars":[{"data":"iVBORw0KGgoA/w==","login":"ann","mime":"image/png"},)"
            R"({"data":"YWI=","login":"bob","mime":"image/gif"}]})");
  EXPECT_EQ(read<Avatars>(reply_text(a)), a);
  EXPECT_EQ(reply_text(Avatars{}), R"({"avatars":[]})");
  // 300 bytes give 400 characters and no line break.
  const std::string big(300, 'x');
  const std::string text = reply_text(Avatar{"c", "image/png", big});
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Two bytes need one "=" at the end, so "YWI" without it is refused, although "YWI=" is what the
  // writer gives for "ab".
  EXPECT_EQ(refusal<Avatar>(R"({"login":"a","mime":"m","data":"YWI"})"),
            "invalid value: string \"YWI\", expected base64 text");
}

TEST(StrictBodies, AcceptedWithTheEnvelopeAndRefusedWithMore) {
  // The envelope keys "req" and "id" may stand beside the body and are passed over, in whatever
  // order they come.
  EXPECT_TRUE(read<WindowFocus>(R"({"req":"window.focus","id":4,"on":true})").on);
  // The body also reads without its envelope.
  EXPECT_FALSE(read<WindowFocus>(R"({"on":false})").on);
  EXPECT_EQ(read<PullAttach>(R"({"req":"pull.attach","id":4,"pull":"31"})").pull, "31");
  EXPECT_EQ(read<PullDetach>(R"({"id":4,"req":"pull.detach","pull":"31"})").pull, "31");
  // Each pair holds the message received and the one expected. Keys other than the envelope's are
  // refused, and "ID" does not pass for "id". A missing key, a wrong type, a null and an array in
  // place of the object each have a message of their own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {refusal<WindowFocus>(R"({"req":"window.focus","id":4,"on":true,"x":1})"),
       "unknown field `x`, expected `on`"},
      {refusal<PullDetach>(R"({"req":"pull.detach","id":4,"pull":"31","project":5})"),
       "unknown field `project`, expected `pull`"},
      {refusal<PullAttach>(R"({"req":"pull.attach","id":4,"pull":"31","ID":4})"),
       "unknown field `ID`, expected `pull`"},
      {refusal<PullAttach>(R"({"req":"pull.attach","id":4,"pull":31})"),
       "invalid type: integer `31`, expected a string"},
      {refusal<PullAttach>(R"({"req":"pull.attach","id":4})"), "missing field `pull`"},
      {refusal<WindowFocus>(R"({"req":"window.focus","id":4,"on":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      {refusal<WindowFocus>(R"({"on":null})"), "invalid type: null, expected a boolean"},
      {refusal<WindowFocus>("[true]"), "invalid type: sequence, expected struct WindowFocus"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Duplicates have to be tested from text, because a generic value keeps just the last of two
  // equal keys and the repeat would be gone.
  auto twice = record::from_text<PullAttach>(R"({"pull":"1","pull":"2"})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().message.find("duplicate field `pull`"), std::string::npos);
}

// ---- the detail -------------------------------------------------------------------------------

constexpr std::string_view kBareDetail =
    R"({"additions":0,"checks":[],"commits":0,"deletions":0,"description":"","files":0,)"
    R"("labels":[],"more":{"checks":false,"comments":false,"reviews":false,"threads":false},)"
    R"("pull":"31","reviewers":[]})";

TEST(PullDetail, PullAloneReadsWithDefaults) {
  const PullDetail d = read<PullDetail>(R"({"pull":"31"})");
  // A body with nothing but the pull must equal a detail assembled with no stored text, so both
  // routes share the same defaults.
  EXPECT_EQ(d, PullDetail::assemble("31", nullptr, std::nullopt, std::nullopt));
  EXPECT_EQ(reply_text(d), kBareDetail);
  EXPECT_EQ(refusal<PullDetail>("{}"), "missing field `pull`");
  // A missing list falls back to empty, but a null in its place is an error.
  EXPECT_EQ(refusal<PullDetail>(R"({"pull":"1","labels":null})"),
            "invalid type: null, expected a sequence");
  // The array form: leading values only, the rest defaulted.
  const PullDetail arr = read<PullDetail>(R"(["31",null,null,null,[["bug","red"]],3])");
  // Meaning goes by position: pull, fetched_at, viewer, author, labels, additions. The 3 is the
  // sixth value, and the three nulls stand for optional ones.
  EXPECT_EQ(arr.additions, 3u);
  EXPECT_EQ(arr.labels, (std::vector<DetailLabel>{{"bug", "red"}}));
  // Nested records may use the array form too: ["ann","bot"] is a login and a kind, and ["bug"] is
  // a label without its second value.
  const PullDetail lead = read<PullDetail>(R"(["31",1750,"me",["ann","bot"],[["bug"]]])");
  EXPECT_EQ(lead.fetched_at, 1750u);
  EXPECT_EQ(lead.author, (DetailActor{"ann", DetailKind::bot}));
  EXPECT_EQ(lead.labels, (std::vector<DetailLabel>{{"bug", std::nullopt}}));
  EXPECT_EQ(read<PullDetail>(R"(["31"])"), read<PullDetail>(R"({"pull":"31"})"));
  EXPECT_EQ(refusal<PullDetail>("[]"), "missing field `pull`");
  // The kind of an actor has no default, so an array that stops before it is refused as if the key
  // were missing.
  EXPECT_EQ(refusal<PullDetail>(R"(["31",null,null,["ann"]])"), "missing field `kind`");
  // There are four flags, and a fifth value is refused, not ignored.
  EXPECT_EQ(refusal<DetailMore>("[true,false,false,false,true]"),
            "invalid length 5, expected fewer elements in array");
}

TEST(PullDetail, AssembledFromStoredText) {
  // The text holds some traps: an unknown key, which is ignored, a "pull" that must lose to the
  // argument, and a check state in its object form, {"passed":null}, which is written back as the
  // plain word. The 1750 and "me" after it are the stored time and viewer.
  const StoredDetail stored{
      R"({"author":{"login":"ann","kind":"bot"},"labels":[{"name":"bug"}],"additions":5,)"
      R"("locked":false,"small":false,"reviewers":[{"login":"bob","kind":"person",)"
      R"("verdict":"changes"}],"checks":[{"name":"ci","state":{"passed":null},"url":"u"}],)"
      R"("description":"Fixes it","more":{"threads":true,"comments":false,"reviews":false,)"
      R"("checks":false},"unknown_key":[1,2],"pull":"999"})",
      1750, "me"};
  // The conversation count and the problem come from the arguments, not from the stored text.
  const PullDetail d = PullDetail::assemble("31", &stored, 12, DetailProblem::disk_full);
  EXPECT_EQ(d.pull, "31");
  EXPECT_EQ(reply_text(d),
            R"({"additions":5,"author":{"kind":"bot","login":"ann"},"checks":[{"name":"ci",)"
            R"("state":"passed","url":"u"}],"commits":0,"conversation":12,"deletions":0,)"
            R"("description":"Fixes it","fetched_at":1750,"files":0,"labels":[{"name":"bug"}],)"
            R"("more":{"checks":false,"comments":false,"reviews":false,"threads":true},)"
            R"("problem":"disk-full","pull":"31","reviewers":[{"kind":"person","login":"bob",)"
            R"("verdict":"changes"}],"viewer":"me"})");
  // The stored time wins over one in the text.
  const StoredDetail timed{R"({"fetched_at":1,"viewer":"old"})", 1750, std::nullopt};
  const PullDetail t = PullDetail::assemble("31", &timed, std::nullopt, std::nullopt);
  EXPECT_EQ(t.fetched_at, 1750u);
  // No viewer was stored beside this text, so the one inside it stays.
  EXPECT_EQ(t.viewer, "old");
}

TEST(PullDetail, FallsBackToThePullAlone) {
  // Each text is an object with one value that cannot be read: a flag missing from "more", an
  // unknown state, a negative count, an author without a kind.
  const std::vector<std::string> bad = {
      R"({"more":{"threads":true,"comments":false,"reviews":false}})",
      R"({"checks":[{"name":"ci","state":"queued"}]})",
      R"({"additions":-1})",
      R"({"author":{"login":"ann"}})",
  };
  // One unreadable value drops the whole text, and with it the stored time, the viewer, the
  // conversation count and the problem passed in; what remains is the detail of the pull alone.
  for (const auto& text : bad) {
    const StoredDetail stored{text, 1750, "me"};
    EXPECT_EQ(reply_text(PullDetail::assemble("31", &stored, 12, DetailProblem::error)),
              kBareDetail)
        << text;
  }
  // A text that is not an object, or not JSON at all, keeps the stored time.
  for (const std::string text : {"[1,2]", "not json", ""}) {
    const StoredDetail stored{text, 1750, std::nullopt};
    const PullDetail d = PullDetail::assemble("31", &stored, std::nullopt, std::nullopt);
    EXPECT_EQ(d.fetched_at, 1750u) << text;
    EXPECT_EQ(d.pull, "31");
  }
}

TEST(PullDetail, FlagsLeftOutWhenFalse) {
  PullDetail d;
  d.pull = "1";
  // Only the true side is checked here; the bare detail above shows that both keys are absent by
  // default.
  d.locked = true;
  d.small = true;
  const std::string text = reply_text(d);
  EXPECT_NE(text.find(R"("locked":true)"), std::string::npos);
  EXPECT_NE(text.find(R"("small":true)"), std::string::npos);
  // No message is expected, as "too-large" is a word the detail knows.
  EXPECT_EQ(refusal<PullDetail>(R"({"pull":"1","problem":"too-large"})"), "");
  // A pull has its own, different list of problems: "disk-full" is accepted for a detail but not
  // here.
  EXPECT_EQ(refusal<Pull>(R"({"id":"1","key":"k","url":"u","number":1,"repo":"r",)"
                          R"("source":"you","state":"open","added_at":1,"other_branch":false,)"
                          R"("problem":"disk-full"})"),
            "unknown variant `disk-full`, expected one of `gh-missing`, `gh-login`, "
            "`rate-limit`, `offline`, `not-found`, `error`");
}

}  // namespace
}  // namespace brelk::pulls
