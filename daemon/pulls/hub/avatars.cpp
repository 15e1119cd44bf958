/*
 * Serves avatar pictures from a folder on disk and fetches missing or stale ones with curl on a
 * single background thread. learn ties lower-case logins to picture URLs; get reads the files of
 * those URLs and queues the ones to fetch, starting the thread at the first need. The thread takes
 * one URL at a time, moves a checked picture into place and announces the logins in batches. One
 * mutex guards the shared state and is let go around file reads, curl runs and the announcement.
 * start belongs before the first get, as it makes the folders and deletes partial files.
 */
#include "daemon/pulls/hub/avatars.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "daemon/agents/clean.hpp"
#include "daemon/agents/runner.hpp"
#include "daemon/pulls/avatar.hpp"
#include "daemon/pulls/detail.hpp"
#include "daemon/pulls/gh.hpp"
#include "platform/backup.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::avatars {

namespace fs = std::filesystem;
namespace av = pulls::avatar;
using Failed = av::Failed;

namespace {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::int64_t wall_s() { return wall_ms() / 1000; }

// Changes ASCII letters only and leaves the bytes of other characters alone.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Guarded by Shared::m. Times kept in milliseconds follow the wall clock, while announce_at
// follows the steady clock.
struct State {
  std::map<std::string, std::string> learned;  // lower-case login -> URL
  std::deque<std::string> queue;
  // Holds the same URLs as queue, for a quick test of membership; the two must change together.
  std::set<std::string> queued;
  std::optional<std::string> in_flight;
  std::map<std::string, std::int64_t> login_not_before;  // ms since 1970
  std::map<std::string, std::int64_t> url_not_before;
  // Holds back the whole queue, unlike the two maps above, which hold back one login or one URL.
  std::int64_t paused_until = 0;
  // Logins whose picture has arrived but has not been announced yet.
  std::set<std::string> fetched;
  std::optional<std::chrono::steady_clock::time_point> announce_at;  // the first unannounced arrival
  bool stopping = false;
};

// A picture file, when it is one: a regular file of at most 65536 bytes whose bytes sniff as an
// image, with its media type, bytes and modification time.
struct Picture {
  std::string mime;
  std::string bytes;
  std::int64_t mtime = 0;
};
std::optional<Picture> read_picture(const fs::path& path) {
  // O_NOFOLLOW refuses a symbolic link in place of the picture. O_NONBLOCK keeps the open from
  // hanging on a named pipe, which the test for a regular file then turns away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<Picture> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= av::kMaxPicture) {
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      // The end of the file cuts the buffer to what was read. A read error empties it, so half a
      // picture is not served.
      if (n <= 0) {
        if (n == 0) bytes.resize(got);
        else bytes.clear();
        break;
      }
      got += static_cast<std::size_t>(n);
      if (got == bytes.size()) break;  // grew past its size: not served
    }
    if (!bytes.empty() && bytes.size() <= av::kMaxPicture) {
      if (auto mime = av::sniff(bytes)) out = Picture{*mime, std::move(bytes), st.st_mtim.tv_sec};
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

// Held by the Avatars object and by the detached thread together, so it lives until both have let
// go.
struct Avatars::Shared {
  fs::path folder;
  fs::path work;
  Announce announce;
  Settings settings;
  std::mutex m;
  std::condition_variable wake;
  State state;
  std::atomic<bool> started{false};
  ::brelk::agents::runner::Slot slot = ::brelk::agents::runner::new_slot();
};

namespace {

using Shared = Avatars::Shared;

void evict_folder(Shared& s) {
  std::error_code ec;
  fs::directory_iterator it(s.folder, ec);
  if (ec) return;
  std::vector<av::Cached> files;
  for (const auto& e : it) {
    const auto name = e.path().filename().string();
    // Only finished pictures count towards the folder limit; partial files have another extension
    // and are passed over.
    if (e.path().extension() != ".img" || !utf8::valid(name)) continue;
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    files.push_back({name, static_cast<std::uint64_t>(st.st_size), std::max<std::int64_t>(st.st_mtim.tv_sec, 0)});
  }
  for (const auto& name : av::evict(std::move(files), av::kFolderLimit)) fs::remove(s.folder / name, ec);
}

// Returns nullopt on success, otherwise the kind of failure, from which run decides what to hold
// back. curl writes to a partial file that is renamed only after all checks, so get does not see a
// picture that is still being written.
std::optional<Failed> fetch(Shared& s, const std::string& url) {
  const fs::path part = s.folder / av::part_name(url);
  std::error_code ec;
  // A leftover from an earlier run goes first, so that it is not taken for the result of this one.
  fs::remove(part, ec);
  if (!utf8::valid(part.string())) return Failed::Url;
  ::brelk::agents::runner::RunLimits limits{1024, 2048, s.settings.limit, s.settings.grace};
  auto ran = ::brelk::agents::runner::run_process_until(s.settings.curl.string(), av::curl_argv(part.string(), url), {}, s.work,
                                               limits, s.slot, std::nullopt, {});
  auto failed = [&](Failed f) {
    fs::remove(part, ec);
    return f;
  };
  const auto* done = std::get_if<::brelk::agents::runner::ran::Finished>(&ran);
  // Any end of the run other than Finished counts as Offline, which pauses the queue but holds
  // nothing against the URL.
  if (!done) return failed(Failed::Offline);
  if (!done->code || *done->code != 0) {
    return failed(av::classify(done->code.has_value(), done->code.value_or(0), ::brelk::agents::login::clean(done->err)));
  }
  // A zero exit code is not enough: the file must be regular, hold 1 to kMaxPicture bytes and
  // begin like an image. The checks and the mode change go through one descriptor, so they all
  // concern the same file.
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // ELOOP means a symbolic link and ENOENT that curl left no file. Both are put down to the URL;
  // other errors count as Offline.
  if (fd < 0) return failed(errno == ELOOP || errno == ENOENT ? Failed::Url : Failed::Offline);
  struct stat st{};
  std::optional<Failed> result;
  char head[12];
  ssize_t n = -1;
  if (::fstat(fd, &st) != 0) {
    result = Failed::Offline;
  } else if (!S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<std::uint64_t>(st.st_size) > av::kMaxPicture) {
    result = Failed::Url;
  } else if ((n = ::read(fd, head, sizeof head)) < 0) {
    result = Failed::Offline;
  } else if (!av::sniff(std::string_view(head, static_cast<std::size_t>(n)))) {
    result = Failed::Url;
  } else if (::fchmod(fd, 0600) != 0) {
    result = Failed::Offline;
  }
  ::close(fd);
  if (result) return failed(*result);
  // Both names lie in the same folder, so the rename replaces an older picture in one step.
  if (::rename(part.c_str(), (s.folder / av::file_name(url)).c_str()) != 0) return failed(Failed::Offline);
  evict_folder(s);
  return std::nullopt;
}

// Each round starts over from the state, since anything may have changed while the mutex was free:
// first stopping, then a due announcement, then a pause, then the next URL.
void run(const std::shared_ptr<Shared>& sp) {
  Shared& s = *sp;
  std::unique_lock g(s.m);
  auto& st = s.state;
  for (;;) {
    if (st.stopping) return;
    const auto now = std::chrono::steady_clock::now();
    const auto batch_end = st.announce_at ? std::optional(*st.announce_at + s.settings.batch) : std::nullopt;
    // Announces when no work is left, or when the oldest unannounced arrival has waited for the
    // batch time. Coming before the pause test, it lets finished pictures be announced during a
    // pause too.
    if (!st.fetched.empty() && ((st.queue.empty() && !st.in_flight) || (batch_end && now >= *batch_end))) {
      std::vector<std::string> logins(st.fetched.begin(), st.fetched.end());
      st.fetched.clear();
      st.announce_at.reset();
      // The callback runs without the mutex, so it may call get or learn; with the mutex held,
      // those calls would deadlock.
      g.unlock();
      if (s.announce) s.announce(std::move(logins));
      g.lock();
      continue;
    }
    const std::int64_t clock = wall_ms();
    if (st.paused_until > clock) {
      // Sleeps until the pause ends or the batch is due, whichever is sooner, and at least 1 ms.
      // With 300000 ms of pause left and a batch due in 200 ms, it waits 200 ms.
      auto wait = std::chrono::milliseconds(std::max<std::int64_t>(st.paused_until - clock, 1));
      if (batch_end) wait = std::min(wait, std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*batch_end - now),
                                                    std::chrono::milliseconds(1)));
      s.wake.wait_for(g, wait);
      continue;
    }
    if (st.queue.empty()) {
      if (batch_end) {
        s.wake.wait_until(g, *batch_end);
      } else {
        s.wake.wait(g);
      }
      continue;
    }
    const std::string url = st.queue.front();
    st.queue.pop_front();
    // The URL passes from queued to in_flight under one lock, so get finds it in one of the two
    // and does not queue it twice.
    st.queued.erase(url);
    st.in_flight = url;
    g.unlock();
    const auto failed = fetch(s, url);
    g.lock();
    st.in_flight.reset();
    if (failed) log::line(fmt::format("an avatar fetch failed: {}", av::name(*failed)));
    const std::int64_t at = wall_ms();
    // Collected after the fetch, because learn may have changed the table meanwhile. Several
    // logins can share a URL, and one fetch serves them all.
    std::vector<std::string> logins;
    for (const auto& [login, u] : st.learned)
      if (u == url) logins.push_back(login);
    if (!failed) {
      for (auto& l : logins) st.fetched.insert(l);
      if (!st.announce_at) st.announce_at = std::chrono::steady_clock::now();
    } else if (*failed == Failed::Login) {
      // Holds these logins back for 24 hours, even if they are given another URL in that time.
      for (auto& l : logins) st.login_not_before[l] = at + 86400000;
    } else if (*failed == Failed::Url) {
      // Holds back the URL alone for 24 hours; a login that gets a new URL can be fetched at once.
      st.url_not_before[url] = at + 86400000;
    } else if (*failed == Failed::Busy) {
      // Stops all fetching for 15 minutes; the other failures, below, do so for 5. The failed URL
      // is not put back, so it waits for a later get to ask for it.
      st.paused_until = at + 900000;
    } else {
      st.paused_until = at + 300000;
    }
  }
}

void make_folder(const fs::path& folder, bool report) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Sets the mode in a separate step because create_directories does not change a folder that
  // already exists.
  if (!ec && ::chmod(folder.c_str(), 0700) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec && report) log::line(fmt::format("cannot make the folder avatars/: {}", ec.message()));
}

}  // namespace

