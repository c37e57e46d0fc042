// The soundpad library: each user's own sounds, uploaded as raw audio bytes (the name and volume
// travel in the query), listed in the user's order, renamed, re-levelled, reordered, deleted and
// served back. Every route works only on the caller's own sounds; someone else's sound answers
// exactly like a missing one. Each change is announced to the user's own sessions.
#include <charconv>
#include <cmath>

#include "auth/tokens.h"
#include "gateway/hub.h"
#include "http/caller.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/audio_type.h"
#include "util/clock.h"

namespace tide::svc::http {

using boost::json::array;
using boost::json::object;

namespace {

// 1 << 20 is 1,048,576 bytes, the largest upload accepted; larger bodies get 413.
constexpr std::size_t kMaxAudioBytes = 1 << 20;
// Passed to add_sound, which refuses the insert once the user's library is full; that refusal
// becomes 409.
constexpr std::size_t kMaxSounds = 48;
constexpr std::size_t kMaxNameUnits = 32;  // UTF-16 units, as the client counts them

// created_at is formatted with iso_time; the audio bytes are never part of this JSON, only their
// size and type.
object sound_json(const Sound& s) {
  return object{{"id", s.id},
                {"name", s.name},
                {"volume", s.volume},
                {"size", s.size},
                {"content_type", s.content_type},
                {"created_at", iso_time(s.created_at)}};
}

array sounds_json(const std::vector<Sound>& list) {
  array out;
  for (const auto& s : list) out.push_back(sound_json(s));
  return out;
}

// Trimmed, 1..32 characters of valid UTF-8 without control characters.
std::string sound_name(std::string_view raw) {
  // Checks run in the order encoding, control characters, length, so a name with bad UTF-8 reports
  // encoding even if it is also too long.
  const std::string_view t = tide::text::trim(raw);
  if (!tide::text::is_valid_utf8(t)) throw ApiError(400, reason::sound_name_encoding);
  if (tide::text::has_control_chars(t)) throw ApiError(400, reason::sound_name_control_chars);
  // Length is in UTF-16 units: a letter outside the basic plane, such as most emoji, counts 2, so
  // 16 of them already reach the limit; a blank name trims to 0 units and fails.
  const std::size_t units = tide::text::utf8_to_utf16(t).size();
  if (units == 0 || units > kMaxNameUnits) throw ApiError(400, reason::sound_name_length);
  return std::string(t);
}

double checked_volume(double v) {
  // isfinite is tested first because NaN fails both the v < 0.0 and v > 1.0 comparisons and would
  // otherwise pass as a volume.
  if (!std::isfinite(v) || v < 0.0 || v > 1.0) throw ApiError(400, reason::volume_invalid);
  return v;
}

// Absent or null means no change; JSON integers such as 0 and 1 are accepted as well as decimals,
// and any other type, such as a string or bool, is refused.
std::optional<double> json_volume(const object& o) {
  const auto* v = o.if_contains("volume");
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_double()) return checked_volume(v->get_double());
  if (v->is_int64()) return checked_volume(static_cast<double>(v->get_int64()));
  if (v->is_uint64()) return checked_volume(static_cast<double>(v->get_uint64()));
  throw ApiError(400, reason::volume_invalid);
}

std::optional<double> query_volume(const Request& r) {
  const auto q = r.query_param("volume");
  if (!q) return std::nullopt;
  double v = 0;
  const char* end = q->data() + q->size();
  // from_chars must consume the whole parameter: 0.5 passes, while 0.5x and an empty value fail;
  // an absent parameter yields nullopt, which the upload turns into 1.0.
  const auto [ptr, ec] = std::from_chars(q->data(), end, v);
  if (q->empty() || ec != std::errc() || ptr != end) throw ApiError(400, reason::volume_invalid);
  return checked_volume(v);
}

void announce(Context& ctx, const std::string& user_id) {
  // The event carries an empty object; sessions learn only that the library changed and must fetch
  // it again.
  ctx.hub.to_user(user_id, "SOUNDPAD_UPDATE", object{});
}

}  // namespace

