#pragma once
// Seats for gateway sockets that have not identified yet. Such a socket costs a descriptor and
// proves nothing, so their number is capped per client address and in all; a socket gives its
// seat back when it identifies or ends. Thread-safe; seats may outlive the Admission.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tide::svc::gateway {

class Admission {
  struct Counts;

 public:
  Admission(std::size_t per_address, std::size_t total);

  class Seat {
   public:
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&& other) noexcept;
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    ~Seat();
    // Gives the seat back now (idempotent).
    void release();

   private:
    friend class Admission;
    Seat(std::shared_ptr<Counts> counts, std::string key);
    std::shared_ptr<Counts> counts_;
    std::string key_;
  };

  // A seat for a socket from `address_key`, or nullopt when either cap is reached.
  std::optional<Seat> take(const std::string& address_key);
  std::size_t held() const;

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace tide::svc::gateway
