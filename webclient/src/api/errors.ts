// Typed API errors and the texts the sign-in screens show for them.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    message: string,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

/**
 * The client's own texts for the refusals the service marks with a code: every code the service
 * sends. They are written in the interface's source language like every other text, so the page
 * shows them in the user's language; "{0}", "{1}" … take the parts the service sends as `args`.
 * A code not listed here falls back to the service's own text.
 */
export const SERVICE_ERROR_TEXTS: Readonly<Record<string, string>> = {
  // request shape
  body_not_json: 'Тело запроса не является JSON',
  body_not_object: 'Ожидался JSON-объект',
  field_required: 'Поле «{0}» обязательно',
  field_not_string: 'Поле «{0}» должно быть строкой',
  field_too_long: 'Поле «{0}» слишком длинное',
  field_not_bool: 'Поле «{0}» должно быть true или false',
  field_not_integer: 'Поле «{0}» должно быть целым числом',
  field_not_list: 'Поле «{0}» должно быть списком',
  not_found: 'Не найдено',
  method_not_allowed: 'Метод не поддерживается',
  internal_error: 'Внутренняя ошибка сервера',
  try_again: 'Попробуйте ещё раз',
  quota_reached: 'Достигнут предел: {0} не больше {1}',
  user_not_found: 'Пользователь не найден',
  user_id_invalid: 'Неверный id пользователя',
  file_not_found: 'Файл не найден',
  // sign-in and sessions
  unauthorized: 'Требуется вход',
  token_expired: 'Сеанс истёк. Войдите снова.',
  session_revoked: 'Сеанс завершён. Войдите снова.',
  session_ended: 'Сеанс завершён. Войдите снова.',
  session_not_found: 'Сессия не найдена',
  rate_limited: 'Слишком много попыток. Подождите немного и попробуйте снова.',
  slow_down: 'Слишком много попыток. Подождите немного.',
  too_many_attempts: 'Слишком много попыток. Запросите новый код.',
  bad_credentials: 'Неверный логин или пароль',
  mfa_required: 'Подтвердите вход кодом из приложения-аутентификатора',
  login_token_invalid: 'Токен входа недействителен',
  local_sign_in_disabled: 'Вход по локальной учётной записи отключён',
  sign_in_disabled: 'Вход по учётной записи отключён',
  guest_has_no_password: 'У гостевой учётной записи нет пароля',
  wrong_password: 'Неверный пароль',
  password_too_short: 'Пароль должен быть не короче 8 символов',
  password_too_long: 'Пароль слишком длинный',
  display_name_chars: 'Имя содержит недопустимые символы',
  display_name_length: 'Имя: 1–{0} символа',
  delete_confirmation: 'Для удаления учётной записи напишите «{0}»',
  // registration and guests
  too_many_registrations: 'Слишком много регистраций с этого адреса. Попробуйте позже.',
  username_invalid: 'Имя: 2–32 символа, латиница, цифры, «_», «.», «-»',
  email_invalid: 'Неверный адрес почты',
  name_or_email_taken: 'Это имя или почта уже заняты',
  registration_closed: 'Регистрация сейчас закрыта',
  code_already_sent: 'Код уже отправлен. Подождите немного.',
  code_expired: 'Код истёк. Запросите новый.',
  invalid_code: 'Неверный код',
  registration_not_found: 'Регистрация не найдена. Начните заново.',
  resend_wait: 'Подождите перед повторной отправкой',
  guests_disabled: 'Гостевой вход отключён',
  already_full_account: 'Это уже полный аккаунт',
  challenge_invalid: 'Проверка устарела. Попробуйте ещё раз.',
  pow_invalid: 'Не удалось пройти проверку',
  // two-factor and QR sign-in
  mfa_expired: 'Время подтверждения истекло. Войдите снова.',
  too_many_wrong_codes: 'Слишком много неверных кодов. Войдите снова.',
  mfa_method_unavailable: 'Этот способ подтверждения не настроен',
  code_missing: 'Введите код',
  mfa_already_on: 'Двухфакторная защита уже включена',
  mfa_setup_first: 'Сначала начните настройку',
  mfa_off: 'Двухфакторная защита выключена',
  email_mfa_unavailable: 'Подтверждение по почте не настроено',
  telegram_mfa_unavailable: 'Подтверждение через Telegram не настроено',
  device_not_found: 'Устройство не найдено',
  qr_id_invalid: 'Неверный идентификатор кода',
  qr_not_found: 'Код не найден',
  qr_used: 'Код уже использован или истёк',
  // servers
  guild_not_found: 'Сервер не найден',
  not_a_member: 'Вы не участник этого сервера',
  missing_permissions: 'Недостаточно прав',
  name_missing: 'Укажите {0}',
  name_too_long: 'Слишком длинное название',
  name_control_chars: 'Название не может содержать управляющие символы',
  role_below_you: 'Роль должна быть ниже вашей',
  grant_not_yours: 'Нельзя выдать права, которых у вас нет',
  change_not_yours: 'Нельзя менять права, которых у вас нет',
  default_role_undeletable: 'Роль по умолчанию удалить нельзя',
  member_not_found: 'Участник не найден',
  owner_roles_locked: 'Нельзя менять роли владельца',
  role_not_found: 'Роль не найдена',
  role_id_invalid: 'Неверный id роли',
  cannot_act_on_member: 'Нельзя действовать над этим участником',
  icon_too_large: 'Значок слишком большой',
  icon_invalid: 'Значок: ссылка https:// или картинка PNG, JPEG, WebP или GIF',
  slowmode_range: 'Медленный режим: 0–21600 секунд',
  colour_range: 'Цвет: 0–16777215',
  owner_only_delete: 'Удалить сервер может только владелец',
  owner_cannot_leave: 'Владелец не может покинуть сервер — передайте его или удалите',
  channel_type_invalid: 'Тип канала: text или voice',
  channel_not_found: 'Канал не найден',
  overwrite_type_invalid: 'Тип: role или member',
  overwrite_not_found: 'Настройка не найдена',
  timeout_duration_range: 'Длительность: до 28 дней',
  timeout_missing: 'Укажите «until» или «duration_seconds»',
  timeout_range: 'Тайм-аут: до 28 дней вперёд',
  until_invalid: 'Неверное время «until»',
  ban_not_found: 'Блокировка не найдена',
  max_uses_range: 'max_uses: 0–100000',
  expires_in_range: 'expires_in: до года',
  invite_invalid: 'Приглашение не найдено',
  invite_not_found: 'Приглашение не найдено',
  banned: 'Вы заблокированы на этом сервере',
  guests_not_allowed: 'Этот сервер не принимает гостей',
  automod_rule_unknown: 'Неизвестное правило автомодерации',
  channel_not_in_guild: 'Канал не из этого сервера',
  user_not_in_guild: 'Пользователь не участник этого сервера',
  text_encoding_invalid: 'Текст: неверная кодировка',
  mod_action_unknown: 'Неизвестное действие: ожидается delete, pin или unpin',
  permission_bits_unknown: 'Неизвестные биты прав в «{0}»',
  // friends and conversations
  username_missing: 'Введите имя пользователя',
  self_friend: 'Нельзя добавить в друзья самого себя',
  self_block: 'Нельзя заблокировать самого себя',
  self_target: 'Это вы',
  contact_unavailable: 'Общение с этим пользователем недоступно',
  unblock_first: 'Сначала разблокируйте пользователя',
  requests_not_accepted: 'Пользователь не принимает ваши заявки',
  already_friends: 'Вы уже друзья',
  request_already_sent: 'Заявка уже отправлена',
  too_many_requests: 'Слишком много заявок ждут ответа',
  friend_list_full: 'Список друзей заполнен',
  request_not_found: 'Заявка не найдена',
  not_a_friend: 'Пользователь не в списке друзей',
  not_blocked: 'Пользователь не заблокирован',
  action_unknown: 'Неизвестное действие',
  status_invalid: 'Статус: online, idle или dnd',
  status_by_gateway: 'Статус задаётся при подключении к шлюзу',
  conversation_not_found: 'Беседа не найдена',
  self_message: 'Нельзя написать самому себе',
  group_needs_member: 'Добавьте хотя бы одного участника',
  group_too_large: 'В группе не больше {0} участников',
  device_id_invalid: 'Неверный id устройства',
  device_key_invalid: 'Ключ: 32 байта в base64url',
  // mailbox and attachments
  users_list_invalid: 'Поле «users»: не больше {0} id через запятую',
  items_limit: 'Не больше {0} писем за раз',
  mail_not_object: 'Каждое письмо — JSON-объект',
  ids_limit: 'Не больше {0} id за раз',
  mail_id_invalid: 'Неверный id письма',
  dev_missing: 'Укажите устройство («dev»)',
  box_key_invalid: 'Ключ ящика: несжатая точка P-256 (65 байт) в base64url',
  box_sig_invalid: 'Подпись ключа ящика: 64 байта в base64url',
  box_sig_mismatch: 'Подпись ключа ящика не сходится с ключом устройства',
  device_key_changed: 'Ключ устройства изменился — опубликуйте ключ ящика заново',
  items_empty: 'Список «items» пуст',
  channel_id_invalid: 'Неверный id канала',
  recipient_invalid: 'Неверный получатель',
  mail_empty: 'Пустое письмо',
  mail_too_large: 'Письмо больше {0} символов',
  mail_not_base64url: 'Письмо должно быть в base64url',
  recipient_not_in_channel: 'Получатель не участвует в этом канале',
  mailbox_full: 'Почтовый ящик устройства переполнен — письма дождутся, пока он освободится',
  fetch_limit_range: 'limit: от 1 до {0}',
  blob_empty: 'Пустой файл',
  blob_too_large: 'Файл больше 25 МБ',
  blob_storage_full: 'Достигнут предел хранилища вложений — попробуйте позже',
  blob_id_invalid: 'Неверный id файла',
  // activity, speech, soundpad, LAN rooms
  activity_visibility_invalid: 'Видимость активности: «all» или «none»',
  game_required: 'Поле «game» обязательно (название игры или null)',
  game_name_invalid: 'Название игры: от 1 до 128 символов без управляющих символов',
  game_start_invalid: 'Время начала: целое число миллисекунд или null',
  game_start_future: 'Время начала игры ещё не наступило',
  speech_language_invalid: 'Неверный язык распознавания',
  speech_language_unavailable: 'Распознавание речи для языка {0} недоступно',
  audio_samples_invalid: 'Аудио: нужны 16-битные отсчёты, чётное число байт',
  speech_unavailable: 'Распознавание речи сейчас недоступно',
  speech_key_invalid: 'Неверный ключ распознавания',
  audio_type_required: 'Нужен Content-Type: audio/l16; rate=8000..48000',
  sample_rate_range: 'sample_rate: 8000..48000',
  pcm_base64_invalid: 'pcm_base64: неверный base64',
  sound_name_encoding: 'Название звука: неверная кодировка',
  sound_name_control_chars: 'Название звука не может содержать управляющие символы',
  sound_name_length: 'Название звука: 1–32 символа',
  volume_invalid: 'Громкость — число от 0 до 1',
  sound_name_missing: 'Укажите название звука',
  sound_empty: 'Файл звука пуст',
  sound_too_large: 'Звук больше 1 МБ',
  sound_format_unsupported: 'Неподдерживаемый формат звука: нужен WAV, MP3, OGG, WebM или FLAC',
  soundpad_full: 'В саундпаде уже 48 звуков — удалите ненужные',
  sound_not_found: 'Звук не найден',
  sound_patch_empty: 'Укажите новое название или громкость',
  sound_id_invalid: 'Неверный id звука',
  sound_order_invalid: 'Порядок должен перечислять каждый ваш звук ровно один раз',
  room_voice_only: 'LAN-комната бывает только у голосового канала',
  room_not_found: 'Комната не найдена',
  lan_subnets_exhausted: 'Свободных подсетей для LAN-комнат не осталось',
  lan_key_invalid: 'Ключ участника: 32 байта X25519 в base64 (44 символа)',
  lan_endpoint_invalid: 'Адрес для связи: хост:порт (порт 1–65535)',
  lan_key_taken: 'Этот ключ уже занят в комнате',
  lan_room_full: 'В комнате нет мест: не больше {0}',
  lan_addresses_exhausted: 'В подсети комнаты нет свободных адресов',
  room_delete_forbidden: 'Удалить комнату может её создатель или тот, кто управляет каналом',
};