// Only stores paths and settings; the disk is first touched in start.
Avatars::Avatars(fs::path data, Announce announce, Settings settings) : s_(std::make_shared<Shared>()) {
  s_->folder = data / "avatars";
  s_->work = pulls::gh::work_folder(data);
  s_->announce = std::move(announce);
  s_->settings = std::move(settings);
}

Avatars::~Avatars() { stop(); }

void Avatars::start(const std::vector<std::string>& bodies) {
  make_folder(s_->folder, true);
  make_folder(s_->work, false);
  if (auto r = backup::exclude_from_backup(s_->folder); !r) {
    log::line(fmt::format("cannot set the backup exclusion flag on avatars/: {}", r.error().message()));
  }
  std::error_code ec;
  // Clears partial files left by an earlier run. The removal has its own error code, so one file
  // that cannot be removed does not end the loop.
  for (fs::directory_iterator it(s_->folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".part") {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
  // Fills the table from JSON texts that carry an "avatars" object of login and URL. Texts that do
  // not parse and values that are not strings are skipped.
  for (const auto& body : bodies) {
    auto parsed = json::parse(body);
    if (!parsed || !parsed->is_object()) continue;
    auto a = parsed->find("avatars");
    if (a == parsed->end() || !a->is_object()) continue;
    std::map<std::string, std::string> logins;
    for (auto it = a->begin(); it != a->end(); ++it)
      if (it.value().is_string()) logins.emplace(it.key(), it.value().get<std::string>());
    learn(logins);
  }
}

// Returns the lower-case logins whose URL is new or has changed; a pair already known gives
// nothing.
std::vector<std::string> Avatars::learn(const std::map<std::string, std::string>& logins) {
  std::vector<std::string> out;
  std::lock_guard g(s_->m);
  auto& learned = s_->state.learned;
  for (const auto& [login, url] : logins) {
    if (login.empty() || login.size() > kMaxLogin) continue;
    auto rebuilt = pulls::avatar::rebuild_url(url);
    if (!rebuilt) continue;
    std::string key = lower(login);
    auto it = learned.find(key);
    // A full table turns away new logins but still takes a changed URL for a login it holds.
    if (it == learned.end() && learned.size() >= kMaxLearned) continue;
    if (it != learned.end() && it->second == *rebuilt) continue;
    learned[key] = *rebuilt;
    out.push_back(std::move(key));
  }
  return out;
}

// Copies the URLs under the mutex and reads the files without it, so slow disk reads do not hold
// up the thread. Logins come back in the caller's spelling; those without a picture are left out.
std::vector<pulls::Avatar> Avatars::get(const std::vector<std::string>& logins) {
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  {
    std::lock_guard g(s_->m);
    for (const auto& login : logins) {
      auto it = s_->state.learned.find(lower(login));
      pairs.emplace_back(login, it == s_->state.learned.end() ? std::nullopt : std::optional(it->second));
    }
  }
  const std::int64_t clock = wall_s();
  std::vector<pulls::Avatar> served;
  std::vector<std::pair<std::string, std::string>> wanted;  // lower-case login, URL
  for (const auto& [login, url] : pairs) {
    if (!url) continue;
    auto picture = read_picture(s_->folder / av::file_name(*url));
    if (!picture) {
      wanted.emplace_back(lower(login), *url);
      continue;
    }
    // In seconds. A modification time in the future gives age 0, and one before 1970 counts as 0.
    const std::int64_t age = picture->mtime > clock ? 0 : clock - std::max<std::int64_t>(picture->mtime, 0);
    // A stale picture is still served now, while a fresh copy is queued.
    if (age >= kStale) wanted.emplace_back(lower(login), *url);
    served.push_back(pulls::Avatar{login, picture->mime, std::move(picture->bytes)});
  }
  if (wanted.empty()) return served;
  bool added = false;
  {
    const std::int64_t ms = wall_ms();
    std::lock_guard g(s_->m);
    auto& st = s_->state;
    if (st.stopping) return served;
    for (const auto& [login, url] : wanted) {
      if (auto nb = st.login_not_before.find(login); nb != st.login_not_before.end() && nb->second > ms) continue;
      if (auto nb = st.url_not_before.find(url); nb != st.url_not_before.end() && nb->second > ms) continue;
      // A URL turned away by a full queue is not remembered; a later get may ask again.
      if (st.queued.contains(url) || st.in_flight == url || st.queued.size() >= kMaxQueued) continue;
      st.queued.insert(url);
      st.queue.push_back(url);
      added = true;
    }
  }
  if (!added) return served;
  // The exchange lets only one caller start the thread. If that fails, the flag goes back, so the
  // next get that queues a URL tries again.
  if (!s_->started.exchange(true)) {
    auto spawned = thread::spawn("avatars", [sp = s_] { run(sp); });
    if (spawned) {
      spawned->detach();
    } else {
      log::line(fmt::format("cannot start the avatars thread: {}", spawned.error().message()));
      s_->started = false;
    }
  }
  s_->wake.notify_all();
  return served;
}

// Sets the flag under the mutex, so the thread cannot miss it between its test and its wait, then
// stops the slot that curl runs use. It does not wait for the thread to end, and a second call
// returns at once.
void Avatars::stop() {
  {
    std::lock_guard g(s_->m);
    if (s_->state.stopping) return;
    s_->state.stopping = true;
  }
  s_->wake.notify_all();
  s_->slot->stop();
}

}  // namespace brelk::daemon::avatars
