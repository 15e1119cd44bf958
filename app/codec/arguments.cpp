/*
 * Binds each argument type of the web UI to the reader templates of the header, so callers get a
 * typed value or an error Result without naming a template.
 */
#include "app/codec/arguments.hpp"

namespace brelk::app::codec {

Result<search::TextSearch> text_search(const json::Value& v) { return from_ui<search::TextSearch>(v); }

Result<search::TerminalsSearch> terminals_search(const json::Value& v) { return from_ui<search::TerminalsSearch>(v); }

Result<search::SymbolsSearch> symbols_search(const json::Value& v) { return from_ui<search::SymbolsSearch>(v); }

// An empty array gives an empty list, while one bad element fails the whole read.
Result<std::vector<files::SearchFile>> search_files(const json::Value& v) {
  return detail::read_ui<UiList<files::SearchFile>, std::vector<files::SearchFile>>(v);
}

// Read without Ui, whose array branch needs an ArrayCounts entry, and Against has none.
Result<files::Against> against(const json::Value& v) { return record::from_value<files::Against>(v, kUiArgument); }

Result<std::vector<Pick>> picks(const json::Value& v) { return detail::read_ui<UiList<Pick>, std::vector<Pick>>(v); }

Result<std::vector<TaskIdentity>> subtree(const json::Value& v) {
  return detail::read_ui<UiList<TaskIdentity>, std::vector<TaskIdentity>>(v);
}

}  // namespace brelk::app::codec