export function apiErrorMessage(status: number, body: unknown): string {
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const b = body as Record<string, unknown>;
    const known = typeof b.code === 'string' && Object.hasOwn(SERVICE_ERROR_TEXTS, b.code);
    if (known) return teapot(status, fill(SERVICE_ERROR_TEXTS[b.code as string]!, b.args));
    const detail = b.detail;
    if (detail !== undefined && detail !== null && detail !== '') {
      if (typeof detail === 'object') {
        const m = (detail as Record<string, unknown>).message;
        if (typeof m === 'string' && m) return teapot(status, m);
      } else return teapot(status, String(detail));
    }
    if (typeof b.message === 'string' && b.message) return teapot(status, b.message);
  }
  if (status === 418) return '418 Я чайник — сервер отказывается варить кофе';
  return `HTTP ${status}`;
}

/** A text with its "{n}" replaced by the n-th of the parts the service sent; a missing part stays. */
function fill(text: string, args: unknown): string {
  const parts = Array.isArray(args) ? args : [];
  return text.replace(/\{(\d+)\}/g, (whole, n: string) => {
    const part: unknown = parts[Number(n)];
    return typeof part === 'string' || typeof part === 'number' ? String(part) : whole;
  });
}

function teapot(status: number, message: string): string {
  if (status === 418 && !message.includes('418') && !message.includes('чайник'))
    return `418 Я чайник — ${message}`;
  return message;
}

