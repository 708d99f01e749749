// Two instances behind nginx sharing app.secret, the PostgreSQL state store
// and the backend: a session is one site-wide session, sign-out holds on
// every instance, and the site keeps answering while one instance stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, signIn, users } from '../lib/site.mjs';
import { startCluster, httpsGet } from '../lib/cluster.mjs';

let cluster;
let browser;
before(async () => {
  cluster = await startCluster();
  browser = await startBrowser({ ignoreHTTPSErrors: true });
});
after(async () => {
  await browser?.close();
  await cluster?.stop();
});

// The instance that answered last ($upstream_addr lists every one tried).
const answeredBy = (upstream) => upstream.split(',').pop().trim();

// Goes to `url` and returns the path it ended on and the instance that gave the page.
async function visit(page, url) {
  const res = await page.goto(url);
  return { path: new URL(page.url()).pathname, by: answeredBy(res.headers()['x-mailweb-upstream'] ?? '') };
}

test('a session made through one instance is accepted by the other', async () => {
  const page = await browser.context.newPage();
  await signIn(page, { url: cluster.url.a }, users.taro);
  const session = (await browser.context.cookies()).find((c) => c.name === 'MAILWEB_SESSION');
  assert.ok(session, 'no session cookie');
  assert.equal(session.secure, true, 'the session cookie lacks Secure behind TLS');

  assert.deepEqual(await visit(page, cluster.url.b + '/list'), { path: '/list', by: cluster.b.addr });
  await page.getByRole('link', { name: 'ログアウト' }).waitFor();
  assert.deepEqual(await visit(page, cluster.url.a + '/forward'), { path: '/forward', by: cluster.a.addr });
  await page.close();
});

test('signing out through one instance ends the session on both', async () => {
  const page = await browser.context.newPage();
  await signIn(page, { url: cluster.url.b }, users.hanako);
  const saved = await browser.context.cookies();
  assert.deepEqual(await visit(page, cluster.url.a + '/list'), { path: '/list', by: cluster.a.addr },
    'the saved cookie was not accepted before signing out');

  await page.goto(cluster.url.b + '/list');
  await page.getByRole('link', { name: 'ログアウト' }).click();
  await page.waitForURL((url) => url.pathname === '/login');

  // The cookie from before sign-out, shown again to each instance: A never
  // saw the sign-out, so only the shared store can make it refuse.
  await browser.context.addCookies(saved);
  assert.deepEqual(await visit(page, cluster.url.a + '/list'), { path: '/login', by: cluster.a.addr });
  await browser.context.addCookies(saved);
  assert.deepEqual(await visit(page, cluster.url.b + '/list'), { path: '/login', by: cluster.b.addr });
  await page.close();
});

test('while one instance is stopped the site answers through the other', async () => {
  // nginx spreads requests over both.
  const spread = new Set();
  for (let i = 0; i < 4; i++) spread.add(answeredBy((await httpsGet(cluster.nginx.ports.lb, '/login')).upstream));
  assert.deepEqual([...spread].sort(), [cluster.a.addr, cluster.b.addr].sort());

  const page = await browser.context.newPage();
  await signIn(page, { url: cluster.url.lb }, users.taro);
  await cluster.stopInstance('a');
  await assert.rejects(fetch(`http://${cluster.a.addr}/login`), 'instance A still answers after SIGTERM');

  for (let i = 0; i < 4; i++) {
    const res = await httpsGet(cluster.nginx.ports.lb, '/login');
    assert.equal(res.status, 200, `request ${i} through nginx failed: ${res.status}`);
    assert.equal(answeredBy(res.upstream), cluster.b.addr);
  }
  assert.deepEqual(await visit(page, cluster.url.lb + '/list'), { path: '/list', by: cluster.b.addr });
  await page.getByRole('link', { name: 'ログアウト' }).waitFor();
  await page.close();
});

test('with every instance stopped nginx answers 502 with the Japanese page', async () => {
  await cluster.stopInstance('a');  // already stopped by the test before, when it ran
  await cluster.stopInstance('b');
  for (const port of [cluster.nginx.ports.lb, cluster.nginx.ports.b]) {
    const res = await httpsGet(port, '/login');
    assert.equal(res.status, 502);
    assert.match(res.body, /^<!DOCTYPE html>\n<html lang="ja">/);
    assert.ok(res.body.includes('ただいま混み合っているか、再起動中です。少し待ってからもう一度お試しください。'), res.body);
  }
  // The page is nginx's alone: not a path of the site.
  assert.equal((await httpsGet(cluster.nginx.ports.lb, '/mailweb-unavailable.html')).status, 404);
});
