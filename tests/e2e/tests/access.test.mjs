// Every page works with the keyboard alone, on a 375-pixel-wide screen, and
// has a label for every field.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, signIn, screenshot, users } from '../lib/site.mjs';

const env = useSiteAndBrowser(async () => {
  env.site.backend('mm-create', ['kbd-list', 'taro@example.ac.jp', '1001']);
  env.site.backend('mm-config', ['kbd-list', 'キーボード', '確認用', 'taro@example.ac.jp', '', '20', 'any', 'none']);
});

const pages = ['/', '/list', '/create', '/members/kbd-list', '/config/kbd-list', '/delete/kbd-list', '/forward'];

// Presses Tab until the focused element matches `selector`.
async function tabTo(page, selector) {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

test('sign in and create a list with the keyboard alone', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(env.site.url + '/login');
  // The account field takes the focus by itself; wait for it before typing.
  await page.waitForFunction(() => document.activeElement?.id === 'username');
  await page.keyboard.type(users.taro.name);
  await page.keyboard.press('Tab');
  await page.keyboard.type(users.taro.password);
  await page.keyboard.press('Enter');
  await page.waitForURL(env.site.url + '/');

  await tabTo(page, 'a[href="/create"]');
  await page.keyboard.press('Enter');
  await page.waitForURL(env.site.url + '/create');
  await tabTo(page, '#mlist-Name');
  await page.keyboard.type('kbd-made');
  await page.keyboard.press('Tab');
  await page.keyboard.type('キーボードで作成');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Tab と Enter だけで作ったリスト');
  await page.keyboard.press('Enter');  // submits the form with its first button
  await page.getByRole('heading', { name: 'メーリングリスト作成の確認' }).waitFor();
  await tabTo(page, 'button[name="confirm"]');
  await page.keyboard.press('Enter');
  await page.getByText('メーリングリスト kbd-made を作成しました。').waitFor();
  assert.ok(env.site.lists().some((l) => l.name === 'kbd-made'));
  await page.close();
});

test('every page fits a 375-pixel screen and labels every field', async () => {
  const page = await env.browser.context.newPage();
  await page.setViewportSize({ width: 375, height: 740 });
  await signIn(page, env.site, users.taro);
  for (const path of [...pages, '/nowhere']) {
    await page.goto(env.site.url + path);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 375, `${path} is ${width} pixels wide`);
    const unlabelled = await page.$$eval('input:not([type=hidden]), select, textarea',
      (els) => els.filter((e) => !e.labels || e.labels.length === 0).map((e) => e.name || e.id));
    assert.deepEqual(unlabelled, [], `${path} has fields without a label`);
  }
  await page.goto(env.site.url + '/');
  await screenshot(page, 'index-phone');
  await page.goto(env.site.url + '/forward');
  await screenshot(page, 'forward-phone');
  await page.close();
});
