/*
 * Manages the Python bridge that serves a local agent on a loopback port in a fixed range. probe
 * reads each port's health and accepts a bridge only when it reports the same agent folder and the
 * current version. It kills outdated bridges of that folder. start, under its own mutex, reuses a
 * found or recorded bridge, or else writes the built-in script, picks a free port and an
 * interpreter, and spawns a detached child that is kept in record_. status and ensure_ready build
 * on these to report or wait for readiness.
 */
#include "local_llm/bridge_manager.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "local_llm/paths.h"
#include "platform/loopback_socket.h"
#include "tide/embedded.h"

namespace tide::local_llm {
namespace {

// A bridge of this folder reporting any other version counts as outdated, and probe kills it.
constexpr std::uint64_t kBridgeVersion = 3;

std::optional<std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An empty view is returned when no embedded file has this path.
std::string_view builtin_script() {
  for (const auto& f : tide::resources::files())
    if (f.path == "corvin_bridge.py") return f.text();
  return {};
}

// A filesystem error counts as not a regular file, so an unreadable candidate is skipped.
bool is_regular(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(utf8_path(path), ec);
}

}  // namespace

// Only the data folder, script, layout flag and LOCALAPPDATA come from the system; the ports,
// timeouts and random source keep their defaults.
BridgeSettings system_bridge_settings() {
  BridgeSettings s;
  s.data_folder = data_folder(system_env);
  s.script = builtin_script();
#ifdef _WIN32
  s.windows_layout = true;
#endif
  s.local_app_data = system_env("LOCALAPPDATA");
  return s;
}

// Example: on Windows with LOCALAPPDATA set and agent_dir C:\a, the order is
// LOCALAPPDATA\Python\bin\pythonw.exe, then C:\a\venv\Scripts\pythonw.exe, then .venv,
// venv_cuda313 and venv_cuda; if none exists, the bare name is returned.
std::string choose_interpreter(bool windows_layout,
                               const std::optional<std::string>& local_app_data,
                               std::string_view agent_dir) {
  std::vector<std::string> candidates;
  const std::string dir(agent_dir);
  if (windows_layout) {
    if (local_app_data) candidates.push_back(*local_app_data + "\\Python\\bin\\pythonw.exe");
    for (const char* venv : {"venv", ".venv", "venv_cuda313", "venv_cuda"})
      candidates.push_back(dir + "\\" + venv + "\\Scripts\\pythonw.exe");
  } else {
    for (const char* venv : {"venv", ".venv"})
      candidates.push_back(dir + "/" + venv + "/bin/python3");
  }
  for (const auto& c : candidates)
    if (is_regular(c)) return c;
  return windows_layout ? "pythonw.exe" : "python3";
}

BridgeManager::BridgeManager(BridgeSettings settings, platform::BridgeProcesses& processes)
    : settings_(std::move(settings)), processes_(processes) {}

std::string BridgeManager::token() {
  return shared_token(settings_.data_folder, settings_.random);
}

std::optional<Found> BridgeManager::probe(std::string_view agent_dir) {
  // With the defaults, i runs 0..9 and covers ports 18790 to 18799; a range past 65535 would wrap
  // in the cast.
  for (std::uint16_t i = 0; i < settings_.port_count; ++i) {
    const auto port = static_cast<std::uint16_t>(settings_.first_port + i);
    auto health = probe_health(port);
    if (!health) continue;
    // Bridges that report no folder or another folder are skipped and left running.
    if (!health->agent_dir || !same_agent_folder(*health->agent_dir, agent_dir)) continue;
    if (health->version == kBridgeVersion) return Found{port, std::move(*health)};
    // A killed bridge gets kill_settle to let go of its port before the next port is tried; an
    // outdated bridge without a pid is only skipped.
    if (health->pid) {
      processes_.kill_bridge(static_cast<std::uint32_t>(*health->pid));
      std::this_thread::sleep_for(settings_.kill_settle);
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> BridgeManager::live_record_port(std::string_view agent_dir) {
  std::lock_guard lock(record_mu_);
  // has_exited is asked under record_mu_, so start cannot replace the record during the check.
  if (record_ && same_agent_folder(record_->agent_dir, agent_dir) && !record_->child->has_exited())
    return record_->port;
  return std::nullopt;
}

bool BridgeManager::record_exited_for_port(std::uint16_t port) {
  std::lock_guard lock(record_mu_);
  return record_ && record_->port == port && record_->child->has_exited();
}

std::optional<std::string> BridgeManager::write_script() {
  const auto path = script_path();
  auto current = read_file(path);
  // An unchanged file is not rewritten; a failed read counts as a change.
  if (current && *current == settings_.script) return std::nullopt;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(settings_.script.data(), static_cast<std::streamsize>(settings_.script.size()));
  if (out) out.close();
  if (!out) {
    std::error_code ec(errno, std::generic_category());
    return "не удалось записать " + path_utf8(path) + ": " + ec.message();
  }
  return std::nullopt;
}

std::optional<std::uint16_t> BridgeManager::free_port() {
  for (std::uint16_t i = 0; i < settings_.port_count; ++i) {
    const auto port = static_cast<std::uint16_t>(settings_.first_port + i);
    std::string error;
    {
      // Binding briefly shows whether the port is taken. The socket closes at the end of this
      // block, before the health probe, so the port is free again for the child.
      auto sock = platform::LoopbackSocket::listen(port, error);
      if (!sock.valid()) continue;
    }
    if (!probe_health(port)) return port;
  }
  return std::nullopt;
}

StartOutcome BridgeManager::start(std::string_view agent_dir) {
  // start_mu_ covers the whole start, so a second caller finds the first caller's record instead
  // of spawning another bridge; record_mu_ is only taken briefly inside.
  std::lock_guard start_lock(start_mu_);
  if (auto found = probe(agent_dir)) return {found->port, {}};
  // A bridge spawned earlier may still be loading and not yet answer health, so its live record is
  // reused.
  if (auto port = live_record_port(agent_dir)) return {*port, {}};
  if (auto e = write_script()) return {std::nullopt, *e};
  auto port = free_port();
  if (!port) return {std::nullopt, "нет свободного порта 18790-18799 для Corvin"};
  const auto interpreter =
      choose_interpreter(settings_.windows_layout, settings_.local_app_data, agent_dir);
  platform::DetachedSpawn spawn;
  spawn.program = interpreter;
  // The script gets the folder, the chosen port, an idle value of 45 and the log path; the token
  // is passed through the environment, not the arguments.
  spawn.args = {path_utf8(script_path()),
                "--agent-dir",
                std::string(agent_dir),
                "--port",
                std::to_string(*port),
                "--idle-min",
                "45",
                "--log",
                path_utf8(log_path())};
  // PYTHONPATH makes the agent folder importable for the script, and the two UTF-8 variables fix
  // the child's text encoding.
  spawn.env = {{"PYTHONPATH", std::string(agent_dir)},
               {"PYTHONIOENCODING", "utf-8"},
               {"PYTHONUTF8", "1"},
               {"CORVIN_BRIDGE_TOKEN", token()}};
  std::string error;
  auto child = processes_.start(spawn, error);
  if (!child)
    return {std::nullopt, "не удалось запустить Python агента (" + interpreter + "): " + error};
  std::lock_guard lock(record_mu_);
  // Only the newest child is recorded; a record for another folder is replaced.
  record_ = Record{std::move(child), std::string(agent_dir), *port};
  return {*port, {}};
}

// The checks run in order. A live, current bridge reports ready, error or starting from its
// health. A folder that is not an agent folder gives not_found. A recorded child that is still
// loading gives starting. After that, the bridge is either started or reported as stopped.
boost::json::object BridgeManager::status(std::string_view agent_dir, bool start_if_stopped) {
  boost::json::object o;
  // Every key is set in every state, with null for a missing port, mode or model, so the client
  // always sees the same fields.
  auto answer = [&](std::string_view state, std::string message, std::optional<std::uint16_t> port,
                    const std::optional<std::string>& mode,
                    const std::optional<std::string>& model) {
    o["state"] = state;
    o["message"] = message;
    o["agent_dir"] = agent_dir;
    o["port"] = port ? boost::json::value(*port) : boost::json::value(nullptr);
    o["mode"] = mode ? boost::json::value(*mode) : boost::json::value(nullptr);
    o["model"] = model ? boost::json::value(*model) : boost::json::value(nullptr);
    return o;
  };
  if (auto found = probe(agent_dir)) {
    const auto& h = found->health;
    if (h.status == "ready") return answer("ready", "Corvin готов", found->port, h.mode, h.model);
    if (h.status == "error")
      return answer("error", "Corvin: ошибка загрузки модели — " + h.error.value_or(""),
                    found->port, h.mode, h.model);
    return answer("starting", "Corvin запускается… (загрузка модели)", found->port, h.mode,
                  h.model);
  }
  if (!is_agent_folder(agent_dir))
    return answer("not_found",
                  "Corvin не найден в «" + std::string(agent_dir) +
                      "». Укажите папку Corvin (local_agent) в Настройки → Corvin.",
                  std::nullopt, std::nullopt, std::nullopt);
  if (auto port = live_record_port(agent_dir))
    return answer("starting", "Corvin запускается…", port, std::nullopt, std::nullopt);
  if (start_if_stopped) {
    auto started = start(agent_dir);
    if (started.port)
      return answer("starting", "Corvin запускается…", started.port, std::nullopt, std::nullopt);
    return answer("error", started.error, std::nullopt, std::nullopt, std::nullopt);
  }
  return answer("stopped", "Corvin найден, запустится при первом вопросе", std::nullopt,
                std::nullopt, std::nullopt);
}

// Example: a log "a\r\nb\nc\nd\n" splits into a, b, c and d, since the trailing newline adds no
// empty line, and gives "b | c | d" before utf8_tail with 400. A missing log gives an empty
// string.
std::string BridgeManager::log_tail() {
  auto content = read_file(log_path());
  if (!content) return {};
  std::vector<std::string_view> lines;
  std::string_view rest(*content);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string joined;
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += " | ";
    joined += lines[i];
  }
  return utf8_tail(joined, 400);
}

// A bridge is never started for a folder that is not an agent folder, but a bridge that already
// serves it is still waited on.
ReadyOutcome BridgeManager::ensure_ready(std::string_view agent_dir) {
  std::optional<std::uint16_t> port;
  if (!is_agent_folder(agent_dir)) {
    // A bridge that still runs for a folder that is gone is used all the same.
    auto found = probe(agent_dir);
    if (!found) return {ReadyOutcome::Kind::unavailable, 0, {}};
    port = found->port;
  } else if (auto found = probe(agent_dir)) {
    port = found->port;
  } else {
    auto started = start(agent_dir);
    if (!started.port) return {ReadyOutcome::Kind::error, 0, started.error};
    port = started.port;
  }
  // The wait polls health every ready_poll until the bridge reports ready or error, the recorded
  // child exits, or ready_timeout (240 s by default) passes.
  const auto deadline = std::chrono::steady_clock::now() + settings_.ready_timeout;
  for (;;) {
    if (auto h = probe_health(*port)) {
      if (h->status == "ready") return {ReadyOutcome::Kind::ready, *port, {}};
      if (h->status == "error")
        return {ReadyOutcome::Kind::error, 0, "ошибка загрузки модели: " + h->error.value_or("")};
    }
    // A bridge that dies while loading ends the wait at once with the log tail; for a port found
    // by probe and not recorded here, this check stays false.
    if (record_exited_for_port(*port))
      return {ReadyOutcome::Kind::error, 0, "процесс Corvin завершился (" + log_tail() + ")"};
    if (std::chrono::steady_clock::now() >= deadline)
      return {ReadyOutcome::Kind::error, 0, "Corvin не успел загрузить модель"};
    std::this_thread::sleep_for(settings_.ready_poll);
  }
}

}  // namespace tide::local_llm