/** Status of a failure: the HTTP status of an ApiError, undefined when the server was not reached. */
export function statusOf(err: unknown): number | undefined {
  return err instanceof ApiError ? err.status : undefined;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : '';
}

export const NO_CONNECTION = 'Нет связи с сервером Corvin Tide';

/** The server's own text of a refusal, or that it could not be reached. */
export function apiErrorText(err: unknown): string {
  return err instanceof ApiError ? err.message : NO_CONNECTION;
}

export function signInErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 401) return 'Неверный логин или пароль';
  if (status === 403 && msg) return msg;
  if (status === 429 || status === 423) return 'Слишком много попыток. Подождите немного и попробуйте снова.';
  if (status === 503) return 'Сервис аккаунтов Corvin недоступен. Попробуйте позже.';
  return msg || 'Ошибка входа';
}

const plainHttp = (m: string) => /^HTTP \d+$/.test(m);

export function registrationErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 409) return 'Это имя или почта уже заняты';
  if (status === 403) return 'Регистрация сейчас закрыта';
  if (status === 429 && (!msg || plainHttp(msg))) return 'Слишком много попыток. Подождите немного.';
  if (status === 503) return msg && !plainHttp(msg) ? msg : 'Не удалось отправить письмо. Попробуйте позже.';
  return msg || 'Ошибка регистрации';
}

