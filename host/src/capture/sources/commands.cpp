/*
 * Registers the commands that list capture sources and place one on the desktop. The two listings
 * share one template: it reads the withThumbs flag when the call is decoded and later runs the
 * list function on the blocking pool. capture_source_rect runs on the main thread and answers with
 * source_rect's JSON. Each command holds `desktop` by reference, so the desktop must outlive the
 * table.
 */
#include "capture/sources/commands.h"

#include <exception>

#include "capture/sources/capture_lists.h"
#include "capture/sources/source_rect.h"

namespace tide::capture {
namespace {

template <typename List>
shell::CommandDecoder listing(platform::Desktop& desktop, List list) {
  // The outer lambda decodes the arguments; the body it returns runs later, with only the copied
  // flag and list function.
  return [&desktop, list](const shell::Args& a) -> shell::CommandBody {
    // A missing or null withThumbs counts as true.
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
  table.add("capture_source_rect", shell::RunOn::main, [&desktop](const shell::Args& a) {
    return [&desktop, kind = a.string("kind"), id = a.string("id")](shell::CallContext&) {
      return shell::CommandResult::ok(source_rect(desktop, kind, id));
    };
  });
}

}  // namespace tide::capture
