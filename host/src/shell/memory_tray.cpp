/*
 * Keeps a tray's tooltip, menu and handlers in memory and, on request, mirrors them onto a system
 * tray icon made by a platform factory. Clicks and menu choices on the system icon are posted to
 * the main thread, where they reach the same choose() and left_click() a caller can use directly.
 * The tooltip and the icon share one mutex, so a tooltip set while the icon is being made still
 * reaches it once it is stored. make_program_tray builds the program's own menu and routes its
 * item ids to the AppHandle.
 */
#include "shell/memory_tray.h"

#include "shell/commands.h"

namespace tide::shell {

MemoryTray::MemoryTray(std::string id, std::string tooltip, std::vector<TrayMenuItem> menu,
                       std::function<void(const std::string&)> on_menu,
                       std::function<void()> on_left_click)
    : id_(std::move(id)),
      tooltip_(std::move(tooltip)),
      menu_(std::move(menu)),
      on_menu_(std::move(on_menu)),
      on_left_click_(std::move(on_left_click)) {}

bool MemoryTray::set_tooltip(std::string_view id, std::string_view text) {
  // Checked before locking: id_ is set at construction and no method here changes it.
  if (id != id_) return false;
  std::lock_guard lock(mu_);
  tooltip_ = std::string(text);
  // The system's icon only mirrors the tooltip kept here; a refusal there changes nothing here.
  if (icon_) icon_->set_tooltip(tooltip_);
  return true;
}

std::string MemoryTray::tooltip() const {
  std::lock_guard lock(mu_);
  return tooltip_;
}

void MemoryTray::choose(const std::string& item) {
  if (on_menu_) on_menu_(item);
}

void MemoryTray::left_click() {
  if (on_left_click_) on_left_click_();
}

std::optional<std::string> MemoryTray::mirror_to_system(
    Runtime& runtime, const platform::TrayIconFactory& make_icon) {
  platform::TrayIconSetup setup;
  {
    std::lock_guard lock(mu_);
    // Already mirrored: no error, and no second icon is made.
    if (icon_) return std::nullopt;
    setup.tooltip = tooltip_;
  }
  // menu_ is read without the lock; no method here changes it after construction.
  for (const auto& item : menu_) setup.menu.push_back({item.id, item.text});
  setup.on_left_click = [this, &runtime] { runtime.post_main([this] { left_click(); }); };
  setup.on_menu = [this, &runtime](const std::string& item) {
    runtime.post_main([this, item] { choose(item); });
  };
  auto made = make_icon(std::move(setup));
  if (auto* error = std::get_if<std::string>(&made)) return *error;
  auto icon = std::move(std::get<std::unique_ptr<platform::TrayIcon>>(made));
  // An icon that is neither made nor refused with a reason means the system has no tray.
  if (!icon) return std::string(platform::kNoSystemTray);
  std::lock_guard lock(mu_);
  // A tooltip set while the icon was being made reaches it now.
  icon->set_tooltip(tooltip_);
  icon_ = std::move(icon);
  return std::nullopt;
}

bool MemoryTray::mirrored() const {
  std::lock_guard lock(mu_);
  return icon_ != nullptr;
}

platform::Notifications* MemoryTray::balloons() const {
  std::lock_guard lock(mu_);
  return icon_ ? icon_->balloons() : nullptr;
}

std::unique_ptr<MemoryTray> make_program_tray(std::string product_name, AppHandle& app) {
  std::vector<TrayMenuItem> menu = {
      {"open", "Открыть " + product_name},
      {"mute", "Микрофон: вкл/выкл"},
      {"", ""},
      {"quit", "Выход"},
  };
  return std::make_unique<MemoryTray>(
      std::string(kTrayId), product_name, std::move(menu),
      [&app](const std::string& item) {
        // Any other id, the separator's empty one included, does nothing.
        if (item == "open")
          app.show_main_window();
        else if (item == "mute")
          app.emit("tray://toggle-mute", nullptr);
        else if (item == "quit")
          app.request_exit(0);
      },
      [&app] { app.show_main_window(); });
}

}  // namespace tide::shell
