#pragma once
// The two pages the sign-in listener shows in the browser.
#include <string>

namespace tide::corvin_oauth {

std::string success_page();
std::string message_page(std::string_view title, std::string_view text);
// A complete HTTP response with an HTML body.
std::string html_response(std::string_view status, std::string_view body);

}  // namespace tide::corvin_oauth
