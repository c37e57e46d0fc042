#pragma once
// Work handed to the one thread that owns a window-system connection or window: callers on other
// threads queue a call, wake that thread its own way, and wait for the answer.
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tide::platform {

class ThreadTasks {
 public:
  // Runs `fn` on `owner` and waits for its result; on `owner` itself it runs at once (a call made
  // from inside a task must not wait for itself).
  template <typename F, typename Wake>
  auto call(std::thread::id owner, F fn, Wake&& wake) -> decltype(fn()) {
    using R = decltype(fn());
    if (std::this_thread::get_id() == owner) return fn();
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    {
      std::lock_guard lock(mu_);
      tasks_.emplace_back([&task] { task(); });
    }
    std::forward<Wake>(wake)();
    return result.get();
  }

  // The queued tasks, taken all at once so a task may queue another without deadlock.
  std::deque<std::function<void()>> take() {
    std::deque<std::function<void()>> out;
    std::lock_guard lock(mu_);
    out.swap(tasks_);
    return out;
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tide::platform
