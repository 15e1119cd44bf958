/*
 * Reads files below a project folder and turns them into lines on which review anchors are placed.
 * check and place both go through read_lines, which opens the folder, opens the file beneath it,
 * derives the path's spelling from the two descriptors and then reads the bytes from the same file
 * descriptor. A failure travels as a SysError, becomes an Unplaced and, for a new thread, takes
 * its creation form. No state is kept between calls.
 */
#include "daemon/review/hub/anchor_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/review/secrets.hpp"
#include "platform/fs.hpp"
#include "protocol/files.hpp"

namespace brelk::daemon::threads::anchor {

namespace fs = std::filesystem;

Unplaced unplaced_of(const SysError& e) {
  // A path that leaves the folder, or a socket, names no file in it.
  if (e.code == ENOENT || e.code == ENOTDIR || e.code == EXDEV || e.code == ENXIO) return unplaced::Missing{};
  // A link met by an open that follows none is reported as ELOOP, so it gets its own answer
  // instead of a general failure.
  if (e.code == ELOOP) return unplaced::Link{};
  // Code 0 carries no error number, so only the message is kept.
  return unplaced::Failed{e.message(), e.code ? std::optional<int>(e.code) : std::nullopt};
}

create::Unplaced for_create(const Unplaced& u) {
  if (std::holds_alternative<unplaced::Link>(u)) return {create::Unplaced::Kind::Link, {}, std::nullopt};
  if (std::holds_alternative<unplaced::Missing>(u)) return {create::Unplaced::Kind::Gone, {}, std::nullopt};
  // The two earlier tests leave only Failed. A new alternative in Unplaced needs its own case
  // above, or this get throws.
  const auto& f = std::get<unplaced::Failed>(u);
  return {create::Unplaced::Kind::Read, f.message, f.errnum};
}

// An error means the read itself failed; an empty optional means the file was read or examined but
// isn't accepted as text. An empty file is accepted and gives an empty string.
SysResult<std::optional<std::string>> text_bytes(Fd fd) {
  auto bytes = files::read_regular(fd.get(), kTextLimit);
  if (!bytes) {
    if (bytes.error().kind == files::ReadRefusal::Kind::failed) return std::unexpected(bytes.error().error);
    return std::optional<std::string>{};
  }
  // Only offsets 0 to 7,999 are searched: a zero byte at 7,999 rejects the file, one at 8,000
  // doesn't. The min keeps the search inside shorter files.
  if (std::memchr(bytes->data(), '\0', std::min(bytes->size(), kTextProbe))) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(*bytes));
}

