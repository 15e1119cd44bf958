// Agent tool answers and argument checks.
//
// Ours, answer: a list_threads-sized answer (threads with comments, bodies with quotes, line ends
// and non-ASCII text) built as an Envelope of J values and written to text.
// Reference: the same answer built as nlohmann::ordered_json and dumped (checked to be our text
// byte for byte). Figures in MB/s of answer text.
// Ours, check: the argument check of a create_threads call of 50 items, on the parsed value.
// Reference: parsing the arguments' text, the step that comes before it on every call. Figures
// in calls per millisecond.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/measure.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/check.hpp"
#include "protocol/json.hpp"

namespace brelk::bench {
namespace {

using daemon::tools::Envelope;
using daemon::tools::J;
using daemon::tools::Obj;

std::string body(int i) {
  return fmt::format(
      "Line {} reads \"value\" twice;\nthe second read can be dropped. Café \xE2\x80\x94 see "
      "src/core/reader.cpp for the loop\tthat does it. {}",
      i, std::string(120, 'x'));
}

std::string ours(int threads) {
  Envelope e;
  e.project = "api";
  e.failed = 0;
  e.omitted = 3;
  J::Array list;
  for (int t = 0; t < threads; ++t) {
    J::Array comments;
    for (int c = 0; c < 3; ++c) {
      Obj comment;
      comment.str("id", fmt::format("c_aaa{:03}", c)).str("author", "developer").str("body", body(t));
      comments.push_back(J::with_flag(comment, "cut", c == 2));
    }
    Obj thread;
    thread.str("id", fmt::format("t_aa{:04}", t))
        .str("path", fmt::format("/home/dev/src/api/src/module_{}/file_{}.cpp", t % 7, t))
        .add("line", J::integer(10 + t))
        .str("state", "open")
        .add("comments", J::array(std::move(comments)));
    list.push_back(std::move(thread));
  }
  e.body.add("threads", J::array(std::move(list)));
  e.cursor = "3fa91c07:1832";
  return e.text();
}

std::string reference(int threads) {
  json::Ordered top = json::Ordered::object();
  top["omitted"] = 3;
  top["project"] = "api";
  json::Ordered list = json::Ordered::array();
  for (int t = 0; t < threads; ++t) {
    json::Ordered comments = json::Ordered::array();
    for (int c = 0; c < 3; ++c) {
      json::Ordered comment = json::Ordered::object();
      comment["id"] = fmt::format("c_aaa{:03}", c);
      comment["author"] = "developer";
      comment["body"] = body(t);
      if (c == 2) comment["cut"] = true;
      comments.push_back(std::move(comment));
    }
    json::Ordered thread = json::Ordered::object();
    thread["id"] = fmt::format("t_aa{:04}", t);
    thread["path"] = fmt::format("/home/dev/src/api/src/module_{}/file_{}.cpp", t % 7, t);
    thread["line"] = 10 + t;
    thread["state"] = "open";
    thread["comments"] = std::move(comments);
    list.push_back(std::move(thread));
  }
  top["threads"] = std::move(list);
  top["cursor"] = "3fa91c07:1832";
  return top.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string create_call(int items) {
  std::string s = R"({"identity":{"name":"Reviewer","harness":"codex"},"threads":[)";
  for (int i = 0; i < items; ++i) {
    s += fmt::format(
        R"({}{{"path":"src/file_{}.cpp","start_line":{},"end_line":{},"start_text":"  return x;",)"
        R"("body":{},"identity":{{"name":" Agent {} ","icon":"bot","model":"m-1"}}}})",
        i > 0 ? "," : "", i, i + 1, i + 3, json::dump(json::Value(body(i))), i);
  }
  return s + "]}";
}

}  // namespace
}  // namespace brelk::bench

int main(int argc, char** argv) {
  using namespace brelk::bench;
  using namespace brelk;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("agent tool answers and checks (median of %d rounds each, alternating)\n", rounds);

  constexpr int kThreads = 40;  // about the 24,000-byte answer limit of a thread read
  const std::string text = ours(kThreads);
  if (text != reference(kThreads) || !json::parse(text)) {
    std::fprintf(stderr, "the answer text differs from nlohmann's\n");
    return 1;
  }
  std::printf("answer of %d threads: %zu bytes\n", kThreads, text.size());
  constexpr int kRepeat = 200;
  const double mb = kRepeat * text.size() / 1e6;
  const auto answer = side_by_side(
      rounds, [&] { for (int i = 0; i < kRepeat; ++i) keep(ours(kThreads)); },
      [&] { for (int i = 0; i < kRepeat; ++i) keep(reference(kThreads)); });
  figure("answer build and write", mb / answer.ours, mb / answer.ref, "MB/s", 1.0, true,
         "ordered_json");

  const std::string call = create_call(50);
  const json::Value args = *json::parse(call);
  if (!daemon::tools::check("create_threads", args)) {
    std::fprintf(stderr, "the benchmark call does not pass its check\n");
    return 1;
  }
  const auto checks = side_by_side(
      rounds,
      [&] { for (int i = 0; i < kRepeat; ++i) keep(daemon::tools::check("create_threads", args)); },
      [&] { for (int i = 0; i < kRepeat; ++i) keep(json::parse(call)); });
  figure("check of create_threads, 50 items", kRepeat / checks.ours / 1e3,
         kRepeat / checks.ref / 1e3, "/ms", 1.0, true, "parse only");
  return 0;
}