export function mfaErrorText(err: unknown): string {
  const status = statusOf(err);
  const msg = messageOf(err);
  if (status === undefined) return NO_CONNECTION;
  if (status === 429)
    return msg && !plainHttp(msg) ? msg : 'Слишком много попыток. Подождите немного и попробуйте снова.';
  if (status === 503)
    return msg && !plainHttp(msg) ? msg : 'Подтверждение входа сейчас недоступно. Попробуйте позже.';
  if (status === 401 || status === 400) return msg && !msg.startsWith('HTTP') ? msg : 'Неверный код';
  return msg;
}

export function browserLoginErrorText(error: string): string | null {
  if (error === 'cancelled') return null;
  if (error === 'timeout') return 'Время ожидания входа истекло (3 мин). Попробуйте ещё раз.';
  if (error === 'state_mismatch') return 'Ответ входа не прошёл проверку. Попробуйте ещё раз.';
  if (error === 'no_token') return 'Сайт не передал токен входа. Попробуйте ещё раз.';
  if (error.startsWith('open_failed')) return 'Не удалось открыть браузер.';
  if (error === 'oauth_soon') {
    return 'Вход через Google, Яндекс и GitHub в веб-версии скоро появится. Пока войдите по почте и паролю.';
  }
  return `Не удалось войти через браузер: ${error}`;
}
