#pragma once
// Secret files: key and credential files whose content never leaves the daemon in a snippet,
// a placement or an agent's view. Anchors of such files are still built and searched.
//
//   secrets::is_secret_name(name)  for one lower-case name: .env, .aws, .ssh, .env.* (but not
//                      .env.sample, .env.template, .env.example), .git-credentials, .pypirc,
//                      .netrc, .npmrc, .gnupg, names ending in .pem, .key, .p12, .pfx,
//                      .keystore or .kdbx, and names beginning with id_rsa, id_dsa, id_ecdsa or
//                      id_ed25519.
//   secrets::is_secret(path)       any non-empty component of a relative path ("/"-separated),
//                      lower-cased in ASCII, is a secret name.
//   secrets::root_is_secret(path)  the last component of a folder path is a secret name (a folder
//                      named like one makes every file in it secret); none for "/".
#include <string_view>

namespace brelk::review::secrets {

bool is_secret_name(std::string_view name);
bool is_secret(std::string_view path);
bool root_is_secret(std::string_view folder);

}  // namespace brelk::review::secrets
