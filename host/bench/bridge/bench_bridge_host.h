#pragma once
// The loopback server as the benchmarks run it: the real server, dispatcher and main thread, with
// a command table that each benchmark fills with commands of its own before it starts.
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../tests/support/app_handles.h"
#include "shell/bridge/dispatcher.h"
#include "shell/loopback/server.h"

namespace tide::bench {

class BenchBridgeHost : public shell::loopback::BridgeHandler {
 public:
  BenchBridgeHost() = default;
  ~BenchBridgeHost() override { stop(); }
  BenchBridgeHost(const BenchBridgeHost&) = delete;
  BenchBridgeHost& operator=(const BenchBridgeHost&) = delete;

  // Serves `assets` with `secret` (empty: a fresh one) once the table holds every command. Throws
  // when the server cannot start.
  void start(std::span<const EmbeddedFile> assets, std::string secret) {
    server_ = std::make_unique<shell::loopback::LoopbackServer>(
        shell::loopback::ServerOptions{assets, std::move(secret), 0}, *this,
        [this](std::function<void()> fn) { runtime_.post_main(std::move(fn)); });
    if (auto e = server_->start()) throw std::runtime_error(*e);
    main_ = std::thread([this] { runtime_.run_main(); });
  }

  // A derived host whose commands use its own members stops first, while they still live.
  void stop() {
    if (!server_ || !main_.joinable()) return;
    server_->stop();
    runtime_.stop_main(0);
    main_.join();
  }

  // As the loopback front end does: "main" commands go to the main thread, tasks start here.
  void invoke(shell::BridgeCall call, shell::Reply reply) override {
    dispatcher_.submit(std::move(call), std::move(reply));
  }
  void shell_call(std::string, std::string, boost::json::object, shell::Reply reply) override {
    reply(shell::CommandResult::ok());
  }
  bool permits(std::string_view, std::string_view) const override { return true; }

  shell::CommandTable& table() { return table_; }
  shell::loopback::LoopbackServer& server() { return *server_; }

 private:
  shell::Runtime runtime_;
  shell::CommandTable table_;
  testing::NullApp app_;
  shell::Dispatcher dispatcher_{table_, runtime_, app_};
  std::unique_ptr<shell::loopback::LoopbackServer> server_;
  std::thread main_;
};

}  // namespace tide::bench
