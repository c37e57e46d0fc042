/*
 * Parses the settings, runs the service until SIGINT or SIGTERM arrives, then stops it. Exits with
 * 0 after a normal run or an informational message, 2 for bad settings, and 1 when starting or
 * stopping throws.
 */
#include <csignal>
#include <cstdio>
#include <exception>

#include "service.h"

int main(int argc, char** argv) {
  tide::svc::Settings settings;
  const auto parsed = tide::svc::parse_settings(argc, argv, settings);
  if (parsed.exit_now) {
    std::fputs(parsed.message.c_str(), stdout);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "tide-service: %s\n", parsed.message.c_str());
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Every thread inherits the mask, so only the wait below sees the signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a peer that has closed then returns an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    tide::svc::Service service(settings);
    service.start();
    int sig = 0;
    sigwait(&set, &sig);
    service.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tide-service: %s\n", e.what());
    return 1;
  }
  return 0;
}
