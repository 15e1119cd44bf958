#include "harness/jsonc_edit.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "harness/scan.hpp"

namespace brelk::harness::jsonc {

namespace {

std::unexpected<Failure> refused(std::string message) {
  return brelk::fail("refused", std::move(message));
}

// Where a path leads in a parsed text.
struct Walk {
  const Node* container = nullptr;  // the last object found along the path
  std::size_t found = 0;            // how many path keys were found
  const Entry* entry = nullptr;     // the member, when the whole path was found
  bool complete = false;
};

Result<Walk> walk(const Node& root, const Path& path, std::string_view key) {
  Walk w;
  w.container = &root;
  for (const auto& k : path) {
    auto e = find(w.container->kind, k);
    if (!e) return std::unexpected(e.error());
    if (!*e) return w;
    if (!(*e)->value.kind.object) return refused(fmt::format("{} is not an object", k));
    w.container = &(*e)->value;
    ++w.found;
  }
  w.complete = true;
  auto e = find(w.container->kind, key);
  if (!e) return std::unexpected(e.error());
  w.entry = *e;
  return w;
}

bool space_or_tab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool unicode_space(char32_t c) { return scan::unicode_space(c); }

Result<const Entry*> find(const Kind& kind, std::string_view key) {
  if (!kind.object) return refused(fmt::format("{} is not an object", key));
  const Entry* first = nullptr;
  for (const auto& e : kind.entries) {
    if (e.key != key) continue;
    if (first) return refused(fmt::format("{} is twice in one object", key));
    first = &e;
  }
  return first;
}

std::size_t line_start(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  auto lf = text.substr(0, offset).rfind('\n');
  return lf == std::string_view::npos ? 0 : lf + 1;
}

bool starts_line(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  for (std::size_t i = line_start(text, offset); i < offset; ++i)
    if (!space_or_tab(text[i])) return false;
  return true;
}

std::string indent_of(std::string_view text, std::size_t offset) {
  std::size_t i = line_start(text, offset), j = i;
  while (j < text.size() && space_or_tab(text[j])) ++j;
  return std::string(text.substr(i, j - i));
}

std::size_t after_line_comments(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  while (i < text.size()) {
    if (space_or_tab(text[i])) {
      ++i;
    } else if (text.substr(i, 2) == "/*") {
      auto close = text.find("*/", i + 2);
      if (close == std::string_view::npos) return offset;
      if (text.substr(i, close - i).find_first_of("\n") != std::string_view::npos) return offset;
      i = close + 2;
    } else {
      break;
    }
  }
  if (i >= text.size()) return text.size();
  if (text.substr(i, 2) == "//") {
    // Like the parser, only a line feed ends a line comment: a lone carriage return stays in it.
    auto lf = text.find('\n', i);
    if (lf == std::string_view::npos) return text.size();
    return text[lf - 1] == '\r' ? lf - 1 : lf;
  }
  if (text[i] == '\n' || text[i] == '\r') return i;
  return offset;
}

std::string inline_text(const Json& v) {
  std::string out;
  switch (v.type()) {
    case Json::Type::Null:
    case Json::Type::Bool:
    case Json::Type::Number:
    case Json::Type::String:
      v.write(out, 0);
      return out;
    case Json::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : *v.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += inline_text(item);
      }
      out += ']';
      return out;
    }
    case Json::Type::Object: {
      out += '{';
      bool first = true;
      for (const auto& [k, item] : *v.as_object()) {
        if (!first) out += ", ";
        first = false;
        quote_into(out, k);
        out += ": ";
        out += inline_text(item);
      }
      out += '}';
      return out;
    }
  }
  return out;
}

std::string member_text(const Path& path, std::string_view key, const Json& value,
                        std::string_view indentation, std::string_view unit,
                        std::string_view newline) {
  if (path.empty()) return quote(key) + ": " + inline_text(value);
  std::string deeper = std::string(indentation) + std::string(unit);
  Path rest(path.begin() + 1, path.end());
  std::string out = quote(path.front());
  out += ": {";
  out += newline;
  out += deeper;
  out += member_text(rest, key, value, deeper, unit, newline);
  out += newline;
  out += indentation;
  out += '}';
  return out;
}

std::string apply(std::string_view text, const std::vector<Insertion>& insertions,
                  const std::vector<Removal>& removals) {
  struct Edit {
    std::size_t offset;
    bool removal;
    std::size_t index;
  };
  std::vector<Edit> edits;
  for (std::size_t i = 0; i < insertions.size(); ++i) edits.push_back({insertions[i].offset, false, i});
  for (std::size_t i = 0; i < removals.size(); ++i) edits.push_back({removals[i].start, true, i});
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    return !a.removal && b.removal;
  });
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t cursor = 0;
  for (const auto& e : edits) {
    std::size_t at = std::min(e.offset, text.size());
    if (at > cursor) {
      out.append(text.substr(cursor, at - cursor));
      cursor = at;
    }
    if (!e.removal) {
      out += insertions[e.index].text;
    } else {
      std::size_t end = std::min(removals[e.index].end, text.size());
      if (end > cursor) cursor = end;
    }
  }
  if (cursor < text.size()) out.append(text.substr(cursor));
  return out;
}

Result<std::optional<MemberValue>> member(std::string_view text, const Path& path,
                                          std::string_view key) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto w = walk(parsed->node, path, key);
  if (!w) return std::unexpected(w.error());
  if (!w->complete || !w->entry) return std::optional<MemberValue>{};
  std::size_t start = w->entry->value.start, end = w->entry->value.end;
  Parser again(text.substr(start, end - start));
  auto v = again.value(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<MemberValue>{MemberValue{std::move(v->value), start, end}};
}

