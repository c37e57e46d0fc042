/*
 * Starts, stops and retunes native captures for the page's commands. start checks the request and
 * stops any registered capture. It then starts a detached thread that opens the source and reports
 * through a promise. start waits up to start_timeout for that report, asks for application sound
 * with the capture's stop flag, and registers the capture. The thread runs FrameLoop until the
 * loop ends, then sets the stop flag and sends an "ended" event. threads_ counts live threads
 * under threads_mu_, so shutdown can wait for them.
 */
#include "capture/video/video_capture.h"

#include <charconv>
#include <future>
#include <system_error>
#include <thread>

#include "games/unicode_text.h"
#include "platform/thread_name.h"

namespace tide::capture::video {

// " +12 " gives 12; "+-3", "+" and "" give nullopt.
std::optional<std::int64_t> parse_source_id(std::string_view text) {
  std::string_view s = games::unicode::trim_space(text);
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

VideoCapture::VideoCapture(platform::ScreenCapture& screens, AppAudioStart audio, Options options)
    : screens_(screens), audio_(std::move(audio)), options_(std::move(options)) {}

VideoCapture::~VideoCapture() {
  shutdown();
}

bool VideoCapture::supported() {
  return screens_.supported();
}

void VideoCapture::shutdown() {
  // Setting the flags first lets each loop end at its next check.
  registry_.stop_all();
  // Waits until every thread has decremented threads_ and notified, or until 5 seconds pass.
  std::unique_lock lock(threads_mu_);
  // A thread stuck inside the system's set-up is not waited for without end.
  threads_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return threads_ == 0; });
}

void VideoCapture::run_thread(std::uint32_t id, platform::CaptureSource source, StopFlag stop,
                              std::shared_ptr<CaptureParams> params, shell::ChannelPtr on_video,
                              shell::ChannelPtr on_event, std::function<void(Report)> report) {
  // Capture id 3 names its thread "ct-capture-3".
  platform::name_current_thread("ct-capture-" + std::to_string(id));
  platform::CaptureOpen opened;
  // A throw becomes the report's error, so start hears of the failure at once instead of waiting
  // for its timeout.
  try {
    opened = screens_.open(source);
  } catch (const std::exception& e) {
    opened.error = e.what();
  }
  if (!opened.session) {
    // Each path through run_thread calls report exactly once, here or just below.
    report({std::move(opened.error), 0, 0});
    return;
  }
  auto& session = *opened.session;
  // Reported before the loop starts, so start can answer while frames flow.
  report({{}, session.start_width(), session.start_height()});
  auto clock = options_.make_clock();
  FrameLoop loop(session, *params, *stop, on_video.get(), on_event.get(), *clock);
  const EndReason reason = loop.run();
  // The session is closed before the flag is set and the ended event is sent.
  opened.session.reset();
  // The sound of the share ends with its picture, whatever ended the picture.
  stop->exchange(true);
  // Without an event channel the end goes unreported.
  if (on_event)
    on_event->send(boost::json::object{{"type", "ended"}, {"reason", reason_text(reason)}});
}

shell::CommandResult VideoCapture::start(const StartRequest& request) {
  // Out-of-range limits are clamped rather than refused.
  const CaptureLimits limits = clamp_limits(request.width, request.height, request.fps);
  const auto handle = parse_source_id(request.id);
  if (!handle) return shell::CommandResult::fail("bad source id");
  if (request.kind != "window" && request.kind != "screen")
    return shell::CommandResult::fail("bad source kind");

  // A new start ends every registered capture, so at most one runs.
  registry_.stop_all();
  const std::uint32_t id = next_id_.fetch_add(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto params = std::make_shared<CaptureParams>(limits);
  // Shared with the thread, which may still set the value after a timed-out start has returned.
  auto reported = std::make_shared<std::promise<Report>>();
  auto report_future = reported->get_future();
  const platform::CaptureSource source{*handle, request.kind == "window"};
  {
    // Counted before the thread exists, so shutdown waits for it even before it runs. The catch
    // below takes the count back if the thread cannot be created.
    std::lock_guard lock(threads_mu_);
    ++threads_;
  }
  try {
    // Channels and the flag are copied into the thread, which keeps them alive past start.
    std::thread([this, id, source, stop, params, on_video = request.on_video,
                 on_event = request.on_event, reported] {
      run_thread(id, source, stop, params, on_video, on_event,
                 [reported](Report r) { reported->set_value(std::move(r)); });
      // Counted down only after run_thread returns, then shutdown is woken.
      std::lock_guard lock(threads_mu_);
      --threads_;
      threads_cv_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(threads_mu_);
    --threads_;
    return shell::CommandResult::fail(e.what());
  }
  if (report_future.wait_for(options_.start_timeout) != std::future_status::ready) {
    // A thread that gets going later ends at once, before sending any picture.
    stop->exchange(true);
    return shell::CommandResult::fail("Захват не запустился (таймаут)");
  }
  const Report report = report_future.get();
  // The thread has already returned without a session, so nothing needs stopping.
  if (!report.error.empty()) return shell::CommandResult::fail(report.error);

  // The sound shares the capture's stop flag, so it ends when run_thread sets the flag.
  const audio::AudioAnswer sound = audio_({request.audio, stop, request.on_audio});
  // Registered only after a successful start, so a failed or timed-out start is never stopped or
  // retuned by id.
  registry_.insert(id, {stop, params});
  return shell::CommandResult::ok(boost::json::object{{"id", id},
                                                      {"source_width", report.width},
                                                      {"source_height", report.height},
                                                      {"audio", sound.running},
                                                      {"audio_status", sound.status},
                                                      {"audio_log", sound.log}});
}

void register_commands(shell::CommandTable& table, VideoCapture& capture) {
  table.add_simple("native_capture_supported", shell::RunOn::main, [&capture](shell::CallContext&) {
    return shell::CommandResult::ok(capture.supported());
  });
  table.add("native_capture_start", shell::RunOn::blocking,
            [&capture](const shell::Args& a) -> shell::CommandBody {
              // Arguments are read when the call is decoded. The start runs on the blocking pool
              // because it waits for the capture thread.
              StartRequest r{a.string("kind"),     a.string("id"),       a.u32("width"),
                             a.u32("height"),      a.u32("fps"),         a.boolean("audio"),
                             a.channel("onVideo"), a.channel("onAudio"), a.channel("onEvent")};
              return [&capture, r = std::move(r)](shell::CallContext&) { return capture.start(r); };
            });
  table.add("native_capture_stop", shell::RunOn::main,
            [&capture](const shell::Args& a) -> shell::CommandBody {
              const std::uint32_t id = a.u32("id");
              return [&capture, id](shell::CallContext&) {
                // An unknown id changes nothing, and the command still answers with null.
                capture.stop(id);
                return shell::CommandResult::ok(nullptr);
              };
            });
  table.add("native_capture_set_params", shell::RunOn::main,
            [&capture](const shell::Args& a) -> shell::CommandBody {
              const std::uint32_t id = a.u32("id"), w = a.u32("width"), h = a.u32("height"),
                                  fps = a.u32("fps");
              return [&capture, id, w, h, fps](shell::CallContext&) {
                // The result of set_params is passed straight back to the page.
                return shell::CommandResult::ok(capture.set_params(id, w, h, fps));
              };
            });
}

}  // namespace tide::capture::video
