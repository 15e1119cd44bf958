// The avatar cache against the fake curl of tests/fixtures/curl: pictures fetched and served,
// arrivals announced in batches, the holds after a failed fetch, stale pictures, eviction, the
// part files of an earlier run, and a stop that kills a running curl.
#include "daemon/pulls/hub/avatars.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "daemon/pulls/avatar.hpp"

namespace brelk::daemon::avatars {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOcto = "https://avatars.githubusercontent.com/u/1?v=4";
const std::string kHubot = "https://avatars.githubusercontent.com/u/2?v=4";
// The form in which kOcto is fetched: the size is put into the query. The picture's file name is
// made from this form, not from the URL as learned.
const std::string kOctoUrl = "https://avatars.githubusercontent.com/u/1?s=64&v=4";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t lines(const fs::path& p) {
  // A file that does not exist reads as empty text, so it counts as 0 lines. The tests rely on
  // that before the fake's first call.
  const auto text = slurp(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the service in a temporary folder of its own with short time limits. The service's callback
// fills batches while a test may be reading it, so both sides hold m, and cv wakes a waiting test.
struct AvatarsTest : ::testing::Test {
  fs::path data;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> batches;
  std::unique_ptr<Avatars> service;

  void SetUp() override {
    std::string tmpl = "/tmp/brelk-avatars-XXXXXX";
    // mkdtemp writes the real name into the template, which is why it needs a mutable string.
    // canonical resolves symbolic links on the way to the folder.
    data = fs::canonical(::mkdtemp(tmpl.data()));
    Settings s;
    s.curl = std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/curl/curl";
    s.limit = 2s;
    s.grace = 200ms;
    s.batch = 2s;
    service = std::make_unique<Avatars>(data, [this](std::vector<std::string> logins) {
      std::lock_guard g(m);
      batches.push_back(std::move(logins));
      cv.notify_all();
    }, s);
    fs::create_directories(work());
  }
  void TearDown() override {
    // The service goes first, because it works in the folder and its callback uses members of this
    // fixture. The error code keeps a failed removal from throwing.
    service.reset();
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  fs::path work() const { return data / "gh"; }
  fs::path folder() const { return data / "avatars"; }
  void answer(const std::string& what, const std::string& id = "") {
    // The file tells the fake curl how to answer. With an id it is the file for the picture of
    // that number: "1" stands for /u/1.
    std::ofstream(work() / (id.empty() ? "curl-answer" : "curl-answer-" + id)) << what << "\n";
  }
  // Waits until the fake was called `n` times, then a little longer for the outcome to land.
  bool called(std::size_t n) {
    for (int i = 0; i < 100 && lines(work() / "curl-calls") < n; ++i) std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(150ms);
    // Equal, not at least, so one call too many fails as well. Asking again for the same number
    // therefore checks that nothing more was fetched in the meantime. The loop above gives up
    // after about 5 seconds.
    return lines(work() / "curl-calls") == n;
  }
  std::vector<std::string> all_announced(std::size_t want) {
    std::unique_lock g(m);
    // After 5 seconds this goes on with what has arrived, so a missing announcement fails the
    // caller's comparison instead of hanging the test.
    cv.wait_for(g, 5s, [&] {
      std::size_t n = 0;
      for (const auto& b : batches) n += b.size();
      return n >= want;
    });
    std::vector<std::string> out;
    for (const auto& b : batches) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

TEST_F(AvatarsTest, PicturesAreFetchedOnceAnnouncedTogetherAndServedUnderTheLoginAsAsked) {
  // The service learns its first logins from this JSON text. "bad" has a plain http URL on another
  // host and is never announced.
  service->start({R"({"avatars": {"Octo": ")" + kOcto + R"(", "hubot": ")" + kHubot + R"(", "bad": "http://x/u/1"}})"});
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Nothing is on disk yet, so the answer is empty, but asking is what starts the fetches.
  EXPECT_TRUE(service->get({"octo", "hubot", "bad", "nobody"}).empty());
  EXPECT_EQ(all_announced(2), (std::vector<std::string>{"hubot", "octo"}));
  {
    std::lock_guard g(m);
    EXPECT_EQ(batches.size(), 1u);  // the queue ran dry: one batch
  }
  ASSERT_TRUE(called(2));

  // Two spellings of one login give two entries, each under the spelling that was asked for, while
  // the announcement above used lower case.
  auto got = service->get({"OCTO", "Octo", "nobody"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].login, "OCTO");
  EXPECT_EQ(got[1].login, "Octo");
  EXPECT_EQ(got[0].mime, "image/png");
  EXPECT_TRUE(got[0].data.ends_with("IHDR1"));
  const fs::path file = folder() / pulls::avatar::file_name(kOctoUrl);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Fresh pictures are not fetched again; the login never learned asked for nothing.
  EXPECT_TRUE(called(2));
  EXPECT_NE(slurp(work() / "curl-calls").find("/u/1?s=64&v=4\n"), std::string::npos);
}

TEST_F(AvatarsTest, ANotFoundPictureBlocksItsLoginAndAServerErrorPausesEveryFetch) {
  service->start({});
  ASSERT_EQ(service->learn({{"octo", kOcto}, {"hubot", kHubot}}), (std::vector<std::string>{"hubot", "octo"}));
  EXPECT_TRUE(service->learn({{"OCTO", kOcto}}).empty());  // the same URL: nothing new
  answer("404", "1");
  answer("503", "2");
  service->get({"octo"});
  ASSERT_TRUE(called(1));
  service->get({"octo"});  // blocked for a day
  EXPECT_TRUE(called(1));
  service->get({"hubot"});
  ASSERT_TRUE(called(2));
  // From here on the fake would answer with a good picture. A count that stays at 2 thus shows
  // that the service held back, not that another fetch failed.
  fs::remove(work() / "curl-answer-1");
  fs::remove(work() / "curl-answer-2");
  std::ofstream(work() / "curl-answer") << "png\n";
  service->learn({{"other", "https://avatars.githubusercontent.com/u/3"}});
  service->get({"other", "hubot"});  // everything waits while the host is busy
  EXPECT_TRUE(called(2));
  EXPECT_TRUE(service->get({"other"}).empty());
}

TEST_F(AvatarsTest, AStalePictureIsServedAndFetchedAgainAndABadOneOnlyFetched) {
  service->start({});
  service->learn({{"octo", kOcto}, {"hubot", kHubot}});
  fs::create_directories(folder());
  const fs::path octo = folder() / pulls::avatar::file_name(kOctoUrl);
  std::ofstream(octo) << "GIF89aold";
  // Five seconds past kStale, so the picture is surely stale when it is asked for.
  const auto week = std::chrono::file_clock::now() - std::chrono::seconds(kStale) - 5s;
  fs::last_write_time(octo, week);
  const fs::path hubot = folder() / pulls::avatar::file_name("https://avatars.githubusercontent.com/u/2?s=64&v=4");
  // One byte more than 64 KiB. It begins like a GIF, yet it is not served, and the first get
  // returns octo alone.
  std::ofstream(hubot) << std::string(65537, 'G').replace(0, 6, "GIF89a");

  auto got = service->get({"octo", "hubot"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].login, "octo");
  EXPECT_EQ(got[0].data, "GIF89aold");
  ASSERT_TRUE(called(2));
  got = service->get({"octo", "hubot"});
  ASSERT_EQ(got.size(), 2u);
  // The old data was a GIF, so the new type shows that the fetched picture took the stale one's
  // place.
  EXPECT_EQ(got[0].mime, "image/png");
  EXPECT_TRUE(called(2));
}

TEST_F(AvatarsTest, NoPictureFromCurlIsKeptAndThePartFileGoes) {
  service->start({});
  service->learn({{"octo", kOcto}});
  answer("text");
  service->get({"octo"});
  ASSERT_TRUE(called(1));
  EXPECT_TRUE(service->get({"octo"}).empty());
  EXPECT_TRUE(called(1));  // a URL without a usable picture waits a day
  // Whatever is left in the folder, a picture or a part file, fails the test with its path.
  for (const auto& e : fs::directory_iterator(folder())) ADD_FAILURE() << e.path();
}

TEST_F(AvatarsTest, StartRemovesPartFilesAndEvictionKeepsTheFolderUnderItsBound) {
  fs::create_directories(folder());
  std::ofstream(folder() / "left.part") << "half";
  // Two sparse pictures that fill the bound between them; the older goes first.
  for (const char* name : {"old.img", "new.img"}) {
    std::ofstream(folder() / name) << "GIF89a";
    fs::resize_file(folder() / name, pulls::avatar::kFolderLimit / 2);
  }
  // The age is set by hand, because both files were made just now and their own times would hardly
  // tell them apart.
  fs::last_write_time(folder() / "old.img", std::chrono::file_clock::now() - 1h);
  service->start({});
  EXPECT_FALSE(fs::exists(folder() / "left.part"));
  service->learn({{"octo", kOcto}});
  service->get({"octo"});
  // The fetch runs in the background, so the folder is looked at only after the announcement. The
  // two halves plus the new picture exceed the bound, and removing the older half is enough.
  ASSERT_EQ(all_announced(1), std::vector<std::string>{"octo"});
  EXPECT_FALSE(fs::exists(folder() / "old.img"));
  EXPECT_TRUE(fs::exists(folder() / "new.img"));
  EXPECT_EQ(service->get({"octo"}).size(), 1u);
}

TEST_F(AvatarsTest, StopKillsARunningCurlAndNothingStartsAfterwards) {
  service->start({});
  service->learn({{"octo", kOcto}, {"hubot", kHubot}});
  answer("hang");
  service->get({"octo"});
  // The fake must be running before the stop, otherwise there would be no process to kill and no
  // pid to read.
  for (int i = 0; i < 100 && !fs::exists(work() / "curl-calls"); ++i) std::this_thread::sleep_for(50ms);
  pid_t pid = 0;
  std::ifstream(work() / "curl-pids") >> pid;
  ASSERT_GT(pid, 0);
  service->stop();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
    // has waited for still exists, so this also needs the service to collect it.
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  answer("png");
  service->get({"hubot"});
  // The answer is a good picture by now, so the count of 1 shows that the get after the stop
  // started no curl.
  EXPECT_TRUE(called(1));
}

}  // namespace
}  // namespace brelk::daemon::avatars
