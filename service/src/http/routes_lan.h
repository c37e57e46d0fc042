#pragma once
#include "context.h"
#include "http/router.h"

namespace tide::svc::http {

// LAN rooms of voice channels.
void add_lan_routes(Router& r, Context& ctx);

}  // namespace tide::svc::http
