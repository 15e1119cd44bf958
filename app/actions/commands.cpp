/*
 * Registers the page's commands on the router, each as a body that reads its arguments, calls an
 * action and turns the result into an Answer. Small builder lambdas hold the steps that a family
 * of commands shares, so a family also shares its form of failure. The link is looked up in the
 * holder on each call, not at registration, and a command that needs it fails with a text when
 * there is none. The shell is captured by reference and must outlive the router's bodies, while
 * the shared pointers are copied into them.
 */
#include "app/actions/commands.hpp"

#include <cstdlib>
#include <future>

#include "app/actions/files.hpp"
#include "app/actions/projects.hpp"
#include "app/actions/terminals.hpp"
#include "app/actions/window.hpp"
#include "app/actions/work.hpp"
#include "app/kept/kept.hpp"
#include "app/url/url.hpp"
#include "app/codec/shown.hpp"
#include "app/codec/arguments.hpp"
#include "platform/utf8.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"
#include "protocol/project_start.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::actions {

namespace {


// The parse result is dereferenced unchecked, so the text must be valid JSON. The callers here
// pass what record::to_text wrote.
json::Value value_of(const std::string& text) { return *json::parse(text); }

// The arguments of the page's commands, read as records.
struct ProjectArg {
  std::string project;
  static constexpr std::string_view record_name = "ProjectArg";
  static auto fields() { return std::tuple{record::field("project", &ProjectArg::project)}; }
};
struct FolderArgs {
  std::string project;
  std::string folder;
  static constexpr std::string_view record_name = "FolderArgs";
  static auto fields() {
    return std::tuple{record::field("project", &FolderArgs::project), record::field("folder", &FolderArgs::folder)};
  }
};
struct TerminalArg {
  // One record serves four commands: closing a terminal, starting a new shell in it, marking it
  // seen and clearing it.
  TerminalId terminal;
  static constexpr std::string_view record_name = "TerminalArg";
  static auto fields() { return std::tuple{record::field("terminal", &TerminalArg::terminal)}; }
};
struct OpenArgs {
  std::string project;
  std::string folder;
  // Handed to open_at as it was read; no default is put in its place at this level.
  std::optional<std::string> at;
  static constexpr std::string_view record_name = "OpenArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &OpenArgs::project), field("folder", &OpenArgs::folder),
                      field("at", &OpenArgs::at, opt_omit)};
  }
};
// A search, from an object or from the array of its values.
template <class T>
struct SearchArg {
  // The actions take the bare search, so the lambdas that use this record unwrap it with
  // `a.search`.
  T search;
  static constexpr std::string_view record_name = "SearchArg";
  static auto fields() { return std::tuple{record::field("search", &SearchArg::search, record::req, codec::Ui<T>{})}; }
};

struct TextArg {
  std::string text;
  static constexpr std::string_view record_name = "TextArg";
  static auto fields() { return std::tuple{record::field("text", &TextArg::text)}; }
};
// The arguments of the project-work commands read as the command table reads them: a start
// kind or a resolve action in either of its forms (the requests' records read only the wire's
// words), and a watch whose brief is simply absent.
struct WatchArgs {
  std::optional<ProjectId> project;
  // Kept optional so that an absent value can be read at all; project_watch turns it into false
  // when it builds the request.
  std::optional<bool> brief;
  static constexpr std::string_view record_name = "WatchArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &WatchArgs::project, opt_null), field("brief", &WatchArgs::brief, opt_null)};
  }
};
struct ResolveArgs {
  ProjectId project;
  // The initialiser keeps the enum from being indeterminate in a default-made record that has not
  // been read yet.
  ResolveStart action = ResolveStart::keep;
  static constexpr std::string_view record_name = "ResolveArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ResolveArgs::project), field("action", &ResolveArgs::action)};
  }
};
// There is deliberately no parent folder among these fields: worktree_command refuses one from the
// page and adds the folder from the settings.
struct PreviewArgs {
  ProjectId project;
  std::optional<std::string> name;
  std::optional<std::string> branch;
  std::optional<StartKind> start;
  static constexpr std::string_view record_name = "PreviewArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &PreviewArgs::project), field("name", &PreviewArgs::name, opt_null),
                      field("branch", &PreviewArgs::branch, opt_null), field("start", &PreviewArgs::start, opt_null)};
  }
};
// The preview's fields plus the checkouts and the launch. The request is later filled by position,
// so a field added here reaches the daemon only when the braces in project_worktree_start name it
// too.
struct StartArgs {
  ProjectId project;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> checkouts;
  std::optional<std::string> branch;
  std::optional<StartKind> start;
  std::optional<Launch> launch;
  static constexpr std::string_view record_name = "StartArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &StartArgs::project),       field("name", &StartArgs::name, opt_null),
                      field("checkouts", &StartArgs::checkouts, opt_null), field("branch", &StartArgs::branch, opt_null),
                      field("start", &StartArgs::start, opt_null),   field("launch", &StartArgs::launch, opt_null)};
  }
};

