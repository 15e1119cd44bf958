#pragma once
// The web UI's command arguments that become request payloads: the three searches and the
// files that narrow a text search, the files of a file-name search, the side of a diff, the
// picks of a spec attach and the subtree of a task start. Each reads, in the UI-argument
// context, from an object or from the array of its values in table order; values left off the
// end of an array take their defaults (optional keys none). The counts an array may hold:
//
//   TextSearch 1 to 9   TerminalsSearch 1 to 6   SymbolsSearch 2   Only 3   Buffer 4
//   SearchFile 2        Pick 2 or 3              TaskIdentity 2
//
// An array outside its count fails with the kit's texts: "invalid length N, expected struct X
// with K elements" (too few) or "invalid length N, expected fewer elements in array". Null reads
// only for the optional keys ("mask", "cap", a pick's "format"). The limits of a search (its
// query's length and characters) are the sending command's, not these readers'.
//
//   from_ui<T>(v)         one record, at the top of an argument.
//   text_search(v), terminals_search(v), symbols_search(v)
//   search_files(v)       an array of SearchFile (each also [folder, path]).
//   against(v)            "head", "staged", "unstaged" or "branch" exactly.
//   picks(v)              an array of Pick: {"home","name","format"} or [home, name, format?].
//   subtree(v)            an array of TaskIdentity: {"number","text"} or [number, text].
//   Ui<T>, UiList<T>      the same readers as field codecs, for a command's argument record:
//                         field("search", &Args::search, record::req, Ui<TextSearch>{}).
//   command_args<T>(command, args)   a command body's arguments as its record T. The router has
//                         read every key by the command's row before the body runs, so a record
//                         that agrees with its row always reads; one that does not fails with the
//                         router's own text for its first bad key, never with a text of its own.
#include <cstddef>
#include <string>
#include <vector>

#include "app/codec/codec.hpp"
#include "app/shell/invalid_args.hpp"
#include "protocol/files.hpp"
#include "protocol/search.hpp"
#include "protocol/spec_store.hpp"
#include "protocol/task.hpp"

namespace brelk::app::codec {

// The counts of values a record may be given as; only the records above have them.
template <class T>
struct ArrayCounts;
template <>
struct ArrayCounts<search::TextSearch> {
  static constexpr std::size_t least = 1, most = 9;
};
template <>
struct ArrayCounts<search::TerminalsSearch> {
  static constexpr std::size_t least = 1, most = 6;
};
template <>
struct ArrayCounts<search::SymbolsSearch> {
  static constexpr std::size_t least = 2, most = 2;
};
template <>
struct ArrayCounts<search::Only> {
  static constexpr std::size_t least = 3, most = 3;
};
template <>
struct ArrayCounts<search::Buffer> {
  static constexpr std::size_t least = 4, most = 4;
};
template <>
struct ArrayCounts<files::SearchFile> {
  static constexpr std::size_t least = 2, most = 2;
};
template <>
struct ArrayCounts<Pick> {
  static constexpr std::size_t least = 2, most = 3;
};
template <>
struct ArrayCounts<TaskIdentity> {
  static constexpr std::size_t least = 2, most = 2;
};

template <class T>
struct Ui {
  static void write(json::Ordered& out, const T& v) { record::Codec<T>::write(out, v); }
  static void write_text(record::TextOut& out, const T& v) { record::Codec<T>::write_text(out, v); }
  static bool read(const json::Value& in, T& out, record::Reader& r) {
    if (!in.is_array()) return record::Codec<T>::read(in, out, r);
    constexpr std::size_t least = ArrayCounts<T>::least, most = ArrayCounts<T>::most;
    static_assert(most <= record::detail::field_count<T>);
    if (in.size() > most) return r.invalid_length(in.size(), "fewer elements in array");
    if (in.size() < least) {
      return r.invalid_length(in.size(), fmt::format("struct {} with {} element{}", record::name_of<T>(), least,
                                                     least == 1 ? "" : "s"));
    }
    // The values under their keys: the object reader then gives each key its rule.
    json::Value object = json::Value::object();
    std::size_t k = 0;
    const auto put = [&](const auto& f) {
      if (k < in.size()) object[std::string(f.key)] = in[k];
      ++k;
    };
    std::apply([&](const auto&... f) { (put(f), ...); }, record::detail::table_of<T>());
    return record::Codec<T>::read(object, out, r);
  }
};

template <class T>
struct UiList {
  static void write(json::Ordered& out, const std::vector<T>& v) { record::Codec<std::vector<T>>::write(out, v); }
  static void write_text(record::TextOut& out, const std::vector<T>& v) {
    record::Codec<std::vector<T>>::write_text(out, v);
  }
  static bool read(const json::Value& in, std::vector<T>& out, record::Reader& r) {
    if (!in.is_array()) return r.invalid_type(in, "a sequence");
    out.clear();
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
      record::Enter step(r, k);
      T x{};
      if (!Ui<T>::read(in[k], x, r)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
};

namespace detail {
template <class C, class X>
Result<X> read_ui(const json::Value& v) {
  record::Reader r(kUiArgument);
  X out{};
  if (!C::read(v, out, r)) return fail("invalid-data", r.failed() ? r.message() : std::string("the value does not read"));
  return out;
}
}  // namespace detail

template <class T>
Result<T> from_ui(const json::Value& v) {
  return detail::read_ui<Ui<T>, T>(v);
}

template <class T>
std::expected<T, std::string> command_args(std::string_view command, const json::Value& args) {
  record::Reader r(kUiArgument);
  T out{};
  if (record::Codec<T>::read(args, out, r)) return out;
  const std::string message = r.failed() ? r.message() : std::string("the value does not read");
  // The key that failed: the first step of where the reader stood, or the field it missed.
  std::string key;
  if (!r.failed_at().empty()) {
    if (const auto* name = std::get_if<std::string>(&r.failed_at().front())) key = *name;
  } else if (message.starts_with("missing field `") && message.ends_with("`")) {
    key = message.substr(15, message.size() - 16);
    return std::unexpected(invalid_args(command, key, missing_key(command, key)));
  }
  return std::unexpected(invalid_args(command, key, message));
}

Result<search::TextSearch> text_search(const json::Value& v);
Result<search::TerminalsSearch> terminals_search(const json::Value& v);
Result<search::SymbolsSearch> symbols_search(const json::Value& v);
Result<std::vector<files::SearchFile>> search_files(const json::Value& v);
Result<files::Against> against(const json::Value& v);
Result<std::vector<Pick>> picks(const json::Value& v);
Result<std::vector<TaskIdentity>> subtree(const json::Value& v);

}  // namespace brelk::app::codec
