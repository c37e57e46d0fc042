/*
 * Turns a forwarded launch into the length-prefixed hand-over message and back. Decoding works on
 * the JSON part alone and refuses a non-object, a missing field or a field of the wrong type.
 */
#include "platform/single_instance.h"

#include "tide/json.h"

namespace tide::platform {

std::string encode_launch(const ForwardedLaunch& launch) {
  json::array args;
  for (const auto& a : launch.args) args.emplace_back(a);
  const std::string body =
      json::to_string(json::object{{"args", std::move(args)}, {"cwd", launch.cwd}});
  std::string out(4, '\0');
  const auto n = static_cast<std::uint32_t>(body.size());
  // The length goes out least significant byte first: a 300-byte body gives 0x2C 0x01 0x00 0x00.
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + body;
}

std::optional<ForwardedLaunch> decode_launch(std::string_view json_text) {
  auto v = json::parse(json_text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = v->get_object();
  const auto* args = o.if_contains("args");
  const auto cwd = json::get_string(o, "cwd");
  if (!args || !args->is_array() || !cwd) return std::nullopt;
  ForwardedLaunch out;
  out.cwd = std::string(*cwd);
  for (const auto& a : args->get_array()) {
    // One non-string argument rejects the whole message instead of being dropped.
    if (!a.is_string()) return std::nullopt;
    out.args.emplace_back(a.get_string());
  }
  return out;
}

}  // namespace tide::platform
