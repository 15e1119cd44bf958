#pragma once
// What the tests of the request families share: reading a body through a table that one family
// plugged, and checking a table of bodies that read or fail with a given text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control.hpp"

namespace brelk::control::test {

// A body and the text its failure holds; an empty text: it reads.
struct BodyCase {
  std::string body;
  std::string failure;
};

// Reads `body` through a table that `plug` filled.
template <class Plug>
Result<Request> read_with(Plug plug, const std::string& body) {
  Table t;
  (void)plug(t);
  return Request::from_body(body, t);
}

// Each case (anything with a `body` and a `failure`) reads, or fails with its text.
template <class Read, class Cases>
void expect_bodies(const Read& read, const Cases& cases) {
  for (const auto& c : cases) {
    const auto r = read(c.body);
    if (c.failure.empty()) {
      EXPECT_TRUE(r.has_value()) << c.body << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_NE(r.error().message.find(c.failure), std::string::npos) << r.error().message;
    }
  }
}

}  // namespace brelk::control::test
