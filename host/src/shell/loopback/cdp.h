#pragma once
// A client of the browser's DevTools protocol over its control pipe: JSON messages, each ended by a
// NUL byte. Answers and events are delivered on the client's reader thread.
#include <atomic>
#include <boost/json.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process_launcher.h"

namespace tide::shell::loopback {

class CdpClient {
 public:
  // `result` is null when the browser answered with an error (then `error` holds its message).
  using Callback = std::function<void(const boost::json::object* result, const std::string& error)>;
  using EventHandler =
      std::function<void(const std::string& method, const boost::json::object& params)>;

  // Handlers run on the reader thread; `on_closed` once, when the browser's end of the pipe closes.
  CdpClient(platform::ControlPipe& pipe, EventHandler on_event, std::function<void()> on_closed);
  ~CdpClient();
  CdpClient(const CdpClient&) = delete;
  CdpClient& operator=(const CdpClient&) = delete;

  // False when the pipe is gone (the callback is then never called). With a `session` the message
  // goes to the page attached under that session id rather than to the browser.
  bool call(std::string_view method, boost::json::object params, Callback callback = {},
            std::string_view session = {});

  // Splits a byte stream into NUL-ended messages; exposed for tests.
  static void split_messages(std::string& pending, std::string_view incoming,
                             const std::function<void(std::string_view)>& message);

 private:
  void read_loop();
  void dispatch(std::string_view text);

  platform::ControlPipe& pipe_;
  EventHandler on_event_;
  std::function<void()> on_closed_;
  std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Callback> pending_;
  std::thread reader_;
};

}  // namespace tide::shell::loopback
