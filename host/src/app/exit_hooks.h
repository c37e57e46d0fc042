#pragma once
// Procedures that run once, on the main thread, after the event loop has ended and before the
// process exits (for example putting the system's default microphone back).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tide::app {

class ExitHooks {
 public:
  void add(std::string name, std::function<void()> procedure);
  // Runs every procedure once, in the order added; a procedure that throws does not stop the rest.
  // Later calls do nothing.
  void run_all();

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::function<void()>>> procedures_;
  bool ran_ = false;
};

}  // namespace tide::app
