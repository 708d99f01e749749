// A list's whole life in the browser: create it, edit its members, change
// its settings, delete it; each through its confirmation page, checking what
// the owner sees and what the list backend holds afterwards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, startBrowser, signIn, screenshot, users } from '../lib/site.mjs';

let page;
const env = useSiteAndBrowser(async () => {
  page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
});

const row = (name) => page.locator('tr', { has: page.getByText(name, { exact: true }) });

test('a fresh account owns no list', async () => {
  await page.goto(env.site.url + '/');
  await page.getByText('管理しているメーリングリストはありません。').waitFor();
});

test('create a list: a mistake comes back with its message, then the confirmation page creates it', async () => {
  await page.getByRole('link', { name: 'メーリングリストを作成' }).click();
  // A fresh form carries the configured defaults.
  assert.equal(await page.getByLabel('投稿メールサイズ制限').inputValue(), '20');
  assert.equal(await page.getByLabel('投稿できる人').inputValue(), 'any');
  assert.equal(await page.getByLabel('返信先').inputValue(), 'none');

  await page.getByLabel('リスト名').fill('.e2e-team');
  await page.getByLabel('名称').fill('E2E テスト');
  await page.getByLabel('説明').fill('ブラウザテスト用のリスト');
  await page.getByLabel('会員').fill('hanako.k@example.com 鈴木 花子\nbob@example.com');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.locator('#mlist-Name-error').getByText('メーリングリスト名が不正です。').waitFor();
  await screenshot(page, 'create-error');
  assert.equal(await page.getByLabel('名称').inputValue(), 'E2E テスト');
  assert.equal(await page.getByLabel('会員').inputValue(), 'hanako.k@example.com 鈴木 花子\nbob@example.com');

  await page.getByLabel('リスト名').fill('e2e-team');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリスト作成の確認' }).waitFor();
  await page.getByText('hanako.k@example.com (鈴木 花子)').waitFor();
  await screenshot(page, 'create-confirm');
  await page.getByRole('button', { name: '作成する' }).click();

  await page.getByText('メーリングリスト e2e-team を作成しました。').waitFor();
  await row('e2e-team').getByText('E2E テスト').waitFor();
  const [list] = env.site.lists(users.taro.emails[0]);
  assert.equal(list.name, 'e2e-team');
  assert.deepEqual(list.owners, ['taro@example.ac.jp']);
  assert.equal(list.postFrom, 'any');
  assert.deepEqual(env.site.members('e2e-team'),
    [{ email: 'hanako.k@example.com', name: '鈴木 花子' }, { email: 'bob@example.com', name: '' }]);
  await screenshot(page, 'index');
});

test('edit members: add and remove in one text, see the preview, confirm', async () => {
  await page.goto(env.site.url + '/');
  await row('e2e-team').getByRole('link', { name: '会員' }).click();
  const text = await page.getByLabel('会員').inputValue();
  assert.match(text, /^hanako\.k@example\.com +鈴木 花子\nbob@example\.com +\n$/);
  await screenshot(page, 'members');
  await page.getByLabel('会員').fill('hanako.k@example.com 鈴木 花子\ncarol@example.com 佐藤 恵\n');
  await page.getByRole('button', { name: '確認する' }).click();

  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  assert.equal(await page.locator('#nmembers_sub').textContent(), '1');
  assert.equal(await page.locator('#nmembers_unsub').textContent(), '1');
  assert.equal(await page.locator('#members_sub').textContent(), 'carol@example.com (佐藤 恵)');
  assert.equal(await page.locator('#members_unsub').textContent(), 'bob@example.com');
  await screenshot(page, 'members-confirm');
  await page.getByRole('button', { name: '変更する' }).click();

  await page.getByText('メーリングリスト e2e-team の会員を変更しました。').waitFor();
  assert.deepEqual(env.site.members('e2e-team').map((m) => m.email).sort(), ['carol@example.com', 'hanako.k@example.com']);
});

test('change settings through the confirmation page', async () => {
  await row('e2e-team').getByRole('link', { name: '設定' }).click();
  assert.equal(await page.getByLabel('管理者').inputValue(), 'taro@example.ac.jp');
  await screenshot(page, 'config');
  await page.getByLabel('管理者').fill('taro@example.ac.jp, hanako@example.ac.jp');
  await page.getByLabel('投稿できる人').selectOption('posters');
  await page.getByLabel('投稿を許可するアドレス').fill('carol@example.com');
  await page.getByLabel('返信先').selectOption('list');
  await page.getByLabel('投稿メールサイズ制限').fill('15');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリストの設定の確認' }).waitFor();
  await screenshot(page, 'config-confirm');
  await page.getByRole('button', { name: '変更する' }).click();

  await page.getByText('メーリングリスト e2e-team を設定しました。').waitFor();
  const [list] = env.site.lists('hanako@example.ac.jp');
  assert.deepEqual(list.owners, ['taro@example.ac.jp', 'hanako@example.ac.jp']);
  assert.deepEqual(list.posters, ['carol@example.com']);
  assert.equal(list.postFrom, 'posters');
  assert.equal(list.replyTo, 'list');
  assert.equal(list.sizeLimit, '15');
});

test('someone who does not own the list cannot reach it', async () => {
  const other = await startBrowser();
  try {
    const hers = await other.context.newPage();
    env.site.backend('mm-create', ['taro-only', 'taro@example.ac.jp', '1001']);
    await signIn(hers, env.site, users.hanako);
    for (const path of ['/members/taro-only', '/config/taro-only', '/delete/taro-only']) {
      await hers.goto(env.site.url + path);
      assert.equal(new URL(hers.url()).pathname, '/');
      await hers.getByText('メーリングリスト taro-only は存在しない、または管理権限がありません。').waitFor();
    }
    const status = await hers.evaluate(async () => {
      const body = new URLSearchParams();
      return (await fetch('/delete/taro-only', { method: 'POST', body, redirect: 'manual' })).type;
    });
    assert.equal(status, 'opaqueredirect');
    assert.ok(env.site.lists().some((l) => l.name === 'taro-only'), 'the list went away');
  } finally {
    await other.close();
  }
});

test('delete the list, archives and all', async () => {
  await page.goto(env.site.url + '/');
  await row('e2e-team').getByRole('link', { name: '削除' }).click();
  await page.getByRole('heading', { name: 'メーリングリスト e2e-team を削除しますか?' }).waitFor();
  await page.getByText('アーカイブ').waitFor();
  await screenshot(page, 'delete');
  await page.getByRole('button', { name: '削除する' }).click();
  await page.getByText('メーリングリスト e2e-team を削除しました。').waitFor();
  assert.ok(!env.site.lists().some((l) => l.name === 'e2e-team'));
});
