// The attach_pull_request tool: the checkout a pull request belongs to, its row with source
// "call", and the answer the agent reads. A call made while a checkout of its project has no
// known remotes waits for them, at most 8 s.
#include "daemon/pulls/hub/attach.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/tool_error.hpp"
#include "platform/log.hpp"
#include "protocol/agent_text.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::daemon::pulls_hub {

namespace {

// Length limit given to agent_text::cut for repository names and checkout names quoted in error
// texts.
constexpr std::size_t kQuoted = 40;
// The answer lists at most this many of the project's pull requests, the last added ones.
constexpr std::size_t kListed = 20;

std::string cut(std::string_view text) { return agent_text::cut(text, kQuoted); }

ToolAnswer error(const tools::ToolError& e) { return ToolAnswer::result(e.render(), true); }

// Looks for the slug among the known remotes of the checkout, whichever remote it is. A checkout
// whose remotes are not known yet counts as not owning it, which is why calls are parked until the
// remotes arrive.
bool owns(const ph::Pulls& p, const ph::PullCheckout& c, const pulls::Slug& slug) {
  auto it = p.known.find(c.key());
  if (it == p.known.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const git::RemoteSlug& r) {
    return r.slug.owner == slug.owner && r.slug.name == slug.name;
  });
}

// Gives an empty name when the read fails or the project has no row, so the error that quotes it
// can still be built.
std::string project_name(Hub& hub, std::int64_t id) {
  auto row = store_read<std::optional<store::ProjectRow>>(hub, [&](store::TableTx& tx) { return store::project(tx, id); });
  return row && *row ? (*row)->name : std::string();
}

tools::J entry(std::uint32_t number, const std::string& url) {
  tools::Obj o;
  o.str("url", url).add("number", tools::J::count(number));
  return tools::J::object(std::move(o));
}

}  // namespace

// The character after the prefix must be "/", so "/w/app2" is not inside "/w/app". A folder of "/"
// is trimmed to nothing, and then any path that starts with "/" lies inside it.
bool inside_folder(std::string_view path, std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (path == folder) return true;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Compares lengths after the trailing "/" is cut, so the spelling of a checkout path does not
// matter. With "/w/app" and "/w/app/lib/", the path "/w/app/lib/x" gives index 1. Of two equal
// paths the later one wins; nullopt means that none holds the path.
std::optional<std::size_t> deepest_holding(std::string_view path, const std::vector<std::string>& checkouts) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  for (std::size_t i = 0; i < checkouts.size(); ++i) {
    std::string_view c = checkouts[i];
    while (!c.empty() && c.back() == '/') c.remove_suffix(1);
    if (!inside_folder(path, c)) continue;
    if (!best || c.size() >= best_len) {
      best = i;
      best_len = c.size();
    }
  }
  return best;
}

