#pragma once
// Starting long-running child programs (the browser that shows our windows), optionally with a
// control pipe: the child reads commands on its fd 3 and writes answers on its fd 4.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tide::platform {

struct LaunchRequest {
  std::string program;
  std::vector<std::string> args;
  bool control_pipe = false;
  // Where the child's standard output and error are appended (created private when missing);
  // empty: they are ours. Windows starts the child without a console, so there it goes nowhere.
  std::string output_path;
};

// Byte stream to and from the child over its control pipe.
class ControlPipe {
 public:
  virtual ~ControlPipe() = default;
  // Writes everything; false once the child has gone.
  virtual bool write(std::string_view bytes) = 0;
  // Blocks until some bytes arrive; nullopt at end of stream (the child closed its end or ended).
  virtual std::optional<std::string> read_some() = 0;
  // Ends both directions; a blocked read_some returns nullopt.
  virtual void close() = 0;
};

class LaunchedProcess {
 public:
  virtual ~LaunchedProcess() = default;
  virtual int pid() const = 0;
  // Null when the launch asked for no control pipe.
  virtual ControlPipe* pipe() = 0;
  // Asks the child to end, then waits for it (briefly).
  virtual void terminate() = 0;
  // Blocks until the child has ended (by itself or through terminate()).
  virtual void wait_exit() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // nullptr with `error` filled when the program cannot be started.
  virtual std::unique_ptr<LaunchedProcess> launch(const LaunchRequest& request,
                                                  std::string& error) = 0;
};

// The real backend of this system.
std::unique_ptr<ProcessLauncher> make_process_launcher();

// The system's Chromium-family browser: TIDE_BROWSER when set, else the usual install places.
// nullopt when none is found.
std::optional<std::string> find_browser();

// True when this process runs as the super-user (the browser's sandbox refuses to run then).
bool running_as_root();

}  // namespace tide::platform
