/*
 * Checks how language server requests are read and written. The bodies use $F as a short mark for
 * a folder id, which the local read function fills in before plug_lsp sees the text. Bodies then
 * covers which keys are needed and of which type, and Values covers what becomes of `params` and
 * of the optional keys of lsp.restart.
 */
#include "protocol/control_lsp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "protocol/tests/control_util.hpp"

namespace {

using namespace brelk;
using namespace brelk::control;

// A well-formed folder id of 32 hex digits, also used to compare the parsed folder with its text.
constexpr const char* kF = "00112233445566778899aabbccddeeff";

// Takes the body by value because it edits its own copy. The search begins anew after each
// replacement and comes to an end because the id contains no $F itself.
Result<Request> read(std::string body) {
  for (auto at = body.find("$F"); at != std::string::npos; at = body.find("$F")) {
    body.replace(at, 2, kF);
  }
  return test::read_with(plug_lsp, body);
}

// Folder and language are required by lsp.ensure and may not be null, while lsp.restart accepts
// both as missing or null. A folder that is given must still be a valid id, even where it is
// optional. The method and language are not compared with a list: "m" and "yaml" read.
TEST(ControlLsp, Bodies) {
  const struct {
    std::string body;  // $F stands for a valid folder id
    std::string failure;
  } cases[] = {
      {R"({"id":9,"req":"lsp.ensure","project":2,"folder":"$F","language":"json"})", ""},
      {R"({"id":9,"req":"lsp.ensure","project":2,"folder":"$F"})", "missing field `language`"},
      {R"({"id":9,"req":"lsp.ensure","project":2,"folder":null,"language":"json"})",
       "invalid type"},
      {R"({"id":9,"req":"lsp.ensure","project":2,"folder":"xyz","language":"json"})",
       "not a folder id"},
      {R"({"id":9,"req":"lsp.request","project":2,"folder":"$F","language":"yaml","method":"textDocument/hover"})",
       ""},
      {R"({"id":9,"req":"lsp.request","project":2,"folder":"$F","language":"yaml"})",
       "missing field `method`"},
      {R"({"id":9,"req":"lsp.request","project":2,"folder":"$F","language":null,"method":"m"})",
       "invalid type"},
      {R"({"id":9,"req":"lsp.notify","project":2,"folder":"$F","language":"yaml","method":3})",
       "invalid type"},
      {R"({"id":9,"req":"lsp.notify","project":2,"folder":"$F","language":"yaml","method":"m","params":[1,{"a":null}]})",
       ""},
      {R"({"id":9,"req":"lsp.restart","project":2})", ""},
      {R"({"id":9,"req":"lsp.restart","project":2,"folder":null,"language":null})", ""},
      {R"({"id":9,"req":"lsp.restart","project":2,"folder":"short"})", "not a folder id"},
      {R"({"id":9,"req":"lsp.restart","project":2,"language":1})", "invalid type"},
      {R"({"id":9,"req":"lsp.restart"})", "missing field `project`"},
      {R"({"id":9,"req":"lsp.status","project":2})", ""},
      {R"({"id":9,"req":"lsp.status","project":2.5})", "invalid type"},
      {R"({"id":9,"req":"lsp.diagnostics","project":2,"folder":"$F"})", ""},
  };
  test::expect_bodies(read, cases);
}

TEST(ControlLsp, Values) {
  const auto bare =
      read(R"({"id":9,"req":"lsp.request","project":2,"folder":"$F","language":"yaml","method":"m"})");
  const auto* b = bare->req.get<req::LspRequest>();
  ASSERT_NE(b, nullptr);
  // Missing `params` become a JSON null instead of a failure, so the field always holds a value.
  // An explicit null further down ends the same way.
  EXPECT_TRUE(b->params.is_null());
  EXPECT_EQ(b->folder.text(), kF);
  // Request and notify have the same keys in these bodies, but they stay separate types, so asking
  // for the wrong one gives null.
  EXPECT_EQ(bare->req.get<req::LspNotify>(), nullptr);

  const auto given = read(
      R"({"id":9,"req":"lsp.notify","project":2,"folder":"$F","language":"yaml","method":"m","params":{"b":[1],"a":null}})");
  const auto* g = given->req.get<req::LspNotify>();
  ASSERT_NE(g, nullptr);
  // The params are kept whole, including the null inside them. Only the order changes, as the dump
  // sorts `a` before `b`.
  EXPECT_EQ(json::dump(g->params), R"({"a":null,"b":[1]})");
  const auto null_params = read(
      R"({"id":9,"req":"lsp.notify","project":2,"folder":"$F","language":"yaml","method":"m","params":null})");
  EXPECT_TRUE(null_params->req.get<req::LspNotify>()->params.is_null());

  // Null and left out are the same for lsp.restart. The nulls read here are therefore missing from
  // the text written below.
  const auto restart = read(R"({"id":9,"req":"lsp.restart","project":2,"folder":null,"language":null})");
  const auto* r = restart->req.get<req::LspRestart>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->folder, std::nullopt);
  EXPECT_EQ(r->language, std::nullopt);
  // The window leaves both out when it has none.
  EXPECT_EQ(request_text(9, Name::LspRestart, *r), R"({"id":9,"req":"lsp.restart","project":2})");

  // A count of zero is still written, unlike an empty optional.
  EXPECT_EQ(json::dump(record::to_value(LspStopped{0})), R"({"stopped":0})");
}

}  // namespace
