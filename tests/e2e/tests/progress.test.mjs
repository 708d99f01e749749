// A change that takes long: while the confirmed post waits for the backend,
// the page says what is happening and its buttons are disabled, and a second
// click or submit posts nothing. The backend's mm-members waits at a gate
// the test opens (lib/site.mjs, slowCommand).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, signIn, slowCommand, users } from '../lib/site.mjs';
import { assertNoViolations } from '../lib/axe.mjs';

const gate = slowCommand('mm-members');
after(() => gate.remove());

let page;
const env = useSiteAndBrowser(async () => {
  env.site.backend('mm-create', ['slow-list', 'taro@example.ac.jp', '1001']);
  env.site.backend('mm-config', ['slow-list', '遅い変更', '確認用', 'taro@example.ac.jp', '', '20', 'any', 'none']);
  page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
}, { bypassCSP: true }, { pathBefore: gate.dir });

test('a members change shows its progress, disables its buttons and posts once', async () => {
  const typed = Array.from({ length: 297 }, (_, i) => `member${i}@example.com`).join('\n');
  await page.goto(env.site.url + '/members/slow-list');
  await page.getByLabel('会員').fill(typed);
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();

  const posts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') posts.push(request.postData());
  });
  const apply = page.getByRole('button', { name: '変更する' });
  await apply.dblclick();
  const status = page.getByRole('status').filter({ hasText: '会員の変更を反映しています。しばらくお待ちください…' });
  await status.waitFor();
  assert.equal(await apply.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'キャンセル' }).isDisabled(), true);
  // Enter in a field, or a script, submits the form once more: nothing goes out.
  await page.evaluate(() => document.querySelector('form[method=post]').requestSubmit());
  await assertNoViolations(page, 'members change in progress');

  gate.open();
  await page.getByText('メーリングリスト slow-list の会員を変更しました。').waitFor();
  assert.equal(posts.length, 1, `posted ${posts.length} times`);
  // The pressed button still posted its name: this was the confirmed post.
  assert.match(posts[0], /(^|&)confirm=1(&|$)/);
  assert.equal(env.site.members('slow-list').length, 297);
  assert.equal(await page.locator('#member-change-counts').textContent(), '(追加 297 人、削除 0 人)');
});
