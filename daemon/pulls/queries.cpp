/*
 * Derives the small detail query from the full text by shrinking four list sizes; the work happens
 * once, on the first call, and later calls return a view of the same static string.
 */
#include "daemon/pulls/queries.hpp"

namespace brelk::pulls::graphql {
namespace {

void swap_once(std::string& text, std::string_view from, std::string_view to) {
  // The text must contain `from`: otherwise find gives npos and replace throws std::out_of_range.
  text.replace(text.find(from), from.size(), to);
}

}  // namespace

std::string_view small_query() {
  // 50 comments, reviews and threads instead of 100; 20 comments a thread instead of 50.
  static const std::string text = [] {
    std::string q(kFullQuery);
    swap_once(q, "\n      comments(last: 100)", "\n      comments(last: 50)");
    swap_once(q, "\n      reviews(last: 100)", "\n      reviews(last: 50)");
    swap_once(q, "\n      reviewThreads(last: 100)", "\n      reviewThreads(last: 50)");
    // The eight-space indent picks the comments inside a thread; the pull request's own list, now
    // also 50, has six.
    swap_once(q, "\n        comments(last: 50)", "\n        comments(last: 20)");
    return q;
  }();
  return text;
}

}  // namespace brelk::pulls::graphql
