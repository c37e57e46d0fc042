/*
 * Builds the HTML that the sign-in listener sends back. page wraps inner markup in a fixed
 * document with a shared card style, and a caller can add style rules and a trailing script.
 * message_page fills it with a title and a paragraph, and success_page with a link and a script.
 * html_response wraps any body in a complete HTTP/1.1 reply that closes the connection.
 */
#include "corvin_oauth/pages.h"

#include <string_view>

namespace tide::corvin_oauth {
namespace {

// extra_style lands inside the same style element after the base rules, so it can override them;
// script goes after the card and before the body closes.
std::string page(std::string_view inner, std::string_view extra_style, std::string_view script) {
  std::string p =
      "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Corvin Tide</title>"
      "<style>"
      "html,body{height:100%;margin:0}"
      "body{background:#05080f;color:#e5f6ff;font-family:\"Segoe UI\",system-ui,sans-serif;"
      "display:flex;align-items:center;justify-content:center}"
      ".card{background:#0b111c;border:1px solid #1e2a3a;border-radius:16px;padding:32px 40px;"
      "text-align:center}"
      "h2{color:#22d3ee;margin:0 0 12px}"
      "p{color:#8aa0b8;margin:0}";
  p.append(extra_style);
  p.append("</style></head><body><div class=\"card\">");
  p.append(inner);
  p.append("</div>");
  p.append(script);
  p.append("</body></html>\n");
  return p;
}

}  // namespace

std::string message_page(std::string_view title, std::string_view text) {
  std::string inner = "<h2>";
  inner.append(title).append("</h2><p>").append(text).append("</p>");
  return page(inner, "", "");
}

std::string success_page() {
  // The script follows the link to the app's own URL scheme after 300 ms, then tries to close the
  // tab after 1500 ms; the visible link covers the case where neither happens.
  return page(
      "<h2>Вход выполнен</h2><p>Возвращаемся в Corvin Tide… Эту вкладку можно закрыть.</p>"
      "<p><a class=\"open\" href=\"corvintide://auth/done\">Открыть Corvin Tide</a></p>",
      ".open{display:inline-block;margin-top:20px;background:#22d3ee;color:#05080f;border-radius:"
      "12px;"
      "padding:10px 18px;text-decoration:none;font-weight:600}",
      "<script>setTimeout(function(){location.href=\"corvintide://auth/done\"},300);"
      "setTimeout(function(){window.close()},1500);</script>");
}

std::string html_response(std::string_view status, std::string_view body) {
  std::string r = "HTTP/1.1 ";
  r.append(status);
  r.append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ");
  // Content-Length counts bytes of the UTF-8 body, not characters, so each Cyrillic letter in
  // these pages adds two.
  r.append(std::to_string(body.size()));
  // Connection: close matches the listener, which answers one request per connection and then
  // drops it.
  r.append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
  r.append(body);
  return r;
}

}  // namespace tide::corvin_oauth
