#pragma once
// The three searches of the window: text in the files of projects (and in the window's unsaved
// texts), text in the scrollbacks of terminals, and symbols that the language servers know.
//
//   request ("req")       record carried     reply ("ok")
//   "files.text_search"   TextSearch         TextReply
//   "terminals.search"    TerminalsSearch    TerminalsReply
//   "lsp.symbols"         SymbolsSearch      SymbolsReply
//
// The daemon reads a request record from the request object with record::from_value (unknown
// keys, "id" and "req" among them, are ignored; a defaulted key given as null is refused); the
// window writes it with record::to_ordered, leaving out defaults and nones. Replies are written as
// values (record::to_value), every object's keys sorted.
//
// Before a search starts, the daemon runs the record's check; a failure text is answered as an
// error reply and no search starts:
//   search::check_text_query(query)  the query's rule shared by the three searches: at most 256
//                                    bytes, no control character (U+0000-001F, U+007F-009F).
//                                    (The file-name search of files.search has its own query
//                                    check with other texts; this is not it.)
//   TextSearch::check(), TerminalsSearch::check(), SymbolsSearch::check()
// A query or mask that passes but that the search cannot use is no error: the reply's "invalid"
// says so.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::search {

inline constexpr std::size_t kLongestQuery = 256;  // bytes
inline constexpr std::size_t kLongestMask = 512;   // bytes
inline constexpr std::uint32_t kLargestCap = 200;  // "cap" is from 1 to this
inline constexpr std::size_t kMostProjects = 64;
inline constexpr std::size_t kMostTerminals = 64;
inline constexpr std::size_t kMostOnly = 100;
inline constexpr std::size_t kMostBuffers = 32;

// Success, or the text of the error reply.
using Check = std::expected<void, std::string>;

Check check_text_query(std::string_view query);

// ---- requests --------------------------------------------------------------------------------

// One path that limits a text search; the empty path is not allowed.
struct Only {
  ProjectId project;
  FolderId folder;
  std::string path;
  static constexpr std::string_view record_name = "Only";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &Only::project), field("folder", &Only::folder),
                      field("path", &Only::path)};
  }
  bool operator==(const Only&) const = default;
};

// One unsaved text of the window, searched in place of the file it stands for.
struct Buffer {
  ProjectId project;
  FolderId folder;
  std::string path;
  std::string text;
  static constexpr std::string_view record_name = "Buffer";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &Buffer::project), field("folder", &Buffer::folder),
                      field("path", &Buffer::path), field("text", &Buffer::text)};
  }
  bool operator==(const Buffer&) const = default;
};

struct TextSearch {
  std::string query;  // a regular expression when `regex`
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  std::optional<std::string> mask;  // glob patterns, parsed by the search service
  std::optional<std::uint32_t> cap;
  std::vector<ProjectId> projects;
  std::vector<Only> only;  // when not empty, only these paths are searched
  std::vector<Buffer> buffers;

  // In order: the query, the mask's length, "cap", the counts of projects, only and buffers,
  // then every path of only and of buffers through the relative-path rule (empty refused).
  Check check() const;

  static constexpr std::string_view record_name = "TextSearch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("query", &TextSearch::query),
                      field("case_sensitive", &TextSearch::case_sensitive, def_omit()),
                      field("whole_word", &TextSearch::whole_word, def_omit()),
                      field("regex", &TextSearch::regex, def_omit()),
                      field("mask", &TextSearch::mask, opt_omit),
                      field("cap", &TextSearch::cap, opt_omit),
                      field("projects", &TextSearch::projects, def_omit()),
                      field("only", &TextSearch::only, def_omit()),
                      field("buffers", &TextSearch::buffers, def_omit())};
  }
  bool operator==(const TextSearch&) const = default;
};

struct TerminalsSearch {
  std::string query;
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;
  std::vector<ProjectId> projects;
  std::vector<TerminalId> terminals;

  Check check() const;

  static constexpr std::string_view record_name = "TerminalsSearch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("query", &TerminalsSearch::query),
                      field("case_sensitive", &TerminalsSearch::case_sensitive, def_omit()),
                      field("whole_word", &TerminalsSearch::whole_word, def_omit()),
                      field("regex", &TerminalsSearch::regex, def_omit()),
                      field("projects", &TerminalsSearch::projects, def_omit()),
                      field("terminals", &TerminalsSearch::terminals, def_omit())};
  }
  bool operator==(const TerminalsSearch&) const = default;
};

struct SymbolsSearch {
  std::vector<ProjectId> projects;  // required, and must not be empty
  std::string query;

  Check check() const;

  static constexpr std::string_view record_name = "SymbolsSearch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("projects", &SymbolsSearch::projects),
                      field("query", &SymbolsSearch::query)};
  }
  bool operator==(const SymbolsSearch&) const = default;
};

// ---- replies ---------------------------------------------------------------------------------

// [start, end) of a match in UTF-16 code units of the shown text, cut to its bounds.
using Range = std::pair<std::uint32_t, std::uint32_t>;

struct Hit {
  std::uint32_t line = 0;
  std::string text;        // possibly a part of a long line
  std::uint32_t from = 0;  // where `text` starts in the whole line
  std::vector<Range> ranges;
  static constexpr std::string_view record_name = "Hit";
  static auto fields() {
    using namespace record;
    return std::tuple{field("line", &Hit::line), field("text", &Hit::text),
                      field("from", &Hit::from), field("ranges", &Hit::ranges)};
  }
  bool operator==(const Hit&) const = default;
};

