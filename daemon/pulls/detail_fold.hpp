#pragma once
// The detail read of one pull request: the arguments of its "gh api graphql" run and the fold of
// the answer into a Detail.
//
//   detail_argv(slug, number, small)  none for a bad owner, name or a number below 1.
//   fold_detail(answer, slug, number, small)  the parse error when the answer is not JSON, the
//                          shape error when it holds no pull request object, when its summary
//                          does not read or its id is no node id; everything else that is
//                          missing or ill-typed becomes an absent value, a zero or a skipped
//                          element. An answer with errors beside its data folds, but none of its
//                          lists counts as complete.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/pulls/detail.hpp"

namespace brelk::pulls::detail {

std::optional<std::vector<std::string>> detail_argv(const Slug& slug, std::int32_t number, bool small);

std::expected<Detail, fold::FoldError> fold_detail(std::string_view answer, const Slug& slug, std::uint32_t number,
                                                   bool small);

// "owner=" and "name=" arguments take only names that owner_ok and repo_ok accept and that do
// not begin with "-".
bool slug_ok(const Slug& slug);

}  // namespace brelk::pulls::detail
