// The updater's GET exchange on Windows through WinHTTP: TLS, the certificate chain and the host
// name are checked by the system against its own certificate store, as for every other program on
// the machine. Redirects are not followed here, so the https-only policy above sees every hop.
#include <windows.h>
#include <winhttp.h>

#include <charconv>
#include <memory>
#include <vector>

#include "platform/win32/error_text_win32.h"
#include "shell/updater/http_transport.h"
#include "tide/text.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
// Older SDK headers lack this flag, so the definition lets the code build against them.
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace tide::shell::updater::detail {
namespace {

// unique_ptr deleter that closes a WinHTTP handle. Locals are destroyed in reverse order, so
// request closes before connection and connection before session.
struct CloseInternet {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, CloseInternet>;

// Widens through UTF-16; on Windows wchar_t is 16 bits, so each char16_t maps to exactly one
// wchar_t.
std::wstring wide(std::string_view s) {
  const auto u16 = text::utf8_to_utf16(s);
  return std::wstring(u16.begin(), u16.end());
}

std::string narrow(const std::wstring& s) {
  return text::utf16_to_utf8(std::u16string(s.begin(), s.end()));
}

// GetLastError is read here, so this must be called right after the failing WinHTTP call, before
// anything can reset the error.
FetchError failed(const std::string& what, int status = 0) {
  return FetchError{what + ": " + platform::win32::error_text(::GetLastError()), status};
}

// Two calls: the first, with no buffer, fails with ERROR_INSUFFICIENT_BUFFER and reports the size
// in bytes. An absent header fails with another error and yields nullopt.
std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &bytes, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
  std::wstring out(bytes / sizeof(wchar_t), L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  // On success bytes excludes the terminating null, so the resize drops the null that the first
  // size counted.
  out.resize(bytes / sizeof(wchar_t));
  return out;
}

// Field names and values go into the request text as they are: a line break would start a header
// (or a request) of someone else's choosing.
bool plain_field(const std::string& s) {
  // Empty names are refused as well.
  return s.find_first_of("\r\n") == std::string::npos && !s.empty();
}

}  // namespace

std::variant<Step, FetchError> fetch_once(const Url& url, const FetchOptions& o,
                                          const FetchSink& sink) {
  // Extra headers go to WinHttpSendRequest as one CRLF-separated block, with Accept first and the
  // caller's entries after it.
  std::wstring extra = L"Accept: */*\r\n";
  for (const auto& [k, v] : o.headers) {
    // Values may be empty but must not hold CR or LF. One bad header refuses the whole request
    // before any session opens.
    if (!plain_field(k) || (v.find_first_of("\r\n") != std::string::npos))
      return FetchError{"a request header holds a line break"};
    extra += wide(k) + L": " + wide(v) + L"\r\n";
  }

  // The proxy comes from WinHTTP's default configuration.
  Internet session(::WinHttpOpen(L"CorvinTide-Updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed("cannot start WinHTTP");
  // The one timeout applies to resolve, connect, send and receive alike.
  const int ms = static_cast<int>(o.timeout.count());
  ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  if (url.tls) {
    // Nothing older than TLS 1.2; systems that do not know 1.3 get 1.2 alone.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // If the system refuses the combined flags, TLS 1.2 alone is set.
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                            sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                         sizeof protocols);
    }
  }

  unsigned port = 0;
  // parse_url left only digits from 1 to 65535 in port, so this parse succeeds and the value fits
  // INTERNET_PORT.
  std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
  // A host that holds a colon, as a bracketed IPv6 address does after parse_url, gets its brackets
  // back for WinHttpConnect.
  const std::wstring host =
      url.host.find(':') != std::string::npos ? L"[" + wide(url.host) + L"]" : wide(url.host);
  Internet connection(
      ::WinHttpConnect(session.get(), host.c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (!connection) return failed("cannot connect to " + url.host);
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", wide(url.target).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        url.tls ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return failed("cannot make the request");
  // Automatic redirects are turned off, so each 3xx comes back here and fetch applies its rules to
  // the next hop.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects,
                     sizeof no_redirects);

  // A length of -1 tells WinHTTP the header block is null-terminated, so WinHTTP measures it
  // itself.
  if (!::WinHttpSendRequest(request.get(), extra.c_str(), static_cast<DWORD>(-1L),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return failed("cannot send the request to " + url.host);
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return failed("no answer");

  DWORD code = 0, size = sizeof code;
  // WINHTTP_QUERY_FLAG_NUMBER returns the status as a DWORD rather than as text.
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    return failed("no status in the answer");
  const int status = static_cast<int>(code);
  if (status >= 300 && status < 400) {
    const auto location = header_text(request.get(), WINHTTP_QUERY_LOCATION);
    // An absent or empty Location is an error that carries the 3xx status.
    if (!location || location->empty()) return FetchError{"a redirect without a location", status};
    return Step{narrow(*location), status};
  }
  if (status < 200 || status >= 300)
    return FetchError{"the server answered " + std::to_string(status), status};

  std::optional<std::uint64_t> length;
  // Content-Length is parsed strictly: a sign, a space or a value beyond 64 bits fails the answer.
  // When the header is absent, length stays empty.
  if (const auto text = header_text(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
    const std::string digits = narrow(*text);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return FetchError{"the answer names an invalid length", status};
    length = n;
  }
  BodyIntake intake(o, sink, status);
  if (auto e = intake.start(length)) return *e;
  std::vector<char> piece(1 << 16);
  // WinHttpReadData reports 0 bytes only at the end of the body, which ends the loop. Chunked
  // framing is already removed, so every byte read is body.
  for (;;) {
    DWORD got = 0;
    if (!::WinHttpReadData(request.get(), piece.data(), static_cast<DWORD>(piece.size()), &got))
      return failed("the download broke off", status);
    if (got == 0) break;
    if (auto e = intake.take(std::span<const char>(piece.data(), got))) return *e;
  }
  return intake.finish();
}

}  // namespace tide::shell::updater::detail