void add_soundpad_routes(Router& router, Context& ctx) {
  router.add("GET", "/api/v1/soundpad/sounds", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    return Response::json(sounds_json(ctx.store.soundpad().sounds(c.user_id)));
  });

  // The audio is the whole body, so the service's request size limit keeps its usual meaning and
  // no base64 inflates it.
  router.add("POST", "/api/v1/soundpad/sounds", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto raw_name = r.query_param("name");
    if (!raw_name) throw ApiError(400, reason::sound_name_missing);
    // The name and volume are checked before the body, so a bad name is reported even for an empty
    // or oversized upload.
    const std::string name = sound_name(*raw_name);
    const double volume = query_volume(r).value_or(1.0);
    if (r.body.empty()) throw ApiError(400, reason::sound_empty);
    if (r.body.size() > kMaxAudioBytes) throw ApiError(413, reason::sound_too_large);
    // The stored content type comes from sniffing the bytes, not from request headers; audio of an
    // unrecognised kind gets 415.
    const auto type = sniff_audio(r.body);
    if (!type) throw ApiError(415, reason::sound_format_unsupported);
    Sound s{auth::new_id(), c.user_id,
            name,           std::string(*type),
            volume,         static_cast<std::int64_t>(r.body.size()),
            now_ms()};
    // The count limit is checked by the store as part of the insert; when it is full nothing is
    // announced.
    if (!ctx.store.soundpad().add_sound(s, r.body, kMaxSounds))
      throw ApiError(409, reason::soundpad_full);
    announce(ctx, c.user_id);
    return Response::json(201, sound_json(s));
  });

  router.add("GET", "/api/v1/soundpad/sounds/{}/audio", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    auto audio = ctx.store.soundpad().sound_audio(c.user_id, p[0]);
    if (!audio) throw ApiError(404, reason::sound_not_found);
    // The content type stored at upload is served back, with nosniff so the browser keeps to it.
    Response out{200, std::move(audio->bytes), audio->content_type, {}};
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // A sound's audio never changes under its id; only its name and volume do.
    out.headers.emplace_back("Cache-Control", "private, max-age=86400");
    return out;
  });

  router.add("PATCH", "/api/v1/soundpad/sounds/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    std::optional<std::string> name;
    // The name is read up to 400 characters, then held to 32 UTF-16 units; a present name that
    // fails refuses the whole patch before anything is stored.
    if (auto n = opt_string(b, "name", 400)) name = sound_name(*n);
    const auto volume = json_volume(b);
    // A body with neither field is refused rather than treated as a no-op.
    if (!name && !volume) throw ApiError(400, reason::sound_patch_empty);
    auto s = ctx.store.soundpad().update_sound(c.user_id, p[0], name, volume);
    if (!s) throw ApiError(404, reason::sound_not_found);
    announce(ctx, c.user_id);
    return Response::json(sound_json(*s));
  });

  router.add("DELETE", "/api/v1/soundpad/sounds/{}", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    if (!ctx.store.soundpad().delete_sound(c.user_id, p[0]))
      throw ApiError(404, reason::sound_not_found);
    announce(ctx, c.user_id);
    return Response::no_content();
  });

  router.add("PUT", "/api/v1/soundpad/order", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto* ids = b.if_contains("ids");
    if (!ids || !ids->is_array()) throw ApiError(400, with(reason::field_not_list, "ids"));
    std::vector<std::string> order;
    for (const auto& v : ids->get_array()) {
      if (!v.is_string() || v.get_string().size() > 64)
        throw ApiError(400, reason::sound_id_invalid);
      // Each id must be a string of at most 64 bytes; whether the list matches the user's sounds
      // is decided by reorder_sounds, whose refusal becomes 400.
      order.emplace_back(v.get_string());
    }
    auto& store = ctx.store.soundpad();
    if (!store.reorder_sounds(c.user_id, order)) throw ApiError(400, reason::sound_order_invalid);
    announce(ctx, c.user_id);
    // The reply is the full list read again after the reorder, so it shows the stored order.
    return Response::json(sounds_json(store.sounds(c.user_id)));
  });
}

}  // namespace tide::svc::http
