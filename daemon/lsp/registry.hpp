#pragma once
// What the daemon knows of language servers without running any: the accepted language names
// and their canonical word, the server programs of each (in order of preference), the language
// identifier of a file by its extension, and the search for a program on an environment's PATH.
//
//   canonical_language(name)   one of typescript, python, rust, go, nix, json, yaml, or none.
//   lookup(name)               the canonical word and its candidates.
//   find_binary(candidates, env)   candidate first, then PATH entry: the first regular file with
//                              an execute bit, as its absolute path; only absolute entries are
//                              searched; none when no candidate is anywhere.
//   language_for_path(path)    the identifier sent in didOpen ("rust", "typescriptreact", ...).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::lsp::registry {

struct ServerCandidate {
  std::string program;
  std::vector<std::string> args;
};

struct ServerEntry {
  std::string_view language;
  std::vector<ServerCandidate> candidates;
};

struct FoundServer {
  std::filesystem::path path;
  ServerCandidate candidate;
};

std::optional<std::string_view> canonical_language(std::string_view name);
std::optional<ServerEntry> lookup(std::string_view name);
std::optional<FoundServer> find_binary(const std::vector<ServerCandidate>& candidates,
                                       const std::map<std::string, std::string>& env);
std::optional<std::string_view> language_for_path(const std::filesystem::path& path);

}  // namespace brelk::lsp::registry
