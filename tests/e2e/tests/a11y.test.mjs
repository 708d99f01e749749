// Every page, in the light and the dark colour scheme, has no violation of
// the WCAG 2 A and AA rules that axe-core checks: the plain pages, the forms
// with their errors (and error summary), and the confirmation pages.
import { test } from 'node:test';
import { useSiteAndBrowser, signIn, users } from '../lib/site.mjs';
import { assertNoViolations } from '../lib/axe.mjs';

let page;
const env = useSiteAndBrowser(async () => {
  env.site.backend('mm-create', ['a11y-list', 'taro@example.ac.jp', '1001']);
  env.site.backend('mm-config', ['a11y-list', 'アクセシビリティ', '確認用', 'taro@example.ac.jp', '', '20', 'any', 'none']);
  env.site.backend('mm-members', ['a11y-list'], '+a@example.com\t山田 太郎\n+b@example.com\n+c@example.com\n');
  env.site.backend('mm-create', ['other-list', 'hanako@example.ac.jp', '1002']);
  page = await env.browser.context.newPage();
}, { bypassCSP: true });

const schemes = ['light', 'dark'];

// Checks the page in both schemes; `reach` brings the page to the state to check.
async function check(what, reach) {
  await reach();
  for (const colorScheme of schemes) {
    await page.emulateMedia({ colorScheme });
    await assertNoViolations(page, `${what} (${colorScheme})`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

const go = (path) => () => page.goto(env.site.url + path);
const submit = (name) => page.getByRole('button', { name }).click();

test('the sign-in page and the not-found page', async () => {
  await check('sign-in', go('/login'));
  await check('not found', go('/no-such-page'));
});

test('the overview pages and the deletion page', async () => {
  await signIn(page, env.site, users.taro);
  await check('own lists', go('/'));
  await check('all lists', go('/list'));
  await check('delete', go('/delete/a11y-list'));
});

test('creation: form, errors, confirmation', async () => {
  await check('create', go('/create'));
  await check('create with errors', async () => {
    await page.getByLabel('リスト名').fill('.bad');
    await page.getByLabel('名称').fill('名称');
    await page.getByLabel('説明').fill('説明');
    await page.getByLabel('会員').fill('not-an-address');
    await submit('確認する');
    await page.locator('#error-summary').waitFor();
  });
  await check('create confirmation', async () => {
    await page.getByLabel('リスト名').fill('a11y-new');
    await page.getByLabel('会員').fill('x@example.com X');
    await submit('確認する');
    await page.getByRole('heading', { name: 'メーリングリスト作成の確認' }).waitFor();
  });
});

test('members: page, filter, errors, confirmation with a large removal, counts after it', async () => {
  await check('members', go('/members/a11y-list'));
  await check('members filtered', async () => {
    await page.getByLabel('絞り込み').fill('山田');
    await page.locator('#member-filter-results li').first().waitFor();
  });
  await check('members with errors', async () => {
    await page.getByLabel('会員').fill('bad line');
    await submit('確認する');
    await page.locator('#error-summary').waitFor();
  });
  await check('members confirmation', async () => {
    await page.getByLabel('会員').fill('A@example.com\nn@example.com\nn@example.com');
    await submit('確認する');
    await page.locator('#mass-removal').waitFor();
  });
  await check('overview after a change', async () => {
    await submit('変更する');
    await page.locator('#member-change-counts').waitFor();
  });
});

test('settings: page, errors, confirmation', async () => {
  await check('settings', go('/config/a11y-list'));
  await check('settings with errors', async () => {
    await page.getByLabel('管理者').fill('bad');
    await submit('確認する');
    await page.locator('#error-summary').waitFor();
  });
  await check('settings confirmation', async () => {
    await page.getByLabel('管理者').fill('taro@example.ac.jp, hanako@example.ac.jp');
    await page.getByLabel('返信先').selectOption('list');
    await submit('確認する');
    await page.locator('#config-changes').waitFor();
  });
});

test('forwarding: page, errors, confirmation', async () => {
  await check('forward', go('/forward'));
  await check('forward with errors', async () => {
    await page.getByLabel('転送先メールアドレス(通常)').fill('not an address');
    await submit('確認する');
    await page.locator('#error-summary').waitFor();
  });
  await check('forward confirmation', async () => {
    await page.getByLabel('転送先メールアドレス(通常)').fill('taro.home@example.com');
    await submit('確認する');
    await page.getByRole('heading', { name: 'メール転送設定の確認' }).waitFor();
  });
});

test('history: a list with changes, and the forwarding history', async () => {
  await check('list history', async () => {
    await page.goto(env.site.url + '/history/a11y-list');
    await page.locator('.history-entry').first().waitFor();
  });
  await check('forwarding history', go('/forward/history'));
});
