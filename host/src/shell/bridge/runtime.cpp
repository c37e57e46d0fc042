/*
 * Owns the main io_context and the two thread pools behind post_main, post_task and post_blocking.
 * The work guard keeps the main loop waiting for posts until stop_main, which records the status,
 * queues the stop and wakes a pumped loop.
 */
#include "shell/bridge/runtime.h"

#include <boost/asio/post.hpp>

namespace tide::shell {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : main_guard_(boost::asio::make_work_guard(main_)),
      tasks_(task_threads),
      blocking_(blocking_threads) {}

Runtime::~Runtime() {
  main_guard_.reset();
  main_.stop();
  tasks_.join();
  blocking_.join();
}

void Runtime::post_main(std::function<void()> fn) {
  boost::asio::post(main_, std::move(fn));
  wake_main();
}

void Runtime::set_main_waker(std::function<void()> wake) {
  std::lock_guard lock(waker_mu_);
  waker_ = std::move(wake);
}

void Runtime::wake_main() {
  std::lock_guard lock(waker_mu_);
  if (waker_) waker_();
}
void Runtime::post_task(std::function<void()> fn) {
  boost::asio::post(tasks_, std::move(fn));
}
void Runtime::post_blocking(std::function<void()> fn) {
  boost::asio::post(blocking_, std::move(fn));
}

int Runtime::run_main() {
  main_.run();
  return exit_status_.load();
}

void Runtime::stop_main(int status) {
  exit_status_.store(status);
  // Posting the stop as a handler lets work queued before it run first.
  boost::asio::post(main_, [this] {
    main_guard_.reset();
    main_.stop();
  });
  wake_main();
}

int Runtime::run_main_pumped(const std::function<void()>& wait) {
  while (!main_.stopped()) {
    // poll runs ready handlers without blocking; checking stopped again keeps wait from being
    // called once stop_main has taken effect.
    main_.poll();
    if (main_.stopped()) break;
    wait();
  }
  return exit_status_.load();
}

}  // namespace tide::shell
