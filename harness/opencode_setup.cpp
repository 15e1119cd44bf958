// OpenCode setup: the plugin file, the tool server member of the configuration file and the
// skill link, checked, installed and removed in that order.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "harness/adapter_common.hpp"
#include "harness/jsonc_edit.hpp"
#include "harness/opencode.hpp"
#include "harness/scan.hpp"

namespace brelk::harness::opencode {

namespace fs = std::filesystem;

using common::first_line;
using common::is_folder;

namespace {

// The callers pass errno as an argument, so it is read right after the failed call and before
// later calls can overwrite it.
std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone. With stat, a dangling link would look absent, and config_file and read_plugin would pass
// over it.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Falls back to the path itself when target_of gives no answer, so read_plugin can still fill
// every field. The functions that edit the configuration call target_of directly and report that
// case as unreadable.
fs::path target_or_self(const fs::path& path) {
  auto t = setup::target_of(path);
  return t ? *t : path;
}

std::string other_plugin(const fs::path& path) {
  return fmt::format("{} holds another plugin than Brelk's.", path.string());
}

// The tool server member's state, or the text of the problem.
enum class EntryState { Current, Different, Absent };
// A missing configuration file is an ordinary Absent, not a problem. Text that is not valid UTF-8
// is reported like an unreadable file, before the member search sees it.
setup::Answer<EntryState> entry_state(const Host& host, const fs::path& file) {
  auto target = setup::target_of(file);
  if (!target) return std::unexpected(setup::unreadable(file));
  setup::ReadResult r = setup::read_file(*target);
  if (r.kind == setup::ReadResult::Kind::Missing) return EntryState::Absent;
  if (r.kind == setup::ReadResult::Kind::Unreadable || !scan::valid_utf8(r.bytes))
    return std::unexpected(setup::unreadable(file));
  auto state = member_file(host).state(r.bytes, host.tool);
  if (!state) return std::unexpected(MemberFile::failure_text(file, state.error()));
  switch (*state) {
    case MemberState::Present: return EntryState::Current;
    case MemberState::Different: return EntryState::Different;
    case MemberState::Absent: break;
  }
  return EntryState::Absent;
}

// A current plugin returns before the check for writability, so a read-only file that already
// holds the right text counts as success. A file with another first line has already failed in
// plugin_state and is never overwritten.
SetupFailure install_plugin(const Host& host) {
  PluginFile plugin = read_plugin(host);
  auto state = plugin_state(host, plugin);
  if (!state) return state.error();
  if (*state == PluginState::Current) return std::nullopt;
  if (plugin.not_writable) return fmt::format("{} cannot be written by Brelk.", plugin.path.string());
  auto target = setup::target_of(plugin.path);
  if (!target) return setup::unreadable(plugin.path);
  // The content read earlier goes along with the new text. A result that holds false, unlike an
  // error, means the file no longer matched that reading, and the user is told that it changed.
  auto written = setup::write_atomic(*target, plugin.content,
                                     plugin_text(host.tool, host.data, host.name));
  if (!written)
    return fmt::format("Brelk could not write {}: {}.", plugin.path.string(), written.error());
  if (!*written) return fmt::format("{} changed while Brelk wrote it.", plugin.path.string());
  return std::nullopt;
}

// `had_folder`: whether the OpenCode folder was there before the plugin's folders were made.
SetupFailure install_entry(const Host& host, bool had_folder) {
  fs::path file = config_file(host);
  auto target = setup::target_of(file);
  if (!target) return setup::unreadable(file);
  setup::ReadResult before = setup::read_file(*target);
  MemberFile members = member_file(host);
  if (before.kind == setup::ReadResult::Kind::Missing) {
    auto text = members.add(new_file_text(), host.tool);
    if (!text) return MemberFile::failure_text(file, text.error());
    // The folder's presence now proves nothing, because install_plugin may just have made it. The
    // earlier observation in had_folder therefore has to hold too before a first configuration
    // file is created.
    if (!had_folder || !is_folder(file.parent_path()))
      return std::string("OpenCode has no config folder. Start OpenCode once.");
    return write_config(host, file, *text, before);
  }
  if (before.kind == setup::ReadResult::Kind::Unreadable || !scan::valid_utf8(before.bytes))
    return setup::unreadable(file);
  auto state = members.state(before.bytes, host.tool);
  if (!state) return MemberFile::failure_text(file, state.error());
  switch (*state) {
    case MemberState::Present: return std::nullopt;
    case MemberState::Absent: {
      auto text = members.add(before.bytes, host.tool);
      if (!text) return MemberFile::failure_text(file, text.error());
      return write_config(host, file, *text, before);
    }
    case MemberState::Different: break;
  }
  // A member of the same name with other content may belong to the user. Its value is fetched and
  // must pass ours() before replace may touch it; otherwise the file stays as it was. The path
  // given here must match the one in member_file.
  auto found = jsonc::member(before.bytes, {"mcp", "servers"}, host.name);
  if (!found) return MemberFile::failure_text(file, found.error());
  if (!*found || !members.ours((*found)->value, host.tool))
    return std::string("Another entry named brelk exists.");
  auto text = members.replace(before.bytes, host.tool);
  if (!text) return MemberFile::failure_text(file, text.error());
  return write_config(host, file, *text, before);
}

// An out-of-date plugin is removed like a current one, since its header marks it as Brelk's. One
// that is absent or not writable is left alone and counts as success.
SetupFailure remove_plugin(const Host& host) {
  PluginFile plugin = read_plugin(host);
  auto state = plugin_state(host, plugin);
  if (!state) return state.error();
  if (*state == PluginState::Absent || plugin.not_writable) return std::nullopt;
  // Reaching this line means the path is not a symbolic link, since read_plugin counts links as
  // not writable. ENOENT is accepted because a file that vanished in the meantime gives the wanted
  // result.
  if (::unlink(plugin.path.c_str()) != 0 && errno != ENOENT)
    return fmt::format("Brelk could not remove {}: {}.", plugin.path.string(), error_text(errno));
  // Only an empty folder goes; anything the user put there stays.
  ::rmdir(plugin_folder(host).c_str());
  return std::nullopt;
}

SetupFailure remove_entry(const Host& host) {
  fs::path file = config_file(host);
  auto target = setup::target_of(file);
  if (!target) return setup::unreadable(file);
  setup::ReadResult before = setup::read_file(*target);
  if (before.kind != setup::ReadResult::Kind::Bytes) return std::nullopt;
  if (!scan::valid_utf8(before.bytes)) return setup::unreadable(file);
  auto text = member_file(host).remove(before.bytes, host.tool);
  if (!text) return MemberFile::failure_text(file, text.error());
  // Unchanged text means there was nothing to take out, so neither a copy aside nor a write is
  // made.
  if (*text == before.bytes) return std::nullopt;
  return write_config(host, file, *text, before);
}

}  // namespace

// prepare_run_folders in the registry spells out this same path when it creates the folder, so the
// two must change together.
fs::path run_folder(const fs::path& data) { return data / "run" / "opencode"; }

fs::path config_folder(const Host& host) { return host.config_dir("XDG_CONFIG_HOME", ".config"); }
fs::path opencode_folder(const Host& host) { return config_folder(host) / "opencode"; }
fs::path plugin_folder(const Host& host) { return opencode_folder(host) / "plugins" / host.name; }
fs::path plugin_path(const Host& host) { return plugin_folder(host) / "index.js"; }
fs::path skill(const Host& host) { return opencode_folder(host) / "skills" / host.name; }

// The first existing name wins: with both files present, opencode.jsonc is used, and with only
// opencode.json, that one. With neither, the .jsonc path is returned as the place for a new file.
fs::path config_file(const Host& host) {
  fs::path folder = config_folder(host);
  for (const char* name : {"opencode/opencode.jsonc", "opencode/opencode.json"})
    if (exists_no_follow(folder / name)) return folder / name;
  return folder / "opencode/opencode.jsonc";
}

Json entry(const fs::path& tool) {
  return Json::object({
      {"type", "local"},
      {"command", Json::array({tool_text(tool), "mcp", "opencode"})},
      {"codemode", false},
  });
}

// The entry sits at mcp, then servers, then host.name. The address of entry is passed so that
// MemberFile can build the value from the tool path it is given.
MemberFile member_file(const Host& host) { return MemberFile{{"mcp", "servers", host.name}, &entry}; }

// Doubled braces are fmt's escape for single ones. The result is an object with one member, to
// which install_entry adds the tool server before anything is written.
std::string new_file_text() { return fmt::format("{{\n  \"$schema\": {}\n}}\n", quote(kConfigSchema)); }

PluginFile read_plugin(const Host& host) {
  PluginFile plugin;
  plugin.path = plugin_path(host);
  fs::path target = target_or_self(plugin.path);
  plugin.content = setup::read_file(target);
  fs::path folder = plugin_folder(host);
  // One of these names in the plugin folder is enough to treat the folder as someone else's, even
  // when index.js is Brelk's.
  for (const char* name : {"index.ts", "server.ts", "server.js", "package.json"})
    if (exists_no_follow(folder / name)) plugin.other_plugin = true;
  plugin.not_writable = is_link(plugin.path) || setup::in_store(target) || !setup::writable(target);
  return plugin;
}

// The neighbouring files are judged first, so a foreign folder is a problem even when index.js is
// missing. After that the first line decides ownership and the whole text decides currency: with
// the right header but one differing byte below it, the answer is OutOfDate and install_plugin
// rewrites the file.
setup::Answer<PluginState> plugin_state(const Host& host, const PluginFile& plugin) {
  if (plugin.other_plugin) return std::unexpected(other_plugin(plugin.path));
  switch (plugin.content.kind) {
    case setup::ReadResult::Kind::Missing: return PluginState::Absent;
    case setup::ReadResult::Kind::Unreadable: return std::unexpected(setup::unreadable(plugin.path));
    case setup::ReadResult::Kind::Bytes: break;
  }
  const std::string& text = plugin.content.bytes;
  if (first_line(text) != kPluginHeader) return std::unexpected(other_plugin(plugin.path));
  return text == plugin_text(host.tool, host.data, host.name) ? PluginState::Current
                                                              : PluginState::OutOfDate;
}

// The order matters: the target is checked for writability, then copied aside, then replaced, so a
// failed copy leaves the configuration untouched. Messages name the given path, while the work is
// done on its resolved target.
SetupFailure write_config(const Host& host, const fs::path& path, std::string_view text,
                          const setup::ReadResult& before) {
  auto target = setup::target_of(path);
  if (!target) return setup::unreadable(path);
  if (!setup::writable(*target))
    return fmt::format("{} is read-only, so Brelk cannot change it.", path.string());
  // The user's hand-edited file is worth a copy before it is replaced.
  if (before.kind == setup::ReadResult::Kind::Bytes) {
    if (auto copied = setup::copy_aside(host.data, "opencode", *target); !copied)
      return fmt::format("Brelk could not copy {} aside: {}.", path.string(), copied.error());
  }
  auto written = setup::write_atomic(*target, before, text);
  if (!written) return fmt::format("Brelk could not write {}: {}.", path.string(), written.error());
  if (!*written) return fmt::format("{} changed while Brelk edited it.", path.string());
  return std::nullopt;
}

Status OpenCode::status(const Host& host) const {
  auto plugin = plugin_state(host, read_plugin(host));
  if (!plugin) return Status::trouble(plugin.error());
  auto entry = entry_state(host, config_file(host));
  if (!entry) return Status::trouble(entry.error());
  fs::path link = skill(host);
  setup::SkillLink skill_state = setup::skill_link_state(link, setup::skill_source(host));

  // Only when all three parts are absent is this "not set up". If the entry is still there but the
  // plugin is gone, the next check reports trouble instead.
  if (*plugin == PluginState::Absent && *entry == EntryState::Absent &&
      skill_state == setup::SkillLink::Absent)
    return Status::not_set_up();
  if (*plugin != PluginState::Current)
    return Status::trouble("Brelk's plugin is missing or out of date.");
  switch (*entry) {
    case EntryState::Current:
      if (skill_state == setup::SkillLink::Linked) return Status::ready();
      return Status::trouble(
          fmt::format("The Brelk skill is missing from {}.", link.parent_path().string()));
    case EntryState::Different:
      return Status::trouble("The brelk tool server entry differs from Brelk's.");
    case EntryState::Absent: break;
  }
  return Status::trouble("The brelk tool server is missing.");
}

// Each step runs only if the one before it succeeded, and a later failure does not undo earlier
// steps. A repeated run passes over a plugin or entry that already matches.
SetupFailure OpenCode::configure(const Host& host) const {
  // Writing the plugin makes the OpenCode folder, so whether OpenCode ever ran is seen before.
  bool had_folder = is_folder(opencode_folder(host));
  if (auto failed = install_plugin(host)) return failed;
  if (auto failed = install_entry(host, had_folder)) return failed;
  return setup::link_skill(host, skill(host));
}

// The plugin goes first, and a failure there leaves the entry and the skill link in place.
SetupFailure OpenCode::unconfigure(const Host& host) const {
  if (auto failed = remove_plugin(host)) return failed;
  if (auto failed = remove_entry(host)) return failed;
  return setup::unlink_skill(host, skill(host));
}

}  // namespace brelk::harness::opencode
