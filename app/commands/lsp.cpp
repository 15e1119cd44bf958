// The language-server commands: one request each, the answer passed through untouched. Only
// the symbol search is checked before it is sent.
#include "app/codec/arguments.hpp"
#include "app/commands/asks.hpp"

namespace brelk::app::commands {

using control::Name;
using detail::asking;

namespace {

// The search under "search", read and checked.
std::expected<search::SymbolsSearch, Answer> symbols_arg(const Invocation& call) {
  auto search = codec::symbols_search(call.args.is_object() ? call.args.value("search", json::Value()) : json::Value());
  if (!search) {
    return std::unexpected(detail::failed(codec::ThreadError::own("the arguments do not read: " + search.error().message)));
  }
  if (auto checked = search->check(); !checked) return std::unexpected(detail::failed(codec::ThreadError::own(checked.error())));
  return std::move(*search);
}

}  // namespace

void add_lsp_commands(Router& router, const LinkHolder& link, const Waits& waits) {
  router.add("lsp_symbols", asking<Name::LspSymbols>(link, waits, "lsp_symbols", detail::Answering::value, symbols_arg));
  router.add("lsp_diagnostics", asking<Name::LspDiagnostics>(link, waits, "lsp_diagnostics"));
  router.add("lsp_status", asking<Name::LspStatus>(link, waits, "lsp_status"));
  router.add("lsp_restart", asking<Name::LspRestart>(link, waits, "lsp_restart"));
  router.add("lsp_notify", asking<Name::LspNotify>(link, waits, "lsp_notify"));
  router.add("lsp_request", asking<Name::LspRequest>(link, waits, "lsp_request"));
  router.add("lsp_ensure", asking<Name::LspEnsure>(link, waits, "lsp_ensure"));
}

}  // namespace brelk::app::commands
