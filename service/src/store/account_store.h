#pragma once
// Accounts and their sign-in state: users, registrations waiting for their e-mail code, sessions
// and tokens (only hashes are stored), two-factor tickets, recovery codes, trusted devices,
// single-use values, QR sign-ins and small per-user preferences. Every method is one transaction;
// implementations are thread-safe.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tide::svc {

struct User {
  std::string id, username, email, display_name, password_hash;
  bool is_guest = false;
  std::int64_t created_at = 0;
  std::string totp_secret;  // base32; empty when never set up
  bool totp_enabled = false;
  std::int64_t totp_last_step = 0;
};

struct PendingRegistration {
  std::string email, username, display_name, password_hash, code_hash;
  std::int64_t expires_at = 0, resend_at = 0;
  int attempts = 0;
};

struct Session {
  std::string id, user_id, user_agent, ip;
  std::int64_t created_at = 0, last_used_at = 0, expires_at = 0;
  bool revoked = false;
};

struct AccessToken {
  std::string user_id, session_id;
  std::int64_t expires_at = 0;
  bool session_revoked = false;
};

enum class RefreshOutcome { rotated, reused, unknown };
struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::unknown;
  Session session;
};

struct MfaTicket {
  std::string user_id;
  std::int64_t expires_at = 0;
  int attempts = 0;
};

struct TrustedDevice {
  std::string id, user_id, token_hash, kind;
  std::int64_t created_at = 0, last_used_at = 0;
};

struct QrLogin {
  std::string id, secret_hash, status, user_id, ip, user_agent;
  std::int64_t created_at = 0, expires_at = 0;
};

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  // Users.
  virtual bool create_user(const User& u) = 0;  // false: name or e-mail taken
  virtual std::optional<User> user_by_id(const std::string& id) = 0;
  virtual std::optional<User> user_by_login(const std::string& name_or_email) = 0;
  virtual bool login_taken(const std::string& username, const std::string& email) = 0;
  virtual std::vector<User> users_by_ids(const std::vector<std::string>& ids) = 0;
  virtual void update_profile(const std::string& id, const std::string& display_name) = 0;
  virtual void set_password_hash(const std::string& id, const std::string& hash) = 0;
  // Gives a guest a name, an e-mail and a password; false when the user is not a guest or the name
  // or the e-mail is taken meanwhile.
  virtual bool make_full_account(const std::string& id, const std::string& username,
                                 const std::string& email, const std::string& password_hash) = 0;
  // Removes the user and every row that is only the user's: sign-in state, preferences, device and
  // box keys, mail to the user, relay blobs, sounds, memberships of servers and conversations
  // (a conversation left without members goes too). Servers the user owns are deleted before, by
  // the operation that announces it.
  virtual void delete_user(const std::string& id) = 0;
  virtual void set_totp(const std::string& id, const std::string& secret, bool enabled) = 0;
  // Records the time step of an accepted code; false when that step (or a later one) was used.
  virtual bool use_totp_step(const std::string& id, std::int64_t step) = 0;

  // Registrations waiting for their e-mail code.
  virtual void put_pending(const PendingRegistration& p) = 0;
  virtual std::optional<PendingRegistration> pending(const std::string& email) = 0;
  virtual void bump_pending_attempts(const std::string& email) = 0;
  virtual void delete_pending(const std::string& email) = 0;

  // Sessions and tokens (only hashes are stored).
  virtual void create_session(const Session& s, const std::string& refresh_hash) = 0;
  virtual RefreshResult rotate_refresh(const std::string& old_hash, const std::string& new_hash,
                                       std::int64_t now, std::int64_t new_expiry) = 0;
  virtual std::optional<Session> session_by_refresh(const std::string& hash) = 0;
  virtual void add_access_token(const std::string& hash, const std::string& session_id,
                                const std::string& user_id, std::int64_t expires_at) = 0;
  virtual std::optional<AccessToken> access_token(const std::string& hash) = 0;
  virtual std::vector<Session> sessions_of(const std::string& user_id) = 0;
  virtual bool revoke_session(const std::string& user_id, const std::string& session_id) = 0;
  // Revokes every live session of the user; returns their ids.
  virtual std::vector<std::string> revoke_all_sessions(const std::string& user_id) = 0;
  // Revokes every live session of the user but `keep`; returns their ids.
  virtual std::vector<std::string> revoke_other_sessions(const std::string& user_id,
                                                         const std::string& keep) = 0;
  // Drops what has expired: access tokens, tickets, single-use values, QR sign-ins, registrations.
  virtual void prune(std::int64_t now) = 0;

  // Two-factor tickets, recovery codes, trusted devices.
  virtual void put_mfa(const std::string& hash, const MfaTicket& t) = 0;
  virtual std::optional<MfaTicket> mfa(const std::string& hash) = 0;
  virtual void bump_mfa_attempts(const std::string& hash) = 0;
  virtual void delete_mfa(const std::string& hash) = 0;
  virtual void set_recovery_codes(const std::string& user_id,
                                  const std::vector<std::string>& hashes) = 0;
  virtual bool use_recovery_code(const std::string& user_id, const std::string& hash) = 0;
  virtual int recovery_codes_left(const std::string& user_id) = 0;
  virtual void add_trusted_device(const TrustedDevice& d) = 0;
  virtual bool trusted_device_valid(const std::string& user_id, const std::string& hash,
                                    std::int64_t now) = 0;
  virtual std::vector<TrustedDevice> trusted_devices(const std::string& user_id) = 0;
  virtual bool delete_trusted_device(const std::string& user_id, const std::string& id) = 0;
  virtual void delete_trusted_devices(const std::string& user_id) = 0;

  // Single-use values (guest challenges, used sign-in tokens): `put_once` fails when the key
  // exists; `take_once` removes and returns an unexpired value.
  virtual bool put_once(const std::string& kind, const std::string& key, const std::string& value,
                        std::int64_t expires_at) = 0;
  virtual std::optional<std::string> take_once(const std::string& kind, const std::string& key,
                                               std::int64_t now) = 0;

  // QR sign-in.
  virtual void create_qr(const QrLogin& q) = 0;
  virtual std::optional<QrLogin> qr(const std::string& id) = 0;
  // Moves the status from `from` to `to` (and sets the user when given); false if it was not
  // `from`.
  virtual bool qr_transition(const std::string& id, const std::string& from, const std::string& to,
                             const std::string& user_id) = 0;

  // Small per-user preferences by key (the game activity's visibility ...); nullopt when unset.
  virtual std::optional<std::string> user_setting(const std::string& user_id,
                                                  const std::string& key) = 0;
  virtual void set_user_setting(const std::string& user_id, const std::string& key,
                                const std::string& value) = 0;
};

}  // namespace tide::svc
