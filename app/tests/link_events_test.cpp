// Events that the window cannot read, sent on a scripted ui.sock: each is one line on standard
// error and reaches nothing of the window, the connection stays, and the next frame is handled.
#include "app/tests/link_fixture.hpp"

namespace brelk::app::link {
namespace {

TEST_F(LinkTest, AnEventThatDoesNotReadIsOneLineAndNothingElseAndTheNextFrameIsHandled) {
  connected();
  // Every event below names something the recorder would show, had it been read.
  control::TerminalInfo info;
  info.id = kTerm;
  info.folder = "/w";
  const std::string record = record::to_text(info);
  struct Bad {
    std::string body;
    std::string why;  // in the logged line
  };
  // Built as text: no record of the daemon writes these.
  const std::vector<Bad> bad = {
      {R"({"ev":"brief.changed"})", "missing field `project`"},
      {R"({"ev":"files.indexed","project":"4"})", "invalid type: string \"4\", expected i64"},
      {R"({"ev":"holds.changed","project":4.5})", "invalid type: floating point `4.5`, expected i64"},
      {R"({"ev":"terminal.closed","terminal":)" + record + "}", "invalid type: map, expected a string"},
      {R"({"ev":"notices","list":[{"kind":1}]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"ev":"notices","list":[[0]]})", "invalid type: sequence, expected internally tagged enum Notice"},
      {R"({"ev":"Brief.changed","project":4})", "unknown variant `Brief.changed`"},
      {R"({"ev":19,"project":4})", "invalid type: integer `19`, expected variant identifier"},
      {R"({"ev":"project.changed","list":{"projects":[],"count":0}})", "missing field `projects`"},
      // The daemon's text in the line cannot forge a second line or reach the terminal as a control.
      {R"({"ev":"x\nbrelk: forged\u001b[2J\r\u0085","project":4})",
       "unknown variant `x\\nbrelk: forged\\x1b[2J\\r\\u0085`"},
  };
  events_->clear();
  ::testing::internal::CaptureStderr();
  for (const auto& b : bad) send(brelk::Frame{b.body, Kind::Control});
  event(control::Event{control::ev::FilesIndexed{ProjectId{9}}});
  ASSERT_TRUE(events_->wait_for("files_indexed 9"));
  // The connection still answers.
  auto asked = async([&] {
    return link_->ask(codec::Request::of<control::Name::TerminalSeen>(control::req::TerminalSeen{kTerm}), 10s);
  });
  const auto sent = requests(1, 3).back();
  reply(control::Reply::ok(sent.id, json::Value{{"seen", true}}));
  auto got = asked.get();
  ASSERT_TRUE(got) << got.error().reason;
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_THAT(events_->calls(), ElementsAre("files_indexed 9")) << err;
  EXPECT_TRUE(link_->notices().empty());
  const std::string lead = "brelk: a control frame does not read: ";
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.starts_with(lead)) lines.push_back(line.substr(lead.size()));
    at = end == std::string::npos ? err.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), bad.size()) << err;
  EXPECT_EQ(err.find("\nbrelk: forged"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  for (std::size_t k = 0; k < bad.size(); ++k) {
    EXPECT_TRUE(lines[k].starts_with(bad[k].why)) << bad[k].body << "\n  logged: " << lines[k];
  }
}

}  // namespace
}  // namespace brelk::app::link
