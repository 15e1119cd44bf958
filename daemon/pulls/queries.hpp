#pragma once
// The GraphQL texts that the daemon sends through "gh api graphql": the two forms of the detail
// query, the one-thread query and the four mutations. Each lives here once.
#include <string>
#include <string_view>

namespace brelk::pulls::graphql {

// The detail of one pull request.
inline constexpr std::string_view kFullQuery =
    "query($owner: String!, $name: String!, $number: Int!) {\n"
    "  viewer { login avatarUrl(size: 64) }\n"
    "  repository(owner: $owner, name: $name) {\n"
    "    pullRequest(number: $number) {\n"
    "      id number state isDraft title createdAt updatedAt mergedAt closedAt\n"
    "      author { __typename login avatarUrl(size: 64) }\n"
    "      headRefName baseRefName isCrossRepository headRepositoryOwner { login }\n"
    "      additions deletions changedFiles locked body mergeable mergeStateStatus reviewDecision\n"
    "      commits { totalCount }\n"
    "      last: commits(last: 1) { nodes { commit { statusCheckRollup { contexts(first: 100) { totalCount nodes {\n"
    "        __typename\n"
    "        ... on CheckRun { name status conclusion startedAt completedAt detailsUrl checkSuite { workflowRun { workflow { name } } } }\n"
    "        ... on StatusContext { context state targetUrl createdAt }\n"
    "      } } } } } }\n"
    "      labels(first: 50) { nodes { name color } }\n"
    "      reviewRequests(first: 50) { nodes { requestedReviewer {\n"
    "        __typename\n"
    "        ... on User { login avatarUrl(size: 64) }\n"
    "        ... on Bot { login avatarUrl(size: 64) }\n"
    "        ... on Mannequin { login avatarUrl(size: 64) }\n"
    "        ... on Team { slug organization { login } avatarUrl(size: 64) }\n"
    "      } } }\n"
    "      latestReviews(first: 50) { nodes { author { __typename login avatarUrl(size: 64) } state } }\n"
    "      comments(last: 100) { totalCount nodes { id author { __typename login avatarUrl(size: 64) } body createdAt lastEditedAt url } }\n"
    "      reviews(last: 100) { totalCount nodes { id author { __typename login avatarUrl(size: 64) } state body createdAt lastEditedAt url } }\n"
    "      reviewThreads(last: 100) { totalCount nodes {\n"
    "        id isResolved isOutdated path line originalLine startLine originalStartLine diffSide subjectType\n"
    "        comments(last: 50) { totalCount nodes { id author { __typename login avatarUrl(size: 64) } body createdAt lastEditedAt url } }\n"
    "        root: comments(first: 1) { nodes { diffHunk } }\n"
    "      } }\n"
    "    }\n"
    "  }\n"
    "}";

// The small form of the detail query: the full one with the four list sizes made smaller.
std::string_view small_query();

// One review thread by its node id.
inline constexpr std::string_view kThreadQuery =
    "query($id: ID!) {\n"
    "  node(id: $id) {\n"
    "    __typename\n"
    "    ... on PullRequestReviewThread {\n"
    "      id isResolved isOutdated\n"
    "      comments(last: 50) { totalCount nodes { id author { __typename login avatarUrl(size: 64) } body createdAt lastEditedAt url } }\n"
    "    }\n"
    "  }\n"
    "}";

// The writes: a reply on a review thread, a comment on a pull request, resolve and unresolve.
inline constexpr std::string_view kReplyMutation =
    "mutation($thread: ID!, $body: String!) { addPullRequestReviewThreadReply(input: {pullRequestReviewThreadId: $thread, body: $body}) { comment { id url createdAt author { __typename login } } } }";
inline constexpr std::string_view kCommentMutation =
    "mutation($subject: ID!, $body: String!) { addComment(input: {subjectId: $subject, body: $body}) { commentEdge { node { id url createdAt author { __typename login } } } } }";
inline constexpr std::string_view kResolveMutation =
    "mutation($thread: ID!) { resolveReviewThread(input: {threadId: $thread}) { thread { id isResolved } } }";
inline constexpr std::string_view kUnresolveMutation =
    "mutation($thread: ID!) { unresolveReviewThread(input: {threadId: $thread}) { thread { id isResolved } } }";

}  // namespace brelk::pulls::graphql
