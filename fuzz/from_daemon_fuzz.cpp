// Bodies from the daemon as the window reads them (codec::from_daemon): a reply or one of the 31
// events, in the event-body context. What reads is written again by the daemon's writers; that
// text must read through the window to the same reply, or to an event that writes the same
// bytes, and through the daemon's own strict reader as well. The writer straight to text must
// give its tree's bytes. A body that does not read fails with a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "app/codec/codec.hpp"
#include "fuzz/check.hpp"
#include "protocol/control.hpp"
#include "protocol/control_events.hpp"

using namespace brelk;
using brelk::app::codec::from_daemon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = from_daemon(bytes_of(data, size));
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty());
    return 0;
  }

  if (const auto* reply = std::get_if<control::Reply>(&*read)) {
    const std::string text = reply->to_text();
    auto again = from_daemon(text);
    if (!again) std::fprintf(stderr, "%s\n%s\n", text.c_str(), again.error().message.c_str());
    FUZZ_CHECK(again.has_value());
    const auto* back = std::get_if<control::Reply>(&*again);
    FUZZ_CHECK(back != nullptr);
    FUZZ_CHECK(*back == *reply);
    return 0;
  }

  const auto& event = std::get<control::Event>(*read);
  const std::string text = event.to_text();
  FUZZ_CHECK(text == json::dump(record::to_ordered(event)));
  auto again = from_daemon(text);
  if (!again) std::fprintf(stderr, "%s\n%s\n", text.c_str(), again.error().message.c_str());
  FUZZ_CHECK(again.has_value());
  const auto* back = std::get_if<control::Event>(&*again);
  FUZZ_CHECK(back != nullptr);
  FUZZ_CHECK(back->value.index() == event.value.index());
  FUZZ_CHECK(back->to_text() == text);
  auto strict = control::Event::from_text(text);
  if (!strict) std::fprintf(stderr, "%s\n%s\n", text.c_str(), strict.error().message.c_str());
  FUZZ_CHECK(strict.has_value());
  FUZZ_CHECK(strict->to_text() == text);
  return 0;
}
