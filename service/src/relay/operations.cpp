/*
 * Stores and reads relay blobs through the store's mailbox part, passing the same retention cutoff
 * to both, and derives the relay public key from the configured seed on each call.
 */
#include "relay/operations.h"

#include <algorithm>

#include "util/clock.h"
#include "util/crypto.h"
#include "util/refusal.h"

namespace tide::svc::relay {

namespace {
// Cutoff in milliseconds. With a retention of 86400 s and now = 1,000,000,000 ms, the cutoff is
// 913,600,000 ms.
std::int64_t live_since(const Context& ctx, std::int64_t now) {
  return now - ctx.settings.blob_retention_s * 1000;
}
}  // namespace

std::string public_key(const Context& ctx) {
  return crypto::base64url(crypto::ed25519_public_of_seed(ctx.settings.relay_seed));
}

bool is_blob_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string store_blob(Context& ctx, const std::string& user_id, std::string_view bytes) {
  if (bytes.empty()) throw Refusal(400, reason::blob_empty);
  if (bytes.size() > kMaxBlobBytes) throw Refusal(413, reason::blob_too_large);
  // 16 random bytes written in hex give the 32 lower-case digits that is_blob_id expects.
  const std::string id = crypto::random_hex(16);
  const std::int64_t now = now_ms();
  // The store receives the quota and the live cutoff and decides on over_quota itself; that result
  // becomes a 403.
  if (ctx.store.mailbox().add_blob(id, user_id, bytes, now, ctx.settings.blob_quota_bytes,
                                   live_since(ctx, now)) == BlobStored::over_quota)
    throw Refusal(403, reason::blob_storage_full);
  return id;
}

std::string read_blob(Context& ctx, const std::string& id) {
  // The format is checked first, so ids that cannot be blob ids never reach the store.
  if (!is_blob_id(id)) throw Refusal(400, reason::blob_id_invalid);
  auto bytes = ctx.store.mailbox().blob(id, live_since(ctx, now_ms()));
  // Any nullopt from the store answers 404.
  if (!bytes) throw Refusal(404, reason::file_not_found);
  return std::move(*bytes);
}

}  // namespace tide::svc::relay
