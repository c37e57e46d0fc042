#pragma once
// Short-lived child processes whose standard output we read: the program is found through the
// search path and started without a console window.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tide::platform {

struct ProcessOutput {
  std::string stdout_bytes;  // as printed, not decoded
  int exit_code = -1;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs `program` with `args` and waits for it to end. nullopt when it cannot be started or its
  // output cannot be collected.
  virtual std::optional<ProcessOutput> run(std::string_view program,
                                           std::span<const std::string> args) = 0;
  // The same, with the system's reason when the program cannot be started or read.
  virtual std::variant<ProcessOutput, std::string> run_or_explain(
      std::string_view program, std::span<const std::string> args) {
    if (auto out = run(program, args)) return *std::move(out);
    return std::string(program) + " cannot be started";
  }
};

// The system's runner, for those outside the feature modules (the updater's installer step).
std::unique_ptr<ProcessRunner> make_process_runner();

}  // namespace tide::platform
