#include "shell/bridge/runtime.h"

#include <boost/asio/post.hpp>

namespace tide::shell {

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : main_guard_(boost::asio::make_work_guard(main_)), tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() {
  main_guard_.reset();
  main_.stop();
  tasks_.join();
  blocking_.join();
}

void Runtime::post_main(std::function<void()> fn) { boost::asio::post(main_, std::move(fn)); }
void Runtime::post_task(std::function<void()> fn) { boost::asio::post(tasks_, std::move(fn)); }
void Runtime::post_blocking(std::function<void()> fn) { boost::asio::post(blocking_, std::move(fn)); }

int Runtime::run_main() {
  main_.run();
  return exit_status_.load();
}

void Runtime::stop_main(int status) {
  exit_status_.store(status);
  boost::asio::post(main_, [this] {
    main_guard_.reset();
    main_.stop();
  });
}

}  // namespace tide::shell
