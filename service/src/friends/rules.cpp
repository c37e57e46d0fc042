#include "friends/rules.h"

#include "tide/text.h"

namespace tide::svc::friends {

namespace {
using K = RelationKind;

Problem problem(int status, std::string text) {
  return Problem{status, std::move(text)};
}
}  // namespace

std::variant<PairState, Problem> next(const PairState& now, Action action,
                                      const RelationCounts& counts, const Limits& limits) {
  // A new row of the user's own (none -> something) counts against its total.
  const bool room = counts.total < limits.max_total;
  switch (action) {
    case Action::request:
      if (now.mine == K::blocked) return problem(409, "Сначала разблокируйте пользователя");
      // Said without naming the block, so a request cannot be used to learn of it.
      if (now.theirs == K::blocked) return problem(403, "Пользователь не принимает ваши заявки");
      if (now.mine == K::friends) return problem(409, "Вы уже друзья");
      if (now.mine == K::outgoing) return problem(409, "Заявка уже отправлена");
      if (now.mine == K::incoming) return PairState{K::friends, K::friends};
      if (counts.outgoing >= limits.max_outgoing)
        return problem(429, "Слишком много заявок ждут ответа");
      if (!room) return problem(403, "Список друзей заполнен");
      return PairState{K::outgoing, K::incoming};
    case Action::accept:
      if (now.mine != K::incoming) return problem(404, "Заявка не найдена");
      return PairState{K::friends, K::friends};
    case Action::decline:
      if (now.mine != K::incoming && now.mine != K::outgoing)
        return problem(404, "Заявка не найдена");
      return PairState{K::none, K::none};
    case Action::remove:
      if (now.mine != K::friends) return problem(404, "Пользователь не в списке друзей");
      return PairState{K::none, K::none};
    case Action::block:
      if (now.mine == K::blocked) return now;
      if (now.mine == K::none && !room) return problem(403, "Список друзей заполнен");
      // A block ends friendship and requests; a block the other side holds stays.
      return PairState{K::blocked, now.theirs == K::blocked ? K::blocked : K::none};
    case Action::unblock:
      if (now.mine != K::blocked) return problem(404, "Пользователь не заблокирован");
      return PairState{K::none, now.theirs};
  }
  return problem(400, "Неизвестное действие");
}

std::string_view kind_name(RelationKind k) {
  switch (k) {
    case K::friends:
      return "friend";
    case K::incoming:
      return "incoming";
    case K::outgoing:
      return "outgoing";
    case K::blocked:
      return "blocked";
    case K::none:
      break;
  }
  return "none";
}

std::optional<std::string> clean_username(std::string_view typed) {
  const auto t = tide::text::trim(typed);
  if (t.empty() || t.size() > 64) return std::nullopt;
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(t);
}

}  // namespace tide::svc::friends
