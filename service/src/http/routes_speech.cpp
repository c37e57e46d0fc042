// Speech to text. Two doors to one recogniser: the recognition endpoint the desktop program posts
// raw audio to (authorised by the deployment's speech key), and the API route that signed-in web
// clients use when no desktop program is there to do it.
#include <boost/json.hpp>
#include <cmath>

#include "http/caller.h"
#include "http/routes.h"
#include "speech/audio.h"
#include "speech/recogniser.h"
#include "tide/base64.h"
#include "util/crypto.h"

namespace tide::svc::http {

namespace {

using boost::json::object;

std::string checked_lang(std::string_view lang, speech::Recogniser& engine) {
  if (!speech::valid_language_tag(lang)) throw ApiError(400, reason::speech_language_invalid);
  if (!engine.supports(lang)) throw ApiError(400, with(reason::speech_language_unavailable, lang));
  return std::string(lang);
}

speech::Recognition recognise(speech::Recogniser& engine, const std::string& lang,
                              std::string_view pcm, std::uint32_t rate) {
  const auto samples = speech::l16_samples(pcm);
  if (!samples || samples->empty()) throw ApiError(400, reason::audio_samples_invalid);
  const auto model_rate = speech::to_model_rate(*samples, rate);
  auto r = engine.recognise(lang, model_rate);
  if (!r) throw ApiError(503, reason::speech_unavailable);
  return std::move(*r);
}

}  // namespace

void add_speech_routes(Router& router, Context& ctx) {
  std::shared_ptr<speech::Recogniser> engine =
      speech::make_pocketsphinx(ctx.settings.speech_models);
  router.add("POST", "/speech-api/v2/recognize", [&ctx, engine](const Request& r, const Params&) {
    // Without a configured key the endpoint is closed: it costs real processor time.
    const auto key = r.query_param("key");
    if (ctx.settings.speech_key.empty() || !key ||
        !crypto::equal_const_time(*key, ctx.settings.speech_key))
      throw ApiError(403, reason::speech_key_invalid);
    const auto rate = speech::l16_rate(r.header("content-type"));
    if (!rate) throw ApiError(415, reason::audio_type_required);
    const std::string lang = checked_lang(r.query_param("lang").value_or("ru-RU"), *engine);
    const auto result = recognise(*engine, lang, r.body, *rate);
    Response res;
    res.body = speech::recognition_lines(result.transcript, result.confidence);
    res.content_type = "application/json; charset=utf-8";
    return res;
  });

  router.add("POST", "/api/v1/voice/transcribe", [&ctx, engine](const Request& r, const Params&) {
    require_caller(ctx, r);
    const auto b = body_object(r);
    const std::string pcm_base64 = req_string(b, "pcm_base64", ctx.settings.max_body_bytes);
    const auto rate_in = opt_int(b, "sample_rate").value_or(speech::kModelRate);
    if (rate_in < 8000 || rate_in > 48000) throw ApiError(400, reason::sample_rate_range);
    const std::string lang = checked_lang(opt_string(b, "lang", 64).value_or("ru-RU"), *engine);
    const auto pcm = tide::base64::decode(pcm_base64);
    if (!pcm) throw ApiError(400, reason::pcm_base64_invalid);
    const std::string_view bytes(reinterpret_cast<const char*>(pcm->data()), pcm->size());
    const auto result = recognise(*engine, lang, bytes, static_cast<std::uint32_t>(rate_in));
    return Response::json(object{{"text", result.transcript}});
  });
}

}  // namespace tide::svc::http
