#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/crypto.h"

namespace tide::svc {

// How much one user may create. Guests, who cost nothing to make, have their own smaller set.
struct Quotas {
  int guilds = 100;         // servers the user owns
  int conversations = 500;  // conversations the user started
  int group_members = 10;   // members of one group conversation, its starter included
  int device_keys = 20;     // devices with a key of the message mesh
};

// Deployment settings. The defaults suit a private local deployment: local accounts and guests
// allowed, no e-mail verification, secrets generated afresh for each run unless configured.
struct Settings {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8080;
  std::string db_path;  // empty: the default file under the user's data folder
  std::string port_file;
  int threads = 0;  // request workers; 0: one per core (at least 2). Sockets run on one thread.

  std::int64_t epoch = 1;
  std::string role = "primary";

  bool local_accounts = true;
  bool allow_guests = true;
  bool registration_open = true;
  bool email_verification = false;
  int pow_difficulty = 18;

  std::int64_t access_ttl_s = 3600;
  std::int64_t refresh_ttl_s = 60LL * 24 * 3600;
  std::int64_t signin_token_ttl_s = 300;
  std::int64_t mfa_ttl_s = 300;  // two-factor ticket of one sign-in
  std::string signin_secret;     // signs tokens of the sign-in web site
  crypto::HashCost hash_cost = crypto::HashCost::interactive;

  // Failed sign-ins of one account from one address that cost nothing; each further one doubles
  // the wait before the next attempt of that pair (10 s up to 15 min). An address as a whole gets
  // four times the room. Nobody else's sign-in is slowed down.
  int login_fail_limit = 5;

  // New accounts (or e-mail codes sent) per address within the window before 429.
  int registrations_per_address = 30;
  int registration_window_s = 3600;
  // Password hashing runs on its own threads; requests beyond the threads plus this queue are
  // answered 503 at once.
  int hash_threads = 1;
  int hash_queue = 32;
  // Addresses of reverse proxies whose forwarding header (X-Forwarded-For) names the client.
  // Empty (the default): the service faces clients directly and ignores the header.
  std::vector<std::string> trusted_proxies;

  std::vector<std::string> turn_urls;
  std::string turn_secret;
  std::int64_t turn_ttl_s = 86400;

  // Origins allowed to call from a browser; "*" as the port matches any port.
  std::vector<std::string> allowed_origins = {"http://127.0.0.1:*", "http://localhost:*"};

  std::int64_t heartbeat_interval_ms = 30000;
  // A gateway socket must identify this soon after it opens, whatever it sends meanwhile.
  std::int64_t identify_timeout_ms = 10000;
  // Gateway sockets that have not identified yet, per client address (IPv6: per /64) and in all;
  // one more is answered with a close instead of a hello.
  std::size_t max_unidentified_per_address = 32;
  std::size_t max_unidentified = 512;
  // A game activity lapses this long after its last post (clients re-post every 90 s).
  std::int64_t activity_ttl_ms = 200000;
  Quotas quotas;
  Quotas guest_quotas{5, 20, 10, 4};
  const Quotas& quotas_for(bool guest) const { return guest ? guest_quotas : quotas; }

  // The offline mailbox: how long an item waits for its device, and how much one device may
  // have waiting.
  std::int64_t mail_retention_s = 30LL * 24 * 3600;
  std::size_t mail_quota_items = 5000;
  std::size_t mail_quota_bytes = 64u << 20;
  // Relay blobs (encrypted attachments): how long they are kept and how many bytes of them one
  // user may have stored within that time.
  std::int64_t blob_retention_s = 14LL * 24 * 3600;
  std::size_t blob_quota_bytes = 1024u << 20;
  // The 32-byte seed of the Ed25519 key that signs integration messages (device "relay").
  std::string relay_seed;

  // Speech recognition: the key the recognition endpoint asks for (empty: that endpoint is
  // closed) and the folder of installed language models.
  std::string speech_key;
  std::string speech_models = "/usr/share/pocketsphinx/model";
  // Signed releases, one folder per update channel ("stable", "insider") with its latest.json;
  // empty: no updates are offered.
  std::string update_dir;
  // Users (ids or names) offered the insider channel.
  std::vector<std::string> update_insiders;
  std::int64_t update_grant_ttl_s = 7LL * 24 * 3600;
  // The secret key file the release signing tool signs with (never read by the service itself).
  std::string release_key_path;

  std::size_t max_body_bytes = 1 << 20;
  std::size_t max_frame_bytes = 512 * 1024;
  bool quiet = false;
};

struct ParseOutcome {
  bool ok = true;
  bool exit_now = false;  // --help
  std::string message;
};

// Reads `--config FILE` (a JSON object with the same keys as the flags, dashes or underscores)
// first, then the other flags, which win.
ParseOutcome parse_settings(int argc, const char* const* argv, Settings& out);

// Fills in what was left empty: generated secrets, the default database path.
void finish_settings(Settings& s);

std::string default_db_path();

}  // namespace tide::svc
