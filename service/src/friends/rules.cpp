/*
 * Holds the relationship rules as pure functions with no store or hub access. A pair is seen from
 * the acting user: mine is their side and theirs the other's. next maps the current pair and an
 * action to the new pair or to a Problem of status and reason. kind_name gives the wire names, and
 * clean_username checks a typed name.
 */
#include "friends/rules.h"

#include "tide/text.h"

namespace tide::svc::friends {

namespace {
using K = RelationKind;

Problem problem(int status, Reason why) {
  return Problem{status, why};
}
}  // namespace

// The order of checks decides which refusal wins. For a request, blocks are checked first, then
// the existing state, then the limits. For example, with 100 waiting requests the answer is 429
// before the total limit is looked at. With 5 waiting and 1000 rows it is 403 friend_list_full.
std::variant<PairState, Problem> next(const PairState& now, Action action,
                                      const RelationCounts& counts, const Limits& limits) {
  // A new row of the user's own (none -> something) counts against its total.
  const bool room = counts.total < limits.max_total;
  switch (action) {
    case Action::request:
      if (now.mine == K::blocked) return problem(409, reason::unblock_first);
      // Said without naming the block, so a request cannot be used to learn of it.
      if (now.theirs == K::blocked) return problem(403, reason::requests_not_accepted);
      if (now.mine == K::friends) return problem(409, reason::already_friends);
      if (now.mine == K::outgoing) return problem(409, reason::request_already_sent);
      // Requesting someone whose request is waiting accepts it, and no limit is checked because no
      // new row is added.
      if (now.mine == K::incoming) return PairState{K::friends, K::friends};
      if (counts.outgoing >= limits.max_outgoing) return problem(429, reason::too_many_requests);
      if (!room) return problem(403, reason::friend_list_full);
      return PairState{K::outgoing, K::incoming};
    case Action::accept:
      if (now.mine != K::incoming) return problem(404, reason::request_not_found);
      return PairState{K::friends, K::friends};
    case Action::decline:
      // One action both withdraws the caller's own request and declines the other's; either way
      // both sides are cleared.
      if (now.mine != K::incoming && now.mine != K::outgoing)
        return problem(404, reason::request_not_found);
      return PairState{K::none, K::none};
    case Action::remove:
      if (now.mine != K::friends) return problem(404, reason::not_a_friend);
      return PairState{K::none, K::none};
    case Action::block:
      // Blocking again is not an error; it returns the same pair, so act announces nothing.
      if (now.mine == K::blocked) return now;
      // Room is needed only when the caller has no row yet; turning a friend or a request into a
      // block reuses the row.
      if (now.mine == K::none && !room) return problem(403, reason::friend_list_full);
      // A block ends friendship and requests; a block the other side holds stays.
      return PairState{K::blocked, now.theirs == K::blocked ? K::blocked : K::none};
    case Action::unblock:
      if (now.mine != K::blocked) return problem(404, reason::not_blocked);
      // Only the caller's block is lifted; a block the other side holds stays.
      return PairState{K::none, now.theirs};
  }
  // Reached only for a value outside the enumerators.
  return problem(400, reason::action_unknown);
}

std::string_view kind_name(RelationKind k) {
  switch (k) {
    case K::friends:
      // The wire name is singular, "friend", though the kind is `friends`.
      return "friend";
    case K::incoming:
      return "incoming";
    case K::outgoing:
      return "outgoing";
    case K::blocked:
      return "blocked";
    case K::none:
      break;
  }
  return "none";
}

// Length is counted in bytes after trimming, and bytes 0x80 and up pass, so UTF-8 names are kept.
// A name of 65 bytes, or one holding a tab or DEL, gives nullopt.
std::optional<std::string> clean_username(std::string_view typed) {
  const auto t = tide::text::trim(typed);
  if (t.empty() || t.size() > 64) return std::nullopt;
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(t);
}

}  // namespace tide::svc::friends