// The builder always reads an argument record, so a command without arguments still needs a type
// to name.
struct None {
  static constexpr std::string_view record_name = "None";
  static auto fields() { return std::tuple{}; }
};

struct IdeaArgs {
  std::string slug;
  std::string name;
  // Decides which folder idea_start needs: `panel` needs an earlier pick from choose_idea_parent,
  // and `default_folder` needs the kept settings.
  Parent parent = Parent::default_folder;
  static constexpr std::string_view record_name = "IdeaArgs";
  static auto fields() {
    using namespace record;
    return std::tuple{field("slug", &IdeaArgs::slug), field("name", &IdeaArgs::name), field("parent", &IdeaArgs::parent)};
  }
};

// A ThreadError writes its own JSON, so it does not go through record::to_text as the two below
// do. The text is parsed back because an Answer carries a JSON value, not a string of JSON.
Answer thread_failed(const codec::ThreadError& error) { return std::unexpected(*json::parse(error.to_json())); }

Answer action_failed(const ActionError& error) { return std::unexpected(value_of(record::to_text(error))); }
Answer file_failed(const FileError& error) { return std::unexpected(value_of(record::to_text(error))); }

// The two overloads differ only in the failure they unpack. The type an action returns therefore
// picks the error record the page sees: with a path for ActionResult, without one for FileResult.
Answer answer_of(ActionResult result) {
  if (!result) return action_failed(result.error());
  return std::move(*result);
}
Answer answer_of(FileResult result) {
  if (!result) return file_failed(result.error());
  return std::move(*result);
}

}  // namespace

