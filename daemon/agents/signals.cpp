/*
 * Turns harness events into the daemon's signals, derives a key for a hook event, remembers
 * declined conversations and decides which terminal a conversation belongs to. An event passes
 * through bodies, which yields zero or more bodies, and signals_of wraps each in the common fields
 * from base. The key is a 64-bit hash over the serialized signal and its origin. The decision
 * works purely on the facts and context passed in and returns owned, attach or declined.
 */
#include "daemon/agents/signals.hpp"

#include <algorithm>
#include <cstring>

#include "platform/utf8.hpp"

namespace brelk::daemon::agents {

namespace intake {

namespace {

namespace w = harness::what;

Signal base(const harness::Event& e) {
  Signal s;
  s.session_id = e.conversation;
  // A folder that is empty or not valid UTF-8 is left out; the signal itself still goes on.
  if (!e.cwd.empty() && utf8::valid(e.cwd)) s.cwd = e.cwd;
  s.agent_id = e.agent;
  return s;
}

// An empty id means no id, so it becomes nullopt and two events without ids do not seem to share
// one.
std::optional<std::string> id_of(const std::string& id) {
  if (id.empty()) return std::nullopt;
  return id;
}

Tasks tasks_of(const harness::Tasks& t) {
  Tasks out;
  out.subagents = t.subagents;
  out.workflows = t.workflows;
  out.other = t.others;
  return out;
}

std::optional<Private> private_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Private(*text);
}

// The kind's own bodies.
std::vector<Body> bodies(const harness::Event& e) {
  std::vector<Body> out;
  std::visit(
      [&](const auto& what) {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, w::Start>) {
          signal::Start b;
          if (auto name = harness::name_of(what.source)) b.source = std::string(*name);
          b.model = e.model;
          out.push_back(b);
        } else if constexpr (std::is_same_v<T, w::Prompt>) {
          out.push_back(signal::Prompt{private_of(what.line)});
        } else if constexpr (std::is_same_v<T, w::Stop>) {
          // An idle stop becomes Idle alone; its tasks, outcome and answer are not passed on.
          if (what.idle) {
            out.push_back(signal::Idle{});
          } else {
            signal::Stop b;
            if (what.tasks) b.tasks = tasks_of(*what.tasks);
            b.failed = what.outcome == harness::Outcome::Failed;
            b.answer = private_of(what.answer);
            out.push_back(b);
          }
        } else if constexpr (std::is_same_v<T, w::Ask>) {
          signal::Ask b;
          b.kind = what.kind == harness::AskKind::Permission ? AskKind::Permission : AskKind::Question;
          // The command is carried for permission asks only; for a question the field stays unset.
          if (b.kind == AskKind::Permission) b.command = private_of(what.command);
          out.push_back(b);
        } else if constexpr (std::is_same_v<T, w::ToolStart>) {
          signal::ToolStart b;
          b.tool_use_id = id_of(what.id);
          if (auto name = harness::name_of(what.kind)) b.tool = std::string(*name);
          b.command = private_of(what.command);
          b.shell = what.kind == harness::ToolKind::Shell;
          b.background = what.background;
          out.push_back(b);
        } else if constexpr (std::is_same_v<T, w::ToolEnd>) {
          signal::ToolEnd b;
          b.tool_use_id = id_of(what.id);
          b.failed = what.failed;
          out.push_back(b);
          // One tool end can give two bodies, ToolEnd and then Write. The first valid path opens
          // the Write and the rest go to more: paths a, b, c give path a and more {b, c}. With no
          // valid path there is no Write.
          std::optional<signal::Write> write;
          for (const auto& path : what.paths) {
            if (!utf8::valid(path)) continue;
            if (!write) {
              write.emplace();
              write->tool_use_id = id_of(what.id);
              write->path = path;
            } else {
              write->more.push_back(path);
            }
          }
          if (write) out.push_back(std::move(*write));
        } else if constexpr (std::is_same_v<T, w::Subagent>) {
          if (what.started()) {
            out.push_back(signal::SubagentStart{});
          } else {
            signal::SubagentStop b;
            if (what.tasks) b.tasks = tasks_of(*what.tasks);
            out.push_back(b);
          }
        } else if constexpr (std::is_same_v<T, w::End>) {
          out.push_back(signal::End{std::string(harness::name_of(what.reason))});
        } else if constexpr (std::is_same_v<T, w::Title>) {
          out.push_back(signal::Title{Private(what.text)});
        } else if constexpr (std::is_same_v<T, w::Update>) {
          // Folder news: the new folder travels as the signal's folder.
          if (!e.cwd.empty() && utf8::valid(e.cwd)) out.push_back(signal::Cwd{});
        }
        // Answered and Compact give no signal of their own.
      },
      e.what);
  return out;
}

// Appends the lowest byte first whatever the machine's byte order, so the bytes hashed for a
// number are the same everywhere.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// b must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

std::vector<Pair> signals_of(const harness::Event& event) {
  std::vector<Pair> out;
  for (auto& body : bodies(event)) {
    Signal s = base(event);
    s.body = std::move(body);
    out.push_back({std::move(s), event});
  }
  const bool start = std::holds_alternative<w::Start>(event.what);
  const bool end = std::holds_alternative<w::End>(event.what);
  // A model on any other kind of event gets a signal of its own after the bodies. Start already
  // carries it, and End gives none. A Stop with a model thus yields Stop and then Model, whose
  // second field is true.
  if (event.model && !start && !end) {
    Signal s = base(event);
    s.body = signal::Model{event.model, std::holds_alternative<w::Stop>(event.what)};
    // The paired event is a copy turned into an Update, so the Stop or tool event is not paired
    // with two signals.
    harness::Event copy = event;
    copy.what = w::Update{};
    out.push_back({std::move(s), std::move(copy)});
  }
  return out;
}

// SipHash with one round per 8-byte word and three at the end. Changing the constants, rotations
// or round counts changes every key.
std::uint64_t siphash13(std::string_view bytes) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t m = 0;
    // The cast to unsigned char stops a byte of 0x80 or above from being sign-extended over the
    // higher bits.
    for (int i = 0; i < 8; ++i) m |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The final word holds the 0 to 7 leftover bytes, with the length's low byte on top. For 11
  // bytes, one full word is mixed in, bytes 8 to 10 fill bits 0 to 23 and 11 sits in bits 56 to
  // 63.
  std::uint64_t last = std::uint64_t(n & 0xFF) << 56;
  for (std::size_t i = 0; at + i < n; ++i) {
    last |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t key(const HookEvent& e) {
  std::string bytes;
  bytes += e.harness;
  // The separator keeps neighbouring fields apart: without it "ab" then "c" would hash like "a"
  // then "bc". The byte 0xFF does not occur in valid UTF-8.
  bytes.push_back('\xFF');
  const auto& conversation = e.signal.session_id;
  // The 1 or 0 tells an empty conversation id from an absent one.
  put_u64(bytes, conversation ? 1 : 0);
  if (conversation) {
    bytes += *conversation;
    bytes.push_back('\xFF');
  }
  // The time is part of the key, so the same signal at another time hashes differently.
  put_u64(bytes, e.at);
  e.signal.serialize(bytes);
  return siphash13(bytes);
}

}  // namespace intake

bool Declined::has(std::string_view harness, std::string_view conversation) const {
  return set_.contains(std::pair<std::string, std::string>(harness, conversation));
}

void Declined::remember(std::string harness, std::string conversation) {
  std::pair<std::string, std::string> entry(std::move(harness), std::move(conversation));
  // A repeated entry returns early and keeps its old place in the order, so repeating it does not
  // delay its removal. It also keeps set_ and order_ holding the same entries.
  if (set_.contains(entry)) return;
  set_.insert(entry);
  order_.push_back(std::move(entry));
  // Beyond kMax the oldest entry is forgotten, and has then answers false for it.
  while (order_.size() > kMax) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

namespace attach {

namespace {

const Fact* running(const std::vector<Fact>& facts, std::string_view id) {
  for (const auto& f : facts) {
    if (f.id == id && f.flag) return &f;
  }
  return nullptr;
}

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

// Checks run from strongest to weakest, and the number in Attach tells which one matched: 0 a
// known pair, 1 the context's own terminal, 2 the first running listed terminal, 3 a lone fit by
// folder. Ownership comes before the refusals, so an owned conversation stays owned even with
// must_not set.
Decision decide(const std::map<std::string, std::string>& owned, const std::vector<Fact>& facts,
                const Context& c) {
  if (auto it = owned.find(c.conversation); it != owned.end()) return Owned{it->second};
  if (c.must_not || (!c.kind && c.no_kind_refusal)) return DeclinedResult{};

  std::optional<std::pair<std::string, int>> match;
  for (const auto& [conversation, terminal] : c.pairs) {
    // A pair whose terminal is not running is passed over, and the search goes on to later pairs.
    if (conversation == c.conversation && running(facts, terminal)) {
      match.emplace(terminal, 0);
      break;
    }
  }
  if (!match && c.own && listed(c.terminals, *c.own) && running(facts, *c.own)) match.emplace(*c.own, 1);
  if (!match) {
    for (const auto& t : c.terminals) {
      if (running(facts, t)) {
        match.emplace(t, 2);
        break;
      }
    }
  }
  if (match) {
    // Not null: match is only set after running found this id in the same facts.
    const Fact* f = running(facts, match->first);
    if (f->texts.empty()) return Attach{match->first, std::nullopt, match->second};
    // Texts are handed over only if the kind is accepted. Without a kind, ranks 0 and 1 suffice,
    // provided something is accepted at all; rank 2 is too weak for that. If refused, anyway still
    // attaches, but without a text.
    bool take = c.kind ? listed(c.accepted, *c.kind) : (match->second <= 1 && !c.accepted.empty());
    if (take) return Attach{match->first, f->texts.front(), match->second};
    if (c.anyway) return Attach{match->first, std::nullopt, match->second};
    return DeclinedResult{};
  }

  if (c.no_fit) return DeclinedResult{};
  const Fact* fit = nullptr;
  int fits = 0;
  for (const auto& f : facts) {
    if (!f.flag || !f.harness || *f.harness != c.harness || !c.folder || !f.cwd || *f.cwd != *c.folder ||
        f.shows_harness) {
      continue;
    }
    ++fits;
    fit = &f;
  }
  // Two fits would be a guess, so only a single one counts, and only if it has no texts.
  if (fits == 1 && fit->texts.empty()) return Attach{fit->id, std::nullopt, 3};
  return DeclinedResult{};
}

}  // namespace attach

}  // namespace brelk::daemon::agents
