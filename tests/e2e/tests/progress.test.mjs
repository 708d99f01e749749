// A change that takes long: while the confirmed post waits for the backend,
// the page says what is happening and its buttons are disabled, and a second
// click or submit posts nothing. The backend's mm-members waits at a gate
// the test opens (lib/site.mjs, slowCommand).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, signIn, slowCommand, users } from '../lib/site.mjs';

const gate = slowCommand('mm-members');
after(() => gate.remove());

let page;
const env = useSiteAndBrowser(async () => {
  env.site.backend('mm-create', ['slow-list', 'taro@example.ac.jp', '1001']);
  env.site.backend('mm-config', ['slow-list', '遅い変更', '確認用', 'taro@example.ac.jp', '', '20', 'any', 'none']);
  page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
}, {}, { pathBefore: gate.dir });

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
  await page.getByRole('button', { name: '変更する' }).dblclick();
  // While the post waits the old page stays; locators would wait for the
  // navigation to end, so the page is read by script.
  const state = await page.evaluate(() => ({
    status: [...document.querySelectorAll('[role=status]')].map((e) => e.textContent).join('|'),
    disabled: [...document.querySelectorAll('form[method=post] button')].map((b) => `${b.textContent}:${b.disabled}`),
    busy: document.querySelector('form[method=post]').getAttribute('aria-busy'),
  }));
  assert.equal(state.status, '会員の変更を反映しています。しばらくお待ちください…');
  assert.deepEqual(state.disabled, ['変更する:true', '修正する:true', 'キャンセル:true']);
  assert.equal(state.busy, 'true');
  // Enter in a field, or a script, submits the form once more: nothing goes out.
  await page.evaluate(() => document.querySelector('form[method=post]').requestSubmit());
  await page.evaluate(() => document.querySelector('form[method=post] button[name=confirm]').click());

  gate.open();
  await page.getByText('メーリングリスト slow-list の会員を変更しました。').waitFor();
  assert.equal(posts.length, 1, `posted ${posts.length} times`);
  // The pressed button still posted its name: this was the confirmed post.
  assert.match(posts[0], /(^|&)confirm=1(&|$)/);
  assert.equal(env.site.members('slow-list').length, 297);
  assert.equal(await page.locator('#member-change-counts').textContent(), '(追加 297 人、削除 0 人)');
});