// The builder lambdas below may capture locals by reference because they are used only during this
// call. The bodies they return stay in the router, so those must name their captures and copy
// everything except the shell.
void add_action_commands(Router& router, Shell& shell, const LinkHolder& holder, std::shared_ptr<HeldPath> held,
                         std::shared_ptr<IdeaParent> ideas, std::shared_ptr<kept::Kept> kept) {
  // Actions get the question as a function, so they can ask the user without knowing how the shell
  // shows an alert.
  const Confirm confirm = [&shell](const Alert& alert) { return ask(shell, alert); };

  // A project or terminal command: its arguments, then the action with the started link.
  auto project_command = [&, held](auto args_type, auto action) {
    using Args = typename decltype(args_type)::type;
    // The argument type comes in as a type_identity tag, which names the type without making a
    // value of it. The action is called with both helpers, the arguments and the confirmation, and
    // each lambda names only the parameters it uses.
    return Body{[&shell, holder, held, confirm, action](const Invocation& call) -> Answer {
                     auto args = codec::command_args<Args>(call.command, call.args);
                     if (!args) return std::unexpected(json::Value(std::move(args.error())));
                     // Arguments are read before the link is tested, so a malformed call is
                     // reported as such even without a connection. The early error has an empty
                     // path, as no folder has been looked up yet.
                     if (!*holder) return action_failed(ActionError::early(std::string(link::kNoConnection)));
                     // Both helpers live for one call only. What has to last between calls is the
                     // HeldPath, which these bodies share through `held`.
                     Projects projects{shell, **holder, *held, shown::home()};
                     Terminals terminals{**holder, shown::home()};
                     return action(projects, terminals, *args, confirm);
                   }};
  };
  using std::type_identity;
  router.add("open_folder", project_command(type_identity<None>{}, [](auto& p, auto&, const None&, auto&) {
               return answer_of(p.open());
             }));
  router.add("open_folder_new", project_command(type_identity<None>{}, [](auto& p, auto&, const None&, auto&) {
               return answer_of(p.open_new());
             }));
  router.add("link_folder", project_command(type_identity<ProjectArg>{}, [](auto& p, auto&, const ProjectArg& a, auto&) {
               return answer_of(p.link_to(a.project));
             }));
  router.add("relink_folder", project_command(type_identity<FolderArgs>{}, [](auto& p, auto&, const FolderArgs& a, auto&) {
               return answer_of(p.relink(a.project, a.folder));
             }));
  // This command, remove_project and terminal_close are the ones here that pass the confirmation
  // on to their action.
  router.add("unlink_folder",
             project_command(type_identity<FolderArgs>{}, [](auto& p, auto&, const FolderArgs& a, const Confirm& c) {
               return answer_of(p.unlink(a.project, a.folder, c));
             }));
  router.add("remove_project",
             project_command(type_identity<ProjectArg>{}, [](auto& p, auto&, const ProjectArg& a, const Confirm& c) {
               return answer_of(p.remove(a.project, c));
             }));
  // The folder in the file manager: a plain text failure.
  router.add("reveal_folder", Body{[&shell, holder, held](const Invocation& call) -> Answer {
                                 auto args = codec::command_args<FolderArgs>(call.command, call.args);
                                 if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                 // This body is written out because project_command would answer a
                                 // missing link with a {"code","path","reason"} record, while the
                                 // page expects a bare string from this command.
                                 if (!*holder) return std::unexpected(json::Value(std::string(link::kNoConnection)));
                                 Projects projects{shell, **holder, *held, shown::home()};
                                 auto shown = projects.reveal(args->project, args->folder);
                                 if (!shown) return std::unexpected(json::Value(shown.error()));
                                 // Success without a value is JSON null.
                                 return nullptr;
                               }});
  router.add("terminal_close",
             project_command(type_identity<TerminalArg>{}, [](auto&, auto& t, const TerminalArg& a, const Confirm& c) {
               return answer_of(t.close(a.terminal, c));
             }));
  router.add("terminal_new_shell",
             project_command(type_identity<TerminalArg>{}, [](auto&, auto& t, const TerminalArg& a, auto&) {
               // The shell starts in the same terminal: the page learns nothing from the reply.
               auto started = t.new_shell(a.terminal);
               if (!started) return action_failed(started.error());
               // Wrapped in Answer because the lambda has no declared return type: a bare nullptr
               // would not match the Answer returned by action_failed above, and the lambda would
               // not compile.
               return Answer(nullptr);
             }));
  router.add("terminal_open", project_command(type_identity<OpenArgs>{}, [](auto&, auto& t, const OpenArgs& a, auto&) {
               return answer_of(t.open_at(a.project, a.folder, a.at));
             }));
  router.add("terminals_search",
             project_command(type_identity<SearchArg<search::TerminalsSearch>>{},
                             [](auto&, auto& t, const SearchArg<search::TerminalsSearch>& a, auto&) {
                               return answer_of(t.search(a.search));
                             }));

  // Project work: the daemon's own failures, {"code","reason"}.
  router.add("project_holders", Body{[holder](const Invocation& call) -> Answer {
                                   auto args = codec::command_args<control::req::ProjectHolders>(call.command, call.args);
                                   if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                   // Failures take the ThreadError form here, so a missing link
                                   // looks to the page like a failure from the daemon, with a code
                                   // and a reason.
                                   if (!*holder) return thread_failed(codec::ThreadError::own(std::string(link::kNoConnection)));
                                   auto got = Work{**holder, shown::home()}.holders(args->project, args->folder, args->path);
                                   if (!got) return thread_failed(got.error());
                                   return std::move(*got);
                                 }});
  router.add("choose_idea_parent", Body{[&shell, ideas](const Invocation&) -> Answer {
                                      // This blocks until the user has answered the panel, so the
                                      // body must not run on the main thread, which has to show
                                      // it.
                                      auto picked = pick_folder(shell, std::nullopt);
                                      if (!picked) return thread_failed(codec::ThreadError::own(picked.error()));
                                      // The outer result says whether the panel opened, the inner
                                      // one whether a folder was chosen. A cancelled panel answers
                                      // null and leaves an earlier pick in place.
                                      if (!*picked) return nullptr;
                                      // The path is kept exactly as picked. Only the answer to the
                                      // page goes through the lossy UTF-8 conversion, so a folder
                                      // name that is not valid UTF-8 can still be used by
                                      // idea_start.
                                      ideas->set(**picked);
                                      return shown::shown_path(utf8::lossy(**picked), shown::home());
                                    }});
  router.add("idea_start", Body{[holder, ideas, kept](const Invocation& call) -> Answer {
                              auto args = codec::command_args<IdeaArgs>(call.command, call.args);
                              if (!args) return std::unexpected(json::Value(std::move(args.error())));
                              // Tested for each kind of parent, even a picked folder that does not
                              // come from HOME.
                              if (!std::getenv("HOME")) return thread_failed(codec::ThreadError::own(std::string(kNoHome)));
                              // The parent is settled before the link is asked: a pick that was
                              // never made is the user's to mend, whatever the connection.
                              const auto chosen = ideas->get();
                              // With `panel`, no pick and no link, the answer is therefore
                              // kNoIdeaFolder and not kNoConnection.
                              if (args->parent == Parent::panel && !chosen) {
                                return thread_failed(codec::ThreadError::own(std::string(kNoIdeaFolder)));
                              }
                              std::optional<std::string> idea_folder;
                              // The settings are read only for this parent, so a null `kept` does
                              // not stop an idea that goes into a picked folder. For other parents
                              // `idea_folder` stays none.
                              if (args->parent == Parent::default_folder) {
                                if (!kept) return thread_failed(codec::ThreadError::own(std::string(kept::kNotYet)));
                                idea_folder = kept->settings().idea_folder;
                              }
                              if (!*holder) return thread_failed(codec::ThreadError::own(std::string(link::kNoConnection)));
                              // The pick and the setting are both handed over along with the
                              // parent kind. The pick may be present even when the kind is not
                              // `panel`, so the kind has to decide, not the presence of a value.
                              auto got = Work{**holder, shown::home()}.idea_start(args->parent, chosen, idea_folder,
                                                                                  args->slug, args->name);
                              if (!got) return thread_failed(got.error());
                              return std::move(*got);
                            }});

  // A file command: its arguments as the request record, then the action.
  auto file_command = [&](auto args_type, auto action) {
    using Args = typename decltype(args_type)::type;
    // The same steps as project_command, but with FileError as the failure and a Files helper made
    // for each call. The action must return a FileResult for answer_of to give the page that same
    // form.
    return Body{[&shell, holder, action](const Invocation& call) -> Answer {
                     auto args = codec::command_args<Args>(call.command, call.args);
                     if (!args) return std::unexpected(json::Value(std::move(args.error())));
                     if (!*holder) return file_failed(FileError{"error", std::string(link::kNoConnection)});
                     Files files{shell, **holder};
                     return answer_of(action(files, *args));
                   }};
  };
  namespace req = control::req;
  // The argument type is the protocol's request record itself, so a change to the fields of that
  // record also changes what the page has to send.
  router.add("files_list", file_command(type_identity<req::FilesList>{}, [](const Files& f, const auto& a) { return f.list(a); }));
  router.add("file_read", file_command(type_identity<req::OnPath>{}, [](const Files& f, const auto& a) { return f.read(a); }));
  router.add("file_read_image",
             file_command(type_identity<req::OnPath>{}, [](const Files& f, const auto& a) { return f.read_image(a); }));
  router.add("files_close", file_command(type_identity<req::OnPath>{}, [](const Files& f, const auto& a) { return f.close(a); }));
  router.add("viewed_set",
             file_command(type_identity<req::FileViewed>{}, [](const Files& f, const auto& a) { return f.viewed_set(a); }));
  router.add("git_diff", file_command(type_identity<req::GitDiff>{}, [](const Files& f, const auto& a) { return f.diff(a); }));
  router.add("files_search",
             file_command(type_identity<req::FilesSearch>{}, [](const Files& f, const auto& a) { return f.search(a); }));
  // The one file command whose arguments are not a request record: the search comes wrapped and is
  // unwrapped before the call.
  router.add("files_text_search", file_command(type_identity<SearchArg<search::TextSearch>>{},
                                               [](const Files& f, const auto& a) { return f.text_search(a.search); }));
  router.add("file_write",
             file_command(type_identity<req::FilesWrite>{}, [](const Files& f, const auto& a) { return f.write_file(a); }));
  router.add("git_stage", file_command(type_identity<req::GitPaths>{}, [](const Files& f, const auto& a) { return f.stage(a); }));
  router.add("git_unstage",
             file_command(type_identity<req::GitPaths>{}, [](const Files& f, const auto& a) { return f.unstage(a); }));
  router.add("reveal_file", file_command(type_identity<req::OnPath>{}, [](const Files& f, const auto& a) { return f.reveal(a); }));
  router.add("copy_path",
             file_command(type_identity<req::OnPath>{}, [](const Files& f, const auto& a) { return f.copy_path(a); }));
  router.add("viewed_list",
             file_command(type_identity<req::ViewedList>{}, [](const Files& f, const auto& a) { return f.viewed_list(a); }));
  router.add("git_watch", file_command(type_identity<req::GitWatch>{}, [](const Files& f, const auto& a) { return f.watch(a); }));
  // The clipboard needs the main thread, not the daemon.
  router.add("copy_text", Body{[&shell](const Invocation& call) -> Answer {
                            auto args = codec::command_args<TextArg>(call.command, call.args);
                            if (!args) return std::unexpected(json::Value(std::move(args.error())));
                            // No holder is tested on the way here, so text can be copied while
                            // there is no connection.
                            return answer_of(copy_text(shell, std::move(args->text)));
                          }});

  // A terminal's output seen, or its scrollback cleared: plain text failures.
  auto terminal_text_command = [holder](auto name) {
    // The command name arrives as an integral_constant because Request::of takes it as a template
    // argument. Its value is read from the type, so the body does not need to capture `name`.
    return Body{[holder](const Invocation& call) -> Answer {
      auto args = codec::command_args<TerminalArg>(call.command, call.args);
      if (!args) return std::unexpected(json::Value(std::move(args.error())));
      if (!*holder) return std::unexpected(json::Value(std::string(link::kNoConnection)));
      auto reply = (*holder)->ask(codec::Request::of<decltype(name)::value>({args->terminal}), kActionAsk);
      // Only the reason is passed on, and the error's code is dropped. On success the reply is
      // dropped too and the page gets null.
      if (!reply) return std::unexpected(json::Value(reply.error().reason));
      return nullptr;
    }};
  };
  router.add("terminal_seen", terminal_text_command(std::integral_constant<control::Name, control::Name::TerminalSeen>{}));
  router.add("terminal_clear", terminal_text_command(std::integral_constant<control::Name, control::Name::TerminalClear>{}));

  // Project work: one request each, its reply with shown paths; the daemon's own failures.
  using Made = std::expected<codec::Request, codec::ThreadError>;
  auto work_command = [holder](auto args_type, auto request_of) {
    using Args = typename decltype(args_type)::type;
    // The general body for one request and one reply. `request_of` turns the page's arguments into
    // a request or a failure, and the lambdas declare Made as their return type so that both forms
    // fit.
    return Body{[holder, request_of](const Invocation& call) -> Answer {
      auto args = codec::command_args<Args>(call.command, call.args);
      if (!args) return std::unexpected(json::Value(std::move(args.error())));
      // Built before the link is tested, so a request that cannot be made reports its own reason
      // even when there is no connection. The worktree commands rely on this for their parent
      // folder.
      Made request = request_of(*args);
      if (!request) return thread_failed(request.error());
      if (!*holder) return thread_failed(codec::ThreadError::own(std::string(link::kNoConnection)));
      auto got = Work{**holder, shown::home()}.ask_within(*request, kActionAsk);
      if (!got) return thread_failed(got.error());
      return std::move(*got);
    }};
  };
  using Name = control::Name;
  using codec::Request;
  // Where the page's record is already the request's record, it is passed on whole. The commands
  // with their own argument types below rebuild the request field by field.
  router.add("project_rename", work_command(type_identity<req::ProjectRename>{},
                                            [](const auto& a) -> Made { return Request::of<Name::ProjectRename>(a); }));
  router.add("project_select", work_command(type_identity<req::OnProject>{},
                                            [](const auto& a) -> Made { return Request::of<Name::ProjectSelect>(a); }));
  router.add("project_snooze", work_command(type_identity<req::ProjectSnooze>{},
                                            [](const auto& a) -> Made { return Request::of<Name::ProjectSnooze>(a); }));
  router.add("project_watch", work_command(type_identity<WatchArgs>{}, [](const WatchArgs& a) -> Made {
               // A call that names a project but no brief sends {project, false}.
               return Request::of<Name::ProjectWatch>({a.project, a.brief.value_or(false)});
             }));
  router.add("project_touch", work_command(type_identity<req::OnProject>{},
                                           [](const auto& a) -> Made { return Request::of<Name::ProjectTouch>(a); }));
  router.add("project_files", work_command(type_identity<req::ProjectFiles>{},
                                           [](const auto& a) -> Made { return Request::of<Name::ProjectFiles>(a); }));
  router.add("project_dismiss_offer", work_command(type_identity<req::OnOffer>{}, [](const auto& a) -> Made {
               return Request::of<Name::ProjectDismissOffer>(a);
             }));
  router.add("project_open_worktree", work_command(type_identity<req::OnOffer>{}, [](const auto& a) -> Made {
               return Request::of<Name::ProjectOpenWorktree>(a);
             }));
  router.add("project_resolve_start", work_command(type_identity<ResolveArgs>{}, [](const ResolveArgs& a) -> Made {
               // Filled by position, so the order must stay that of the request's fields.
               return Request::of<Name::ProjectResolveStart>({a.project, a.action});
             }));
  router.add("brief_get", work_command(type_identity<req::BriefGet>{},
                                       [](const auto& a) -> Made { return Request::of<Name::BriefGet>(a); }));
  // The worktree's parent folder is the session parent setting's, never the page's.
  auto parent = [kept]() -> std::expected<std::optional<std::string>, codec::ThreadError> {
    // Read at call time and not at registration, so each worktree command asks the settings anew.
    // Without kept settings the command fails here and nothing is sent.
    if (!kept) return std::unexpected(codec::ThreadError::own(std::string(kept::kNotYet)));
    const char* home = std::getenv("HOME");
    // An unset HOME is passed on as none, not as a failure; worktree_parent decides what that
    // means for the setting at hand.
    return worktree_parent(kept->settings().session_parent, home ? std::optional<std::string>(home) : std::nullopt);
  };
  auto worktree_command = [work_command, parent](auto args_type, auto request_of) {
    // Wraps the caller's `request_of` in one that takes the arguments alone, as work_command
    // expects, and supplies the folder as the second argument. A failure to find the folder
    // becomes the failure of the request.
    auto body = work_command(args_type, [parent, request_of](const auto& a) -> Made {
      auto folder = parent();
      if (!folder) return std::unexpected(folder.error());
      return request_of(a, std::move(*folder));
    });
    return Body{[body](const Invocation& call) -> Answer {
      // Looks at the raw arguments, because the argument records have no field for a parent and
      // could not tell that one was given. A null counts as absent, but an empty string does not:
      // {"parent": null} goes on and {"parent": ""} is refused.
      if (auto given = call.args.find("parent"); given != call.args.end() && !given->is_null()) {
        return thread_failed(codec::ThreadError::own(std::string(kNoPageParent)));
      }
      return body(call);
    }};
  };
  router.add("project_worktree_preview",
             worktree_command(type_identity<PreviewArgs>{}, [](const PreviewArgs& a, std::optional<std::string> folder) {
               // By position again, with the folder from the settings last.
               return Request::of<Name::ProjectWorktreePreview>({a.project, a.name, a.branch, a.start, std::move(folder)});
             }));
  router.add("project_worktree_start",
             worktree_command(type_identity<StartArgs>{}, [](const StartArgs& a, std::optional<std::string> folder) {
               // Compared with the preview, the checkouts stand before the branch and the launch
               // before the folder.
               return Request::of<Name::ProjectWorktreeStart>(
                   {a.project, a.name, a.checkouts, a.branch, a.start, a.launch, std::move(folder)});
             }));
}

