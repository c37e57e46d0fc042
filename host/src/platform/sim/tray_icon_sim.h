#pragma once
// A notification area in memory: tests click the icon, open its menu and choose items, as the
// system's icon thread would report them.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.h"

namespace tide::platform::sim {

class SimTray {
 public:
  // What the factory hands out; `available` false answers kNoSystemTray as a desktop without a
  // notification area does.
  TrayIconFactory factory() {
    return [this](TrayIconSetup setup) -> TrayIconResult {
      std::lock_guard lock(mu_);
      if (!available) return std::string(kNoSystemTray);
      setup_ = std::move(setup);
      tooltip_ = setup_->tooltip;
      present_ = true;
      return std::make_unique<Icon>(*this);
    };
  }

  bool available = true;

  bool present() const {
    std::lock_guard lock(mu_);
    return present_;
  }
  std::string tooltip() const {
    std::lock_guard lock(mu_);
    return tooltip_;
  }
  // The menu as the right button shows it; empty while no icon is shown.
  std::vector<TrayMenuEntry> right_click() const {
    std::lock_guard lock(mu_);
    if (!present_ || !setup_) return {};
    return setup_->menu;
  }
  void left_click() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu_);
      if (present_ && setup_) f = setup_->on_left_click;
    }
    if (f) f();
  }
  // Only items the menu holds can be chosen; false otherwise.
  bool choose(const std::string& id) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard lock(mu_);
      if (!present_ || !setup_ || id.empty()) return false;
      bool found = false;
      for (const auto& e : setup_->menu) found = found || e.id == id;
      if (!found) return false;
      f = setup_->on_menu;
    }
    if (f) f(id);
    return true;
  }

 private:
  class Icon final : public TrayIcon {
   public:
    explicit Icon(SimTray& tray) : tray_(tray) {}
    ~Icon() override {
      std::lock_guard lock(tray_.mu_);
      tray_.present_ = false;
    }
    bool set_tooltip(std::string_view text) override {
      std::lock_guard lock(tray_.mu_);
      tray_.tooltip_ = std::string(text);
      return true;
    }

   private:
    SimTray& tray_;
  };

  mutable std::mutex mu_;
  std::optional<TrayIconSetup> setup_;
  std::string tooltip_;
  bool present_ = false;
};

}  // namespace tide::platform::sim
