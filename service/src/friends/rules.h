#pragma once
// The relationship rules as pure functions: what each action makes of a pair, and the names the
// API and the gateway use for each side.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/friend_store.h"
#include "util/refusal.h"

namespace tide::svc::friends {

enum class Action { request, accept, decline, remove, block, unblock };

struct Limits {
  std::size_t max_outgoing = 100;  // requests waiting for an answer
  std::size_t max_total = 1000;    // rows of one user (friends, requests and blocks)
};

struct Problem {
  int status = 400;
  Said said;
};

// The pair after `action` by the user whose side is `mine`, or why not.
std::variant<PairState, Problem> next(const PairState& now, Action action,
                                      const RelationCounts& counts, const Limits& limits);

// "friend", "incoming", "outgoing", "blocked" or "none".
std::string_view kind_name(RelationKind k);

// A user name as typed into the request field: trimmed, 1..64 bytes without control characters;
// nullopt otherwise.
std::optional<std::string> clean_username(std::string_view typed);

}  // namespace tide::svc::friends
