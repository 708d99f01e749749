// Signing in and out, as a person does it in the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSite, startBrowser, signIn, screenshot, users } from '../lib/site.mjs';

let site;
let browser;
before(async () => {
  site = await startSite();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await site?.stop();
});

test('a wrong password shows the message and keeps the account name', async () => {
  const page = await browser.context.newPage();
  await page.goto(site.url + '/');
  assert.equal(new URL(page.url()).pathname, '/login');
  await screenshot(page, 'login');
  await page.getByLabel('アカウント名').fill('taro');
  await page.getByLabel('パスワード').fill('not-the-password');
  await page.getByRole('button', { name: 'ログイン' }).click();
  await page.getByText('アカウント名またはパスワードが違います。').waitFor();
  assert.equal(await page.getByLabel('アカウント名').inputValue(), 'taro');
  assert.equal(await page.getByLabel('パスワード').inputValue(), '');
  assert.ok(!site.log().includes('not-the-password'), 'the password reached the log');
  await page.close();
});

test('signing in lands on the page asked for; signing out goes to the portal page', async () => {
  const page = await browser.context.newPage();
  await page.goto(site.url + '/forward');
  assert.equal(new URL(page.url()).pathname, '/login');
  await page.getByRole('heading', { name: 'メール転送設定' }).waitFor();
  await signIn(page, site, users.taro);
  assert.equal(new URL(page.url()).pathname, '/forward');
  await page.getByText(users.taro.emails[0], { exact: true }).first().waitFor();

  await page.getByRole('link', { name: 'ログアウト' }).click();
  assert.equal(new URL(page.url()).pathname, '/login');
  await page.goto(site.url + '/list');
  assert.equal(new URL(page.url()).pathname, '/login', 'still signed in after signing out');
  await page.close();
});
