import { describe, expect, it } from 'vitest';
import { upgradeFormProblem } from './AccountTabs';

describe('guest upgrade form', () => {
  const ok = { username: 'ann', email: 'ann@x.test', password: 'secret-1', repeat: 'secret-1' };
  it.each([
    ['complete', ok, null],
    ['blank name', { ...ok, username: '  ' }, 'Заполните все поля'],
    ['no e-mail', { ...ok, email: '' }, 'Заполните все поля'],
    ['no password', { ...ok, password: '', repeat: '' }, 'Заполните все поля'],
    ['passwords differ', { ...ok, repeat: 'secret-2' }, 'Пароли не совпадают'],
  ])('%s', (_name, form, problem) => {
    expect(upgradeFormProblem(form)).toBe(problem);
  });
});
