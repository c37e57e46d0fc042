#pragma once
// One line per happening on standard error. Callers never pass passwords, tokens or codes here.
#include <string_view>

namespace tide::svc::log {

void set_quiet(bool quiet);
void line(std::string_view text);

}  // namespace tide::svc::log
