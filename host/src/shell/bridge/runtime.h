#pragma once
// The threads commands run on: the main thread's event loop, the async runtime's workers, and a
// separate pool for work that blocks.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <mutex>
#include <optional>

namespace tide::shell {

class Runtime {
 public:
  Runtime(unsigned task_threads = 4, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Run by the main thread (the shell's event loop). Kept alive until `stop_main` is called.
  boost::asio::io_context& main() { return main_; }
  void post_main(std::function<void()> fn);
  void post_task(std::function<void()> fn);
  void post_blocking(std::function<void()> fn);
  // Runs the main loop on the calling thread until `stop_main`; returns the status given there.
  int run_main();
  void stop_main(int status);

  // For a main thread that also pumps a window system's messages: `wake` is called after every
  // post to the main thread (from any thread) so that a wait for window messages ends.
  // `run_main_pumped` runs the posted work and, between rounds, calls
  // `wait` until `stop_main`.
  void set_main_waker(std::function<void()> wake);
  int run_main_pumped(const std::function<void()>& wait);

 private:
  void wake_main();
  boost::asio::io_context main_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      main_guard_;
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
  std::atomic<int> exit_status_{0};
  std::mutex waker_mu_;
  std::function<void()> waker_;
};

}  // namespace tide::shell
