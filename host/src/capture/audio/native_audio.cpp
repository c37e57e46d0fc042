/*
 * Ties the planner, the loopback capture and the audio thread together for one share start. start
 * takes a snapshot and picks the plan that matches the capture's scope. It then starts a thread
 * running run_audio_thread and waits up to start_wait for that thread's open report, turning every
 * outcome into an AudioAnswer with its log line. Started threads are kept as workers under mu_;
 * finished ones are joined at a later start, and the rest at destruction.
 */
#include "capture/audio/native_audio.h"

#include <system_error>
#include <utility>

#include "capture/audio/audio_thread.h"
#include "capture/audio/exclusion_planner.h"
#include "platform/precise_sleep.h"
#include "platform/thread_name.h"

namespace tide::capture::audio {
namespace {

constexpr std::string_view kThreadName = "ct-capture-audio";

std::optional<std::thread> start_system_thread(std::function<void()> body, std::string& error) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // The message is the system text followed by " (os error N)" with the numeric code.
    error = e.code().message() + " (os error " + std::to_string(e.code().value()) + ")";
    return std::nullopt;
  }
}

}  // namespace

NativeAudio::NativeAudio(platform::ProcessTree& processes, platform::LoopbackAudio& loopback,
                         NativeAudioOptions options)
    : processes_(processes), loopback_(loopback), options_(std::move(options)) {
  // Empty options fall back to precise_sleep and a real std::thread.
  if (!options_.pause) options_.pause = platform::precise_sleep;
  if (!options_.start_thread) options_.start_thread = start_system_thread;
}

NativeAudio::~NativeAudio() {
  std::lock_guard lock(mu_);
  for (auto& w : workers_) {
    w.stop->store(true);
    // Setting stop ends the drain loop after its current pause and drain, so the join can return;
    // the lock keeps start from adding workers meanwhile.
    if (w.thread.joinable()) w.thread.join();
  }
}

void NativeAudio::reap_finished() {
  std::erase_if(workers_, [](Worker& w) {
    // Only threads whose body has returned are joined, so reaping does not wait on a share that is
    // still running.
    if (!w.finished->load()) return false;
    if (w.thread.joinable()) w.thread.join();
    return true;
  });
}

AudioAnswer NativeAudio::start(bool wanted, std::shared_ptr<std::atomic<bool>> stop,
                               shell::ChannelPtr on_audio) {
  const auto self = processes_.own_pid();
  if (!wanted) return audio_off(self);
  const auto traits = loopback_.traits();
  const bool one_tree = traits.scope == platform::LoopbackTraits::Scope::kOneProcessTree;
  const auto own_exe = processes_.own_exe_name();

  // Only the one-tree plan reads command lines, and only the web view's.
  const auto snapshot = processes_.snapshot(
      [one_tree](std::string_view exe) { return one_tree && is_webview_exe(exe); });
  LogFields log;
  log.path = "none";
  log.mode = kExcludeMode;
  log.self = self;
  if (!snapshot) {
    log.reason = "skip-no-snapshot";
    return {false, "exclude", audio_log_line(log)};
  }
  // The browser list is used only by the process-set plan.
  const auto browsers = options_.browsers ? options_.browsers() : std::vector<std::uint32_t>{};
  const auto plan = one_tree ? plan_webview_exclusion(self, own_exe, *snapshot)
                             : plan_process_set_exclusion(self, browsers, *snapshot);
  log.reason = plan.skip_reason;
  log.webview = join_pids(plan.webview);
  if (plan.skipped()) return {false, "exclude", audio_log_line(log)};
  log.target = std::to_string(plan.target);
  log.covered = join_pids(plan.covered);
  // Until the capture is confirmed, the log names the traits' failed path; the real path replaces
  // it only on success.
  log.path = traits.failed_path;

  // Shared with the thread body: a std::function must be copyable, the report is not.
  auto context = std::make_shared<AudioThreadContext>();
  context->loopback = &loopback_;
  context->exclusion = {plan.target, plan.covered};
  context->stop = stop;
  context->abandoned = std::make_shared<std::atomic<bool>>(false);
  context->channel = std::move(on_audio);
  context->pause = options_.pause;
  auto report = context->report.get_future();
  auto abandoned = context->abandoned;
  auto finished = std::make_shared<std::atomic<bool>>(false);

  std::lock_guard lock(mu_);
  // Reaping under the same lock as the push keeps workers_ from growing with every finished share.
  reap_finished();
  std::string error;
  auto thread = options_.start_thread(
      [context, finished] {
        platform::name_current_thread(kThreadName);
        run_audio_thread(std::move(*context));
        finished->store(true);
      },
      error);
  if (!thread) {
    log.reason = "thread";
    log.error = error;
    return {false, "failed", audio_log_line(log)};
  }
  // The worker keeps the share's stop flag so the destructor can end the thread.
  workers_.push_back({std::move(*thread), stop, finished});

  // On timeout the thread keeps running and stays in workers_; the abandoned flag makes it return
  // right after its stream opens instead of sending sound.
  if (report.wait_for(options_.start_wait) != std::future_status::ready) {
    abandoned->store(true);
    log.reason = "activate";
    log.error = "audio start timeout";
    return {false, "failed", audio_log_line(log)};
  }
  // get yields nullopt when the capture opened, or the thread's error text.
  if (const auto failure = report.get()) {
    log.reason = "activate";
    log.error = *failure;
    return {false, "failed", audio_log_line(log)};
  }
  log.path = traits.path;
  log.reason = "ok";
  return {true, "ok", audio_log_line(log)};
}

}  // namespace tide::capture::audio