Result<std::string> insert(std::string_view text, const Path& path, std::string_view key,
                           const Json& value) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto w = walk(parsed->node, path, key);
  if (!w) return std::unexpected(w.error());
  Path create;
  if (!w->complete) {
    create.assign(path.begin() + static_cast<std::ptrdiff_t>(w->found), path.end());
  } else if (w->entry) {
    return refused(fmt::format("{} is there already", key));
  }
  const Node& box = *w->container;
  if (!box.kind.object) return refused("the container is not an object");

  std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::string box_indent = indent_of(text, box.start);
  const Entry* last = box.kind.entries.empty() ? nullptr : &box.kind.entries.back();
  std::string indentation, unit;
  if (last && starts_line(text, last->member_start)) {
    indentation = indent_of(text, last->member_start);
    unit = indentation.find('\t') != std::string::npos ? "\t" : "  ";
  } else {
    unit = box_indent.find('\t') != std::string::npos ? "\t" : "  ";
    indentation = box_indent + unit;
  }
  std::string m = member_text(create, key, value, indentation, unit, newline);

  std::vector<Insertion> ins;
  if (last && last->comma) {
    ins.push_back({after_line_comments(text, last->comma->end), newline + indentation + m + ","});
  } else if (last) {
    std::size_t e = last->value.end;
    std::size_t p = after_line_comments(text, e);
    if (p == e) {
      ins.push_back({e, "," + newline + indentation + m});
    } else {
      ins.push_back({e, ","});
      ins.push_back({p, newline + indentation + m});
    }
  } else {
    std::string_view inside = text.substr(box.start + 1, box.end - box.start - 2);
    bool white = std::all_of(inside.begin(), inside.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    });
    std::string tail = white ? newline + box_indent : "";
    ins.push_back({box.start + 1, newline + indentation + m + tail});
  }
  return apply(text, ins, {});
}

Result<std::string> remove(std::string_view text, const Path& path, std::string_view key) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto w = walk(parsed->node, path, key);
  if (!w) return std::unexpected(w.error());
  if (!w->complete || !w->entry) return std::string(text);
  const Entry& m = *w->entry;
  const auto& entries = w->container->kind.entries;
  std::size_t index = static_cast<std::size_t>(&m - entries.data());

  std::vector<Removal> rm;
  std::optional<Span> previous_comma;
  std::size_t s = m.member_start, q;
  if (m.comma) {
    q = m.comma->end;
  } else {
    q = m.value.end;
    if (index > 0 && entries[index - 1].comma) {
      previous_comma = entries[index - 1].comma;
      rm.push_back({previous_comma->start, previous_comma->end});
    }
  }

  auto lf = text.find('\n', q);
  std::size_t eol = lf == std::string_view::npos ? text.size() : lf;
  bool rest_blank = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(q),
                                text.begin() + static_cast<std::ptrdiff_t>(eol), [](char c) {
                                  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
                                });
  if (starts_line(text, s) && rest_blank) {
    rm.push_back({line_start(text, s), std::min(eol + 1, text.size())});
    return apply(text, {}, rm);
  }

  std::size_t from = s;
  if (previous_comma) {
    bool white = true;
    for (std::size_t i = previous_comma->end; i < s && white;) {
      std::size_t len = 0;
      char32_t c = scan::decode_utf8(text, i, len);
      white = unicode_space(c);
      i += len;
    }
    if (white) from = previous_comma->end;
  } else {
    while (q < text.size() && space_or_tab(text[q])) ++q;
  }
  rm.push_back({from, q});
  return apply(text, {}, rm);
}

Result<std::string> replace(std::string_view text, const Path& path, std::string_view key,
                            const Json& value) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto w = walk(parsed->node, path, key);
  if (!w) return std::unexpected(w.error());
  if (!w->complete || !w->entry) return refused(fmt::format("{} is not there", key));
  std::string out(text.substr(0, w->entry->value.start));
  out += inline_text(value);
  out.append(text.substr(w->entry->value.end));
  return out;
}

Json to_value(const Json& v) {
  if (const auto* a = v.as_array()) {
    Json::Array items;
    items.reserve(a->size());
    for (const auto& item : *a) items.push_back(to_value(item));
    return Json(std::move(items));
  }
  if (const auto* o = v.as_object()) {
    std::map<std::string, Json> sorted;
    for (const auto& [k, item] : *o) sorted[k] = to_value(item);
    Json::Object members;
    members.reserve(sorted.size());
    for (auto& [k, item] : sorted) members.emplace_back(k, std::move(item));
    return Json(std::move(members));
  }
  return v;
}

void without(Json& value, const Json* reference, const Path& path, std::string_view key,
             bool prune) {
  auto* members = value.as_object();
  if (!members) return;
  if (path.empty()) {
    std::erase_if(*members, [&](const Json::Member& m) { return m.first == key; });
    return;
  }
  const std::string& first = path.front();
  Json* child = value.get(first);
  if (!child) return;
  const Json* child_reference = reference ? reference->get(first) : nullptr;
  Path rest(path.begin() + 1, path.end());
  without(*child, child_reference, rest, key, prune);
  if (prune && !child_reference && child->is_object() && child->as_object()->empty())
    std::erase_if(*members, [&](const Json::Member& m) { return m.first == first; });
}

Result<void> check(std::string_view before, std::string_view after, const Path& path,
                   std::string_view key) {
  auto b = parse(before);
  if (!b) return std::unexpected(b.error());
  auto a = parse(after);
  if (!a) return std::unexpected(a.error());
  Json bv = to_value(b->value);
  Json av = to_value(a->value);
  Json bw = bv;
  without(bw, nullptr, path, key, false);
  without(av, &bv, path, key, true);
  if (!(bw == av)) return refused("the edit changed more than its member");
  return {};
}

}  // namespace brelk::harness::jsonc
