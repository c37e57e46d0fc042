#pragma once
// One running instance per user and application identifier: a later launch hands its command line
// and working folder to the running one and ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tide::platform {

struct ForwardedLaunch {
  std::vector<std::string> args;  // without the program path
  std::string cwd;
};

// Listens for later launches while it lives.
class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
};

struct InstanceClaim {
  // Set when this process is the running instance.
  std::unique_ptr<InstanceServer> server;
  // True when another instance runs and took our launch.
  bool forwarded = false;
  // Why neither happened (the process then runs on its own).
  std::string error;
};

// `on_launch` is called on a background thread for every later launch.
InstanceClaim claim_single_instance(std::string_view identifier, const ForwardedLaunch& me,
                                    std::function<void(ForwardedLaunch)> on_launch);

// The hand-over message: a 4-byte little-endian length, then a JSON object {"args": [...], "cwd":
// ""}.
std::string encode_launch(const ForwardedLaunch& launch);
// Decodes the JSON part; nullopt for anything malformed.
std::optional<ForwardedLaunch> decode_launch(std::string_view json_text);
constexpr std::size_t kMaxLaunchMessage = 1 << 20;

}  // namespace tide::platform
