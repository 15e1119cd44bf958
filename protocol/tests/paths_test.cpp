/*
 * Checks where the program keeps its data and sockets, how it records a refused start, and how a
 * private string is written. The path tests change HOME, which the whole process shares, so each
 * value is held by a guard object that restores the old one before the next is tried. The refusal
 * tests write each kind of refusal as sorted JSON and read it back, then feed in defective texts,
 * which must give an empty result.
 */
#include "protocol/paths.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/private.hpp"
#include "protocol/refusal.hpp"

namespace brelk {
namespace {

// Sets HOME (or unsets it) for one test and puts back what was there.
class HomeIs {
 public:
  // The old value is copied into a string before HOME is changed, because the pointer from getenv
  // may not stay valid after setenv. A null argument unsets the variable, while "" sets it to
  // nothing.
  explicit HomeIs(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early.
  ~HomeIs() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty means that HOME was not set at all, which is restored differently from an empty string.
  std::optional<std::string> old_;
};

TEST(Paths, DataFolderAndSockets) {
  // A slash at the end of HOME must not be doubled in the paths.
  for (const char* home : {"/home/ann", "/home/ann/"}) {
    HomeIs set(home);
    EXPECT_EQ(paths::data_dir().value(), "/home/ann/.local/share/com.quenor.brelk") << home;
    EXPECT_EQ(paths::agent_socket_path().value(),
              "/home/ann/.local/share/com.quenor.brelk/run/agent.sock");
    EXPECT_EQ(paths::ui_socket_path().value(),
              "/home/ann/.local/share/com.quenor.brelk/run/ui.sock");
  }
}

TEST(Paths, HomeMissing) {
  // The cast gives both entries the same type; a bare nullptr beside "" would not form a list. An
  // empty HOME counts as a missing one.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    HomeIs set(home);
    const paths::Error missing{paths::Error::Kind::HomeMissing, {}};
    ASSERT_FALSE(paths::data_dir().has_value());
    EXPECT_EQ(paths::data_dir().error(), missing);
    EXPECT_EQ(paths::data_dir().error().message(), "HOME is not set");
    ASSERT_FALSE(paths::agent_socket_path().has_value());
    // The socket path is built on the data folder, and its failure comes through unchanged.
    EXPECT_EQ(paths::agent_socket_path().error(), missing);
  }
}

TEST(Paths, SocketPathLimitIs103Bytes) {
  const std::string tail = "/.local/share/com.quenor.brelk/run/agent.sock";
  for (std::size_t total : {std::size_t{103}, std::size_t{104}}) {
    // The filler makes the full path exactly total bytes long. The tail has 45 bytes, so for 103
    // the home is a slash and 57 letters: 58 + 45 = 103.
    const std::string home = "/" + std::string(total - tail.size() - 1, 'h');
    HomeIs set(home.c_str());
    const std::string want = home + tail;
    ASSERT_EQ(want.size(), total);
    auto path = paths::agent_socket_path();
    if (total == 103) {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(path->native(), want);
    } else {
      ASSERT_FALSE(path.has_value());
      // The error carries the whole path that was refused, not just the home part.
      EXPECT_EQ(path.error(), (paths::Error{paths::Error::Kind::SocketPathTooLong, want}));
      EXPECT_EQ(path.error().message(), "socket path is longer than 103 bytes: " + want);
      // The data folder itself is still there for the caller's refusal file.
      EXPECT_TRUE(paths::data_dir().has_value());
    }
  }
}

TEST(StartRefusal, WrittenSortedAndReadBack) {
  // This path has only 44 bytes: the refusal stores the path and count it is given and does not
  // compare them with the limit.
  const std::string long_path = "/h/.local/share/com.quenor.brelk/run/ui.sock";
  struct Case {
    StartRefusal refusal;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{StartRefusal::NewerSchema{26, 25}}, R"({"found":26,"known":25,"reason":"newer-schema"})"},
      {{StartRefusal::SocketPathTooLong{long_path, long_path.size()}},
       R"({"bytes":)" + std::to_string(long_path.size()) + R"(,"path":")" + long_path +
           R"(","reason":"socket-path-too-long"})"},
      {{StartRefusal::StateDoesNotOpen{"/h/state.db"}},
       R"({"path":"/h/state.db","reason":"state-does-not-open"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.to_json(), c.json);
    auto back = StartRefusal::from_json(c.json);
    ASSERT_TRUE(back.has_value()) << c.json;
    EXPECT_EQ(*back, c.refusal);
  }
  // A path that is not UTF-8 is still written as JSON.
  const std::string odd = StartRefusal{StartRefusal::StateDoesNotOpen{"/h/\xff"}}.to_json();
  // Only that the text can be read is checked, not that the path comes back with the same bytes.
  EXPECT_TRUE(StartRefusal::from_json(odd).has_value()) << odd;
}

TEST(StartRefusal, DefectiveTextsGiveNothing) {
  // The first two rows lie just outside an unsigned 32-bit number, as 4294967296 is 2^32. The
  // others lack a key, hold a wrong type, name an unknown reason, or are no JSON object at all.
  for (const char* text : {
           R"({"reason":"newer-schema","found":-1,"known":25})",
           R"({"reason":"newer-schema","found":4294967296,"known":25})",
           R"({"reason":"newer-schema","found":26})",
           R"({"reason":"newer-schema","found":"26","known":25})",
           R"({"reason":"socket-path-too-long","path":"/p"})",
           R"({"reason":"socket-path-too-long","path":3,"bytes":1})",
           R"({"reason":"state-does-not-open"})",
           R"({"reason":"disk-full","path":"/p"})",
           R"({"path":"/p"})",
           R"({"reason":7})",
           R"(["newer-schema"])",
           R"(not json)",
           "",
       }) {
    EXPECT_FALSE(StartRefusal::from_json(text).has_value()) << text;
  }
  // Keys in any order, extra keys ignored.
  EXPECT_EQ(StartRefusal::from_json(R"({"known":25,"x":null,"found":26,"reason":"newer-schema"})"),
            (StartRefusal{StartRefusal::NewerSchema{26, 25}}));
}

TEST(Private, WrittenAsAPlainString) {
  const Private p("ssh me@host");
  EXPECT_EQ(p.reveal(), "ssh me@host");
  EXPECT_EQ(record::to_text(p), "\"ssh me@host\"");
  EXPECT_EQ(record::from_value<Private>(json::Value("x")).value(), Private("x"));
  EXPECT_FALSE(record::from_value<Private>(json::Value(3)).has_value());
  // No textual form for log lines.
  static_assert(!fmt::is_formattable<Private>::value);
  // An implicit conversion would let the value slip into ordinary strings; callers have to ask for
  // it with reveal(). Adding one would stop the build here.
  static_assert(!std::is_convertible_v<Private, std::string>);
}

}  // namespace
}  // namespace brelk