struct ContextLine {
  std::uint32_t line = 0;
  std::string text;
  static constexpr std::string_view record_name = "ContextLine";
  static auto fields() {
    using namespace record;
    return std::tuple{field("line", &ContextLine::line), field("text", &ContextLine::text)};
  }
  bool operator==(const ContextLine&) const = default;
};

struct FileHits {
  ProjectId project;
  FolderId folder;
  std::string path;
  bool buffer = false;  // from an unsaved text of the window
  std::vector<Hit> hits;
  std::vector<ContextLine> context;
  static constexpr std::string_view record_name = "FileHits";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &FileHits::project), field("folder", &FileHits::folder),
                      field("path", &FileHits::path),
                      field("buffer", &FileHits::buffer, def_omit()),
                      field("hits", &FileHits::hits), field("context", &FileHits::context)};
  }
  bool operator==(const FileHits&) const = default;
};

// A part of the request that the search could not use.
struct Invalid {
  std::string field;    // "query" or "mask"
  std::string message;  // the search service's text
  std::optional<std::uint32_t> at;  // where in that text, when known
  static constexpr std::string_view record_name = "Invalid";
  static auto fields() {
    using namespace record;
    return std::tuple{record::field("field", &Invalid::field),
                      record::field("message", &Invalid::message),
                      record::field("at", &Invalid::at, opt_omit)};
  }
  bool operator==(const Invalid&) const = default;
};

struct TextReply {
  std::vector<FileHits> files;
  bool more = false;
  bool partial = false;
  bool capped = false;
  bool stopped = false;
  std::vector<FolderId> slow;
  std::uint64_t large = 0;         // files passed over for their size
  std::optional<Invalid> invalid;  // written as null when none
  bool cancelled = false;
  static constexpr std::string_view record_name = "TextReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("files", &TextReply::files),     field("more", &TextReply::more),
                      field("partial", &TextReply::partial), field("capped", &TextReply::capped),
                      field("stopped", &TextReply::stopped), field("slow", &TextReply::slow),
                      field("large", &TextReply::large),
                      field("invalid", &TextReply::invalid, opt_null),
                      field("cancelled", &TextReply::cancelled)};
  }
  bool operator==(const TextReply&) const = default;
};

struct TerminalHit {
  std::uint64_t offset = 0;  // in the terminal's output
  std::uint32_t line = 0;
  std::string text;
  std::uint32_t from = 0;
  std::vector<Range> ranges;
  static constexpr std::string_view record_name = "TerminalHit";
  static auto fields() {
    using namespace record;
    return std::tuple{field("offset", &TerminalHit::offset), field("line", &TerminalHit::line),
                      field("text", &TerminalHit::text), field("from", &TerminalHit::from),
                      field("ranges", &TerminalHit::ranges)};
  }
  bool operator==(const TerminalHit&) const = default;
};

struct TerminalHits {
  TerminalId terminal;
  std::uint64_t count = 0;  // lines that matched; `hits` may hold fewer
  std::vector<TerminalHit> hits;
  static constexpr std::string_view record_name = "TerminalHits";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminal", &TerminalHits::terminal),
                      field("count", &TerminalHits::count), field("hits", &TerminalHits::hits)};
  }
  bool operator==(const TerminalHits&) const = default;
};

struct TerminalsReply {
  std::vector<TerminalHits> terminals;
  bool more = false;
  bool stopped = false;
  std::optional<Invalid> invalid;  // written as null when none
  bool cancelled = false;
  static constexpr std::string_view record_name = "TerminalsReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("terminals", &TerminalsReply::terminals),
                      field("more", &TerminalsReply::more),
                      field("stopped", &TerminalsReply::stopped),
                      field("invalid", &TerminalsReply::invalid, opt_null),
                      field("cancelled", &TerminalsReply::cancelled)};
  }
  bool operator==(const TerminalsReply&) const = default;
};

struct Symbol {
  ProjectId project;
  FolderId folder;  // whose language server found it
  std::string path;
  std::string name;
  std::uint8_t kind = 0;  // the language server protocol's symbol kind number
  std::string container;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  static constexpr std::string_view record_name = "Symbol";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &Symbol::project), field("folder", &Symbol::folder),
                      field("path", &Symbol::path),       field("name", &Symbol::name),
                      field("kind", &Symbol::kind),       field("container", &Symbol::container),
                      field("line", &Symbol::line),       field("col", &Symbol::col)};
  }
  bool operator==(const Symbol&) const = default;
};

// A language server that did not answer.
struct Missed {
  ProjectId project;
  FolderId folder;
  std::string language;
  static constexpr std::string_view record_name = "Missed";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &Missed::project), field("folder", &Missed::folder),
                      field("language", &Missed::language)};
  }
  bool operator==(const Missed&) const = default;
};

struct SymbolsReply {
  std::vector<Symbol> symbols;
  std::uint32_t servers = 0;  // asked
  std::vector<Missed> missed;
  std::uint32_t outside = 0;  // symbols named outside the project's folders, left out
  bool more = false;
  bool stopped = false;
  bool cancelled = false;
  static constexpr std::string_view record_name = "SymbolsReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("symbols", &SymbolsReply::symbols),
                      field("servers", &SymbolsReply::servers),
                      field("missed", &SymbolsReply::missed),
                      field("outside", &SymbolsReply::outside),
                      field("more", &SymbolsReply::more),
                      field("stopped", &SymbolsReply::stopped),
                      field("cancelled", &SymbolsReply::cancelled)};
  }
  bool operator==(const SymbolsReply&) const = default;
};

}  // namespace brelk::search
