/*
 * Checks the install requests and the records that answer them. Bodies go through plug_install and
 * come back as typed requests, whose values and written text are compared. Records are turned into
 * JSON on two routes, to_value followed by dump and to_text, which order their keys differently.
 */
#include "protocol/control_install.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

Result<Request> read(const std::string& body) { return test::read_with(plug_install, body); }

// Only install.record may come without a harness or with null; install.state needs the key and
// install.add refuses null. The reader does not judge the name itself, so an empty string reads.
// Keys are matched by case, which makes `Harness` an unknown key and leaves `harness` missing.
TEST(ControlInstall, Bodies) {
  const std::vector<test::BodyCase> cases = {
      {R"({"id":1,"req":"install.record"})", ""},
      {R"({"id":1,"req":"install.record","harness":null})", ""},
      {R"({"id":1,"req":"install.record","harness":3})", "invalid type"},
      {R"({"id":1,"req":"install.state"})", "missing field `harness`"},
      {R"({"id":1,"req":"install.add","harness":null})", "invalid type: null"},
      {R"({"id":1,"req":"install.undo","harness":"codex","extra":true})", ""},
      {R"({"id":1,"req":"install.state","harness":""})", ""},
      {R"({"id":1,"req":"install.state","Harness":"codex"})", "missing field `harness`"},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlInstall, Values) {
  const auto none = read(R"({"id":1,"req":"install.record"})");
  const auto null = read(R"({"id":1,"req":"install.record","harness":null})");
  // Left out and null end the same way: harness_or_first falls back to "claude".
  EXPECT_EQ(none->req.get<req::InstallRecord>()->harness_or_first(), "claude");
  EXPECT_EQ(null->req.get<req::InstallRecord>()->harness_or_first(), "claude");
  const auto named = read(R"({"id":1,"req":"install.record","harness":"agy"})");
  EXPECT_EQ(named->req.get<req::InstallRecord>()->harness_or_first(), "agy");

  // The key stands twice in one body. That is no error, and the later value wins: "agy" replaces
  // "codex".
  const auto twice = read(R"({"id":1,"req":"install.add","harness":"codex","harness":"agy"})");
  ASSERT_NE(twice->req.get<req::InstallAdd>(), nullptr);
  EXPECT_EQ(twice->req.get<req::InstallAdd>()->harness, "agy");
  // Asking for the type of another request gives a null pointer, so get also tells which request
  // was read.
  EXPECT_EQ(twice->req.get<req::InstallState>(), nullptr);
  // The window leaves a missing harness out.
  EXPECT_EQ(request_text(1, Name::InstallRecord, req::InstallRecord{}),
            R"({"id":1,"req":"install.record"})");
}

TEST(ControlInstall, Records) {
  EXPECT_EQ(json::dump(record::to_value(InstallRunning{})), R"({"running":true})");
  // This InstallRecord is the answer record with its installed flag, not the request struct of the
  // same name in req.
  EXPECT_EQ(json::dump(record::to_value(InstallRecord{"claude", false})),
            R"({"harness":"claude","installed":false})");
  // A dumped json::Value sorts its keys, so `icon` comes first. The to_text route below writes the
  // same record with `id` first and `icon` last.
  EXPECT_EQ(json::dump(record::to_value(HarnessRow{"codex", "OpenAI Codex CLI", "Codex CLI", "<svg/>"})),
            R"({"icon":"<svg/>","id":"codex","name":"OpenAI Codex CLI","short_name":"Codex CLI"})");
  EXPECT_EQ(record::to_text(HarnessRow{"a", "b", "c", "d"}),
            R"({"id":"a","name":"b","short_name":"c","icon":"d"})");
  EXPECT_EQ(record::to_text(SetupStatus::configured), R"("configured")");
  EXPECT_EQ(record::to_text(SetupStatus::not_configured), R"("not-configured")");
  EXPECT_EQ(record::to_text(SetupStatus::needs_attention), R"("needs-attention")");
  EXPECT_EQ(record::from_value<SetupStatus>(json::Value("needs-attention")),
            SetupStatus::needs_attention);
  // The text form has hyphens only; the underscore spelling of the enumerator does not read.
  EXPECT_FALSE(record::from_value<SetupStatus>(json::Value("needs_attention")).has_value());
}

}  // namespace
