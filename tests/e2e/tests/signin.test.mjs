// Signing in and out, as a person does it in the browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useSiteAndBrowser, signIn, screenshot, users } from '../lib/site.mjs';

const env = useSiteAndBrowser();

test('a wrong password shows the message and keeps the account name', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(env.site.url + '/');
  assert.equal(new URL(page.url()).pathname, '/login');
  await screenshot(page, 'login');
  await page.getByLabel('アカウント名').fill('taro');
  await page.getByLabel('パスワード').fill('not-the-password');
  await page.getByRole('button', { name: 'ログイン' }).click();
  await page.getByText('アカウント名またはパスワードが違います。').waitFor();
  assert.equal(await page.getByLabel('アカウント名').inputValue(), 'taro');
  assert.equal(await page.getByLabel('パスワード').inputValue(), '');
  assert.ok(!env.site.log().includes('not-the-password'), 'the password reached the log');
  await page.close();
});

test('signing in lands on the page asked for; signing out goes to the portal page', async () => {
  const page = await env.browser.context.newPage();
  await page.goto(env.site.url + '/forward');
  assert.equal(new URL(page.url()).pathname, '/login');
  await page.getByRole('heading', { name: 'メール転送設定' }).waitFor();
  await signIn(page, env.site, users.taro);
  assert.equal(new URL(page.url()).pathname, '/forward');
  await page.getByText(users.taro.emails[0], { exact: true }).first().waitFor();

  await page.getByRole('link', { name: 'ログアウト' }).click();
  await page.waitForURL(env.site.url + '/login');  // the portal page "/" sends the signed-out browser on
  await page.goto(env.site.url + '/list');
  assert.equal(new URL(page.url()).pathname, '/login', 'still signed in after signing out');
  await page.close();
});
