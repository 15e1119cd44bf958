// Hook bodies of every harness, on arbitrary bytes: the first byte picks the harness and how many
// frames share one terminal's context, then comes the word after the harness name, a line feed,
// and the body (frames split by 0 bytes). Promises: mapping never fails; the kept context stays
// within its bounds; every text of an event is valid UTF-8; the conversation of the calling agent,
// when read, keeps the bounds of an id; taking the signals of each event never fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "daemon/agents/signals.hpp"
#include "fuzz/check.hpp"
#include "harness/registry.hpp"
#include "platform/utf8.hpp"

using namespace brelk;
using namespace brelk::harness;

namespace {

bool valid(const std::optional<std::string>& s) { return !s || utf8::valid(*s); }

void check_event(const Event& e) {
  FUZZ_CHECK(utf8::valid(e.conversation) && utf8::valid(e.cwd));
  FUZZ_CHECK(valid(e.model) && valid(e.agent) && valid(e.parent) && valid(e.entry_point));
  std::visit(
      [](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, what::ToolStart>) {
          FUZZ_CHECK(utf8::valid(w.id) && valid(w.command));
        } else if constexpr (std::is_same_v<T, what::ToolEnd>) {
          FUZZ_CHECK(utf8::valid(w.id));
        } else if constexpr (std::is_same_v<T, what::Prompt>) {
          FUZZ_CHECK(valid(w.line));
          if (w.line) FUZZ_CHECK(w.line->find('\n') == std::string::npos);
        } else if constexpr (std::is_same_v<T, what::Stop>) {
          FUZZ_CHECK(valid(w.answer));
        } else if constexpr (std::is_same_v<T, what::Ask>) {
          FUZZ_CHECK(valid(w.command));
        } else if constexpr (std::is_same_v<T, what::Answered>) {
          FUZZ_CHECK(utf8::valid(w.reply));
        } else if constexpr (std::is_same_v<T, what::Title>) {
          FUZZ_CHECK(utf8::valid(w.text));
        }
      },
      e.what);
  (void)daemon::agents::intake::signals_of(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto adapters = registry::all();
  if (adapters.empty()) return 0;
  const Harness& h = *adapters[data[0] % adapters.size()];
  std::string_view rest = bytes_of(data + 1, size - 1);
  const auto lf = rest.find('\n');
  const std::string_view word = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);

  Context context;
  Env env;
  for (const auto& name : h.forward_env()) env.push(name, "x");
  for (;;) {
    const auto zero = rest.find('\0');
    const std::string_view body = rest.substr(0, zero);
    auto input = Json::parse(body);
    if (input) {
      Raw raw{env, word.empty() ? std::nullopt : std::optional<std::string>(word), *input, 1};
      for (const Event& e : h.map(raw, context)) check_event(e);
      FUZZ_CHECK(context.entries().size() <= Context::kMaxKeys);
      for (const auto& [k, v] : context.entries()) FUZZ_CHECK(v.size() <= kMaxValue);
      if (auto who = h.caller(*input, env)) FUZZ_CHECK(!who->text().empty() && who->text().size() <= 128);
      if (auto note = h.opening_note_reply(*input, "note")) FUZZ_CHECK(utf8::valid(*note));
    }
    if (zero == std::string_view::npos) break;
    rest.remove_prefix(zero + 1);
  }
  return 0;
}
