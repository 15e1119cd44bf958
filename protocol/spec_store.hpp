#pragma once
// Records of the browser of spec homes: the reply of "specs.stores" (StoresReply), one home
// (SpecHome, also the reply of "spec.choose"), the picks of "spec.attach" and its reply, and
// what is known of the openspec command ("specs.cli").
//
//   StoreClass   how a listing of spec stores went; also kept in the specs domain's snapshot
//                text. log_name() gives the form of the daemon's log lines ("Ok", "Absent",
//                "Failed", "Timeout").
//   Pick         read by the daemon: "home" and "name" required, "format" optional (missing
//                or null: none); other keys ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/record.hpp"
#include "protocol/spec.hpp"

namespace brelk {

enum class HomeKind { repo, store, folder };
inline auto describe(HomeKind) {
  return record::words<HomeKind>(
             "HomeKind",
             {{HomeKind::repo, "repo"}, {HomeKind::store, "store"}, {HomeKind::folder, "folder"}})
      .one_key_object();
}

enum class StoreClass { ok, absent, failed, timeout };
inline auto describe(StoreClass) {
  return record::words<StoreClass>("StoreClass", {{StoreClass::ok, "ok"},
                                                  {StoreClass::absent, "absent"},
                                                  {StoreClass::failed, "failed"},
                                                  {StoreClass::timeout, "timeout"}})
      .one_key_object();
}
std::string_view log_name(StoreClass c);

enum class PickResult { ok, unchanged, limit, gone };
inline auto describe(PickResult) {
  return record::words<PickResult>("PickResult", {{PickResult::ok, "ok"},
                                                  {PickResult::unchanged, "unchanged"},
                                                  {PickResult::limit, "limit"},
                                                  {PickResult::gone, "gone"}})
      .one_key_object();
}

struct HomeEntry {
  std::string name;
  SpecFormat format = SpecFormat::plain;
  bool held = false;  // the project already has this spec linked
  bool hint = false;
  std::optional<Counts> counts;
  static constexpr std::string_view record_name = "HomeEntry";
  static auto fields() {
    using namespace record;
    return std::tuple{field("name", &HomeEntry::name), field("format", &HomeEntry::format),
                      field("held", &HomeEntry::held, def_omit()),
                      field("hint", &HomeEntry::hint, def_omit()),
                      field("counts", &HomeEntry::counts, opt_omit)};
  }
  bool operator==(const HomeEntry&) const = default;
};

struct SpecHome {
  std::string id;
  HomeKind kind = HomeKind::folder;
  std::string name;
  std::optional<std::string> branch;
  bool other = false;
  std::vector<HomeEntry> entries;  // written even when reading the home failed
  std::optional<std::string> error;
  static constexpr std::string_view record_name = "SpecHome";
  static auto fields() {
    using namespace record;
    return std::tuple{field("id", &SpecHome::id),
                      field("kind", &SpecHome::kind),
                      field("name", &SpecHome::name),
                      field("branch", &SpecHome::branch, opt_omit),
                      field("other", &SpecHome::other, def_omit()),
                      field("entries", &SpecHome::entries),
                      field("error", &SpecHome::error, opt_omit)};
  }
  bool operator==(const SpecHome&) const = default;
};

struct StoresReply {
  std::string ticket;
  std::optional<std::string> version;
  std::optional<std::int64_t> at;  // milliseconds since 1970, from whole seconds
  std::optional<StoreClass> class_;
  std::vector<SpecHome> homes;
  static constexpr std::string_view record_name = "StoresReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("ticket", &StoresReply::ticket),
                      field("version", &StoresReply::version, opt_omit),
                      field("at", &StoresReply::at, opt_omit),
                      field("class", &StoresReply::class_, opt_omit),
                      field("homes", &StoresReply::homes)};
  }
  bool operator==(const StoresReply&) const = default;
};

struct CliReply {
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool store_list = false;
  std::int64_t at = 0;  // milliseconds since 1970, from whole seconds
  static constexpr std::string_view record_name = "CliReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &CliReply::path, opt_omit),
                      field("version", &CliReply::version, opt_omit),
                      field("store_list", &CliReply::store_list, def_omit()),
                      field("at", &CliReply::at)};
  }
  bool operator==(const CliReply&) const = default;
};

struct Pick {
  std::string home;  // the SpecHome's "id"
  std::string name;  // the HomeEntry's "name"
  std::optional<SpecFormat> format;
  static constexpr std::string_view record_name = "Pick";
  static auto fields() {
    using namespace record;
    return std::tuple{field("home", &Pick::home), field("name", &Pick::name),
                      field("format", &Pick::format, opt_omit)};
  }
  bool operator==(const Pick&) const = default;
};

struct PickReply {
  std::string home;
  std::string name;
  PickResult result = PickResult::ok;
  static constexpr std::string_view record_name = "PickReply";
  static auto fields() {
    using namespace record;
    return std::tuple{field("home", &PickReply::home), field("name", &PickReply::name),
                      field("result", &PickReply::result)};
  }
  bool operator==(const PickReply&) const = default;
};

struct AttachReply {
  std::vector<PickReply> results;  // one per pick
  static constexpr std::string_view record_name = "AttachReply";
  static auto fields() { return std::tuple{record::field("results", &AttachReply::results)}; }
  bool operator==(const AttachReply&) const = default;
};

}  // namespace brelk
