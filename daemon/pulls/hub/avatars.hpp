#pragma once
// The cache of the avatar pictures of the people that pull requests name: files in the private
// folder avatars/ of the data folder, fetched with curl on one background thread ("avatars"),
// one picture at a time. The hub learns which picture belongs to which login from the detail
// reads and from the stored details at start; the window asks for pictures with "avatar.get" and
// hears of new ones with "avatars.changed".
//
//   Avatars(data, announce, settings)   creates nothing on disk; `announce` gets each batch of
//                  lower-case logins whose pictures arrived (from the fetch thread).
//   start(bodies)  makes the folder (0700), removes the part files an earlier run left, learns
//                  the pictures that the stored detail bodies name.
//   learn(map)     login -> picture URL; the lower-case logins whose URL is new or changed.
//   get(logins)    the pictures on disk (each under the login as asked); missing, unusable or
//                  week-old pictures are queued for a fetch.
//   stop()         ends the fetch thread and kills a running curl; nothing starts afterwards.
//
// A failed fetch holds back: a login without a picture for a day, a URL that gives no usable
// picture for a day, every fetch for 15 minutes when the host is busy and 5 when offline.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pull.hpp"

namespace brelk::daemon::avatars {

struct Settings {
  std::filesystem::path curl = "/usr/bin/curl";
  std::chrono::milliseconds limit{15000};
  std::chrono::milliseconds grace{500};
  std::chrono::milliseconds batch{1000};  // arrivals are announced at most this often
};

inline constexpr std::size_t kMaxLearned = 20000;
inline constexpr std::size_t kMaxQueued = 256;
inline constexpr std::size_t kMaxLogins = 32;
inline constexpr std::size_t kMaxLogin = 256;
inline constexpr std::int64_t kStale = 604800;  // seconds

class Avatars {
 public:
  using Announce = std::function<void(std::vector<std::string>)>;
  Avatars(std::filesystem::path data, Announce announce, Settings settings = {});
  ~Avatars();
  Avatars(const Avatars&) = delete;

  void start(const std::vector<std::string>& bodies);
  std::vector<std::string> learn(const std::map<std::string, std::string>& logins);
  std::vector<pulls::Avatar> get(const std::vector<std::string>& logins);
  void stop();

  struct Shared;

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace brelk::daemon::avatars
