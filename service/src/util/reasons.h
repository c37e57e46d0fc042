/*
 * Keeps every refusal once, in the X-macro list TIDE_REASONS, as a pair of an identifier and a
 * text. The list is expanded twice: once into a named constexpr Reason per entry, whose code is
 * the identifier spelled as a string, and once into the array reason::all in list order. Adding
 * one X line therefore updates both the named constants and the array, so the two cannot disagree.
 * Nothing in this file fills the {0}/{1} placeholders; the texts keep them verbatim.
 */
#pragma once
// Every reason the service gives when it turns a request down. Each has a stable code, which the
// clients map to their own text in the user's language, and the service's own Russian text, which
// older clients show as it is. "{0}", "{1}" in a text stand for the parts a refusal fills in;
// they travel beside the code as `args`, so a client can put them into its own text.
#include <string_view>

namespace tide::svc {

// clang-format off
#define TIDE_REASONS(X) \
  /* request shape */ \
  X(body_not_json, "Тело запроса не является JSON") \
  X(body_not_object, "Ожидался JSON-объект") \
  X(field_required, "Поле «{0}» обязательно") \
  X(field_not_string, "Поле «{0}» должно быть строкой") \
  X(field_too_long, "Поле «{0}» слишком длинное") \
  X(field_not_bool, "Поле «{0}» должно быть true или false") \
  X(field_not_integer, "Поле «{0}» должно быть целым числом") \
  X(field_not_list, "Поле «{0}» должно быть списком") \
  X(not_found, "Не найдено") \
  X(method_not_allowed, "Метод не поддерживается") \
  X(internal_error, "Внутренняя ошибка сервера") \
  X(try_again, "Попробуйте ещё раз") \
  X(quota_reached, "Достигнут предел: {0} не больше {1}") \
  X(user_not_found, "Пользователь не найден") \
  X(user_id_invalid, "Неверный id пользователя") \
  X(file_not_found, "Файл не найден") \
  /* sign-in and sessions */ \
  X(unauthorized, "Требуется вход") \
  X(token_expired, "Токен доступа истёк") \
  X(session_revoked, "Сессия завершена") \
  X(session_ended, "Сессия завершена. Войдите снова.") \
  X(session_not_found, "Сессия не найдена") \
  X(rate_limited, "Слишком много попыток. Подождите немного и попробуйте снова.") \
  X(slow_down, "Слишком много попыток. Подождите немного.") \
  X(too_many_attempts, "Слишком много попыток. Запросите новый код.") \
  X(bad_credentials, "Неверный логин или пароль") \
  X(mfa_required, "Подтвердите вход кодом из приложения-аутентификатора") \
  X(login_token_invalid, "Токен входа недействителен") \
  X(local_sign_in_disabled, "Вход по локальной учётной записи отключён") \
  X(sign_in_disabled, "Вход по учётной записи отключён") \
  X(guest_has_no_password, "У гостевой учётной записи нет пароля") \
  X(wrong_password, "Неверный пароль") \
  X(password_too_short, "Пароль должен быть не короче 8 символов") \
  X(password_too_long, "Пароль слишком длинный") \
  X(display_name_chars, "Имя содержит недопустимые символы") \
  X(display_name_length, "Имя: 1–{0} символа") \
  X(delete_confirmation, "Для удаления учётной записи напишите «{0}»") \
  /* registration and guests */ \
  X(too_many_registrations, "Слишком много регистраций с этого адреса. Попробуйте позже.") \
  X(username_invalid, "Имя: 2–32 символа, латиница, цифры, «_», «.», «-»") \
  X(email_invalid, "Неверный адрес почты") \
  X(name_or_email_taken, "Это имя или почта уже заняты") \
  X(registration_closed, "Регистрация сейчас закрыта") \
  X(code_already_sent, "Код уже отправлен. Подождите немного.") \
  X(code_expired, "Код истёк. Запросите новый.") \
  X(invalid_code, "Неверный код") \
  X(registration_not_found, "Регистрация не найдена. Начните заново.") \
  X(resend_wait, "Подождите перед повторной отправкой") \
  X(guests_disabled, "Гостевой вход отключён") \
  X(already_full_account, "Это уже полный аккаунт") \
  X(challenge_invalid, "Проверка устарела. Попробуйте ещё раз.") \
  X(pow_invalid, "Не удалось пройти проверку") \
  /* two-factor and QR sign-in */ \
  X(mfa_expired, "Время подтверждения истекло. Войдите снова.") \
  X(too_many_wrong_codes, "Слишком много неверных кодов. Войдите снова.") \
  X(mfa_method_unavailable, "Этот способ подтверждения не настроен") \
  X(code_missing, "Введите код") \
  X(mfa_already_on, "Двухфакторная защита уже включена") \
  X(mfa_setup_first, "Сначала начните настройку") \
  X(mfa_off, "Двухфакторная защита выключена") \
  X(email_mfa_unavailable, "Подтверждение по почте не настроено") \
  X(telegram_mfa_unavailable, "Подтверждение через Telegram не настроено") \
  X(device_not_found, "Устройство не найдено") \
  X(qr_id_invalid, "Неверный идентификатор кода") \
  X(qr_not_found, "Код не найден") \
  X(qr_used, "Код уже использован или истёк") \
  /* servers */ \
  X(guild_not_found, "Сервер не найден") \
  X(not_a_member, "Вы не участник этого сервера") \
  X(missing_permissions, "Недостаточно прав") \
  X(name_missing, "Укажите {0}") \
  X(name_too_long, "Слишком длинное название") \
  X(name_control_chars, "Название не может содержать управляющие символы") \
  X(role_below_you, "Роль должна быть ниже вашей") \
  X(grant_not_yours, "Нельзя выдать права, которых у вас нет") \
  X(change_not_yours, "Нельзя менять права, которых у вас нет") \
  X(default_role_undeletable, "Роль по умолчанию удалить нельзя") \
  X(member_not_found, "Участник не найден") \
  X(owner_roles_locked, "Нельзя менять роли владельца") \
  X(role_not_found, "Роль не найдена") \
  X(role_id_invalid, "Неверный id роли") \
  X(cannot_act_on_member, "Нельзя действовать над этим участником") \
  X(icon_too_large, "Значок слишком большой") \
  X(icon_invalid, "Значок: ссылка https:// или картинка PNG, JPEG, WebP или GIF") \
  X(slowmode_range, "Медленный режим: 0–21600 секунд") \
  X(colour_range, "Цвет: 0–16777215") \
  X(owner_only_delete, "Удалить сервер может только владелец") \
  X(owner_cannot_leave, "Владелец не может покинуть сервер — передайте его или удалите") \
  X(channel_type_invalid, "Тип канала: text или voice") \
  X(channel_not_found, "Канал не найден") \
  X(overwrite_type_invalid, "Тип: role или member") \
  X(overwrite_not_found, "Настройка не найдена") \
  X(timeout_duration_range, "Длительность: до 28 дней") \
  X(timeout_missing, "Укажите «until» или «duration_seconds»") \
  X(timeout_range, "Тайм-аут: до 28 дней вперёд") \
  X(until_invalid, "Неверное время «until»") \
  X(ban_not_found, "Блокировка не найдена") \
  X(max_uses_range, "max_uses: 0–100000") \
  X(expires_in_range, "expires_in: до года") \
  X(invite_invalid, "Приглашение недействительно") \
  X(invite_not_found, "Приглашение не найдено") \
  X(banned, "Вы заблокированы на этом сервере") \
  X(guests_not_allowed, "Этот сервер не принимает гостей") \
  X(automod_rule_unknown, "Неизвестное правило автомодерации") \
  X(channel_not_in_guild, "Канал не из этого сервера") \
  X(user_not_in_guild, "Пользователь не участник этого сервера") \
  X(text_encoding_invalid, "Текст: неверная кодировка") \
  X(mod_action_unknown, "Неизвестное действие: ожидается delete, pin или unpin") \
  X(permission_bits_unknown, "Неизвестные биты прав в «{0}»") \
  /* friends and conversations */ \
  X(username_missing, "Введите имя пользователя") \
  X(self_friend, "Нельзя добавить в друзья самого себя") \
  X(self_block, "Нельзя заблокировать самого себя") \
  X(self_target, "Это вы") \
  X(contact_unavailable, "Общение с этим пользователем недоступно") \
  X(unblock_first, "Сначала разблокируйте пользователя") \
  X(requests_not_accepted, "Пользователь не принимает ваши заявки") \
  X(already_friends, "Вы уже друзья") \
  X(request_already_sent, "Заявка уже отправлена") \
  X(too_many_requests, "Слишком много заявок ждут ответа") \
  X(friend_list_full, "Список друзей заполнен") \
  X(request_not_found, "Заявка не найдена") \
  X(not_a_friend, "Пользователь не в списке друзей") \
  X(not_blocked, "Пользователь не заблокирован") \
  X(action_unknown, "Неизвестное действие") \
  X(status_invalid, "Статус: online, idle или dnd") \
  X(status_by_gateway, "Статус задаётся при подключении к шлюзу") \
  X(conversation_not_found, "Беседа не найдена") \
  X(self_message, "Нельзя написать самому себе") \
  X(group_needs_member, "Добавьте хотя бы одного участника") \
  X(group_too_large, "В группе не больше {0} участников") \
  X(device_id_invalid, "Неверный id устройства") \
  X(device_key_invalid, "Ключ: 32 байта в base64url") \
  /* mailbox and attachments */ \
  X(users_list_invalid, "Поле «users»: не больше {0} id через запятую") \
  X(items_limit, "Не больше {0} писем за раз") \
  X(mail_not_object, "Каждое письмо — JSON-объект") \
  X(ids_limit, "Не больше {0} id за раз") \
  X(mail_id_invalid, "Неверный id письма") \
  X(dev_missing, "Укажите устройство («dev»)") \
  X(box_key_invalid, "Ключ ящика: несжатая точка P-256 (65 байт) в base64url") \
  X(box_sig_invalid, "Подпись ключа ящика: 64 байта в base64url") \
  X(box_sig_mismatch, "Подпись ключа ящика не сходится с ключом устройства") \
  X(device_key_changed, "Ключ устройства изменился — опубликуйте ключ ящика заново") \
  X(items_empty, "Список «items» пуст") \
  X(channel_id_invalid, "Неверный id канала") \
  X(recipient_invalid, "Неверный получатель") \
  X(mail_empty, "Пустое письмо") \
  X(mail_too_large, "Письмо больше {0} символов") \
  X(mail_not_base64url, "Письмо должно быть в base64url") \
  X(recipient_not_in_channel, "Получатель не участвует в этом канале") \
  X(mailbox_full, "Почтовый ящик устройства переполнен — письма дождутся, пока он освободится") \
  X(fetch_limit_range, "limit: от 1 до {0}") \
  X(blob_empty, "Пустой файл") \
  X(blob_too_large, "Файл больше 25 МБ") \
  X(blob_storage_full, "Достигнут предел хранилища вложений — попробуйте позже") \
  X(blob_id_invalid, "Неверный id файла") \
  /* activity, speech, soundpad, LAN rooms */ \
  X(activity_visibility_invalid, "Видимость активности: «all» или «none»") \
  X(game_required, "Поле «game» обязательно (название игры или null)") \
  X(game_name_invalid, "Название игры: от 1 до 128 символов без управляющих символов") \
  X(game_start_invalid, "Время начала: целое число миллисекунд или null") \
  X(game_start_future, "Время начала игры ещё не наступило") \
  X(speech_language_invalid, "Неверный язык распознавания") \
  X(speech_language_unavailable, "Распознавание речи для языка {0} недоступно") \
  X(audio_samples_invalid, "Аудио: нужны 16-битные отсчёты, чётное число байт") \
  X(speech_unavailable, "Распознавание речи сейчас недоступно") \
  X(speech_key_invalid, "Неверный ключ распознавания") \
  X(audio_type_required, "Нужен Content-Type: audio/l16; rate=8000..48000") \
  X(sample_rate_range, "sample_rate: 8000..48000") \
  X(pcm_base64_invalid, "pcm_base64: неверный base64") \
  X(sound_name_encoding, "Название звука: неверная кодировка") \
  X(sound_name_control_chars, "Название звука не может содержать управляющие символы") \
  X(sound_name_length, "Название звука: 1–32 символа") \
  X(volume_invalid, "Громкость — число от 0 до 1") \
  X(sound_name_missing, "Укажите название звука") \
  X(sound_empty, "Файл звука пуст") \
  X(sound_too_large, "Звук больше 1 МБ") \
  X(sound_format_unsupported, "Неподдерживаемый формат звука: нужен WAV, MP3, OGG, WebM или FLAC") \
  X(soundpad_full, "В саундпаде уже 48 звуков — удалите ненужные") \
  X(sound_not_found, "Звук не найден") \
  X(sound_patch_empty, "Укажите новое название или громкость") \
  X(sound_id_invalid, "Неверный id звука") \
  X(sound_order_invalid, "Порядок должен перечислять каждый ваш звук ровно один раз") \
  X(room_voice_only, "LAN-комната бывает только у голосового канала") \
  X(room_not_found, "Комната не найдена") \
  X(lan_subnets_exhausted, "Свободных подсетей для LAN-комнат не осталось") \
  X(lan_key_invalid, "Ключ участника: 32 байта X25519 в base64 (44 символа)") \
  X(lan_endpoint_invalid, "Адрес для связи: хост:порт (порт 1–65535)") \
  X(lan_key_taken, "Этот ключ уже занят в комнате") \
  X(lan_room_full, "В комнате нет мест: не больше {0}") \
  X(lan_addresses_exhausted, "В подсети комнаты нет свободных адресов") \
  X(room_delete_forbidden, "Удалить комнату может её создатель или тот, кто управляет каналом")
// clang-format on

struct Reason {
  // Holds the identifier as text, made by the # operator, so X(field_required, ...) yields
  // "field_required". This string is what clients match on, so renaming an entry changes the code
  // they receive, not just a C++ name.
  std::string_view code;
  // Holds the fixed text with its placeholders intact, for example "{0}" in field_required. Both
  // members view string literals, which live for the whole program, so a Reason can be copied or
  // stored anywhere without ownership concerns.
  std::string_view text;
};

namespace reason {
// Defines one inline constexpr Reason per entry, named after the identifier, so
// reason::field_required is {"field_required", its text}. Being inline, the constants can sit in
// this header and be included by many source files without duplicate-definition errors. An
// identifier listed twice would fail to compile as a redefinition, which keeps codes unique. The
// helper macro is undefined right after use so its name does not leak to includers.
#define TIDE_REASON_ENTRY(name, text) inline constexpr Reason name{#name, text};
// Expands the whole list here, and the array below expands the same list again naming these
// constants. reason::all therefore holds exactly one entry per X line, in list order, and its size
// is known at compile time. Finding the Reason for a code string received from elsewhere means
// scanning reason::all and comparing each code.
TIDE_REASONS(TIDE_REASON_ENTRY)
#undef TIDE_REASON_ENTRY

#define TIDE_REASON_ITEM(name, text) name,
inline constexpr Reason all[] = {TIDE_REASONS(TIDE_REASON_ITEM)};
#undef TIDE_REASON_ITEM
}  // namespace reason

}  // namespace tide::svc
