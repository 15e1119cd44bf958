/*
 * Holds the decisions around fetching and caching avatar images: file names from a hash of the
 * URL, curl's arguments, the meaning of its result, the image type and which cached files to drop.
 * Nothing here runs curl or touches the disk; the caller passes curl's exit and error text to
 * classify.
 */
#include "daemon/pulls/avatar.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace brelk::pulls::avatar {

std::string_view name(Failed failed) {
  switch (failed) {
    case Failed::Login: return "Login";
    case Failed::Url: return "Url";
    case Failed::Busy: return "Busy";
    case Failed::Offline: return "Offline";
  }
  return "Offline";
}

std::string hash_name(std::string_view url) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(url.data(), url.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Half of the 32 digest bytes are used, which gives 32 hex characters.
  for (unsigned i = 0; i < 16 && i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string file_name(std::string_view url) { return hash_name(url) + ".img"; }
std::string part_name(std::string_view url) { return hash_name(url) + ".part"; }

std::optional<std::string> sniff(std::string_view b) {
  if (b.size() >= 8 && b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (b.size() >= 3 && b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are skipped.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::vector<std::string> curl_argv(const std::string& part, const std::string& url) {
  // curl honours -q only as the first argument. -f turns HTTP errors into exit code 22, and -S
  // keeps the error text that classify reads.
  return {"-q", "-sS", "-f", "--proto", "=https", "--max-redirs", "0", "--connect-timeout", "5", "--max-time", "10",
          "--max-filesize", "65536", "-o", part, url};
}

Failed classify(bool exited, int code, std::string_view err) {
  if (!exited) return Failed::Offline;
  if (code == 63) return Failed::Url;
  if (code == 56 && err.find("Maximum file size exceeded") != std::string_view::npos) return Failed::Url;
  if (code != 22) return Failed::Offline;
  const auto at = err.find("error: ");
  if (at == std::string_view::npos) return Failed::Login;
  std::string_view digits = err.substr(at + 7);
  std::uint64_t status = 0;
  std::size_t n = 0;
  // Nine digits at most keep the number from overflowing. "error: 503" gives Busy and "error: 404"
  // gives Login.
  while (n < digits.size() && n < 9 && digits[n] >= '0' && digits[n] <= '9') {
    status = status * 10 + static_cast<std::uint64_t>(digits[n] - '0');
    ++n;
  }
  if (n == 0) return Failed::Login;
  return status == 429 || status >= 500 ? Failed::Busy : Failed::Login;
}

std::vector<std::string> evict(std::vector<Cached> files, std::uint64_t limit) {
  std::uint64_t sum = 0;
  for (const auto& f : files) sum += f.size;
  // Oldest go first, with the name breaking ties. Sizes 40, 30 and 50 under a limit of 80 sum to
  // 120; dropping the 40 reaches 80, which is enough.
  std::sort(files.begin(), files.end(), [](const Cached& a, const Cached& b) {
    return a.mtime != b.mtime ? a.mtime < b.mtime : a.name < b.name;
  });
  std::vector<std::string> out;
  for (const auto& f : files) {
    if (sum <= limit) break;
    out.push_back(f.name);
    sum -= f.size;
  }
  return out;
}

}  // namespace brelk::pulls::avatar
