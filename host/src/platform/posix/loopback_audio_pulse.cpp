// The sound of other programs through the PulseAudio protocol (served by PulseAudio itself or by
// PipeWire's pulse server): one monitor stream per playback stream, so that each stream's process
// is known and ours are left out, mixed into one. Everything runs on the audio thread: the main
// loop is stepped without blocking from each drain.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/loopback_audio.h"
#include "platform/posix/proc_stat.h"
#include "platform/posix/pulse_client.h"
#include "platform/posix/stream_mixer.h"

namespace tide::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A twentieth, a tenth and a hundredth of a second of audio; the rate is divided before
// multiplying by the frame size so the fragment holds whole frames.
constexpr std::size_t kMaxLagFrames = kLoopbackRate / 20;                            // 50 ms
constexpr std::size_t kSlackFrames = kLoopbackRate / 10;                             // 100 ms
constexpr std::uint32_t kFragmentBytes = kLoopbackRate / 100 * kLoopbackFrameBytes;  // 10 ms

// start() connects and asks for every playback stream; each drain() then steps the main loop,
// which runs the callbacks below, before mixing. Nothing here locks.
class PulseCapture final : public LoopbackStream {
 public:
  explicit PulseCapture(std::set<std::uint32_t> left_out)
      : left_out_(std::move(left_out)), mixer_(kMaxLagFrames, kSlackFrames) {}

