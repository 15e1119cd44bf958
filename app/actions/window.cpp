#include "app/actions/window.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "app/actions/actions.hpp"
#include "app/look/look.hpp"
#include "app/settings/settings.hpp"

namespace brelk::app::actions {

namespace {

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

// Each body of a map of records by key as JSON; one that does not parse is null.
json::Value parsed_bodies(const std::map<std::string, std::string>& bodies, std::string_view what) {
  json::Value out = json::Value::object();
  for (const auto& [key, body] : bodies) {
    auto value = json::parse(body);
    if (!value) {
      print(fmt::format("brelk: {} {} does not parse: {}\n", what, key, value.error().message));
      out[key] = nullptr;
    } else {
      out[key] = std::move(*value);
    }
  }
  return out;
}

}  // namespace

BodyResult layout_get(const link::Link& link, std::chrono::milliseconds limit) {
  auto bodies = link.layout(limit);
  if (!bodies) return std::unexpected(std::string(kNoLayout));
  json::Value out = json::Value::object();
  json::Value unreadable = json::Value::array();
  auto record = [&](const std::optional<std::string>& body, const char* label) -> json::Value {
    if (!body) return nullptr;
    auto value = json::parse(*body);
    if (value) return std::move(*value);
    print(fmt::format("brelk: cannot parse the record {}: {}\n", label, value.error().message));
    unreadable.push_back(label);
    return nullptr;
  };
  out["layout"] = record(bodies->layout, "layout");
  out["openItems"] = record(bodies->open_items, "openItems");
  out["unreadable"] = std::move(unreadable);
  look::Choice choice = look::Choice::system;
  if (bodies->appearance) {
    if (auto body = look::read_body(*bodies->appearance)) {
      choice = body->choice;
    } else {
      print("brelk: the record appearance holds a body that Brelk cannot use, so the choice is System\n");
    }
  }
  out["choice"] = record::to_value(choice);
  out["panes"] = bodies->panes ? parsed_bodies(*bodies->panes, "the pane layout") : json::Value(nullptr);
  if (bodies->stages) out["stages"] = parsed_bodies(*bodies->stages, "the stage layout");
  if (bodies->stacks) out["stacks"] = parsed_bodies(*bodies->stacks, "the stack");
  if (bodies->view) {
    auto view = json::parse(*bodies->view);
    if (!view) print(fmt::format("brelk: the record view does not parse: {}\n", view.error().message));
    out["view"] = view ? std::move(*view) : json::Value(nullptr);
  }
  return out;
}

BodyResult choose_folder(Shell& shell, kept::Kept& kept, Chosen which) {
  (void)shell;
  (void)kept;
  (void)which;
  // Checking and keeping a picked folder is the folder commands' work, not done yet: no picker
  // opens for a folder that would not be kept.
  return std::unexpected(std::string(kept::kNotYet));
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
  // The change itself (kept, announced to the windows, written) waits for the Settings
  // window's announcement.
  return std::unexpected(std::string(kept::kNotYet));
}

}  // namespace brelk::app::actions
