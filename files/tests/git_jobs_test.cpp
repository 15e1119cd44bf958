// Diffs and staging on a real repository made with the git command, and the worker's inbox.
#include <gtest/gtest.h>

#include <fstream>

#include "files/diff.hpp"
#include "files/file_worker.hpp"
#include "files/staging.hpp"
#include "files/tests/support.hpp"
#include "protocol/json.hpp"

namespace brelk::filesvc {
namespace {

namespace fs = std::filesystem;
using folders::test::TempDir;
using folders::test::run;

// Uses EXPECT because the ASSERT macros return without a value and do not compile in a function
// that returns one. On failure the caller gets a null value, so its own checks fail instead of
// reading an absent result.
json::Value diff_of(const fs::path& root, const std::string& path, files::Against against = files::Against::head) {
  auto d = diffs::diff(root, path, std::nullopt, against, std::nullopt, nullptr);
  EXPECT_TRUE(d) << (d ? "" : d.error().message);
  return d ? *json::parse(*d) : json::Value();
}

// Returns what the command prints on standard output, with its line ends, which is why expected
// texts end in a newline. The exit status is not looked at, so an empty string means only that
// nothing was printed.
std::string git(const fs::path& repo, const std::string& args) {
  std::string cmd = "git -C '" + repo.string() + "' " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

TEST(Diff, SidesAndKinds) {
  TempDir d;
  folders::test::make_repo(d.path);
  std::ofstream(d.path / "a.txt") << "a changed\n";
  std::ofstream(d.path / "new.txt") << "new\n";
  std::ofstream(d.path / "added.txt") << "added\n";
  // Staging is the only difference between added.txt and new.txt; it turns the kind from untracked
  // into added.
  run("git -C '" + d.path.string() + "' add added.txt");
  auto a = diff_of(d.path, "a.txt");
  EXPECT_EQ(a["head"]["text"], "a\n");
  EXPECT_EQ(a["work"]["text"], "a changed\n");
  EXPECT_TRUE(a["work"].contains("stamp"));
  EXPECT_EQ(a["header"]["kind"], "changed");
  EXPECT_EQ(diff_of(d.path, "new.txt")["header"]["kind"], "untracked");
  EXPECT_EQ(diff_of(d.path, "added.txt")["header"]["kind"], "added");
  // With the file gone from the disk the work side is missing, while the head side still comes
  // from the commit.
  fs::remove(d.path / "a.txt");
  auto gone = diff_of(d.path, "a.txt");
  EXPECT_EQ(gone["work"]["kind"], "missing");
  EXPECT_EQ(gone["head"]["text"], "a\n");
  EXPECT_EQ(gone["header"]["kind"], "deleted");

  // A renamed file: git's side is read at its former path.
  run("git -C '" + d.path.string() + "' checkout -q -- a.txt");
  // git mv changes the index as well as the disk, so the commit knows only a.txt and the index
  // only moved.txt.
  run("git -C '" + d.path.string() + "' mv a.txt moved.txt");
  auto renamed = diffs::diff(d.path, "moved.txt", "a.txt", files::Against::head, std::nullopt, nullptr, "a.txt");
  ASSERT_TRUE(renamed) << renamed.error().message;
  auto r = *json::parse(*renamed);
  EXPECT_EQ(r["header"]["kind"], "renamed") << r.dump();
  EXPECT_EQ(r["header"]["old"], "a.txt");
  EXPECT_EQ(r["head"]["text"], "a\n");
  EXPECT_EQ(r["work"]["text"], "a\n");

  // The two files sit on either side of the size limit: 2,000,000 bytes still come as text, one
  // byte more is too large.
  std::ofstream(d.path / "two.txt") << std::string(2'000'000, 'x');
  std::ofstream(d.path / "three.txt") << std::string(2'000'001, 'x');
  EXPECT_EQ(diff_of(d.path, "two.txt")["work"]["kind"], "text");
  EXPECT_EQ(diff_of(d.path, "three.txt")["work"]["kind"], "too-large");

  TempDir plain;
  auto none = diffs::diff(plain.path, "x", std::nullopt, files::Against::head, std::nullopt, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(code_of_failure(none.error()), control::ErrorCode::no_git);
}

TEST(Diff, TooLargeForOneFrame) {
  files::Diff d;
  // The size that counts is the encoded one. A control character such as 0x01 has no short JSON
  // escape and takes six characters, so each side grows from 2,000,000 to 12,000,000 bytes. Both
  // texts pass the limit for a single file and yet do not fit in the frame, so encode replaces
  // both by too-large.
  d.head.value = files::SideText{std::string(2'000'000, '\x01'), false, {}};
  d.work.value = files::SideText{std::string(2'000'000, '\x02'), false, {}};
  auto out = diffs::encode(d);
  EXPECT_LE(out.size(), diffs::kLargestDiffJson);
  auto v = *json::parse(out);
  EXPECT_EQ(v["head"]["kind"], "too-large");
  EXPECT_EQ(v["work"]["kind"], "too-large");
  // With a limit of 100,000,000 the texts stay in, which shows that the limit caused the
  // replacement above and not the content.
  EXPECT_EQ(diffs::encode(d, 100'000'000).size() > diffs::kLargestDiffJson, true);
}

TEST(Staging, StageUnstageAndLinkedFolder) {
  TempDir d;
  folders::test::make_repo(d.path);
  fs::create_directories(d.path / "real");
  std::ofstream(d.path / "real/f.txt") << "f\n";
  std::ofstream(d.path / "b.txt") << "b\n";
  fs::create_symlink("real", d.path / "ln");
  // ln/f.txt names the same file as real/f.txt but passes through a link, so it is refused as
  // outside even though the target lies in the repository. One refused path does not hold back the
  // others.
  auto r = staging::run(d.path, {"ln/f.txt", "b.txt", "real/f.txt"}, false, std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->refused.size(), 1u);
  EXPECT_EQ(r->refused[0].path, "ln/f.txt");
  EXPECT_EQ(r->refused[0].reason, files::RefusedReason::outside);
  // git prints the names in index order, which is sorted by path, so the order of the request does
  // not show here.
  EXPECT_EQ(git(d.path, "diff --cached --name-only"), "b.txt\nreal/f.txt\n");
  // The flag after the paths turns the call from staging into unstaging.
  ASSERT_TRUE(staging::run(d.path, {"b.txt"}, true, std::nullopt, nullptr));
  EXPECT_EQ(git(d.path, "diff --cached --name-only"), "real/f.txt\n");
  // A deleted file whose folder is gone still unstages.
  fs::remove_all(d.path / "real");
  ASSERT_TRUE(staging::run(d.path, {"real/f.txt"}, true, std::nullopt, nullptr));
  EXPECT_EQ(git(d.path, "diff --cached --name-only"), "");

  TempDir plain;
  auto none = staging::run(plain.path, {"x"}, false, std::nullopt, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, control::ErrorCode::no_git);
  auto missing = staging::run(plain.path / "gone", {"x"}, false, std::nullopt, nullptr);
  EXPECT_EQ(missing.error().message, "the folder is missing");
}

TEST(Worker, ExpiredStartedAndFoundRepository) {
  TempDir d;
  folders::test::make_repo(d.path / "inner");
  // The context is rooted at the outer folder, which is not the repository itself; only its child
  // inner is.
  worker::Context ctx{d.path, nullptr, std::make_shared<pending::Writes>(d.path / "j")};
  const auto now = std::chrono::steady_clock::now();
  // The file exists, so the Expired result shows that the deadline, one second in the past, is
  // tested before the read.
  worker::Job late{worker::Read{"inner/a.txt"}, now - std::chrono::seconds(1), {}, 1, 0, 0, {}, {}};
  EXPECT_TRUE(std::holds_alternative<worker::done::Expired>(worker::run_job(ctx, late, now)));
  std::ofstream(d.path / "inner/a.txt") << "changed\n";
  // A staging job taken after its deadline, or one the hub already gave up, stages nothing.
  for (bool given_up : {false, true}) {
    // The flag is what the hub and the worker compete for: whoever sets it first owns the job.
    // When given_up is true the hub has already won, and the job is refused although its deadline
    // is four seconds away.
    auto flag = std::make_shared<std::atomic<bool>>(given_up);
    worker::Job stale{worker::Stage{{"inner/a.txt"}, flag, false},
                      given_up ? now + std::chrono::seconds(4) : now - std::chrono::seconds(1), {}, 2, 0, 0, {},
                      FoundJob{d.path / "inner", "inner", d.path}};
    EXPECT_TRUE(std::holds_alternative<worker::done::Expired>(worker::run_job(ctx, stale, now))) << given_up;
    // The flag is also set when the deadline was the reason, so a job that the worker refuses
    // counts as claimed.
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(git(d.path / "inner", "diff --cached --name-only"), "") << given_up;
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Paths in the job are relative to the outer folder. The found repository record gives the root
  // and the prefix, so inner/a.txt reaches git as a.txt, as the staged name below shows.
  worker::Job stage{worker::Stage{{"inner/a.txt"}, flag, false}, now + std::chrono::seconds(4), {}, 2, 0, 0, {},
                    FoundJob{d.path / "inner", "inner", d.path}};
  auto done = worker::run_job(ctx, stage, now);
  EXPECT_TRUE(flag->load());
  auto* staged = std::get_if<worker::done::Staged>(&done);
  ASSERT_TRUE(staged && staged->result) << (staged ? staged->result.error().message : "expired");
  EXPECT_EQ(git(d.path / "inner", "diff --cached --name-only"), "a.txt\n");
  worker::Job list{worker::List{"inner"}, now + std::chrono::seconds(4), {}, 3, 0, 0, {},
                   FoundJob{d.path / "inner", "inner", d.path}};
  auto listed = std::get<worker::done::Listed>(worker::run_job(ctx, list, now));
  ASSERT_TRUE(listed.result);
  // The level holds a.txt beside the repository's own .git, so a count of one means that .git is
  // not listed.
  EXPECT_EQ(listed.result->entries.size(), 1u);
}

// The remotes read gives the GitHub slugs of the folder's repository, origin first; a folder with
// no repository gives none, and a read taken after its deadline still answers (with none).
TEST(Worker, RemotesReadGivesTheGithubSlugsAndAlwaysAnswers) {
  TempDir d;
  folders::test::make_repo(d.path);
  // fork is added before origin and uses the ssh form with capital letters. The result must still
  // put origin first, reduce both address forms to owner/name without the .git ending, and lower
  // the case, so Me/Demo becomes me/demo. The third remote is on another host and gives no slug,
  // which leaves two.
  run("git -C '" + d.path.string() + "' remote add fork git@github.com:Me/Demo.git");
  run("git -C '" + d.path.string() + "' remote add origin https://github.com/octo/demo.git");
  run("git -C '" + d.path.string() + "' remote add other https://gitlab.com/octo/demo.git");
  worker::Context ctx{d.path, nullptr, nullptr};
  const auto now = std::chrono::steady_clock::now();
  worker::Job job{worker::Remotes{}, now + std::chrono::seconds(4), {}, 9, 0, 0, {}, {}};
  auto done = worker::run_job(ctx, job, now);
  auto* slugs = std::get_if<worker::done::Slugs>(&done);
  ASSERT_TRUE(slugs && slugs->slugs);
  ASSERT_EQ(slugs->slugs->size(), 2u);
  EXPECT_EQ((*slugs->slugs)[0].remote, "origin");
  EXPECT_EQ((*slugs->slugs)[0].slug.text(), "octo/demo");
  EXPECT_EQ((*slugs->slugs)[1].remote, "fork");
  EXPECT_EQ((*slugs->slugs)[1].slug.text(), "me/demo");

  // Unlike the read and staging jobs, a late remotes job does not come back as Expired: it keeps
  // its own result type with no slugs inside.
  worker::Job late{worker::Remotes{}, now - std::chrono::seconds(1), {}, 10, 0, 0, {}, {}};
  done = worker::run_job(ctx, late, now);
  slugs = std::get_if<worker::done::Slugs>(&done);
  ASSERT_TRUE(slugs);
  EXPECT_FALSE(slugs->slugs);

  TempDir plain;
  worker::Context none{plain.path, nullptr, nullptr};
  done = worker::run_job(none, job, now);
  slugs = std::get_if<worker::done::Slugs>(&done);
  ASSERT_TRUE(slugs);
  EXPECT_FALSE(slugs->slugs);
}

TEST(Worker, InboxFullAndThread) {
  TempDir d;
  std::ofstream(d.path / "a") << "a";
  // These are declared before the worker because locals are destroyed in reverse order, and the
  // worker's callback refers to them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint64_t> got;
  auto w = FileWorker::spawn(7, d.path,
                             [&](std::uint64_t, std::uint64_t job, worker::Done) {
                               // The callback runs on the worker's thread, so the list is guarded,
                               // and each arrival wakes the wait at the end of the test.
                               std::lock_guard g(m);
                               got.push_back(job);
                               cv.notify_all();
                               return true;
                             },
                             nullptr, nullptr);
  ASSERT_TRUE(w);
  // The deadline lies well beyond the pause and the queue behind it, so no job here depends on
  // expiry.
  const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The first job pauses so that the inbox fills behind it.
  worker::Job first{worker::StampOf{"a"}, far, std::chrono::milliseconds(300), 1, 0, 0, {}, {}};
  ASSERT_EQ((*w)->send(first), FileWorker::Sent::Sent);
  {
    std::unique_lock g(m);
  }
  std::size_t sent = 1;
  FileWorker::Sent last = FileWorker::Sent::Sent;
  // Sends until the first refusal. The bound of 40 only ends the loop if the inbox never reports
  // that it is full.
  for (std::uint64_t n = 2; n < 40 && last == FileWorker::Sent::Sent; ++n) {
    worker::Job j{worker::StampOf{"a"}, far, {}, n, 0, 0, {}, {}};
    last = (*w)->send(j);
    if (last == FileWorker::Sent::Sent) ++sent;
  }
  EXPECT_EQ(last, FileWorker::Sent::Full);
  // The worker may have taken the first job out of the inbox already, which frees a place: kInbox
  // jobs waiting plus one in hand.
  EXPECT_LE(sent, FileWorker::kInbox + 1);
  std::unique_lock g(m);
  // Each accepted job must be answered once, and the refused one is not counted. The condition is
  // tested before sleeping, so answers that arrived earlier are not missed.
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.size() == sent; }));
  EXPECT_EQ(got.front(), 1u);
}

}  // namespace
}  // namespace brelk::filesvc
