/*
 * Registers the four updater operations on the shell op table and checks what pages pass to them.
 * Each handler reads its arguments (headers, rid, progress id) as soon as the call arrives and
 * throws ArgumentError on bad input. It then returns a blocking closure that calls the Updater
 * with the caller's window label. Download progress becomes JSON events sent only to that window.
 * A null Updater makes every closure answer with the unavailable error.
 */
#include "shell/updater/updater_ops.h"

#include "shell/updater/updater.h"
#include "tide/json.h"

namespace tide::shell {
namespace {

using boost::json::object;
using boost::json::value;

constexpr std::size_t kMaxHeaders = 16;
constexpr std::size_t kMaxHeaderValue = 4096;

bool header_name_ok(std::string_view n) {
  if (n.empty() || n.size() > 64) return false;
  for (char c : n) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  // The connection's own framing stays the program's.
  const std::string lower = [&] {
    std::string s(n);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }();
  return lower != "host" && lower != "content-length" && lower != "transfer-encoding" &&
         lower != "connection";
}

// {headers: {name: value}}, optional; names are plain tokens, values one printable line.
updater::Headers read_headers(const object& args) {
  updater::Headers out;
  const auto* h = json::find(args, "headers");
  if (!h || h->is_null()) return out;
  if (!h->is_object()) throw ArgumentError("headers must be an object of strings");
  if (h->as_object().size() > kMaxHeaders) throw ArgumentError("too many headers");
  for (const auto& [k, v] : h->as_object()) {
    if (!header_name_ok(k)) throw ArgumentError("invalid header name");
    if (!v.is_string()) throw ArgumentError("header values must be strings");
    const std::string_view s = v.as_string();
    if (s.size() > kMaxHeaderValue) throw ArgumentError("header value too long");
    // Every control byte, CR and LF included, is refused, so a value cannot end its header line
    // and start another; bytes of 0x80 and above pass through the unsigned cast.
    for (char c : s)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        throw ArgumentError("invalid header value");
    out.emplace_back(std::string(k), std::string(s));
  }
  return out;
}

std::uint32_t read_rid(const object& args) {
  auto rid = json::get_int(args, "rid");
  // The rid must be positive and fit a uint32, so 0, which the Updater never hands out, is
  // rejected here as well.
  if (!rid || *rid <= 0 || *rid > 0xffffffffLL) throw ArgumentError("missing or invalid rid");
  return static_cast<std::uint32_t>(*rid);
}

// The page's number for its progress events; 0 when it wants none.
std::int64_t read_progress_id(const object& args) {
  const auto* v = json::find(args, "id");
  if (!v || v->is_null()) return 0;
  auto id = json::get_int(args, "id");
  // An absent or null id means no progress events; the upper bound of 2^53 keeps the number exact
  // when the page reads it as a JavaScript number.
  if (!id || *id < 0 || *id > (1LL << 53)) throw ArgumentError("invalid progress id");
  return *id;
}

updater::ProgressFn progress_to(const EmitToWindow& emit_to, const std::string& label,
                                std::int64_t id) {
  // An empty ProgressFn is returned when there is no emitter or no id, and the Updater tests for
  // that before each report.
  if (!emit_to || id == 0) return {};
  return [emit_to, label, id](const updater::Progress& p) {
    object payload{{"id", id}};
    switch (p.kind) {
      case updater::Progress::Kind::started:
        payload["event"] = "Started";
        payload["data"] =
            object{{"contentLength", p.content_length ? value(*p.content_length) : value(nullptr)}};
        break;
      case updater::Progress::Kind::chunk:
        payload["event"] = "Progress";
        payload["data"] = object{{"chunkLength", p.chunk_length}};
        break;
      case updater::Progress::Kind::finished:
        payload["event"] = "Finished";
        payload["data"] = object{};
        break;
    }
    // label is the calling window's own label, so only the page that asked receives these events.
    emit_to(label, kUpdaterProgressEvent, payload);
  };
}

CommandResult done(const std::optional<std::string>& error) {
  return error ? CommandResult::fail(*error) : CommandResult::ok();
}

}  // namespace

void register_updater_ops(ShellOpTable& table, updater::Updater* up, EmitToWindow emit_to) {
  auto unavailable = [](std::string_view op) {
    return CommandResult::fail(unavailable_op_error(op));
  };
  // The outer lambda runs when the call arrives and may throw on bad arguments; the closure it
  // returns does the blocking work and receives the caller's window label.
  table.add_now("updater:check", RunOn::blocking, [up, unavailable](const object& args) -> OpNow {
    auto headers = read_headers(args);
    return [up, unavailable, headers = std::move(headers)](const std::string&) {
      if (!up) return unavailable("updater:check");
      auto r = up->check(headers);
      if (auto* e = std::get_if<std::string>(&r)) return CommandResult::fail(*e);
      const auto& offer = std::get<std::optional<updater::Offer>>(r);
      // "No newer version" answers ok with no value, which the page can tell apart from a failure.
      if (!offer) return CommandResult::ok();
      return CommandResult::ok(object{{"rid", offer->rid},
                                      {"version", offer->release.version},
                                      {"currentVersion", up->settings().current_version},
                                      {"date", offer->release.date},
                                      {"body", offer->release.notes}});
    };
  });
  table.add_now("updater:download", RunOn::blocking,
                [up, unavailable, emit_to](const object& args) -> OpNow {
                  const auto rid = read_rid(args);
                  const auto id = read_progress_id(args);
                  auto headers = read_headers(args);
                  return [=](const std::string& label) {
                    if (!up) return unavailable("updater:download");
                    return done(up->download(rid, headers, progress_to(emit_to, label, id)));
                  };
                });
  table.add_now("updater:install", RunOn::blocking, [up, unavailable](const object& args) -> OpNow {
    const auto rid = read_rid(args);
    return [=](const std::string&) {
      if (!up) return unavailable("updater:install");
      return done(up->install(rid));
    };
  });
  table.add_now("updater:download-and-install", RunOn::blocking,
                [up, unavailable, emit_to](const object& args) -> OpNow {
                  const auto rid = read_rid(args);
                  const auto id = read_progress_id(args);
                  auto headers = read_headers(args);
                  return [=](const std::string& label) {
                    if (!up) return unavailable("updater:download-and-install");
                    // A failed download stops here, so install is never attempted.
                    if (auto e = up->download(rid, headers, progress_to(emit_to, label, id)))
                      return CommandResult::fail(*e);
                    return done(up->install(rid));
                  };
                });
}

}  // namespace tide::shell
