/*
 * Fixed tables and a PATH search that turn a language name or a file name into a server program to
 * run. A name is lowercased and mapped to one canonical word, which selects an ordered list of
 * candidates; find_binary then checks these against the PATH of the environment it is given.
 * Nothing is cached or shared, so calls may come in any order and from any thread.
 */
#include "daemon/lsp/registry.hpp"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "platform/utf8.hpp"

namespace brelk::lsp::registry {

namespace {

// Changes only A to Z, whatever the locale; bytes of other UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Keys must be lowercase, since the lookup lowercases its input first. Several names share one
// word because they share a server: "tsx" and "javascript" both give "typescript".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNames{{
    {"rs", "rust"}, {"rust", "rust"},
    {"ts", "typescript"}, {"js", "typescript"}, {"tsx", "typescript"}, {"jsx", "typescript"},
    {"typescript", "typescript"}, {"javascript", "typescript"}, {"typescriptreact", "typescript"},
    {"javascriptreact", "typescript"},
    {"py", "python"}, {"python", "python"},
    {"go", "go"}, {"golang", "go"},
    {"nix", "nix"},
    {"yml", "yaml"}, {"yaml", "yaml"},
    {"json", "json"}, {"jsonc", "json"},
    {"", ""},
}};

// Unlike kNames this keeps the dialects apart, so "tsx" gives "typescriptreact". Each identifier
// here is also a key in kNames, so it can be passed on to lookup; keep that true when adding one.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kExtensions{{
    {"rs", "rust"},
    {"ts", "typescript"}, {"mts", "typescript"}, {"cts", "typescript"},
    {"tsx", "typescriptreact"},
    {"js", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"},
    {"jsx", "javascriptreact"},
    {"py", "python"}, {"pyi", "python"},
    {"go", "go"}, {"nix", "nix"},
    {"json", "json"}, {"jsonc", "json"},
    {"yaml", "yaml"}, {"yml", "yaml"},
}};

}  // namespace

std::optional<std::string_view> canonical_language(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.empty()) return std::nullopt;
  for (const auto& [n, c] : kNames) {
    if (!n.empty() && n == lower) return c;
  }
  return std::nullopt;
}

// The returned `language` views a string literal and stays valid.
std::optional<ServerEntry> lookup(std::string_view name) {
  auto lang = canonical_language(name);
  if (!lang) return std::nullopt;
  ServerEntry e{*lang, {}};
  if (*lang == "typescript") {
    e.candidates = {{"typescript-language-server", {"--stdio"}}, {"vtsls", {"--stdio"}}};
  } else if (*lang == "python") {
    e.candidates = {{"pyright-langserver", {"--stdio"}}, {"basedpyright-langserver", {"--stdio"}},
                    {"ruff", {"server"}}};
  } else if (*lang == "rust") {
    e.candidates = {{"rust-analyzer", {}}};
  } else if (*lang == "go") {
    e.candidates = {{"gopls", {}}};
  } else if (*lang == "nix") {
    e.candidates = {{"nil", {}}, {"nixd", {}}};
  } else if (*lang == "json") {
    e.candidates = {{"vscode-json-language-server", {"--stdio"}}};
  } else {
    // Reached by whatever canonical word has no branch above, which today is only "yaml". A new
    // language needs its own branch or it gets this server.
    e.candidates = {{"yaml-language-server", {"--stdio"}}};
  }
  return e;
}

std::optional<FoundServer> find_binary(const std::vector<ServerCandidate>& candidates,
                                       const std::map<std::string, std::string>& env) {
  // Uses the PATH of the passed environment, not the daemon's own. Without one, the split gives a
  // single empty entry, which the loop skips.
  const auto it = env.find("PATH");
  const std::string path_value = it == env.end() ? std::string() : it->second;
  std::vector<std::string> dirs;
  std::size_t start = 0;
  for (;;) {
    auto colon = path_value.find(':', start);
    // "/a::/b" splits into "/a", "" and "/b".
    dirs.push_back(path_value.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (const auto& c : candidates) {
    for (const auto& d : dirs) {
      // Only absolute folders: an empty or relative entry would be checked where the daemon runs
      // and run where the server runs, the folder's own repository.
      if (d.empty() || d.front() != '/') continue;
      const std::filesystem::path p = std::filesystem::path(d) / c.program;
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) continue;
      // stat follows symbolic links, so a link to a program counts. Any one of the three execute
      // bits is enough.
      if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) continue;
      return FoundServer{p, c};
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> language_for_path(const std::filesystem::path& path) {
  const std::string ext = path.extension().native();
  // Shorter than two bytes means no extension or a bare dot, as in "Makefile" or "a.". "App.TSX"
  // goes on as "tsx".
  if (ext.size() < 2 || !utf8::valid(ext)) return std::nullopt;
  const std::string lower = ascii_lower(std::string_view(ext).substr(1));
  for (const auto& [e, id] : kExtensions) {
    if (e == lower) return id;
  }
  return std::nullopt;
}

}  // namespace brelk::lsp::registry
