// The codecs first: the shell has a Frame of its own, which their unqualified Frame must not see.
#include "app/codec/arguments.hpp"
#include "app/codec/codec.hpp"
#include "app/commands/table.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "app/actions/work.hpp"
#include "app/look/look.hpp"
#include "app/settings/settings.hpp"
#include "protocol/control_thread.hpp"
#include "protocol/files.hpp"
#include "protocol/ids.hpp"
#include "protocol/project_start.hpp"
#include "protocol/record_impl.hpp"
#include "protocol/search.hpp"
#include "protocol/spec_store.hpp"
#include "protocol/stamp.hpp"
#include "protocol/task.hpp"

namespace brelk::app::commands {

namespace {

// The section the Settings window shows, as the settings record spells it.
using settings::Section;

// Tells whether one argument decodes as T and, when it does not, why. The rows name instances such
// as read<bool> as plain functions, so every reader here keeps the same two parameters and bool
// result. The decoded value is dropped on return: the command's body gets the JSON and reads it
// for itself. C picks the decoding rules, by default the record codec of T, and its read must be
// callable without a codec object. `why` is written only on failure, so the result has to be
// looked at first.
template <class T, class C = record::Codec<T>>
bool read(const json::Value& value, std::string& why) {
  // A new reader for each value, so a failure noted for one argument cannot show up in the message
  // of the next. It gets the same codec::kUiArgument that request_args passes to
  // record::from_value. With another mode here, a value could pass the table and then fail in the
  // body, or be refused although the body would take it.
  record::Reader r(codec::kUiArgument);
  // T has to be default-constructible, since the codec fills an object that already exists. After
  // a failed read that object is not used.
  T out{};
  if (C::read(value, out, r)) return true;
  // The fixed text covers a codec that returns false without marking the reader as failed, when
  // there is no message to take from it. Args::note makes the same choice for the forwarding
  // commands.
  why = r.failed() ? r.message() : std::string("the value does not read");
  return false;
}

// An enumeration of the window's own commands: its exact word, a string, and no other form
// (the one-key object that the UI-argument reading lets other commands send is refused).
template <class T>
bool read_word(const json::Value& value, std::string& why) {
  // The type is tested before the codec runs, because the codec alone would also take the object
  // form. A string still goes through read<T>, so its word is checked there and refused with the
  // codec's message. Each row chooses for itself: settings_section reads Section with this
  // function, while open_settings reads the same Section with plain read and so skips the string
  // test.
  if (value.is_string()) return read<T>(value, why);
  // No reader has run on this path, so the message is put together here. A number sent as the
  // "choice" of appearance_set ends up here, with record::unexpected describing it between the two
  // fixed parts.
  why = "invalid type: " + record::unexpected(value) + ", expected variant identifier";
  return false;
}

// For a record that is decoded by codec::Ui<T> and not by its default record codec: the search
// argument of lsp_symbols, files_text_search and terminals_search. Passing here means only that
// the value reads. The symbol search, for one, is read again in its body and then put through
// check(), which can still refuse it with a code and a reason.
template <class T>
bool read_ui(const json::Value& value, std::string& why) {
  return read<T, codec::Ui<T>>(value, why);
}

// T is the element and not the list: read_list<Pick> decodes into a vector of Pick. It serves the
// lists of records, which are the subtree of task_start, the picks of spec_attach and the check of
// files_search. Lists of plain strings, such as the paths of git_stage, use read with a vector
// type and the default codec. A new list argument needs the reader whose rules match those of its
// body, or a list accepted here is refused there.
template <class T>
bool read_list(const json::Value& value, std::string& why) {
  return read<std::vector<T>, codec::UiList<T>>(value, why);
}

// Checks the outer type alone, for an argument whose keys the table does not fix; menu_keys is its
// one user. An empty object passes, and so does one with members of any type, so what is inside
// remains for the body to check. An array, a string, a number or a null fails.
bool read_object(const json::Value& value, std::string& why) {
  if (value.is_object()) return true;
  why = "invalid type: " + record::unexpected(value) + ", expected a map";
  return false;
}

// A terminal's raw bytes, one per character.
bool read_binary(const json::Value& value, std::string& why) {
  // The string check has to come first: get_ref on the next line hands out a reference to the
  // stored string and must not be used on a value of another type. On this early return `why`
  // already holds the reason that read gave.
  if (!read<std::string>(value, why)) return false;
  // The text is decoded only to learn whether it can be. The bytes are dropped on return, as the
  // value is in read, so the body of terminal_input has to decode the text again to get them.
  auto bytes = codec::binary_input(value.get_ref<const std::string&>());
  // Moving the message out does not change the state of the result, so has_value() below still
  // answers false. When the text did decode, `why` stays as the caller gave it.
  if (!bytes) why = std::move(bytes.error());
  return bytes.has_value();
}

}  // namespace

// Each row gives a command's name, where its body runs, the form of its failure, its arguments
// with a reader for each, and, where it is not left to the default, the windows it belongs to. In
// spec_write, for example, project, spec, path and text are required and stamp, marked kOptional,
// may be left out. The list is built once, on the first call; C++ makes other threads that arrive
// meanwhile wait until it is complete.
std::span<const CommandSpec> table() {
  // A row has to agree with the body registered under its name. Failure names the form of the
  // body's error: spec_write answers a file error and spec_read a code and a reason. A body that
  // blocks on the daemon belongs in the pool: lsp_request can wait 30 s, which would hold up the
  // main thread. A key the body needs but the row leaves out is noticed only later, in
  // request_args, as arguments that do not read. A command registered through asking() also needs
  // a row in waits().
  static const std::vector<CommandSpec> commands = {
      {"keys_record", Runs::main, Failure::none, {{"on", read<bool>}}, Windows::settings},
      {"menu_keys", Runs::main, Failure::text, {{"keys", read_object}}},
      {"keymaps_write", Runs::pool, Failure::text, {{"body", read<json::Value>}}, Windows::settings},
      {"keymaps_read", Runs::pool, Failure::text, {}, Windows::both},
      {"lsp_symbols", Runs::pool, Failure::code_reason, {{"search", read_ui<search::SymbolsSearch>}}},
      {"lsp_diagnostics", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"lsp_status", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"lsp_restart", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>, kOptional}, {"language", read<std::string>, kOptional}}},
      {"lsp_notify", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"language", read<std::string>}, {"method", read<std::string>}, {"params", read<json::Value>}}},
      {"lsp_request", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"language", read<std::string>}, {"method", read<std::string>}, {"params", read<json::Value>}}},
      {"lsp_ensure", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"language", read<std::string>}}},
      {"task_clear", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"number", read<std::string>}, {"text", read<std::string>}, {"agent", read<std::uint64_t>, kOptional}}},
      {"task_assign", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"number", read<std::string>}, {"text", read<std::string>}, {"agent", read<std::uint64_t>}}},
      {"task_hand", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"number", read<std::string>}, {"text", read<std::string>}, {"agent", read<std::uint64_t>}}},
      {"task_start", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"number", read<std::string>}, {"text", read<std::string>}, {"harness", read<std::string>}, {"terminal", read<TerminalId>}, {"subtree", read_list<TaskIdentity>, kOptional}}},
      {"task_links", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"hrefs", read<std::vector<std::string>>}}},
      {"task_read", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"number", read<std::string>}, {"text", read<std::string>}}},
      {"task_holds", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"spec_close", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"path", read<std::string>}}},
      {"spec_write", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"path", read<std::string>}, {"text", read<std::string>}, {"stamp", read<Stamp>, kOptional}}},
      {"spec_read", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}, {"path", read<std::string>}, {"via", read<std::string>, kOptional}}},
      {"spec_unpin", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}}},
      {"spec_pin", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}}},
      {"spec_detach", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}}},
      {"spec_attach", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"ticket", read<std::string>}, {"picks", read_list<Pick>}}},
      {"spec_choose_folder", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"ticket", read<std::string>}}},
      {"specs_waits", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"specs_cli", Runs::pool, Failure::code_reason, {}, Windows::both},
      {"specs_stores_stop", Runs::pool, Failure::code_reason, {{"ticket", read<std::string>}}},
      {"specs_stores", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"fresh", read<bool>, kOptional}}},
      {"spec_context", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>, kOptional}, {"spec", read<std::string>, kOptional}, {"path", read<std::string>}}},
      {"specs_lines", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"text", read<std::string>}, {"initiative", read<bool>, kOptional}}},
      {"spec_rows", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"spec", read<std::string>}}},
      {"specs_list", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"pull_comment", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"pull", read<std::string>}, {"body", read<std::string>}, {"token", read<std::string>}, {"visibility", read<control::Visibility>}}},
      {"pull_refresh", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"pull", read<std::string>}}},
      {"avatars_get", Runs::pool, Failure::code_reason, {{"logins", read<std::vector<std::string>>}}},
      {"pull_detail", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"pull", read<std::string>}, {"cached", read<bool>, kOptional}}},
      {"pull_list", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"pull_attach", Runs::pool, Failure::code_reason, {{"pull", read<std::string>}}},
      {"pull_detach", Runs::pool, Failure::code_reason, {{"pull", read<std::string>}}},
      {"harness_list", Runs::main, Failure::none, {}, Windows::both},
      {"agent_delete", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_unarchive", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_archive", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_copy_id", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_fork", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_publish", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"conversation_open", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}, {"confirmed", read<bool>, kOptional}, {"deliver", read<bool>, kOptional}}},
      {"agent_resume", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}}},
      {"agent_rename", Runs::pool, Failure::code_reason, {{"agent", read<std::uint64_t>}, {"name", read<std::string>}}},
      {"agent_list", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"menu_item", Runs::main, Failure::none, {{"id", read<std::string>}}},
      {"settings_close", Runs::main, Failure::none, {}, Windows::settings},
      {"quit_confirmed", Runs::main, Failure::none, {{"stop", read<bool>}}},
      {"editor_state", Runs::main, Failure::none, {{"canSave", read<bool>}, {"dirty", read<std::uint32_t>}}},
      {"open_settings", Runs::main, Failure::none, {{"section", read<Section>}}},
      {"install_record", Runs::pool, Failure::install, {{"harness", read<std::string>, kOptional}}},
      {"install_undo", Runs::pool, Failure::install, {{"harness", read<std::string>}}, Windows::settings},
      {"install_add", Runs::pool, Failure::install, {{"harness", read<std::string>}}, Windows::settings},
      {"install_state", Runs::pool, Failure::install, {{"harness", read<std::string>}}, Windows::settings},
      {"open_terminal_link", Runs::pool, Failure::text, {{"url", read<std::string>}}},
      {"open_link", Runs::pool, Failure::text, {{"url", read<std::string>}}},
      {"comment_delete", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"comment", read<std::uint64_t>}}},
      {"comment_edit", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"comment", read<std::uint64_t>}, {"body", read<std::string>}, {"visibility", read<control::Visibility>, kOptional}}},
      {"comment_create", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}, {"body", read<std::string>}, {"token", read<std::string>}, {"visibility", read<control::Visibility>, kOptional}}},
      {"thread_assign", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}, {"agent", read<std::uint64_t>, kOptional}}},
      {"thread_delete", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}}},
      {"thread_common_replies", Runs::pool, Failure::code_reason, {}, Windows::settings},
      {"thread_ungroup", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}}},
      {"thread_reopen", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}}},
      {"thread_resolve", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"thread", read<std::uint64_t>}}},
      {"thread_create", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}, {"line", read<std::uint32_t>}, {"span", read<std::uint32_t>}, {"text", read<std::string>}, {"body", read<std::string>}, {"token", read<std::string>}}},
      {"thread_clear", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"thread_resolve_all", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"scope", read<control::Scope>}}},
      {"thread_send", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"agent", read<std::uint64_t>, kOptional}, {"thread", read<std::uint64_t>, kOptional}}},
      {"thread_list", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"after", read<std::uint64_t>, kOptional}}},
      {"choose_idea_parent", Runs::pool, Failure::code_reason, {}},
      {"idea_start", Runs::pool, Failure::code_reason, {{"slug", read<std::string>}, {"name", read<std::string>}, {"parent", read<actions::Parent>}}},
      {"project_resolve_start", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"action", read_word<ResolveStart>}}},
      {"project_holders", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"project_files", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"scope", read<std::string>, kOptional}}},
      {"brief_get", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"project_touch", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"project_watch", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>, kOptional}, {"brief", read<bool>, kOptional}}},
      {"project_select", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}}},
      {"project_open_worktree", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"offer", read<std::string>}}},
      {"project_dismiss_offer", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"offer", read<std::string>}}},
      {"project_snooze", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"until", read<std::uint64_t>, kOptional}}},
      {"project_rename", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"name", read<std::string>}}},
      {"project_worktree_preview", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"name", read<std::string>, kOptional}, {"branch", read<std::string>, kOptional}, {"start", read_word<StartKind>, kOptional}, {"parent", read<json::Value>, kOptional}}},
      {"project_worktree_start", Runs::pool, Failure::code_reason, {{"project", read<ProjectId>}, {"name", read<std::string>, kOptional}, {"checkouts", read<std::vector<std::string>>, kOptional}, {"branch", read<std::string>, kOptional}, {"start", read_word<StartKind>, kOptional}, {"launch", read<Launch>, kOptional}, {"parent", read<json::Value>, kOptional}}},
      {"choose_session_parent", Runs::pool, Failure::text, {}, Windows::settings},
      {"choose_idea_folder", Runs::pool, Failure::text, {}, Windows::settings},
      {"open_whats_new", Runs::main, Failure::none, {}, Windows::settings},
      {"settings_fit", Runs::main, Failure::none, {{"height", read<double>}}, Windows::settings},
      {"settings_section", Runs::main, Failure::none, {{"section", read_word<Section>}}, Windows::settings},
      {"appearance_set", Runs::main, Failure::none, {{"choice", read_word<look::Choice>}}, Windows::settings},
      {"git_user_name", Runs::pool, Failure::null, {}},
      {"code_fonts", Runs::main, Failure::none, {}, Windows::settings},
      {"settings_write", Runs::pool, Failure::text, {{"body", read<json::Value>}}, Windows::settings},
      {"settings_read", Runs::pool, Failure::text, {}, Windows::settings},
      {"viewed_list", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}}},
      {"viewed_set", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}, {"viewed", read<bool>}, {"stamp", read<Stamp>, kOptional}}},
      {"file_write", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}, {"text", read<std::string>}, {"stamp", read<Stamp>, kOptional}}},
      {"copy_text", Runs::pool, Failure::file, {{"text", read<std::string>}}},
      {"copy_path", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"reveal_file", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"git_unstage", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"paths", read<std::vector<std::string>>}}},
      {"git_stage", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"paths", read<std::vector<std::string>>}}},
      {"git_diff", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}, {"old", read<std::string>, kOptional}, {"against", read_word<files::Against>, kOptional}}},
      {"git_watch", Runs::pool, Failure::file, {{"project", read<ProjectId>, kOptional}}},
      {"file_read_image", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"file_read", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"files_close", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}}},
      {"files_text_search", Runs::pool, Failure::file, {{"search", read_ui<search::TextSearch>}}},
      {"files_search", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"query", read<std::string>}, {"check", read_list<files::SearchFile>, kOptional}}},
      {"files_list", Runs::pool, Failure::file, {{"project", read<ProjectId>}, {"folder", read<FolderId>}, {"path", read<std::string>}, {"after", read<std::uint64_t>, kOptional}}},
      {"reveal_folder", Runs::pool, Failure::text, {{"project", read<std::string>}, {"folder", read<std::string>}}},
      {"remove_project", Runs::pool, Failure::action, {{"project", read<std::string>}}},
      {"unlink_folder", Runs::pool, Failure::action, {{"project", read<std::string>}, {"folder", read<std::string>}}},
      {"relink_folder", Runs::pool, Failure::action, {{"project", read<std::string>}, {"folder", read<std::string>}}},
      {"link_folder", Runs::pool, Failure::action, {{"project", read<std::string>}}},
      {"open_folder_new", Runs::pool, Failure::action, {}},
      {"open_folder", Runs::pool, Failure::action, {}},
      {"project_list", Runs::pool, Failure::text, {}},
      {"quit_and_stop", Runs::main, Failure::none, {}},
      {"stop_try_again", Runs::main, Failure::none, {}},
      {"daemon_stop_hung", Runs::pool, Failure::text, {}},
      {"daemon_stop_other", Runs::pool, Failure::text, {}},
      {"daemon_restart", Runs::pool, Failure::text, {}},
      {"remove_project_menu", Runs::pool, Failure::none, {{"enabled", read<bool>}}},
      {"terminal_menu", Runs::pool, Failure::none, {{"newTerminal", read<bool>}, {"closeTerminal", read<bool>}}},
      {"terminals_search", Runs::pool, Failure::action, {{"search", read_ui<search::TerminalsSearch>}}},
      {"terminal_seen", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}}},
      {"terminal_clear", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}}},
      {"terminal_close", Runs::pool, Failure::action, {{"terminal", read<TerminalId>}}},
      {"terminal_new_shell", Runs::pool, Failure::action, {{"terminal", read<TerminalId>}}},
      {"terminal_input", Runs::main, Failure::none, {{"terminal", read<TerminalId>}, {"data", read<std::string>, kOptional}, {"binary", read_binary, kOptional}}},
      {"terminal_resize", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}, {"cols", read<std::uint16_t>}, {"rows", read<std::uint16_t>}}},
      {"terminal_ack", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}, {"offset", read<std::uint64_t>}}},
      {"terminal_detach", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}, {"token", read<std::uint32_t>}}},
      {"terminal_attach", Runs::pool, Failure::text, {{"terminal", read<TerminalId>}, {"offset", read<std::uint64_t>, kOptional}, {"channel", read<std::uint32_t>}}},
      {"terminal_open", Runs::pool, Failure::action, {{"project", read<std::string>}, {"folder", read<std::string>}, {"at", read<std::string>, kOptional}}},
      {"terminal_list", Runs::pool, Failure::text, {}},
      {"notice_close", Runs::pool, Failure::text, {{"notice", read<std::string>}}},
      {"record_write", Runs::pool, Failure::write, {{"name", read<std::string>}, {"body", read<json::Value>}, {"drop", read<std::string>, kOptional}}},
      {"layout_get", Runs::pool, Failure::text, {}},
      {"write_open_items", Runs::pool, Failure::text, {{"body", read<json::Value>}}},
      {"write_layout", Runs::pool, Failure::text, {{"body", read<json::Value>}}},
      {"read_state", Runs::pool, Failure::text, {}},
      {"connection_get", Runs::main, Failure::none, {}},
      {"crash_retry", Runs::main, Failure::none, {}},
  };
  // The span points into the static vector and copies no rows, so it stays valid after the return;
  // with a vector local to the call it would dangle.
  return commands;
}

// Picks one window that can call a command: the Settings window when the row is for that window
// alone, the main window otherwise. settings_read gives kSettingsWindow, task_read gives
// kMainWindow, and keymaps_read, which is open to both, gives kMainWindow as well. The result is
// therefore one fitting window and not the full set; code that must know whether both may call has
// to read the row's windows field.
std::string_view caller_of(std::string_view name) {
  // A scan in row order, so the first of two rows with the same name would decide. Names are
  // compared exactly, including case.
  for (const CommandSpec& row : table()) {
    // Only Windows::settings is tested, so a further value added to Windows would fall to the main
    // window until it is handled here.
    if (row.name == name) return row.windows == Windows::settings ? kSettingsWindow : kMainWindow;
  }
  // A name without a row also gets the main window, with no sign that the row was missing, whereas
  // Waits::of throws in that case. A caller that must tell a misspelt name from a main-window
  // command has to search table() itself.
  return kMainWindow;
}

}  // namespace brelk::app::commands
