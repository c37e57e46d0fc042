#include "capture/sources/commands.h"

#include <exception>

#include "capture/sources/capture_lists.h"

namespace tide::capture {
namespace {

template <typename List>
shell::CommandDecoder listing(platform::Desktop& desktop, List list) {
  return [&desktop, list](const shell::Args& a) -> shell::CommandBody {
    const bool thumbs = a.boolean_or_null("withThumbs").value_or(true);
    return [&desktop, list, thumbs](shell::CallContext&) {
      try {
        return shell::CommandResult::ok(list(desktop, thumbs));
      } catch (const std::exception&) {
        return shell::CommandResult::ok(boost::json::array());  // a listing never fails
      }
    };
  };
}

}  // namespace

void register_commands(shell::CommandTable& table, platform::Desktop& desktop) {
  table.add("list_capture_screens", shell::RunOn::blocking, listing(desktop, &list_screens));
  table.add("list_capture_windows", shell::RunOn::blocking, listing(desktop, &list_windows));
}

}  // namespace tide::capture
