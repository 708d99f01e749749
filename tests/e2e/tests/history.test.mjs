// The change history in the browser: a member change shows in the list's
// history; undo prepares the reverse change on the member confirmation
// page, nothing changes until it is confirmed, and confirming restores the
// members.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, signIn, screenshot, users } from '../lib/site.mjs';

let page;
const env = useSiteAndBrowser(async () => {
  page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
});

// The state store may outlive one run; a fresh name keeps this run's history apart.
const list = `hist-${Date.now()}`;
const emails = () => env.site.members(list).map((m) => m.email).sort();
const row = (name) => page.locator('tr', { has: page.getByText(name, { exact: true }) });

test('change members, open the history, undo, confirm: the members are back', async () => {
  env.site.backend('mm-create', [list, users.taro.emails[0], users.taro.uid]);
  env.site.backend('mm-members', [list], '+ann@example.com\tAnn Lee\n+bob@example.com\tBob\n');
  assert.deepEqual(emails(), ['ann@example.com', 'bob@example.com']);

  await page.goto(env.site.url + '/');
  await row(list).getByRole('link', { name: '会員' }).click();
  await page.getByLabel('会員').fill('bob@example.com Bob\ncarol@example.com Carol\n');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText(`メーリングリスト ${list} の会員を変更しました。`).waitFor();
  assert.deepEqual(emails(), ['bob@example.com', 'carol@example.com']);

  await row(list).getByRole('link', { name: '履歴' }).click();
  await page.getByRole('heading', { name: '変更履歴', exact: true }).waitFor();
  const entry = page.locator('.history-entry').first();
  assert.equal(await entry.locator('.history-uid').textContent(), users.taro.uid);
  assert.equal(await entry.locator('ul.added').textContent(), 'carol@example.com (Carol)');
  assert.equal(await entry.locator('ul.removed').textContent(), 'ann@example.com (Ann Lee)');

  await entry.getByRole('button', { name: '元に戻す' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  assert.equal(await page.locator('#members_sub').textContent(), 'ann@example.com (Ann Lee)');
  assert.equal(await page.locator('#members_unsub').textContent(), 'carol@example.com (Carol)');
  assert.deepEqual(emails(), ['bob@example.com', 'carol@example.com'], 'nothing changes before confirming');

  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText(`メーリングリスト ${list} の会員を変更しました。`).waitFor();
  assert.deepEqual(env.site.members(list).sort((a, b) => a.email.localeCompare(b.email)),
    [{ email: 'ann@example.com', name: 'Ann Lee' }, { email: 'bob@example.com', name: 'Bob' }]);

  // The undo is in the history too, newest first.
  await row(list).getByRole('link', { name: '履歴' }).click();
  assert.equal(await page.locator('.history-entry').count(), 2);
  await screenshot(page, 'history');
  assert.equal(await page.locator('.history-entry').first().locator('ul.added').textContent(),
    'ann@example.com (Ann Lee)');
});
