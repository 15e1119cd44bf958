#pragma once
// The open searches of the hub: the text searches of files and of terminals and the symbol
// searches whose work runs elsewhere and whose reply comes later. Each gets a serial, a deadline
// and a cancel token; a connection has at most one of each kind; a late result finds its search
// by serial, or nothing once the search was cancelled, finished or expired. Hub thread only.
//
//   Opens::open(conn, kind, re, now, payload)   cancels the connection's search of that kind
//                          (returned in Started::replaced, to be answered "cancelled"), opens a
//                          new one with the next serial and the kind's deadline.
//   Opens::cancel(conn, kind) / finish(conn, kind, serial)   take an entry out (finish only
//                          when the serial is the entry's); its token moves, so its workers stop.
//   Opens::entry(conn, kind, serial)   the entry for changes in place, when the serial matches.
//   Opens::locate(serial)  the connection and kind of the entry with this serial.
//   Opens::wait(now)       the time to the earliest deadline (zero once one passed), none when
//                          nothing is open.
//   Opens::expired(now)    takes out every entry whose deadline passed, in key order.
//   Opens::left(conn)      cancels and drops every entry of a connection; no reply is sent.
// A token is 0 while its search is live; workers compare it with 0 (acquire).
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "daemon/search/pool.hpp"

namespace brelk::search {

enum class Kind : std::uint8_t { files = 0, terminals = 1, symbols = 2 };

inline constexpr std::chrono::milliseconds kTextSearchTime{4'000};  // files and terminals
inline constexpr std::chrono::milliseconds kSymbolSearchTime{1'500};

using OpenClock = std::chrono::steady_clock;

struct OpenEntry {
  std::any payload;  // the kind's own state
  OpenClock::time_point deadline;
  Token token;
  std::uint64_t re = 0;  // the request id the reply goes to
  std::uint64_t serial = 0;
};

struct Started {
  std::optional<OpenEntry> replaced;
  Token token;
  std::uint64_t serial = 0;
};

struct Expired {
  std::uint64_t conn = 0;
  Kind kind = Kind::files;
  OpenEntry entry;
};

class Opens {
 public:
  Started open(std::uint64_t conn, Kind kind, std::uint64_t re, OpenClock::time_point now, std::any payload);
  std::optional<OpenEntry> cancel(std::uint64_t conn, Kind kind);
  std::optional<OpenEntry> finish(std::uint64_t conn, Kind kind, std::uint64_t serial);
  OpenEntry* entry(std::uint64_t conn, Kind kind, std::uint64_t serial);
  std::optional<std::pair<std::uint64_t, Kind>> locate(std::uint64_t serial) const;
  std::optional<OpenClock::duration> wait(OpenClock::time_point now) const;
  std::vector<Expired> expired(OpenClock::time_point now);
  void left(std::uint64_t conn);

  std::size_t size() const { return entries_.size(); }
  static OpenClock::duration time_of(Kind kind);

 private:
  std::uint64_t serial_ = 0;
  std::map<std::pair<std::uint64_t, Kind>, OpenEntry> entries_;
};

}  // namespace brelk::search