  // Monitors are detached before the map goes; the context's callbacks are cleared because
  // client_, which owns the context, outlives this body, and no event may reach this object then.
  ~PulseCapture() override {
    for (auto& [id, s] : streams_) release(s);
    streams_.clear();
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    }
  }
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Fails only when the connection does; a failed subscribe or list request is dropped by done().
  // started_ is reset so the mixer's frame clock counts from here.
  bool start(std::string& error) {
    auto connected = posix::PulseClient::connect("Corvin Tide share audio");
    if (auto* e = std::get_if<std::string>(&connected))
      return fail(error, "audio activation: " + *e);
    client_ = std::move(std::get<std::unique_ptr<posix::PulseClient>>(connected));
    loop_ = client_->loop();
    context_ = client_->context();
    pa_context_set_subscribe_callback(context_, &PulseCapture::on_event, this);
    done(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
    done(pa_context_get_sink_input_info_list(context_, &PulseCapture::on_sink_input, this));
    started_ = Clock::now();
    return true;
  }

  void drain(std::vector<std::byte>& out) override {
    // Bounded, so that a flood of events cannot keep the thread from sending.
    for (int i = 0; i < 256 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
    }
    // Streams that ended are let go here, outside their own callbacks.
    for (const auto input : std::exchange(ended_, {})) forget(input);
    // A total since start, not per call: at a rate of 48000, 1.5 s gives 1500000 × 48000 / 1000000
    // = 72000 frames, multiplied in 64 bits before dividing.
    const auto elapsed = Clock::now() - started_;
    const auto frames =
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
        kLoopbackRate / 1'000'000;
    mixer_.mix(frames, out);
  }

 private:
  // Heap-held so the pointer given as callback data stays put; sink is compared on each change to
  // see a move.
  struct Monitor {
    PulseCapture* owner = nullptr;
    std::uint32_t input = PA_INVALID_INDEX;  // the playback stream it listens to
    std::uint32_t sink = PA_INVALID_INDEX;
    pa_stream* stream = nullptr;
  };
  // A sink lookup in flight for one playback stream; kept here until its answer has ended.
  struct SinkQuery {
    PulseCapture* owner = nullptr;
    std::uint64_t id = 0;
    std::uint32_t input = PA_INVALID_INDEX;
  };

  static void done(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }

  static bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
  }

  // Callbacks are detached first so the disconnect neither queues this input in ended_ nor pushes
  // audio; the null stream makes a second call a no-op.
  static void release(std::unique_ptr<Monitor>& m) {
    if (!m->stream) return;
    pa_stream_set_read_callback(m->stream, nullptr, nullptr);
    pa_stream_set_state_callback(m->stream, nullptr, nullptr);
    pa_stream_disconnect(m->stream);
    pa_stream_unref(m->stream);
    m->stream = nullptr;
  }

  // Unknown ids are ignored, so removing a left-out stream costs nothing.
  void forget(std::uint32_t input) {
    const auto it = streams_.find(input);
    if (it == streams_.end()) return;
    release(it->second);
    streams_.erase(it);
    mixer_.end(input);
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                       void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      me->forget(index);
      return;
    }
    // New, or changed (it may have moved to another output).
    done(pa_context_get_sink_input_info(c, index, &PulseCapture::on_sink_input, me));
  }

  // Serves the first list and single lookups alike; the closing eol call is skipped, and a stream
  // already heard on its sink is left alone.
  static void on_sink_input(pa_context* c, const pa_sink_input_info* info, int eol, void* self) {
    if (eol != 0 || !info) return;
    auto* me = static_cast<PulseCapture*>(self);
    if (me->is_ours(info->proplist)) return;
    const auto it = me->streams_.find(info->index);
    if (it != me->streams_.end()) {
      if (it->second->sink == info->sink) return;
      me->forget(info->index);  // moved: listen where it plays now
    }
    // Stored before the request so its address can be the callback data; when the request cannot
    // be made no answer will erase it, so it goes here.
    const auto id = ++me->next_query_;
    auto& query = me->queries_[id];
    query = {me, id, info->index};
    pa_operation* op =
        pa_context_get_sink_info_by_index(c, info->sink, &PulseCapture::on_sink, &query);
    if (op)
      pa_operation_unref(op);
    else
      me->queries_.erase(id);
  }

  // The eol call is the query's last, so its entry goes there. The contains check lets only the
  // first of two lookups in flight for one stream start a monitor.
  static void on_sink(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* query = static_cast<SinkQuery*>(userdata);
    auto* me = query->owner;
    if (eol != 0) {
      me->queries_.erase(query->id);
      return;
    }
    if (info && !me->streams_.contains(query->input)) me->listen(c, query->input, *info);
  }

  // A stream that names no process is someone else's: only processes can be ours. A process
  // started after the share began (a restarted audio service, say) is ours when one of its
  // ancestors is.
  bool is_ours(const pa_proplist* props) {
    // The id must be whole decimal digits within 32 bits: '4021' passes, while '4021x' and '0' are
    // refused.
    const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > UINT32_MAX) return false;
    const auto pid = static_cast<std::uint32_t>(value);
    std::set<std::uint32_t> seen;
    // Climbs parents until pid 1; seen stops a cycle and an unreadable entry ends the climb as not
    // ours. A match records the stream's own pid, so its next change is settled on the first
    // check.
    for (auto p = pid; p > 1 && seen.insert(p).second;) {
      if (left_out_.contains(p)) {
        left_out_.insert(pid);
        return true;
      }
      const auto stat = posix::read_proc_stat(p);
      if (!stat) break;
      p = stat->parent;
    }
    return false;
  }

  // Float stereo from the sink's monitor source, limited to this playback stream. On any failure
  // the monitor is dropped unseen by the mixer until the stream's next change event.
  void listen(pa_context* c, std::uint32_t input, const pa_sink_info& sink) {
    static constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, kLoopbackRate, 2};
    auto m = std::make_unique<Monitor>();
    m->owner = this;
    m->input = input;
    m->sink = sink.index;
    m->stream = pa_stream_new(c, "Corvin Tide share", &kSpec, nullptr);
    if (!m->stream) return;
    if (pa_stream_set_monitor_stream(m->stream, input) < 0) {
      release(m);
      return;
    }
    pa_stream_set_read_callback(m->stream, &PulseCapture::on_read, m.get());
    pa_stream_set_state_callback(m->stream, &PulseCapture::on_state, m.get());
    // UINT32_MAX leaves a field to the server; fragsize asks for 10 ms pieces. DONT_MOVE holds the
    // monitor on this sink, since a move is met by forget and a new monitor.
    pa_buffer_attr attr{};
    attr.maxlength = UINT32_MAX;
    attr.tlength = UINT32_MAX;
    attr.prebuf = UINT32_MAX;
    attr.minreq = UINT32_MAX;
    attr.fragsize = kFragmentBytes;
    const std::string device = std::to_string(sink.monitor_source);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(m->stream, device.c_str(), &attr, flags) < 0) {
      release(m);
      return;
    }
    mixer_.add(input);
    streams_.emplace(input, std::move(m));
  }

  // Only queues the input: releasing here would unref the stream inside its own callback, so drain
  // forgets it after stepping.
  static void on_state(pa_stream* s, void* userdata) {
    auto* m = static_cast<Monitor*>(userdata);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
      m->owner->ended_.push_back(m->input);
  }

  // Count is in samples across both channels. Null data with a length is a hole, filled with as
  // many zeros from a reused buffer; an empty peek ends the loop.
  static void on_read(pa_stream* s, std::size_t, void* userdata) {
    auto* m = static_cast<Monitor*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
      if (bytes == 0) break;
      const std::size_t count = bytes / sizeof(float);
      if (data) {
        m->owner->mixer_.push(m->input, {static_cast<const float*>(data), count});
      } else {
        // A hole in the stream: as long in silence.
        m->owner->silence_.assign(count, 0.0f);
        m->owner->mixer_.push(m->input, m->owner->silence_);
      }
      pa_stream_drop(s);
    }
  }

  std::set<std::uint32_t> left_out_;
  posix::StreamMixer mixer_;
  std::unique_ptr<posix::PulseClient> client_;  // the connection; loop_ and context_ are its own
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::map<std::uint32_t, std::unique_ptr<Monitor>> streams_;  // by playback stream
  std::vector<float> silence_;
  std::vector<std::uint32_t> ended_;
  std::map<std::uint64_t, SinkQuery> queries_;
  std::uint64_t next_query_ = 0;
  Clock::time_point started_ = Clock::now();
};

// Leaves out the given pids and a nonzero target; open returns null with error set when start
// fails.
class PulseLoopback final : public LoopbackAudio {
 public:
  LoopbackTraits traits() const override {
    return {LoopbackTraits::Scope::kProcessSet, "pulse-stream-monitor", "pulse-failed"};
  }
  std::unique_ptr<LoopbackStream> open(const LoopbackExclusion& exclusion,
                                       std::string& error) override {
    std::set<std::uint32_t> left_out(exclusion.pids.begin(), exclusion.pids.end());
    if (exclusion.target != 0) left_out.insert(exclusion.target);
    auto capture = std::make_unique<PulseCapture>(std::move(left_out));
    if (!capture->start(error)) return nullptr;
    return capture;
  }
};

}  // namespace

std::unique_ptr<LoopbackAudio> make_loopback_audio() {
  return std::make_unique<PulseLoopback>();
}

}  // namespace tide::platform
