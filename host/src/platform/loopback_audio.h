#pragma once
// Capture of what the machine plays, minus the sound of chosen processes: the sound a share
// carries without echoing the call back.
//
// Every stream delivers 48,000 frames per second of interleaved stereo 32-bit float (little
// endian, left first): 8 bytes per frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

inline constexpr std::uint32_t kLoopbackRate = 48000;
inline constexpr std::size_t kLoopbackFrameBytes = 8;

// Whose sound is left out. A system that can only leave out one process tree uses `target`; one
// that sees each playing process uses `pids` (the whole set to leave out).
struct LoopbackExclusion {
  std::uint32_t target = 0;
  std::vector<std::uint32_t> pids;
};

// What a backend can leave out, which decides how the exclusion is planned, and the names the
// console line uses for it.
struct LoopbackTraits {
  enum class Scope {
    kOneProcessTree,  // exactly one tree, by its root
    kProcessSet,      // any set of processes
  };
  Scope scope = Scope::kOneProcessTree;
  std::string_view path;         // the capture path when it runs
  std::string_view failed_path;  // the same when it could not start
};

// An open capture. Lives on the thread that opened it.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;  // stops the capture
  // Appends whatever sound has arrived since the last call; silence as zero frames. Never blocks
  // for long; a failing system call ends this round quietly and the next call tries again.
  virtual void drain(std::vector<std::byte>& out) = 0;
};

class LoopbackAudio {
 public:
  virtual ~LoopbackAudio() = default;
  virtual LoopbackTraits traits() const = 0;
  // Opens and starts the capture on the calling thread (which must keep it to itself); nullptr
  // with `error` filled when the system refuses or does not answer in time.
  virtual std::unique_ptr<LoopbackStream> open(const LoopbackExclusion& exclusion,
                                               std::string& error) = 0;
};

// The real backend of this system.
std::unique_ptr<LoopbackAudio> make_loopback_audio();

}  // namespace tide::platform