namespace {

struct UrlArg {
  std::string url;
  static constexpr std::string_view record_name = "UrlArg";
  static auto fields() { return std::tuple{record::field("url", &UrlArg::url)}; }
};
struct BodyArg {
  // Kept as raw JSON, so its shape is not judged while the arguments are read; settings_write
  // receives it as the page sent it.
  json::Value body;
  static constexpr std::string_view record_name = "BodyArg";
  static auto fields() { return std::tuple{record::field("body", &BodyArg::body)}; }
};

// For actions whose failure is a plain text: the page gets a bare JSON string, not a record with a
// code.
Answer text_answer(const BodyResult& result) {
  if (!result) return std::unexpected(json::Value(result.error()));
  return *result;
}

}  // namespace

// `kept` must not be null once one of the settings or folder commands below runs, as they
// dereference it directly. The holder is needed only for layout_get.
void add_window_commands(Router& router, Shell& shell, const LinkHolder& holder, std::shared_ptr<kept::Kept> kept) {
  // The parser lives on the main thread: made there on first use, and only used there.
  auto parser = std::make_shared<std::unique_ptr<url::Parser>>();
  // The outer shared pointer is an empty slot made on this thread; the parser inside it is made by
  // the first job. Copies of this function share the slot, so both link commands use one parser.
  const url::Parse parse = [&shell, parser](std::string_view text) -> url::Parsing {
    // Shared between this call and the job, because the job may still answer after the wait below
    // has ended. The promise then still exists, and the late answer is simply not read.
    auto answer = std::make_shared<std::promise<url::Parsing>>();
    auto future = answer->get_future();
    // The text is copied for the same reason: the caller's view may be gone by the time the job
    // runs.
    auto posted = shell.post_main([parser, answer, text = std::string(text)]() mutable {
      if (!*parser) *parser = std::make_unique<url::Parser>();
      (*parser)->parse(std::move(text), [answer](url::Parsing parsed) { answer->set_value(std::move(parsed)); });
    });
    // A refused job fails at once without waiting, and one that has not answered within kMainWait
    // fails after that time. On the main thread itself the job could not run during this wait, so
    // bodies that parse belong on another thread.
    if (!posted || future.wait_for(kMainWait) != std::future_status::ready) return std::unexpected(std::string(kMainSilent));
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string(kMainSilent));  // the job was dropped unrun
    }
  };
  // Reduces the shell's error to its message, the form that the url functions take from an opener.
  const url::Opener opener = [&shell](const std::string& href) -> std::expected<void, std::string> {
    auto opened = shell.open_uri(href);
    if (!opened) return std::unexpected(opened.error().message);
    return {};
  };
  auto link_command = [parse, opener](bool terminal) {
    // Both link commands share the parser and the opener. The flag, fixed at registration, only
    // chooses which url function gets them.
    return Body{[parse, opener, terminal](const Invocation& call) -> Answer {
                     auto args = codec::command_args<UrlArg>(call.command, call.args);
                     if (!args) return std::unexpected(json::Value(std::move(args.error())));
                     auto opened = terminal ? url::open_terminal(parse, opener, args->url)
                                            : url::open(parse, opener, args->url);
                     if (!opened) return std::unexpected(json::Value(opened.error()));
                     return nullptr;
                   }};
  };
  router.add("open_link", link_command(false));
  router.add("open_terminal_link", link_command(true));

  router.add("layout_get", Body{[holder](const Invocation&) -> Answer {
                              // A missing link is reported with the layout's own text here, not
                              // with kNoConnection as in the other commands.
                              if (!*holder) return std::unexpected(json::Value(std::string(kNoLayout)));
                              return text_answer(layout_get(**holder));
                            }});
  router.add("choose_idea_folder", Body{[&shell, kept](const Invocation&) -> Answer {
                                      // The two folder commands run the same steps; the Chosen
                                      // value tells choose_folder which of the two it is working
                                      // for.
                                      return text_answer(choose_folder(shell, *kept, Chosen::idea_folder));
                                    }});
  router.add("choose_session_parent", Body{[&shell, kept](const Invocation&) -> Answer {
                                         return text_answer(choose_folder(shell, *kept, Chosen::session_parent));
                                       }});
  router.add("settings_write", Body{[&shell, kept](const Invocation& call) -> Answer {
                                  auto args = codec::command_args<BodyArg>(call.command, call.args);
                                  if (!args) return std::unexpected(json::Value(std::move(args.error())));
                                  return text_answer(settings_write(shell, *kept, args->body));
                                }});
}

}  // namespace brelk::app::actions
