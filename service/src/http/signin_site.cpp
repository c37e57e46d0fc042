// A minimal sign-in web site: a plain form that signs in with a local account and hands a
// sign-in token back to the desktop program's loopback listener.
#include "accounts/operations.h"
#include "auth/tokens.h"
#include "http/caller.h"
#include "http/loopback.h"
#include "http/routes.h"
#include "tide/text.h"
#include "util/clock.h"

namespace tide::svc::http {

namespace {

// Escapes the five characters that are special in HTML text and in quoted attribute values, so any
// value put into a page or into a value="..." attribute stays plain text; every other byte is
// copied as is.
std::string esc(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&#39;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

// Reads one parameter from any "a=b&c=d" text, such as a form body or the tail of a URL, by
// placing the text in a scratch Request and reusing its query_param decoding.
std::optional<std::string> param_in(std::string_view text, std::string_view name) {
  Request tmp;
  tmp.query = std::string(text);
  return tmp.query_param(name);
}

}  // namespace

// Only plain-HTTP loopback addresses with a port are accepted, so that the token can only go
// back to a program on the same machine.
bool loopback_redirect(std::string_view uri) {
  constexpr std::string_view scheme = "http://";
  if (uri.size() > 2048 || uri.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = uri.substr(scheme.size());
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  // An address with user information before an "@" is refused outright rather than parsed.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host, port;
  // A bracketed IPv6 host must be followed directly by ":" and a port, as in "[::1]:8080"; host
  // keeps its brackets so it can be compared with "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    if (authority.size() < close + 2 || authority[close + 1] != ':') return false;
    port = authority.substr(close + 2);
  } else {
    const auto colon = authority.find(':');
    if (colon == std::string_view::npos) return false;
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return false;
  // Only digits, at most five of them, get through, so stoi cannot throw here and the value fits
  // an int before the 1..65535 check.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  const int p = std::stoi(std::string(port));
  if (p < 1 || p > 65535) return false;
  // Control characters, spaces and backslashes are refused anywhere in the address, including its
  // path and query.
  for (char c : uri)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return false;
  return true;
}

namespace {

// Wraps already-built markup in the shared page shell; the title is escaped here, but inner is
// inserted as is, so callers must escape anything they put into it.
std::string page(std::string_view title, std::string_view inner) {
  return "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width\"><title>" +
         esc(title) +
         "</title><style>body{background:#05080f;color:#e5f6ff;font-family:\"Segoe UI\",system-ui,"
         "sans-serif;display:flex;align-items:center;justify-content:center;min-height:100vh;"
         "margin:0}.card{background:#0b111c;border:1px solid #1e2a3a;border-radius:16px;padding:"
         "32px 40px;min-width:300px}h2{color:#22d3ee;margin-top:0}p{color:#8aa0b8}label{display:"
         "block;margin:12px 0 4px}input{width:100%;box-sizing:border-box;padding:8px;border-radius:"
         "8px;border:1px solid #1e2a3a;background:#05080f;color:#e5f6ff}button{margin-top:16px;"
         "background:#22d3ee;color:#05080f;border:0;border-radius:12px;padding:10px 18px;cursor:"
         "pointer}.err{color:#f87171}</style></head><body><div class=\"card\">" +
         std::string(inner) + "</div></body></html>";
}

// Builds the sign-in form; redirect and app ride along as hidden fields so the POST handler gets
// them back, and note and error become paragraphs only when non-empty.
Response form(int status, std::string_view redirect, std::string_view app, std::string_view note,
              std::string_view error) {
  std::string inner = "<h2>Вход в Corvin Tide</h2>";
  if (!note.empty()) inner += "<p>" + esc(note) + "</p>";
  if (!error.empty()) inner += "<p class=\"err\">" + esc(error) + "</p>";
  inner +=
      "<form method=\"post\" action=\"/auth/desktop-bridge\">"
      "<input type=\"hidden\" name=\"redirect_uri\" value=\"" +
      esc(redirect) +
      "\">"
      "<input type=\"hidden\" name=\"app\" value=\"" +
      esc(app) +
      "\">"
      "<label for=\"login\">Почта или имя</label><input id=\"login\" name=\"login\" "
      "autocomplete=\"username\" required>"
      "<label for=\"password\">Пароль</label><input id=\"password\" name=\"password\" "
      "type=\"password\" autocomplete=\"current-password\" required>"
      "<button type=\"submit\">Войти</button></form>";
  Response r = Response::html(status, page("Corvin Tide", inner));
  // Framing is denied, and the content policy allows no scripts and lets the form post only to
  // this origin.
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
  return r;
}

// Answer for any redirect address that fails loopback_redirect; it carries no form, so no
// credentials are asked for.
Response bad_redirect() {
  return Response::html(400, page("Corvin Tide",
                                  "<h2>Вход не выполнен</h2><p>Адрес возврата "
                                  "должен указывать на этот компьютер.</p>"));
}

}  // namespace

void add_signin_site(Router& router, Context& ctx) {
  router.add("GET", "/auth/desktop-bridge", [](const Request& r, const Params&) {
    const auto redirect = r.query_param("redirect_uri").value_or("");
    // The address is checked before the form is shown; a missing redirect_uri becomes "" and is
    // refused.
    if (!loopback_redirect(redirect)) return bad_redirect();
    return form(200, redirect, r.query_param("app").value_or("tide-desktop"), {}, {});
  });

  router.add("GET", "/auth/oauth/{}", [](const Request& r, const Params& p) {
    // External providers are not part of this service: the same local form stands in for them.
    const auto next = r.query_param("next").value_or("");
    constexpr std::string_view bridge = "/auth/desktop-bridge?";
    // next must start with the desktop-bridge path; the text after it is read as that page's
    // query, so the same redirect_uri and app checks apply as on the direct GET.
    if (next.rfind(bridge, 0) != 0) return bad_redirect();
    const auto rest = std::string_view(next).substr(bridge.size());
    const auto redirect = param_in(rest, "redirect_uri").value_or("");
    if (!loopback_redirect(redirect)) return bad_redirect();
    // The provider name taken from the path goes into the note, which form escapes.
    return form(200, redirect, param_in(rest, "app").value_or("tide-desktop"),
                "Вход через «" + p[0] +
                    "» на этом сервере недоступен — войдите учётной записью "
                    "сервера.",
                {});
  });

  // The form checks a password, so it runs where passwords are hashed.
  router.add(
      "POST", "/auth/desktop-bridge",
      [&ctx](const Request& r, const Params&) {
        const std::string& body = r.body;
        const auto redirect = param_in(body, "redirect_uri").value_or("");
        const auto app = param_in(body, "app").value_or("tide-desktop");
        // The redirect is checked before anything else, so even an error reply never renders a
        // form aimed at a non-loopback address.
        if (!loopback_redirect(redirect)) return bad_redirect();
        const auto login = param_in(body, "login").value_or("");
        const auto password = param_in(body, "password").value_or("");
        // Empty or over-long fields get the form back with status 400 before any credential check
        // runs.
        if (login.empty() || password.empty() || login.size() > 254 || password.size() > 1024)
          return form(400, redirect, app, {}, "Введите почту или имя и пароль");
        try {
          // A failed check is thrown as ApiError and caught below, where a 429 gets the wait
          // message and any other status the generic wrong-login message.
          const User u = accounts::check_credentials(ctx, login, password, client_of(r));
          const std::string token = auth::make_signin_token(ctx.settings, u.id, now_ms());
          const char sep = redirect.find('?') == std::string::npos ? '?' : '&';
          return Response::redirect(redirect + sep + "token=" + tide::text::percent_encode(token));
        } catch (const ApiError& e) {
          return form(e.status, redirect, app, {},
                      e.status == 429 ? "Слишком много попыток. Подождите немного."
                                      : "Неверный логин или пароль");
        }
      },
      Lane::hashing);
}

}  // namespace tide::svc::http
