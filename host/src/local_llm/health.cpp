/*
 * Reads a bridge's /health reply. probe_health sends a GET without a token over loopback and hands
 * only a 200 reply to parse_health. parse_health accepts the reply only when it carries the
 * bridge's own service name, then copies the optional fields it finds.
 */
#include "local_llm/health.h"

#include "local_llm/http_exchange.h"
#include "tide/json.h"

namespace tide::local_llm {
namespace {

std::optional<std::string> opt_string(const json::object& o, std::string_view key) {
  auto s = json::get_string(o, key);
  return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// A count is taken from an unsigned or a non-negative signed JSON integer. Negative numbers,
// doubles (even 5.0) and other kinds count as absent.
std::optional<std::uint64_t> opt_count(const json::object& o, std::string_view key) {
  auto* v = json::find(o, key);
  if (!v) return std::nullopt;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return std::nullopt;
}

}  // namespace

std::optional<HealthRecord> parse_health(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& o = parsed->get_object();
  auto service = json::get_string(o, "service");
  auto status = json::get_string(o, "status");
  if (!service || *service != "corvin-tide-bridge" || !status) return std::nullopt;
  HealthRecord h;
  h.status = std::string(*status);
  h.agent_dir = opt_string(o, "agent_dir");
  h.mode = opt_string(o, "mode");
  h.model = opt_string(o, "model");
  h.error = opt_string(o, "error");
  h.version = opt_count(o, "version");
  h.pid = opt_count(o, "pid");
  return h;
}

std::optional<HealthRecord> probe_health(std::uint16_t port) {
  auto r = local_http_exchange(port, {"GET", "/health", std::nullopt, 3, std::nullopt});
  // Any status other than 200, including an error status from a real bridge, is treated the same
  // as no bridge.
  if (!r.ok() || r.reply->status != 200) return std::nullopt;
  return parse_health(r.reply->body);
}

}  // namespace tide::local_llm