// Works in a fixed order: find the project's checkouts that own the repository, refuse a key held
// by another project, choose one checkout, write the row, then read the list again for the answer.
// Each refusal before the write leaves the store as it was.
ToolAnswer attach_answer_of(Hub& hub, const AttachCall& call) {
  auto& p = state(hub).pulls;
  const pulls::Slug slug = call.url.slug();
  const std::string key = call.url.key();
  const ph::Facts facts = facts_of(hub);
  std::vector<const ph::PullCheckout*> mine, repos;
  for (const auto& c : facts.checkouts) {
    if (c.project != call.project) continue;
    mine.push_back(&c);
    if (owns(p, c, slug)) repos.push_back(&c);
  }
  // No checkout owns the repository, so the error names what the project does cover: the first
  // known remote of each checkout, or the checkout's name when it has none.
  if (repos.empty()) {
    std::vector<std::string> names;
    for (const auto* c : mine) {
      auto it = p.known.find(c->key());
      names.push_back(cut(it != p.known.end() && !it->second.empty() ? it->second.front().slug.text() : c->name));
    }
    // At most three names are spelled out; with five the text ends in ", and 2 more".
    std::string covered;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) covered += (i ? ", " : "") + names[i];
    if (names.size() > 3) covered += fmt::format(", and {} more", names.size() - 3);
    return error(tools::ToolError("E31").text("repository", cut(slug.text())).text("repositories", covered));
  }
  // A live row of another project that does not share this project's folder path holds the key.
  auto held_by = [&](std::int64_t other) {
    return error(tools::ToolError("E33").text("pull_request", key).text("project", project_name(hub, other)));
  };
  auto live = store_read<std::optional<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::live_pull_of_key(tx, key); });
  if (live && *live && (*live)->project != call.project) {
    // Projects on folders of the same path share a pull request; any other holds it alone.
    const bool shares = std::any_of(repos.begin(), repos.end(), [&](const ph::PullCheckout* c) {
      // The read gives an optional inside an optional: the outer one is empty when the read
      // failed, the inner one when nobody else holds the key for this folder. A failed read
      // therefore counts as not shared, and the call is refused.
      auto e = store_read<std::optional<std::int64_t>>(
          hub, [&](store::TableTx& tx) { return store::held_elsewhere(tx, call.project, c->folder, key); });
      return e && !*e;
    });
    if (!shares) return held_by((*live)->project);
  }
  std::string folders;
  for (std::size_t i = 0; i < repos.size(); ++i) folders += (i ? ", " : "") + repos[i]->path;
  // A folder named by the call must equal the path of an owning checkout. This is tested before
  // any choice, so a wrong folder is an error even when only one checkout would be left to choose.
  if (call.folder && std::none_of(repos.begin(), repos.end(), [&](const auto* c) { return c->path == *call.folder; })) {
    return error(tools::ToolError("E44").text("path", *call.folder).text("repository", cut(slug.text())).text("folders", folders));
  }
  auto rows = store_read<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pulls_of(tx, call.project); })
                  .value_or(std::vector<store::PullRow>{});
  // The folder of the project's row for this pull request that is still attached, if there is one.
  std::optional<FolderId> existing;
  for (const auto& r : rows) {
    if (r.key == key && !r.detached_at) {
      existing = r.folder;
      break;
    }
  }
  const ph::PullCheckout* chosen = nullptr;
  bool given = false;
  // With a single owning checkout there is nothing to weigh. A folder in the call has already been
  // matched against it above, so it only decides whether the choice counts as given.
  if (repos.size() == 1) {
    chosen = repos.front();
    given = call.folder.has_value();
  } else {
    // With several owners the first rule that finds one wins: the folder already attached, the
    // folder in the call, the branch, then the caller's working folder. As the attached folder
    // comes first, a repeated call that names another folder does not select that one.
    if (existing) {
      for (const auto* c : repos) {
        if (c->folder == *existing) {
          chosen = c;
          break;
        }
      }
    }
    if (!chosen && call.folder) {
      for (const auto* c : repos) {
        if (c->path == *call.folder) {
          chosen = c;
          given = true;
          break;
        }
      }
    }
    // Matches the stored head branch of the pull request against the branch each checkout is on,
    // taking the live branch first and the listed one when no live branch is known. Two checkouts
    // on the same branch settle nothing, so only a single match is used.
    if (!chosen) {
      auto head = store_read<std::optional<std::string>>(hub, [&](store::TableTx& tx) { return store::known_head(tx, key); });
      if (head && *head) {
        std::vector<const ph::PullCheckout*> on;
        for (const auto* c : repos) {
          auto b = live_branch(hub, c->key());
          auto branch = b && b->current ? b->current : listed_branch(hub, c->path);
          if (branch && *branch == **head) on.push_back(c);
        }
        if (on.size() == 1) chosen = on.front();
      }
    }
    // The deepest path wins here, so a checkout nested in another one is chosen when the caller
    // works inside the nested one.
    if (!chosen && call.working) {
      std::vector<std::string> paths;
      for (const auto* c : repos) paths.push_back(c->path);
      if (auto i = deepest_holding(*call.working, paths)) chosen = repos[*i];
    }
    if (!chosen) {
      return error(tools::ToolError("E43")
                       .text("count", std::to_string(repos.size()))
                       .text("repository", cut(slug.text()))
                       .text("folders", folders)
                       .text("pull_request", key));
    }
  }
  if (chosen->making) return error(tools::ToolError("E34"));

  store::NewPull np;
  np.project = call.project;
  np.folder = chosen->folder;
  np.key = key;
  np.url = call.url.canonical();
  np.source = "call";
  np.steward = call.caller;
  np.added_at = wall_now();
  // True only when the call's own folder made the choice; a checkout found by the other rules is
  // stored as not given.
  np.folder_given = given;
  std::optional<store::PullAttach> attached;
  auto done = store_write(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto a = store::attach_checked(tx, np, kRowLimit);
    if (!a) return std::unexpected(a.error());
    attached = *a;
    return {};
  });
  // Both are tested because attached is filled inside the transaction and could be set even though
  // the write as a whole failed.
  if (!done || !attached) {
    return error(tools::ToolError("E5").text("reason", "Brelk could not save the pull request"));
  }
  using K = store::PullAttach::Kind;
  // The write makes its own check of who holds the key, and its result has the last word over the
  // earlier read.
  switch (attached->kind) {
    case K::HeldElsewhere: return held_by(attached->elsewhere.value_or(0));
    case K::Inserted:
    case K::Reattached:
    case K::AlreadyAttached: break;
    default: return error(tools::ToolError("E32"));
  }
  if (!attached->row) return error(tools::ToolError("E32"));
  const store::PullRow row = *attached->row;
  const bool unchanged = attached->kind == K::AlreadyAttached;
  // A repeated call that found the row already attached changes nothing, so no change is announced
  // for it.
  if (!unchanged) pulls_changed(hub, row.project, row.id);

  // Read again after the write, so that the new or reattached row is in the list.
  auto listed = store_read<std::vector<store::PullRow>>(hub, [&](store::TableTx& tx) { return store::pulls_of(tx, call.project); })
                    .value_or(std::vector<store::PullRow>{});
  std::erase_if(listed, [](const store::PullRow& r) { return r.detached_at.has_value(); });
  // Oldest first, with the id as tie-break, so rows added at the same time keep one order from
  // call to call.
  std::stable_sort(listed.begin(), listed.end(), [](const store::PullRow& a, const store::PullRow& b) {
    return a.added_at != b.added_at ? a.added_at < b.added_at : a.id < b.id;
  });
  tools::Envelope answer;
  answer.project = call.project_name;
  tools::Obj pull;
  pull.str("url", row.url).add("number", tools::J::count(row.number().value_or(0)));
  // The folder is told only where several checkouts could have been meant. It comes from the row,
  // not from the choice above, and is looked up among all checkouts of the project.
  if (repos.size() >= 2) {
    std::string folder;
    for (const auto* c : mine) {
      if (c->folder == row.folder) {
        folder = c->path;
        break;
      }
    }
    pull.str("folder", folder);
  }
  answer.body.add("pull_request", tools::J::with_flag(tools::J::object(std::move(pull)), "unchanged", unchanged));
  tools::J::Array list;
  // Drops the oldest rows: of 25, the first 5 are skipped, 20 are listed and omitted becomes 5.
  const std::size_t skip = listed.size() > kListed ? listed.size() - kListed : 0;
  for (std::size_t i = skip; i < listed.size(); ++i) list.push_back(entry(listed[i].number().value_or(0), listed[i].url));
  answer.omitted = skip;
  answer.body.add("pull_requests", tools::J::array(std::move(list)));
  return ToolAnswer::result(answer.text(), false);
}

