#pragma once
// Pull request and avatar requests of ui.sock. A pull request is named by the "id" of its record
// in the daemon's store (decimal text), not by its number on GitHub. The texts read as given;
// their checks (the pull id, the comment body, the token) are the daemon's.
//
// "window.focus", "pull.attach" and "pull.detach" carry records of the domain (WindowFocus,
// PullAttach, PullDetach); they are plugged by the family that defines those records.
#include <string>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

// Where a new comment lives, "local" or "github". Read as one of these two words exactly; held
// as its word until the review-thread records bring their own enumeration for it.
struct VisibilityWord {
  void write(json::Ordered& out, const std::string& v) const { out = v; }
  bool read(const json::Value& in, std::string& out, record::Reader& r) const;
};

namespace req {

struct PullList {
  ProjectId project;

  static constexpr std::string_view record_name = "PullList";
  static auto fields() { return std::tuple{record::field("project", &PullList::project)}; }
};

struct PullDetail {
  ProjectId project;
  std::string pull;
  bool cached = false;  // answer from what the daemon holds, ask GitHub for nothing

  static constexpr std::string_view record_name = "PullDetail";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PullDetail::project), field("pull", &PullDetail::pull),
                      field("cached", &PullDetail::cached, def_omit(false))};
  }
};

struct AvatarGet {
  std::vector<std::string> logins;  // may be empty; the daemon checks count and lengths

  static constexpr std::string_view record_name = "AvatarGet";
  static auto fields() { return std::tuple{record::field("logins", &AvatarGet::logins)}; }
};

struct PullRefresh {
  ProjectId project;
  std::string pull;

  static constexpr std::string_view record_name = "PullRefresh";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PullRefresh::project), field("pull", &PullRefresh::pull)};
  }
};

struct PullComment {
  ProjectId project;
  std::string pull;
  std::string body;
  std::string token;       // the window's token for the new comment
  std::string visibility;  // "local" or "github"

  static constexpr std::string_view record_name = "PullComment";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PullComment::project), field("pull", &PullComment::pull),
                      field("body", &PullComment::body), field("token", &PullComment::token),
                      field("visibility", &PullComment::visibility, record::req, VisibilityWord{})};
  }
};

}  // namespace req

void plug_pull(Table& table);

}  // namespace brelk::control
