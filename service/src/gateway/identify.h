#pragma once
// Identify (op 2): who the token belongs to, and the READY payload that opens the session.
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tide::svc {
struct Context;
}

namespace tide::svc::gateway {

struct Identity {
  std::string user_id, session_id;
  std::vector<std::string> guild_ids;  // servers whose events the session hears
  std::vector<std::string> partners;   // conversation partners, who hear its presence
  boost::json::object ready;           // the READY payload
};

// Why identify was refused: the code of the error frame and close, and its text.
struct Refusal {
  int code;
  std::string message;
};

// Checks the token of an identify's `d` and builds READY; nothing is attached to the hub yet.
std::variant<Identity, Refusal> identify(Context& ctx, const boost::json::value* d);

}  // namespace tide::svc::gateway