// Tests for the key, not for its content: a checkout known to have no remotes at all has an entry
// and holds up nobody.
bool waits_for_remotes(Hub& hub, std::int64_t project) {
  const auto& p = state(hub).pulls;
  const ph::Facts facts = facts_of(hub);
  return std::any_of(facts.checkouts.begin(), facts.checkouts.end(),
                     [&](const ph::PullCheckout& c) { return c.project == project && !p.known.contains(c.key()); });
}

// A parked call keeps its reply handle and is answered later by answer_attaches; setting the pump
// flag goes with parking it.
void attach_pull_request_call(Hub& hub, AttachCall call) {
  if (waits_for_remotes(hub, call.project)) {
    auto& st = state(hub);
    st.attaches.push_back(PendingAttach{std::move(call), hub.now() + kAttachWait});
    st.pulls.pump = true;
    return;
  }
  auto answer = attach_answer_of(hub, call);
  call.reply.send(std::move(answer));
}

void answer_attaches(Hub& hub, bool late_only) {
  auto& st = state(hub);
  if (st.attaches.empty()) return;
  const auto now = hub.now();
  std::vector<PendingAttach> all = std::move(st.attaches);
  st.attaches.clear();
  std::vector<PendingAttach> answer, keep;
  for (auto& a : all) {
    const bool late = a.deadline <= now;
    const bool ready = !late_only && !waits_for_remotes(hub, a.call.project);
    (late || ready ? answer : keep).push_back(std::move(a));
  }
  // The calls that go on waiting are back in the state before the first answer is worked out, so
  // code that runs during an answer sees the list without the calls being answered.
  st.attaches = std::move(keep);
  for (auto& a : answer) {
    if (a.deadline <= now) log::line("a call of attach_pull_request goes on without all remotes");
    auto text = attach_answer_of(hub, a.call);
    a.call.reply.send(std::move(text));
  }
}

// The earliest deadline of the parked calls, or nullopt when none is parked.
std::optional<Clock::time_point> attach_deadline(Hub& hub) {
  const auto& st = state(hub);
  std::optional<Clock::time_point> first;
  for (const auto& a : st.attaches) first = first ? std::min(*first, a.deadline) : a.deadline;
  return first;
}

void plug_attach(Plugs& plugs) {
  plugs.tools[tool_index("attach_pull_request")] = [](Hub& hub, ToolUse& use) {
    const auto* args = std::get_if<tools::AttachPullRequest>(&use.checked);
    // Replies before use.reply is moved into the call below; after that move only the call can
    // answer.
    if (!args) return use.reply.send(ToolAnswer::result(std::string("Brelk does not do this yet."), true));
    AttachCall call{use.scope.agent, std::move(use.reply), use.scope.project_name, args->url, std::nullopt, args->folder,
                    use.scope.project.value};
    // The caller's start folder stands for where it works.
    if (use.scope.agent && !use.scope.start.real.empty()) call.working = use.scope.start.real;
    attach_pull_request_call(hub, std::move(call));
  };
}

}  // namespace brelk::daemon::pulls_hub
