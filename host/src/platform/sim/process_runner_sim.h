/*
 * Stands in for the process runner in tests: define() sets the output and exit code a program
 * gives, and remove() forgets it. run() logs every call in `calls` before looking the program up,
 * so calls to unknown programs are recorded too and get nullopt.
 */
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tide::platform::sim {

// Programs the test declares, with what they print; any other program cannot be started.
class SimProcessRunner final : public ProcessRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
  };

  // Defining a program again replaces what it gave before.
  void define(std::string program, std::string output, int exit_code = 0) {
    programs_[std::move(program)] = ProcessOutput{std::move(output), exit_code};
  }
  void remove(const std::string& program) { programs_.erase(program); }

  std::optional<ProcessOutput> run(std::string_view program,
                                   std::span<const std::string> args) override {
    calls.push_back({std::string(program), {args.begin(), args.end()}});
    auto it = programs_.find(std::string(program));
    if (it == programs_.end()) return std::nullopt;
    return it->second;
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, ProcessOutput> programs_;
};

}  // namespace tide::platform::sim
