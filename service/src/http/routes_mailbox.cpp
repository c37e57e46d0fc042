// The message mesh's service side: box keys of devices, the offline mailbox, relay blobs of
// encrypted attachments and the service's relay key. Each route decodes, calls one operation of
// mailbox/ or relay/ and encodes.
#include <limits>

#include "http/caller.h"
#include "http/routes.h"
#include "mailbox/operations.h"
#include "mailbox/rules.h"
#include "relay/operations.h"
#include "wire/shapes.h"

namespace tide::svc::http {

using boost::json::object;

namespace {

constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();
// A full post: 60 sealed boxes of the largest size, with room for the JSON around them.
constexpr std::size_t kMaxMailBody =
    mailbox::kMaxItemsPerPost * (mailbox::kMaxBlobChars + 1024) + 64 * 1024;

const boost::json::array& array_field(const object& b, std::string_view key) {
  const auto* v = b.if_contains(key);
  if (!v || !v->is_array()) throw ApiError(400, with(reason::field_not_list, key));
  return v->get_array();
}

std::vector<mailbox::Outgoing> outgoing(const object& b) {
  const auto& list = array_field(b, "items");
  // Counted before each item is read, so an oversized request is refused cheaply.
  if (list.size() > mailbox::kMaxItemsPerPost)
    throw ApiError(400, with(reason::items_limit, mailbox::kMaxItemsPerPost));
  std::vector<mailbox::Outgoing> out;
  for (const auto& v : list) {
    if (!v.is_object()) throw ApiError(400, reason::mail_not_object);
    const auto& o = v.get_object();
    out.push_back(mailbox::Outgoing{req_string(o, "to_user", 64), req_string(o, "to_dev", 64),
                                    req_string(o, "blob", kAnyLength)});
  }
  return out;
}

std::vector<std::string> ids_field(const object& b) {
  const auto& list = array_field(b, "ids");
  if (list.size() > mailbox::kMaxAckIds)
    throw ApiError(400, with(reason::ids_limit, mailbox::kMaxAckIds));
  std::vector<std::string> out;
  for (const auto& v : list) {
    if (!v.is_string() || v.get_string().size() > 64) throw ApiError(400, reason::mail_id_invalid);
    out.emplace_back(v.get_string());
  }
  return out;
}

}  // namespace

void add_mailbox_routes(Router& router, Context& ctx) {
  router.add("PUT", "/api/v1/users/me/keys/{}/box", [&ctx](const Request& r, const Params& p) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto box_key = req_string(b, "box_key", 256);
    const auto box_sig = req_string(b, "box_sig", 256);
    mailbox::put_box_key(ctx, c.user_id, p[0], box_key, box_sig);
    return Response::no_content();
  });

  router.add("GET", "/api/v1/mailbox/keys", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto users = r.query_param("users").value_or("");
    return Response::json(wire::box_keys(mailbox::box_keys(ctx, c.user_id, users)));
  });

  router.add("POST", "/api/v1/mailbox", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto b = body_object(r);
    const auto channel = req_string(b, "channel_id", 64);
    mailbox::send(ctx, c.user_id, channel, outgoing(b));
    return Response::no_content();
  });
  router.allow_body("POST", "/api/v1/mailbox", kMaxMailBody);

  router.add("GET", "/api/v1/mailbox", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto dev = r.query_param("dev");
    if (!dev) throw ApiError(400, reason::dev_missing);
    return Response::json(
        wire::mail_page(mailbox::fetch(ctx, c.user_id, *dev, r.query_param("limit"))));
  });

  router.add("POST", "/api/v1/mailbox/ack", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    const auto deleted = mailbox::acknowledge(ctx, c.user_id, ids_field(body_object(r)));
    return Response::json(object{{"deleted", deleted}});
  });

  // A public key: anyone may check what the service signed.
  router.add("GET", "/api/v1/relay-key", [&ctx](const Request&, const Params&) {
    return Response::json(object{{"public_key", relay::public_key(ctx)}});
  });

  // The encrypted bytes are the whole body, so nothing inflates them on the way.
  router.add("POST", "/api/v1/p2p/blobs", [&ctx](const Request& r, const Params&) {
    const auto c = require_caller(ctx, r);
    return Response::json(object{{"id", relay::store_blob(ctx, c.user_id, r.body)}});
  });
  router.allow_body("POST", "/api/v1/p2p/blobs", relay::kMaxBlobBytes);

  router.add("GET", "/api/v1/p2p/blobs/{}", [&ctx](const Request& r, const Params& p) {
    require_caller(ctx, r);
    Response out{200, relay::read_blob(ctx, p[0]), "application/octet-stream", {}};
    out.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // A blob never changes under its id.
    out.headers.emplace_back("Cache-Control", "private, max-age=86400");
    return out;
  });
}

}  // namespace tide::svc::http
