#pragma once
// The pull request tests through the real daemon: the fake gh of tests/fixtures/gh, found by the
// user's login shell (HOME's profile puts its folder first on PATH), and a GitHub checkout.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "daemon/tests/fixture.hpp"

namespace brelk::e2e {

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> split0(const std::string& bytes) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : bytes) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Runs one statement on state.db beside the running daemon, as an older run would have left its
// rows.
inline void exec_beside(const fs::path& db, const std::string& statement) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  sqlite3_busy_timeout(conn, 5000);
  // The tables' checks count bytes; an older library has no function for it.
  sqlite3_create_function(
      conn, "octet_length", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value** argv) {
        if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
        sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
      },
      nullptr, nullptr);
  char* error = nullptr;
  const int rc = sqlite3_exec(conn, statement.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(conn);
}

// Rows written into state.db's pull_request beside the running daemon: `values` follows
// "insert into pull_request (project, folder, key, url, source, state, ".
inline void seed_pulls(const fs::path& db, const std::string& values) {
  exec_beside(db, "insert into pull_request (project, folder, key, url, source, state, " + values);
}

struct PullsTest : ProjectTest {
  fs::path db() const { return home.path / ".local/share/com.quenor.brelk/state.db"; }
  fs::path fake() const { return home.path / "gh-fake"; }
  // The login shell of the daemon, whichever it picks, finds gh in `path` first.
  void profile(const std::string& path) {
    for (const char* name : {".bash_profile", ".zprofile"}) {
      std::ofstream(home.path / name) << "export PATH=" << path << ":/usr/bin:/bin\n";
    }
  }
  void fake_gh() { profile(std::string(BRELK_SOURCE_DIR) + "/tests/fixtures/gh"); }
  // Appends a rule: arguments matching `glob` get the answer `name`.
  void answer(const std::string& glob, const std::string& name, const std::string& out) {
    fs::create_directories(fake() / "answers");
    std::ofstream(fake() / "rules", std::ios::app) << glob << '\t' << name << '\n';
    set(name, out);
  }
  // Replaces what the answer `name` prints (the rule stays).
  void set(const std::string& name, const std::string& out, int code = 0, const std::string& err = "") {
    fs::create_directories(fake() / "answers");
    std::ofstream(fake() / "answers" / (name + ".out")) << out;
    std::ofstream(fake() / "answers" / (name + ".code")) << code;
    std::ofstream(fake() / "answers" / (name + ".err")) << err;
  }
  fs::path call(int n) const {
    char name[8];
    std::snprintf(name, sizeof name, "%04d", n);
    return fake() / "calls" / name;
  }
  int calls() const {
    if (!fs::exists(fake() / "calls")) return 0;
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(fake() / "calls")) ++n;
    return n;
  }
  bool wait_call(int n, std::chrono::milliseconds limit = 30s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(call(n) / "pid")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The arguments of call n (empty until its record is complete).
  std::vector<std::string> argv_of(int n) const {
    if (!fs::exists(call(n) / "pid")) return {};
    return split0(read_file(call(n) / "argv"));
  }
  // The number of the first call from `from` on whose arguments begin with `a` and `b`; -1 when
  // none came within `limit`.
  int wait_args(int from, const std::string& a, const std::string& b, std::chrono::milliseconds limit = 30s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int n = from; std::chrono::steady_clock::now() < end;) {
      if (!fs::exists(call(n) / "pid")) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      const auto args = argv_of(n);
      if (args.size() >= 2 && args[0] == a && args[1] == b) return n;
      ++n;
    }
    return -1;
  }
  // What the fake gh was asked so far, one call a line (for failure messages).
  std::string call_list() const {
    std::string out;
    for (int n = 0; n < calls(); ++n) {
      for (const auto& a : argv_of(n)) out += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
      out += "\n";
    }
    return out;
  }
  // A repository on branch "work" whose origin is the GitHub repository octo/demo.
  fs::path repo(const std::string& name = "demo") {
    const fs::path r = work.path / name;
    sh("git init -q -b main '" + r.string() + "' && git -C '" + r.string() +
       "' remote add origin https://github.com/octo/demo.git && git -C '" + r.string() +
       "' -c user.name=t -c user.email=t@e commit -q --allow-empty -m one && git -C '" + r.string() +
       "' checkout -q -b work");
    return r;
  }
};

}  // namespace brelk::e2e
