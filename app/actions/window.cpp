#include "app/actions/window.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/actions/projects.hpp"
#include "app/codec/shown.hpp"
#include "app/look/look.hpp"
#include "app/settings/settings.hpp"
#include "app/settings_window/window.hpp"
#include "platform/utf8.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::app::actions {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Each body of a map of records by key as JSON; one that does not parse is null, with one line.
json::Ordered parsed_bodies(const std::map<std::string, std::string>& bodies, std::string_view what) {
  json::Ordered out = json::Ordered::object();
  for (const auto& [key, body] : bodies) {
    auto value = json::parse(body);
    if (!value) {
      print(fmt::format("brelk: {} {} does not parse: {}\n", what, key, value.error().message));
      out[key] = nullptr;
    } else {
      out[key] = json::Ordered::parse(json::dump(*value));
    }
  }
  return out;
}

}  // namespace

std::expected<json::Ordered, std::string> layout_payload(const link::Link& link, std::chrono::milliseconds limit) {
  auto bodies = link.layout(limit);
  if (!bodies) return std::unexpected(std::string(kNoLayout));
  json::Ordered out = json::Ordered::object();
  json::Ordered unreadable = json::Ordered::array();
  auto record = [&](const std::optional<std::string>& body, const char* label) -> json::Ordered {
    if (!body) return nullptr;
    auto value = json::parse(*body);
    if (value) return json::Ordered::parse(json::dump(*value));
    print(fmt::format("brelk: cannot parse the record {}: {}\n", label, value.error().message));
    unreadable.push_back(label);
    return nullptr;
  };
  out["layout"] = record(bodies->layout, "layout");
  out["openItems"] = record(bodies->open_items, "openItems");
  out["unreadable"] = std::move(unreadable);
  // The kept choice stays as it is: this only reads.
  look::Choice choice = look::Choice::system;
  if (bodies->appearance) {
    if (auto body = look::read_body(*bodies->appearance)) {
      choice = body->choice;
    } else {
      print("brelk: the record appearance holds a body that Brelk cannot use, so the choice is System\n");
    }
  }
  out["choice"] = json::Ordered::parse(json::dump(record::to_value(choice)));
  // An older daemon keeps no pane layouts: null, which the pane views show as such.
  out["panes"] = bodies->panes ? parsed_bodies(*bodies->panes, "the pane layout") : json::Ordered(nullptr);
  if (bodies->stages) out["stages"] = parsed_bodies(*bodies->stages, "the stage layout");
  if (bodies->stacks) out["stacks"] = parsed_bodies(*bodies->stacks, "the stack");
  if (bodies->view) {
    auto view = json::parse(*bodies->view);
    if (!view) print(fmt::format("brelk: the record view does not parse: {}\n", view.error().message));
    out["view"] = view ? json::Ordered::parse(json::dump(*view)) : json::Ordered(nullptr);
  }
  return out;
}

BodyResult layout_get(const link::Link& link, std::chrono::milliseconds limit) {
  auto payload = layout_payload(link, limit);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return *json::parse(payload->dump());
}

BodyResult choose_folder(Shell& shell, kept::Kept& kept, Chosen which) {
  const std::string home = shown::home();
  auto picked = pick_folder(shell, std::nullopt);
  if (!picked) return std::unexpected(std::move(picked.error()));
  if (!*picked) return nullptr;
  const std::string& path = **picked;
  // A name that is not UTF-8 would be kept with replacement characters, naming a folder that
  // does not exist: refused as the folder actions refuse it, and nothing is saved.
  if (!utf8::valid(path)) return std::unexpected(std::string(kNotUtf8));
  auto checked = which == Chosen::idea_folder ? settings::checked_idea_folder(path) : settings::checked_session_parent(path);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto changed = kept.change_settings(
      [&](settings::Settings& s) { (which == Chosen::idea_folder ? s.idea_folder : s.session_parent) = *checked; },
      [&shell](const settings::Settings& next) { settings::commands::send(shell, next); });
  if (!changed) return std::unexpected(std::move(changed.error()));
  auto written = kept.wait_coded("settings", *changed);
  if (!written) return std::unexpected(std::move(written.error().message));
  return record::to_value(ChosenFolder{shown::shown_path(path, home), *written});
}

bool changes_fonts(const json::Value& current, const json::Value& written) {
  if (!written.is_object()) return false;
  for (const char* key : {"code_family", "terminal_family"}) {
    auto w = written.find(key);
    if (w == written.end() || !w->is_string()) continue;
    auto c = current.is_object() ? current.find(key) : current.end();
    if (!current.is_object() || c == current.end() || *c != *w) return true;
  }
  return false;
}

BodyResult settings_write(Shell& shell, kept::Kept& kept, const json::Value& body) {
  const json::Value now = *json::parse(settings::payload(kept.settings()));
  std::vector<std::string> families;
  if (changes_fonts(now, body)) {
    auto fonts = shell.fonts();
    if (!fonts) return std::unexpected(std::string(kFontsNotRead));
    for (auto& family : *fonts) {
      if (family.monospace) families.push_back(std::move(family.name));
    }
  }
  // Checked against the kept settings under their lock, then kept, told to both windows and
  // queued: a write that fails afterwards leaves the new settings applied for this run.
  auto changed = kept.change_settings(body, families,
                                      [&shell](const settings::Settings& next) { settings::commands::send(shell, next); });
  if (!changed) return std::unexpected(std::move(changed.error()));
  auto written = kept.wait_coded("settings", *changed);
  if (!written) return std::unexpected(std::move(written.error().message));
  return record::to_value(*written);
}

}  // namespace brelk::app::actions
