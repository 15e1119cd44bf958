#pragma once
// Language-server requests of ui.sock. "params" is passed to the server as it was given (its
// nesting bounded by the JSON reader's depth limit). "lsp.symbols" carries the symbol search
// record and is plugged by the search family.
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct LspEnsure {
  ProjectId project;
  FolderId folder;
  std::string language;

  static constexpr std::string_view record_name = "LspEnsure";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &LspEnsure::project), field("folder", &LspEnsure::folder),
                      field("language", &LspEnsure::language)};
  }
};

// "lsp.request" and "lsp.notify": one type per request name.
template <Name N>
struct LspCall {
  ProjectId project;
  FolderId folder;
  std::string language;
  std::string method;  // such as "textDocument/hover"
  json::Value params;  // missing: null

  static constexpr std::string_view record_name = "LspCall";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &LspCall::project), field("folder", &LspCall::folder),
                      field("language", &LspCall::language), field("method", &LspCall::method),
                      field("params", &LspCall::params, def())};
  }
};

using LspRequest = LspCall<Name::LspRequest>;
using LspNotify = LspCall<Name::LspNotify>;

struct LspRestart {
  ProjectId project;
  std::optional<FolderId> folder;      // none: every folder
  std::optional<std::string> language;  // none: every language

  static constexpr std::string_view record_name = "LspRestart";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &LspRestart::project),
                      field("folder", &LspRestart::folder, opt_omit),
                      field("language", &LspRestart::language, opt_omit)};
  }
};

// "lsp.status" and "lsp.diagnostics".
template <Name N>
struct OnLspProject {
  ProjectId project;

  static constexpr std::string_view record_name = "LspProject";
  static auto fields() { return std::tuple{record::field("project", &OnLspProject::project)}; }
};

using LspStatus = OnLspProject<Name::LspStatus>;
using LspDiagnostics = OnLspProject<Name::LspDiagnostics>;

}  // namespace req

void plug_lsp(Table& table);

// The reply of "lsp.restart".
struct LspStopped {
  std::uint64_t stopped = 0;  // running servers stopped

  static constexpr std::string_view record_name = "LspStopped";
  static auto fields() { return std::tuple{record::field("stopped", &LspStopped::stopped)}; }
};

}  // namespace brelk::control
