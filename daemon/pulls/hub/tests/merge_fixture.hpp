#pragma once
// The set-up the merge tests share: a real store with the project "api" (home folder 1) that
// follows the pull request github.com/o/r#1, and GitHub comments as a read returns them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/pulls/hub/merge.hpp"
#include "store/tables_pulls.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::pulls::detail {

inline RemoteComment remote(std::string id, std::string login, std::string body, std::uint64_t created,
                            std::optional<std::uint64_t> edited = std::nullopt) {
  RemoteComment c;
  c.id = std::move(id);
  c.author.login = std::move(login);
  c.body = std::move(body);
  c.created = created;
  c.edited = edited;
  return c;
}

struct PullTables : ::testing::Test {
  store::testing::Tables t;
  std::int64_t project = 0;
  store::PullRow pull;
  const std::optional<std::string> viewer = std::string("me");

  // The project and its pull request, in the caller's transaction.
  void add_pull(store::TableTx& tx) {
    project = store::testing::make_project(tx, "api", 1);
    store::NewPull n;
    n.project = project;
    n.folder = store::testing::fid(1);
    n.key = "github.com/o/r#1";
    n.url = "https://github.com/o/r/pull/1";
    n.source = "you";
    n.added_at = 10;
    auto r = store::attach_checked(tx, n, 100);
    ASSERT_TRUE(r && r->row);
    pull = *r->row;
  }
};

}  // namespace brelk::pulls::detail
