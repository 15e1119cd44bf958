#pragma once
// Which language new shells get.
//
//   locale::system_identifier()   the system's default locale as an identifier such as "en_GB"
//                                 (LANG in /etc/default/locale or /etc/locale.conf, without
//                                 its encoding and modifier); nothing when none is set.
//   locale::identifier_in(text)   that identifier read from the text of such a file.
//   locale::is_known(name)        true when the C library accepts the locale for LC_CTYPE.
//   locale::shell_lang(id)        nothing when LANG, LC_ALL or LC_CTYPE is set (non-empty):
//                                 shells inherit it. Otherwise "<id>.UTF-8" when installed,
//                                 else "en_US.UTF-8" when installed, else "C.UTF-8".
#include <optional>
#include <string>
#include <string_view>

namespace brelk::locale {

std::optional<std::string> system_identifier();
std::optional<std::string> identifier_in(std::string_view text);
bool is_known(std::string_view name);
std::optional<std::string> shell_lang(const std::optional<std::string>& identifier);

}  // namespace brelk::locale
