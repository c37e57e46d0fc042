#pragma once
// What commands and the host's own threads may ask of the running shell. The loopback front end, the
// Windows front end and the tests each provide one.
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tide::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every window. Returns false when the name is not a valid event name
  // (letters, digits, '-', '/', ':', '_').
  virtual bool emit(std::string_view event, const boost::json::value& payload) = 0;
  // Un-minimise, show and focus the main window; does nothing when it does not exist.
  virtual void show_main_window() = 0;
  virtual void hide_main_window() = 0;
  // Asks the event loop to end with the given status.
  virtual void request_exit(int status) = 0;
  // Opens a URL with the system's default handler; returns an error text on failure.
  virtual std::optional<std::string> open_url(std::string_view url) = 0;
};

bool is_valid_event_name(std::string_view name);

}  // namespace tide::shell
