/*
 * Fills the "{n}" placeholders of a reason's text from its parts, and builds a refusal whose
 * message is that text and whose extra fields carry the reason's code and parts.
 */
#include "util/refusal.h"

namespace tide::svc {

std::string Said::text() const {
  std::string out;
  const std::string_view t = reason.text;
  for (std::size_t i = 0; i < t.size();) {
    const auto close = t[i] == '{' ? t.find('}', i) : std::string_view::npos;
    // Only a non-empty, all-digit index below args.size() is replaced. For example, "{}", "{x}"
    // and "{5}" with two parts stay literal, and so does a "{" without a later "}".
    if (close != std::string_view::npos && close > i + 1) {
      std::size_t n = 0;
      bool digits = true;
      for (std::size_t k = i + 1; k < close; ++k) {
        digits = digits && t[k] >= '0' && t[k] <= '9';
        n = n * 10 + static_cast<std::size_t>(t[k] - '0');
      }
      if (digits && n < args.size()) {
        out += args[n];
        i = close + 1;
        continue;
      }
    }
    out += t[i++];
  }
  return out;
}

Refusal::Refusal(int s, const Said& said, boost::json::object more)
    : std::runtime_error(said.text()), status(s), code(said.reason.code), extra(std::move(more)) {
  // These keys are written after `more` has been moved in, so they override any "code" or "args"
  // that `more` carried.
  extra["code"] = code;
  if (!said.args.empty()) {
    boost::json::array args;
    for (const auto& a : said.args) args.emplace_back(a);
    extra["args"] = std::move(args);
  }
}

}  // namespace tide::svc
