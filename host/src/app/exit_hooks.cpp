/*
 * Keeps named exit procedures under a mutex; run_all moves the list out under the lock and calls
 * each outside it, so procedures added after that are never run.
 */
#include "app/exit_hooks.h"

#include <exception>
#include <iostream>

namespace tide::app {

void ExitHooks::add(std::string name, std::function<void()> procedure) {
  std::lock_guard lock(mu_);
  procedures_.emplace_back(std::move(name), std::move(procedure));
}

void ExitHooks::run_all() {
  std::vector<std::pair<std::string, std::function<void()>>> todo;
  {
    std::lock_guard lock(mu_);
    if (ran_) return;
    ran_ = true;
    todo.swap(procedures_);
  }
  for (auto& [name, fn] : todo) {
    // Only std::exception is caught and reported.
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << "corvin-tide: exit procedure " << name << " failed: " << e.what() << '\n';
    }
  }
}

}  // namespace tide::app
