/*
 * Registers the shell's window and tray commands, all run on the main thread, and builds the tray
 * tooltip. Each decoder reads its arguments and returns a body that captures the decoded values
 * and pointers to the dependencies, which must outlive the table.
 */
#include "shell/commands.h"

#include "platform/window_native.h"

namespace tide::shell {
namespace {

constexpr std::string_view kNotAWindow = "current webview is not a WebviewWindow";

}  // namespace

std::string tray_tooltip(std::string_view product_name, std::uint32_t count, bool mention) {
  std::string out(product_name);
  if (count == 0) return out;
  // A count of zero gives the product name alone; otherwise the count and its label are appended,
  // and the mention suffix is added only when mention is set.
  out += " — " + std::to_string(count) + " непрочитанных";
  if (mention) out += ", есть упоминания";
  return out;
}

void register_shell_commands(CommandTable& table, const ShellCommandDeps& deps) {
  // Copies of the references: the table outlives this call.
  MainWindowEvents* main_window = &deps.main_window;
  WindowSystem* windows = &deps.windows;
  Tray* tray = &deps.tray;
  const std::string product = deps.product_name;

  table.add("set_close_to_tray", RunOn::main, [main_window](const Args& a) -> CommandBody {
    const bool enabled = a.boolean("enabled");
    return [main_window, enabled](CallContext&) {
      main_window->set_close_to_tray(enabled);
      return CommandResult::ok();
    };
  });

  table.add("set_tray_unread", RunOn::main, [windows, tray, product](const Args& a) -> CommandBody {
    const std::uint32_t count = a.u32("count");
    const bool mention = a.boolean("mention");
    return [windows, tray, product, count, mention](CallContext&) {
      tray->set_tooltip(kTrayId, tray_tooltip(product, count, mention));
      // The taskbar flashes only for a mention while main exists and lacks focus; a failure to get
      // its handle is ignored.
      if (mention && windows->exists("main") && !windows->is_focused("main")) {
        std::string error;
        if (auto handle = windows->native_handle("main", error)) platform::flash_taskbar(*handle);
      }
      return CommandResult::ok();
    };
  });

  table.add("set_exclude_from_capture", RunOn::main, [windows](const Args& a) -> CommandBody {
    const bool enabled = a.boolean("enabled");
    return [windows, enabled](CallContext& ctx) {
      if (!ctx.window_label || !windows->exists(*ctx.window_label))
        return CommandResult::fail(std::string(kNotAWindow));
      // Only the main window is excluded; any other existing window gets false rather than an
      // error.
      if (*ctx.window_label != "main") return CommandResult::ok(false);
      std::string error;
      auto handle = windows->native_handle(*ctx.window_label, error);
      if (!handle) return CommandResult::fail(error);
      if (platform::set_exclude_from_capture(*handle, enabled)) return CommandResult::ok(true);
      // The second attempt (content protection applied from the window's own thread) has nothing
      // more to offer than the first on this front end; report that it did not take.
      return CommandResult::ok(false);
    };
  });

  table.add_simple("overlay_harden", RunOn::main, [windows](CallContext& ctx) {
    if (!ctx.window_label || !windows->exists(*ctx.window_label))
      return CommandResult::fail(std::string(kNotAWindow));
    const std::string& label = *ctx.window_label;
    // Only the overlay and pointers windows are hardened; other windows, or a missing handle, get
    // false rather than an error.
    if (label != "overlay" && label != "pointers") return CommandResult::ok(false);
    std::string error;
    auto handle = windows->native_handle(label, error);
    if (!handle) return CommandResult::ok(false);
    return CommandResult::ok(platform::harden_overlay(*handle, label == "pointers"));
  });
}

}  // namespace tide::shell