// Decomposing first makes both spellings of É, one code point or E plus U+0301, end as e plus
// U+0301. Lowering can leave text that is no longer normalised, hence the second pass. If ICU
// fails, the text comes back unchanged and comparisons become exact.
std::string fold(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString lower = nfd->normalize(s, status);
  if (U_FAILURE(status)) return std::string(text);
  lower.toLower(icu::Locale::getRoot());
  icu::UnicodeString again = nfd->normalize(lower, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  again.toUTF8String(out);
  return out;
}

namespace {

// ICU replaces malformed bytes with U+FFFD, so only valid text survives the round trip: a lone FF
// byte comes back as EF BF BD.
bool valid_utf8(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  std::string back;
  u.toUTF8String(back);
  return back == s;
}

}  // namespace

// With root /a/b, open file /a/b/Src/X.c and path src/x.c the answer is Src/X.c. Whatever can't be
// confirmed returns the given path, so callers need no error case.
std::string disk_form_with_root_fd(int root_fd, int fd, std::string_view path) {
  const std::string given(path);
  auto root_path = files::path_of(root_fd);
  auto file_path = files::path_of(fd);
  if (!root_path || !file_path) return given;
  const fs::path r(*root_path), f(*file_path);
  auto ri = r.begin();
  auto fi = f.begin();
  for (; ri != r.end(); ++ri, ++fi) {
    if (ri->empty()) continue;
    // Whole components are compared, so /a/bc/x doesn't count as lying below /a/b.
    if (fi == f.end() || *ri != *fi) return given;
  }
  fs::path rest;
  for (; fi != f.end(); ++fi) rest /= *fi;
  const std::string text = rest.generic_string();
  if (!valid_utf8(text)) return given;
  if (text != given && fold(text) != fold(given)) return given;
  if (!files::check_relative(text, files::Empty::refused)) return given;
  return text;
}

std::string disk_form(const fs::path& root, int fd, std::string_view path) {
  auto r = files::open_no_links(root, true);
  if (!r) return std::string(path);
  return disk_form_with_root_fd(r->get(), fd, path);
}

namespace {

// The folder's own descriptor: its path may hold links, which the user chose; nothing below it
// may.
SysResult<Fd> open_root(const fs::path& root) {
  std::error_code ec;
  const fs::path canon = fs::canonical(root, ec);
  if (ec) return sys_fail(ec.value(), ec.message());
  // O_PATH gives a base for opening below without needing read permission on the folder, and
  // O_DIRECTORY refuses anything else at that path.
  const int fd = ::open(canon.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  return Fd(fd);
}

}  // namespace

std::expected<Anchored, Unplaced> read_lines(const fs::path& root, std::string_view path) {
  auto folder = open_root(root);
  // A folder that can't be opened is Failed, not Missing, so check reports an error instead of
  // treating its files as gone.
  if (!folder) return std::unexpected(unplaced::Failed{folder.error().message(), folder.error().code});
  // Opened once below the folder, no link in any component, never waiting on a pipe; what is
  // read is what was opened.
  auto file = files::open_beneath(folder->get(), path);
  if (!file) return std::unexpected(unplaced_of(file.error()));
  // The spelling must be taken before text_bytes, which takes the descriptor over.
  const std::string form = disk_form_with_root_fd(folder->get(), file->get(), path);
  auto bytes = text_bytes(std::move(*file));
  if (!bytes) return std::unexpected(unplaced_of(bytes.error()));
  // A binary or oversized file is treated like an absent one.
  if (!*bytes) return std::unexpected(unplaced::Missing{});
  return Anchored{review::Lines(**bytes), form};
}

std::optional<files::EntryType> type_beneath(const fs::path& root, std::string_view path) {
  auto folder = open_root(root);
  if (!folder) return std::nullopt;
  // O_PATH names the entry without opening it for reading, so a file the daemon may not read still
  // has a type.
  auto at = files::open_beneath(folder->get(), path, O_PATH);
  if (!at) return std::nullopt;
  struct stat st {};
  if (::fstat(at->get(), &st) != 0) return std::nullopt;
  return files::type_of_mode(st.st_mode);
}

Checked check(const fs::path& root, std::string_view path, const CheckWork& work) {
  Checked out{std::vector<review::Placement>{}, work.number};
  auto read = read_lines(root, path);
  if (read) {
    out.result = review::reanchor::check(read->disk_form, work.anchors, &read->lines);
  } else if (auto* f = std::get_if<unplaced::Failed>(&read.error())) {
    out.result = std::unexpected(*f);
    // The loop below dereferences the result, which holds no value after a failure, so this return
    // must come first.
    return out;
  } else {
    // A null line list tells reanchor that there is no usable text; the caller's spelling stands,
    // as no disk form was found.
    out.result = review::reanchor::check(path, work.anchors, nullptr);
  }
  if (work.no_snippets)
    for (auto& p : *out.result)
      if (auto* again = std::get_if<review::placement::Again>(&p)) again->anchor.snippet.reset();
  return out;
}

std::expected<review::CreatedPlace, create::Unplaced> place(const fs::path& root, std::string_view path,
                                                            std::uint32_t line, std::uint32_t span,
                                                            std::string_view text) {
  auto read = read_lines(root, path);
  if (!read) return std::unexpected(for_create(read.error()));
  auto placed = review::reanchor::place_create(read->disk_form, read->lines, line, span, review::Lines(text));
  // The placement is computed from the real text first; only the stored snippet is withheld for a
  // secret root.
  if (review::secrets::root_is_secret(root.string())) placed.anchor.snippet.reset();
  return placed;
}

}  // namespace brelk::daemon::threads::anchor
