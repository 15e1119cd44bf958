/*
 * Writes shell effects as compact JSON, either to a file or to memory, and holds the queued
 * answers that replace a user at dialogs. Each class guards its own data with its own mutex, so
 * effects and answers may come from different threads. Answers keeps alerts and picks in separate
 * queues, and each is used up from the front.
 */
#include "app/shell/effects.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/utf8.hpp"

namespace brelk::app {

// A failed open is not reported here: is_open tells it, and line then writes nothing.
FileEffects::FileEffects(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

void FileEffects::line(const json::Ordered& effect) {
  std::string text = json::dump(effect);
  text.push_back('\n');
  // Covers the whole loop, so a line written in several parts is not mixed with another from this
  // object.
  std::lock_guard lock(mutex_);
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0 && fd_.valid()) {
    ssize_t put = ::write(fd_.get(), data, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    data += put;
    left -= static_cast<std::size_t>(put);
  }
}

void MemoryEffects::line(const json::Ordered& effect) {
  std::string text = json::dump(effect);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(text));
}

std::vector<std::string> MemoryEffects::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void Answers::add_text(std::string_view text) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view one = text.substr(0, end);
    // The last line counts even without a newline; the empty view then ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    auto value = json::parse(one);
    if (!value || !value->is_object()) continue;
    // The first key that fits decides, so an object with a boolean alert and a pick queues only
    // the alert.
    if (auto a = value->find("alert"); a != value->end() && a->is_boolean()) {
      add_alert(a->get<bool>());
    } else if (auto p = value->find("pick"); p != value->end()) {
      // A null is an answer that takes a turn: null followed by "/a" gives none to the first
      // picker and "/a" to the second.
      if (p->is_null()) add_pick(std::nullopt);
      else if (p->is_string()) add_pick(p->get<std::string>());
    } else if (auto b = value->find("pickBytes"); b != value->end() && b->is_string()) {
      // A path that is not UTF-8, which JSON cannot hold: each character up to U+00FF is one
      // byte of the path.
      const std::string text = b->get<std::string>();
      std::string bytes;
      // The character U+00E9, two bytes in UTF-8, becomes the single byte 0xE9. One character
      // above U+00FF drops the whole answer, not just that character.
      bool fits = true;
      for (std::size_t at = 0; at < text.size() && fits;) {
        const auto c = utf8::decode(text, at);
        at += c.length;
        if (c.value > 0xff) fits = false;
        else bytes.push_back(static_cast<char>(c.value));
      }
      if (fits) add_pick(std::move(bytes));
    }
  }
}

void Answers::add_alert(bool answer) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(answer);
}

void Answers::add_pick(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  picks_.push_back(std::move(answer));
}

bool Answers::alert() {
  std::lock_guard lock(mutex_);
  if (alerts_.empty()) return false;
  bool answer = alerts_.front();
  alerts_.pop_front();
  return answer;
}

std::optional<std::string> Answers::pick() {
  std::lock_guard lock(mutex_);
  if (picks_.empty()) return std::nullopt;
  auto answer = std::move(picks_.front());
  picks_.pop_front();
  return answer;
}

}  // namespace brelk::app
