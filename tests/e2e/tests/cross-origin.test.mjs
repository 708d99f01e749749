// A page on another origin (another port of the same host: same site, so
// the browser sends the session cookie) posts to the site; the post is
// refused and the victim stays signed in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { useSiteAndBrowser, signIn, users } from '../lib/site.mjs';

const env = useSiteAndBrowser();

// Serves one page that posts a list creation to the site at once.
function startAttacker(target) {
  const page = `<!DOCTYPE html><html><body>
<form id="f" method="post" action="${target}/create">
  <input name="mlist.Name" value="evil-list"><input name="mlist.Display" value="Evil">
  <input name="mlist.Description" value="x"><input name="mlist.PostFrom" value="any">
  <input name="mlist.ReplyTo" value="none"><input name="mlist.PostSizeLimit" value="10">
  <input name="membersStr" value="attacker@evil.example"><input name="confirm" value="1">
</form>
<script>document.getElementById('f').submit();</script>
</body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('a post from another origin changes nothing and keeps the victim signed in', async () => {
  const page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
  const attacker = await startAttacker(env.site.url);
  try {
    const answer = page.waitForResponse((r) => r.url() === env.site.url + '/create');
    await page.goto(`http://127.0.0.1:${attacker.address().port}/`);
    assert.equal((await answer).status(), 403);
  } finally {
    attacker.close();
  }
  assert.ok(!env.site.lists().some((l) => l.name === 'evil-list'), 'the list was made');

  // Still signed in: the overview shows instead of the sign-in page.
  await page.goto(env.site.url + '/');
  assert.equal(new URL(page.url()).pathname, '/');
  await page.getByText(users.taro.emails[0]).first().waitFor();
  await page.close();
});
