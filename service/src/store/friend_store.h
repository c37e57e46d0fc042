#pragma once
// Relationships between two users as each of them sees the other: friends, a request one sent and
// the other received, or a block. Every method is one transaction.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tide::svc {

// One side of a pair. `blocked` is only ever the blocker's side; the blocked user sees nothing.
enum class RelationKind { none, friends, incoming, outgoing, blocked };

struct PairState {
  RelationKind mine = RelationKind::none, theirs = RelationKind::none;
  bool operator==(const PairState&) const = default;
};

// What the user already holds, for the limits on new requests and rows.
struct RelationCounts {
  std::size_t outgoing = 0, total = 0;
};

struct Relationship {
  std::string other_id;
  RelationKind kind = RelationKind::none;
  std::int64_t since = 0;
};

class FriendStore {
 public:
  virtual ~FriendStore() = default;

  // The user's side of every pair it has a row in, oldest first.
  virtual std::vector<Relationship> relationships_of(const std::string& user_id) = 0;
  virtual PairState pair(const std::string& user_id, const std::string& other_id) = 0;
  // Reads the pair and the user's counts, lets `decide` choose the new state (it may throw to
  // change nothing) and writes it, all in one transaction, so that two users acting on the pair at
  // once cannot both win. Sides that stay the same keep their `since`.
  virtual PairState update_pair(
      const std::string& user_id, const std::string& other_id, std::int64_t now,
      const std::function<PairState(const PairState&, const RelationCounts&)>& decide) = 0;
  // The id of the account with this user name (compared without case), if any.
  virtual std::optional<std::string> user_id_by_name(const std::string& username) = 0;
};

}  // namespace tide::svc
