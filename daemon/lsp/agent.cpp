// The agents' `lsp` tool: five fixed actions whose verbose server answers become small objects.
#include <fmt/format.h>

#include <algorithm>

#include "daemon/lsp/frame.hpp"
#include "daemon/lsp/manager.hpp"
#include "daemon/lsp/registry.hpp"
#include "platform/fs.hpp"
#include "platform/utf8.hpp"

namespace brelk::lsp {

namespace {

// The protocol counts lines and characters from 0 and the tool's answers count from 1, so 0
// becomes 1 and 41 becomes 42. A missing key, a negative number, a float or a non-object gives 1,
// which keeps every compacted position at 1 or above for such input.
std::uint64_t plus_one(const json::Value& obj, const char* key) {
  if (obj.is_object() && obj.contains(key) && obj[key].is_number_integer() && !obj[key].is_number_float()) {
    if (obj[key].is_number_unsigned()) return obj[key].get<std::uint64_t>() + 1;
    auto v = obj[key].get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v) + 1;
  }
  return 1;
}

// The pointer leads into `range` itself, so it is good only while the caller's value lives. The
// contains check comes first because a const lookup of a missing key is not allowed in this JSON
// library.
const json::Value* start_of(const json::Value& range) {
  if (range.is_object() && range.contains("start")) return &range["start"];
  return nullptr;
}

std::string relative_or_uri(const json::Value& uri, const std::filesystem::path& root) {
  if (!uri.is_string()) return "";
  const std::string text = uri.get<std::string>();
  auto rel = uri_to_relative_path(text, root);
  return rel ? *rel : text;
}

// The largest file the tool hands to a language server.
constexpr std::uint64_t kReadLimit = 5'000'000;

// Reads `path` (relative to root) when it is a plain relative path under the folder and outside
// the data folder. The file is opened once, below the folder's descriptor with no link in any
// component and without waiting on a pipe, and read from that descriptor when it is a regular
// file within the limit, so that nothing swapped in after a check is what gets read.
std::expected<std::string, std::string> read_inside(const std::filesystem::path& root, const std::string& path,
                                                    const std::filesystem::path& data_dir,
                                                    std::filesystem::path& full) {
  auto cannot = [&](std::string_view why) { return std::unexpected(fmt::format("cannot read `{}`: {}", path, why)); };
  const std::string_view outside = "the path is outside the folder";
  std::filesystem::path rel(path);
  // A NUL byte would end the name early once it reaches a system call, so the checks would have
  // looked at a different path from the one opened.
  if (path.empty() || rel.is_absolute() || path.find('\0') != std::string::npos) return cannot(outside);
  for (const auto& c : rel) {
    // Compared by component, so "a/../b" is refused while a file named "a..b" passes. This holds
    // even when the ".." would stay inside the folder.
    if (c == "..") return cannot(outside);
  }
  std::error_code ec;
  const auto croot = std::filesystem::canonical(root, ec);
  if (ec) return cannot(outside);
  // Built from the root as given, not from its canonical form, so the URI that agent_query makes
  // from it keeps the caller's spelling of the folder. It is set before the later refusals, so a
  // set `full` does not mean that the read succeeded.
  full = root / rel;
  // No link below the folder is followed, so the joined path is where the file lies.
  const auto target = (croot / rel).lexically_normal();
  // Walks both paths by component and accepts when the whole base was matched. "/w/app2/x" is
  // therefore not under "/w/app", which a comparison of plain text would get wrong.
  auto under = [](const std::filesystem::path& p, const std::filesystem::path& base) {
    auto [a, b] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
    return a == base.end();
  };
  // The folder itself is refused as well. The path "." normalises to the root with a trailing
  // slash, which compares unequal to the bare root, hence the second form.
  if (!under(target, croot) || target == croot || target == croot / "") return cannot(outside);
  // The data folder may lie inside the project folder, so being under the root is not enough. The
  // weak form of canonical is used because it also resolves a path whose last parts do not exist
  // yet.
  if (!data_dir.empty()) {
    auto cdata = std::filesystem::weakly_canonical(data_dir, ec);
    if (!ec && under(target, cdata)) return cannot(outside);
  }
  auto bytes = files::read_beneath(croot, path, kReadLimit);
  if (!bytes) {
    using Kind = files::ReadRefusal::Kind;
    switch (bytes.error().kind) {
      case Kind::link: return cannot("the path holds a symbolic link");
      case Kind::outside: return cannot(outside);
      case Kind::not_file: return cannot("it is not a regular file");
      case Kind::too_large: return cannot("the file is larger than 5,000,000 bytes");
      // These two kinds have no wording of their own and leave the switch, so the system's error
      // message is reported below.
      case Kind::missing:
      case Kind::failed: break;
    }
    return cannot(bytes.error().error.message());
  }
  // The text is sent inside a JSON string, which has to be UTF-8, so a file in another encoding is
  // refused here and not altered on its way to the server.
  if (!utf8::valid(*bytes)) return cannot("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

json::Value compact_diagnostic(const json::Value& d, const std::string& path) {
  json::Value out = json::Value::object();
  const json::Value* start = d.is_object() && d.contains("range") ? start_of(d["range"]) : nullptr;
  // Copied as it is, because the protocol lets a code be a number or a string.
  out["code"] = d.is_object() && d.contains("code") ? d["code"] : json::Value(nullptr);
  out["column"] = start ? plus_one(*start, "character") : 1;
  out["line"] = start ? plus_one(*start, "line") : 1;
  out["message"] = d.is_object() && d.contains("message") && d["message"].is_string() ? d["message"] : json::Value("");
  out["path"] = path;
  // A severity that is absent, negative or not an integer stays "error", so an unclear problem is
  // not played down. Among the other values 1, 2 and 3 have names and the rest, such as 4, become
  // "hint".
  std::string severity = "error";
  if (d.is_object() && d.contains("severity") && d["severity"].is_number_integer()) {
    const auto& s = d["severity"];
    const bool negative = !s.is_number_unsigned() && s.get<std::int64_t>() < 0;
    if (!negative) {
      const auto v = s.get<std::uint64_t>();
      severity = v == 1 ? "error" : v == 2 ? "warning" : v == 3 ? "info" : "hint";
    }
  }
  out["severity"] = severity;
  out["source"] = d.is_object() && d.contains("source") && d["source"].is_string() ? d["source"] : json::Value(nullptr);
  return out;
}

// Takes both shapes that servers use for symbols. One with a `location` names its own file and
// gets a `path`; one with ranges belongs to the document that was asked about and gets none.
// Nested children are not visited, so only the entry itself is reported.
json::Value compact_symbol(const json::Value& symbol, const std::filesystem::path& root) {
  json::Value out = json::Value::object();
  std::uint64_t kind = 0;
  if (symbol.is_object() && symbol.contains("kind") && symbol["kind"].is_number_integer()) {
    const auto& k = symbol["kind"];
    if (k.is_number_unsigned() || k.get<std::int64_t>() >= 0) kind = k.get<std::uint64_t>();
  }
  out["kind"] = kind;
  out["name"] = symbol.is_object() && symbol.contains("name") && symbol["name"].is_string() ? symbol["name"] : json::Value("");
  if (symbol.is_object() && symbol.contains("location")) {
    const auto& loc = symbol["location"];
    const json::Value* start = loc.is_object() && loc.contains("range") ? start_of(loc["range"]) : nullptr;
    out["line"] = start ? plus_one(*start, "line") : 1;
    out["path"] = loc.is_object() && loc.contains("uri") ? relative_or_uri(loc["uri"], root) : std::string();
    return out;
  }
  const json::Value* start = nullptr;
  if (symbol.is_object() && symbol.contains("selectionRange")) {
    start = start_of(symbol["selectionRange"]);
  } else if (symbol.is_object() && symbol.contains("range")) {
    start = start_of(symbol["range"]);
  }
  out["line"] = start ? plus_one(*start, "line") : 1;
  return out;
}

// Levels the answer shapes of definition and references into one array: a single object counts as
// a list of one, and null or any other value gives an empty array. Order and duplicates are kept
// as the server sent them.
json::Value compact_locations(const json::Value& result, const std::filesystem::path& root) {
  json::Value out = json::Value::array();
  std::vector<json::Value> items;
  if (result.is_object()) {
    items.push_back(result);
  } else if (result.is_array()) {
    for (const auto& e : result) items.push_back(e);
  }
  for (const auto& e : items) {
    if (!e.is_object()) continue;
    const json::Value* uri = nullptr;
    const json::Value* range = nullptr;
    // The plain location form is tried first, then the link form with its `target` keys. In a link
    // the selection range is preferred because it points at the name, not at the start of the
    // whole body.
    if (e.contains("uri") && e["uri"].is_string() && e.contains("range")) {
      uri = &e["uri"];
      range = &e["range"];
    } else if (e.contains("targetUri") && e["targetUri"].is_string()) {
      uri = &e["targetUri"];
      if (e.contains("targetSelectionRange")) {
        range = &e["targetSelectionRange"];
      } else if (e.contains("targetRange")) {
        range = &e["targetRange"];
      }
    }
    if (!uri || !range) continue;
    const json::Value* start = start_of(*range);
    if (!start) continue;
    json::Value loc = json::Value::object();
    loc["column"] = plus_one(*start, "character");
    loc["line"] = plus_one(*start, "line");
    loc["path"] = relative_or_uri(*uri, root);
    out.push_back(std::move(loc));
  }
  return out;
}

// Hover contents come as a string, as an object with a `value`, or as an array mixing the two.
// Null means that there was no text to show, which differs from an empty string sent by the
// server.
json::Value extract_hover_text(const json::Value& result) {
  if (!result.is_object() || !result.contains("contents")) return nullptr;
  const auto& c = result["contents"];
  if (c.is_string()) return c;
  if (c.is_object() && c.contains("value") && c["value"].is_string()) return c["value"];
  if (c.is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& e : c) {
      const json::Value* text = nullptr;
      if (e.is_string()) {
        text = &e;
      } else if (e.is_object() && e.contains("value") && e["value"].is_string()) {
        text = &e["value"];
      }
      if (!text) continue;
      // The flag, not the length of `joined`, decides on the separator, so an empty first piece
      // still counts: "" and "x" give a blank line followed by "x". An array with no usable piece
      // leaves the flag false and ends in null.
      if (any) joined += "\n\n";
      joined += text->get<std::string>();
      any = true;
    }
    if (any) return joined;
  }
  return nullptr;
}

std::expected<json::Value, std::string> LspManager::agent_query(
    ProjectId project, const FolderId& folder, const std::filesystem::path& root, const std::string& action,
    const std::optional<std::string>& path, std::optional<std::uint64_t> line, std::optional<std::uint64_t> column,
    const std::optional<std::string>& query) {
  // Without a file there is no language to choose a server by, so each running server of this
  // folder is asked and the lists are joined in turn. This branch starts no server: with none
  // running the answer is an empty list, not an error.
  if (action == "symbols" && !path) {
    std::vector<std::shared_ptr<LspProcess>> processes;
    for (auto& a : running({project})) {
      if (a.folder == folder) processes.push_back(a.process);
    }
    json::Value list = json::Value::array();
    for (auto& p : processes) {
      json::Value params = json::Value::object();
      params["query"] = query.value_or("");
      auto got = p->request("workspace/symbol", std::move(params));
      // One server that fails or answers with something else must not hide the symbols of the
      // others, so it is passed over.
      if (!got || !got->is_array()) continue;
      std::size_t n = 0;
      for (const auto& s : *got) {
        // The count restarts for each server, so 50 entries are taken from one and the loop ends
        // at the 51st; two servers can give 100 together.
        if (n++ == 50) break;
        list.push_back(compact_symbol(s, root));
      }
    }
    json::Value out = json::Value::object();
    out["symbols"] = std::move(list);
    return out;
  }

  // Makes the server see the file's current text: opened once, then changed when it changed.
  auto show = [&](std::string_view language_id, const std::string& text, const std::string& uri) {
    // The optional is read without a check, so callers must pass an id that the registry knows;
    // both take it from language_for_path. The canonical name finds the server, while the document
    // is announced under the original id.
    const std::string lang = std::string(*registry::canonical_language(language_id));
    std::shared_ptr<LspProcess> process;
    std::shared_ptr<std::mutex> docs_mutex;
    std::shared_ptr<std::map<std::string, std::pair<std::int64_t, std::string>>> docs;
    if (!open_docs(folder, lang, process, docs_mutex, docs)) return;
    // Held across the comparison, the notification and the map update, so two queries on one file
    // cannot both open it or send the same version number.
    std::lock_guard lock(*docs_mutex);
    auto it = docs->find(uri);
    json::Value doc = json::Value::object();
    doc["uri"] = uri;
    if (it == docs->end()) {
      doc["languageId"] = std::string(language_id);
      doc["text"] = text;
      doc["version"] = 1;
      json::Value params = json::Value::object();
      params["textDocument"] = doc;
      // The map is written only after the notification went out. If sending fails, the next query
      // still finds the document absent and opens it again.
      if (process->notify("textDocument/didOpen", std::move(params))) (*docs)[uri] = {1, text};
      return;
    }
    // Equal text needs no message, so repeated queries on an unchanged file leave the version
    // where it was.
    if (it->second.second == text) return;
    const std::int64_t version = it->second.first + 1;
    doc["version"] = version;
    json::Value change = json::Value::object();
    change["text"] = text;
    json::Value params = json::Value::object();
    // A change without a range replaces the whole document, so no difference has to be computed.
    // The version goes from 1 at opening to 2 at the first change.
    params["contentChanges"] = json::Value::array({change});
    params["textDocument"] = doc;
    if (process->notify("textDocument/didChange", std::move(params))) it->second = {version, text};
  };

  if (action == "diagnostics") {
    // A path only helps to bring the server up to date here. An unknown language, a server that is
    // not ready or an unreadable file is no error, and the diagnostics already held are still
    // returned.
    if (path) {
      if (auto id = registry::language_for_path(*path)) {
        auto status = ensure(project, folder, root, std::string(*id));
        std::filesystem::path full;
        if (status.state == LspState::ready) {
          if (auto text = read_inside(root, *path, options_.data_dir, full)) show(*id, *text, path_to_file_uri(full));
        }
      }
    }
    json::Value list = json::Value::array();
    // The folder is passed on only together with a path; without one both filters are empty.
    for (const auto& d : diagnostics_of(project, path ? std::optional(folder) : std::nullopt, path)) {
      for (const auto& one : d.diagnostics) list.push_back(compact_diagnostic(one, d.path));
    }
    json::Value out = json::Value::object();
    out["diagnostics"] = std::move(list);
    return out;
  }
  // From here on each action works on one file. This check precedes the look at the action's name,
  // so an unknown action without a path is told that the path is missing.
  if (!path) return std::unexpected(fmt::format("`path` is required for `{}`", action));
  auto id = registry::language_for_path(*path);
  if (!id) return std::unexpected(fmt::format("no built-in language server for `{}`", *path));
  auto status = ensure(project, folder, root, std::string(*id));
  if (status.state != LspState::ready) {
    return std::unexpected(status.reason ? *status.reason
                                         : fmt::format("language server for `{}` is not available", *id));
  }
  std::filesystem::path full;
  auto text = read_inside(root, *path, options_.data_dir, full);
  if (!text) return std::unexpected(text.error());
  const std::string uri = path_to_file_uri(full);
  // Must come before the request below, or the server would answer for the text it last saw and
  // the positions could be off.
  show(*id, *text, uri);
  json::Value position = json::Value::object();
  position["line"] = line && *line != 0 ? *line - 1 : 0;
  position["character"] = column && *column != 0 ? *column - 1 : 0;
  json::Value doc = json::Value::object();
  doc["uri"] = uri;
  json::Value params = json::Value::object();
  params["textDocument"] = doc;
  const std::string lang(*id);
  json::Value out = json::Value::object();
  if (action == "definition" || action == "references" || action == "hover") {
    params["position"] = position;
    if (action == "references") params["context"] = json::Value{{"includeDeclaration", true}};
    // These three action names are also the protocol's method names, so they are appended
    // unchanged. A new action may join this branch only if that holds for it too.
    const std::string method = "textDocument/" + action;
    auto got = request(folder, lang, method, std::move(params));
    if (!got) return std::unexpected(got.error());
    if (action == "hover") {
      out["hover"] = extract_hover_text(*got);
    } else {
      out["locations"] = compact_locations(*got, root);
    }
    return out;
  }
  if (action == "symbols") {
    auto got = request(folder, lang, "textDocument/documentSymbol", std::move(params));
    if (!got) return std::unexpected(got.error());
    json::Value list = json::Value::array();
    if (got->is_array()) {
      std::size_t n = 0;
      for (const auto& s : *got) {
        // One file may give up to 100 top-level entries, twice the share of a server in the
        // folder-wide search.
        if (n++ == 100) break;
        list.push_back(compact_symbol(s, root));
      }
    }
    out["symbols"] = std::move(list);
    return out;
  }
  // Reached only after the path, the language, the server and the file have all passed, so a
  // misspelt action reports any of those problems first.
  return std::unexpected(fmt::format("unknown lsp action `{}`", action));
}

}  // namespace brelk::lsp
