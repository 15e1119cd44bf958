#pragma once
// A JSON document read once, for answers too large to build as a generic value on every read
// (a detail answer may hold 16 MiB in some hundred thousand values).
//
//   tree::Document::read(text)  the document, or none exactly when json::parse refuses the text
//                               (the same strict reading: RFC 8259, valid UTF-8, at most
//                               json::kMaxDepth levels, numbers kept as unsigned, signed or
//                               float like json::parse keeps them).
//   Value                       one value of the document: its type, its text or number, the
//                               elements of an array (in order) and the members of an object
//                               (`find` gives the last one with the key, as json::parse keeps
//                               the last of a repeated key).
//   to_json(v)                  the same value as json::parse would give it.
//
// All values live in one array in document order, each followed by its elements (a member by
// its key first), so a read makes a few allocations whatever its size. Texts without escapes
// are viewed in the read text, which must outlive the document; the others are decoded once
// into the document's own buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/json.hpp"

namespace brelk::pulls::tree {

class Value {
 public:
  // `key`: the name of an object's member, just before the member's value.
  enum class Type : std::uint8_t {
    null, boolean, unsigned_number, signed_number, float_number, string, array, object, key
  };

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool is_boolean() const { return type_ == Type::boolean; }
  bool is_number_unsigned() const { return type_ == Type::unsigned_number; }
  bool is_string() const { return type_ == Type::string; }
  bool is_array() const { return type_ == Type::array; }
  bool is_object() const { return type_ == Type::object; }

  bool boolean() const { return is_boolean() && u_.flag; }
  std::uint64_t unsigned_number() const { return is_number_unsigned() ? u_.u : 0; }
  std::string_view text() const { return is_string() ? u_.text : std::string_view{}; }

  // The elements of an array or the members of an object; 0 for any other value.
  std::size_t size() const { return is_array() || is_object() ? u_.count : 0; }
  bool empty() const { return size() == 0; }

  // The elements of an array, in order (none for any other value).
  class Iterator {
   public:
    explicit Iterator(const Value* at) : at_(at) {}
    const Value& operator*() const { return *at_; }
    const Value* operator->() const { return at_; }
    Iterator& operator++() {
      at_ += at_->span_;
      return *this;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const Value* at_;
  };
  Iterator begin() const { return Iterator(is_array() ? this + 1 : this + span_); }
  Iterator end() const { return Iterator(this + span_); }
  // The element at `index` (< size()) of an array.
  const Value& operator[](std::size_t index) const;

  // The member of an object with this key (the last one when the key is given twice); nullptr
  // for a missing key or a value that is no object.
  const Value* find(std::string_view key) const;

 private:
  friend class Document;
  friend class Reader;
  friend json::Value to_json(const Value& v);

  union Payload {
    bool flag;
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::string_view text;  // a string's text, a key's name
    std::uint32_t count;    // elements or members
  } u_{.u = 0};
  std::uint32_t span_ = 1;  // this value and everything inside it
  Type type_ = Type::null;
};

class Document {
 public:
  static std::optional<Document> read(std::string_view text);
  const Value& root() const { return values_.front(); }

 private:
  friend class Reader;
  std::vector<Value> values_;
  std::unique_ptr<char[]> decoded_;  // texts with escapes; never longer than the read text
};

json::Value to_json(const Value& v);

}  // namespace brelk::pulls::tree
