/*
 * Decides by name alone, never by content, whether a file or folder counts as secret. is_secret
 * and root_is_secret cut a path into components, lower-case them and pass them to is_secret_name,
 * which compares against the lists below. That function does not fold case itself, so a direct
 * caller must pass a lower-case name.
 */
#include "daemon/review/secrets.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "protocol/text.hpp"

namespace brelk::review::secrets {

namespace {

using namespace std::string_view_literals;

constexpr std::array kExact = {".env"sv,    ".aws"sv,   ".ssh"sv,   ".git-credentials"sv,
                               ".pypirc"sv, ".netrc"sv, ".npmrc"sv, ".gnupg"sv};
constexpr std::array kEnvSamples = {".env.sample"sv, ".env.template"sv, ".env.example"sv};
constexpr std::array kEndings = {".pem"sv, ".key"sv, ".p12"sv, ".pfx"sv, ".keystore"sv, ".kdbx"sv};
// Matched as prefixes, so id_rsa.pub and id_rsa_old count too.
constexpr std::array kKeyFiles = {"id_rsa"sv, "id_dsa"sv, "id_ecdsa"sv, "id_ed25519"sv};

template <class Table>
bool any_of(const Table& table, auto&& test) {
  return std::any_of(table.begin(), table.end(), test);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool secret_component(std::string_view name) { return is_secret_name(ascii_lower(name)); }

}  // namespace

bool is_secret_name(std::string_view name) {
  if (any_of(kExact, [&](std::string_view s) { return name == s; })) return true;
  // A sample name is only exempt from this rule and still runs through the endings and prefixes
  // below. The match is exact: .env.example.bak stays secret.
  if (name.starts_with(".env.") &&
      !any_of(kEnvSamples, [&](std::string_view s) { return name == s; })) {
    return true;
  }
  if (any_of(kEndings, [&](std::string_view s) { return name.ends_with(s); })) return true;
  return any_of(kKeyFiles, [&](std::string_view s) { return name.starts_with(s); });
}

bool is_secret(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Empty components from a leading or doubled slash are skipped. One secret folder is enough:
    // x/.ssh/config stops at .ssh.
    if (!part.empty() && secret_component(part)) return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

bool root_is_secret(std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  // Trailing slashes are gone by now, so "/" leaves nothing to test, while "/a/.ssh/" tests .ssh.
  if (last.empty()) return false;
  return secret_component(text::lossy_utf8(last));
}

}  // namespace brelk::review::secrets
