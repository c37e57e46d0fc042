/*
 * Declares loopback_redirect, a yes-or-no test on a URI string view.
 */
#pragma once
#include <string_view>

namespace tide::svc::http {
bool loopback_redirect(std::string_view uri);
}
