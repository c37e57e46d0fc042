/*
 * Keeps the seat counts for unidentified gateway sockets. The counts live in a block shared by the
 * Admission and each Seat through shared_ptr, so a seat can still give itself back after the
 * Admission is gone. take counts a seat under the block's mutex, and a Seat undoes its own count
 * once, on release, on move-assignment or on destruction. An address entry is removed when its
 * count reaches zero, so the map holds only addresses with seats.
 */
#include "gateway/admission.h"

#include <mutex>
#include <unordered_map>

namespace tide::svc::gateway {

struct Admission::Counts {
  std::size_t per_address_limit, total_limit;
  std::mutex m;
  std::unordered_map<std::string, std::size_t> by_address;
  std::size_t total = 0;
};

Admission::Admission(std::size_t per_address, std::size_t total)
    : counts_(std::make_shared<Counts>()) {
  counts_->per_address_limit = per_address;
  counts_->total_limit = total;
}

// operator[] inserts a zero count for a new address; a refused new address is erased again so
// refusals leave no entries behind. With a per-address limit of 32, the 33rd socket from one
// address is refused.
std::optional<Admission::Seat> Admission::take(const std::string& address_key) {
  std::lock_guard l(counts_->m);
  auto& mine = counts_->by_address[address_key];
  if (mine >= counts_->per_address_limit || counts_->total >= counts_->total_limit) {
    if (mine == 0) counts_->by_address.erase(address_key);
    return std::nullopt;
  }
  ++mine;
  ++counts_->total;
  return Seat(counts_, address_key);
}

std::size_t Admission::held() const {
  std::lock_guard l(counts_->m);
  return counts_->total;
}

Admission::Seat::Seat(std::shared_ptr<Counts> counts, std::string key)
    : counts_(std::move(counts)), key_(std::move(key)) {}

// The moved-from seat is left without counts, so its destructor gives nothing back.
Admission::Seat::Seat(Seat&& other) noexcept
    : counts_(std::move(other.counts_)), key_(std::move(other.key_)) {}

// The seat being replaced is given back before this one takes over the other's.
Admission::Seat& Admission::Seat::operator=(Seat&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    key_ = std::move(other.key_);
  }
  return *this;
}

Admission::Seat::~Seat() {
  release();
}

// Resetting counts_ makes a second call do nothing.
void Admission::Seat::release() {
  if (!counts_) return;
  {
    std::lock_guard l(counts_->m);
    auto it = counts_->by_address.find(key_);
    if (it != counts_->by_address.end() && --it->second == 0) counts_->by_address.erase(it);
    --counts_->total;
  }
  counts_.reset();
}

}  // namespace tide::svc::gateway
