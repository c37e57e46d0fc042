#pragma once
#include <boost/json.hpp>

#include "context.h"
#include "http/router.h"

namespace tide::svc::http {

void add_auth_routes(Router& r, Context& ctx);
void add_mfa_routes(Router& r, Context& ctx);
void add_signin_site(Router& r, Context& ctx);
void add_guild_routes(Router& r, Context& ctx);
void add_misc_routes(Router& r, Context& ctx);
void add_soundpad_routes(Router& r, Context& ctx);
// The message mesh's service side: box keys, the mailbox, relay blobs and the relay key.
void add_mailbox_routes(Router& r, Context& ctx);
// Friends, friend requests and blocks.
void add_friend_routes(Router& r, Context& ctx);
// Speech to text: the recognition endpoint and /api/v1/voice/transcribe, over the installed
// offline models.
void add_speech_routes(Router& r, Context& ctx);
// Update-channel grants, release manifests per channel and release files.
void add_update_routes(Router& r, Context& ctx);

}  // namespace tide::svc::http
