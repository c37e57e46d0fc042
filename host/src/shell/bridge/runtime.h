#pragma once
// The threads commands run on: the main thread's event loop, the async runtime's workers, and a
// separate pool for work that blocks.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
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

 private:
  boost::asio::io_context main_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> main_guard_;
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
  std::atomic<int> exit_status_{0};
};

}  // namespace tide::shell
