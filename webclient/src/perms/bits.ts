// Permission bits of a server.
export const P = {
  VIEW_CHANNEL: 1,
  SEND_MESSAGES: 2,
  MANAGE_MESSAGES: 4,
  CONNECT: 8,
  SPEAK: 16,
  VIDEO: 32,
  SCREEN_SHARE: 64,
  MANAGE_CHANNELS: 128,
  MANAGE_ROLES: 256,
  MANAGE_TASKS: 512,
  MANAGE_WEBHOOKS: 1024,
  KICK_MEMBERS: 2048,
  BAN_MEMBERS: 4096,
  ADMINISTRATOR: 8192,
  MODERATE_MEMBERS: 16384,
  VIEW_AUDIT_LOG: 32768,
  MANAGE_THREADS: 65536,
  MANAGE_EMOJI: 131072,
  PIN_MESSAGES: 262144,
  MANAGE_AUTOMOD: 524288,
  MOVE_MEMBERS: 1048576,
} as const;

export const ALL_PERMISSIONS = 2 ** 21 - 1;
export const TIMEOUT_REMOVED = P.SEND_MESSAGES | P.CONNECT | P.SPEAK | P.VIDEO | P.SCREEN_SHARE;

export const PERMISSION_LABELS: Partial<Record<keyof typeof P, string>> = {
  VIEW_CHANNEL: 'Просмотр каналов',
  SEND_MESSAGES: 'Отправка сообщений',
  MANAGE_MESSAGES: 'Управление сообщениями',
  CONNECT: 'Подключаться',
  SPEAK: 'Говорить',
  VIDEO: 'Видео',
  SCREEN_SHARE: 'Демонстрация экрана',
  MANAGE_CHANNELS: 'Управление каналами',
  MANAGE_ROLES: 'Управление ролями',
  MANAGE_TASKS: 'Управление задачами',
  MANAGE_WEBHOOKS: 'Управление вебхуками',
  VIEW_AUDIT_LOG: 'Просмотр журнала аудита',
  MANAGE_THREADS: 'Управление тредами',
  MANAGE_EMOJI: 'Управление эмодзи и стикерами',
  PIN_MESSAGES: 'Закреплять сообщения',
  MOVE_MEMBERS: 'Перемещать участников',
};

export const ROLE_PRESETS = {
  admin: { name: 'Администратор', description: 'Может всё: каналы, роли, баны', bits: P.ADMINISTRATOR },
  moderator: {
    name: 'Модератор',
    description: 'Удаляет сообщения, мутит и выгоняет, закрепляет',
    bits:
      P.MANAGE_MESSAGES |
      P.KICK_MEMBERS |
      P.MODERATE_MEMBERS |
      P.PIN_MESSAGES |
      P.MANAGE_THREADS |
      P.VIEW_AUDIT_LOG |
      P.MANAGE_AUTOMOD |
      P.MOVE_MEMBERS |
      P.VIDEO |
      P.SCREEN_SHARE,
  },
  member: {
    name: 'Участник',
    description: 'Пишет, говорит, включает камеру и демонстрацию',
    bits: P.VIDEO | P.SCREEN_SHARE,
  },
} as const;

export function presetOf(bits: number): 'admin' | 'moderator' | 'member' | 'custom' {
  if (bits & P.ADMINISTRATOR) return 'admin';
  if (bits === ROLE_PRESETS.moderator.bits) return 'moderator';
  if (bits === ROLE_PRESETS.member.bits || bits === 0) return 'member';
  return 'custom';
}
