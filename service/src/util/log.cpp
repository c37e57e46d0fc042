/*
 * Prefixes each line with the current ISO time and writes it to standard error in one fwrite under
 * a mutex, so lines from concurrent callers do not interleave. After set_quiet(true), nothing is
 * written.
 */
#include "util/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/clock.h"

namespace tide::svc::log {

namespace {
std::atomic<bool> g_quiet{false};
std::mutex g_mutex;
}  // namespace

void set_quiet(bool quiet) {
  g_quiet = quiet;
}

void line(std::string_view text) {
  if (g_quiet) return;
  std::string out = iso_time(now_ms());
  out += ' ';
  out += text;
  out += '\n';
  std::lock_guard lock(g_mutex);
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tide::svc::log
