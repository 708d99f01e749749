// The whole stack in one test: the server from its package behind nginx
// with TLS, on Mailman 3, slapd and a mail host over sshd (lib/stack.mjs).
// A member's whole day in Chromium, each step checked against what the
// engines hold (Mailman's REST, the directory, the files in the member's
// home on the mail host); then each peer failing, and the server dying in
// the middle of a change, checked in the browser: an error, never a claim
// of something that did not happen.
//
// It makes accounts and starts sshd, so it runs as root only (as the test
// command does in CI); elsewhere it is skipped.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startBrowser } from '../lib/site.mjs';
import { startStack, member, domain } from '../lib/stack.mjs';

const skip = process.getuid() !== 0 && 'the stack test makes accounts and starts sshd: run it as root';
let stack;
let browser;
let page;

before(async () => {
  if (skip) return;
  stack = await startStack();
  browser = await startBrowser({ ignoreHTTPSErrors: true });
  page = await browser.context.newPage();
  // Every page here waits for real peers, several for ssh to the mail host.
  page.setDefaultTimeout(90000);
});

after(async () => {
  await browser?.close();
  await stack?.stop();
});

// A test whose failure also shows the daemons' and the server's output.
function step(name, fn) {
  test(name, { skip }, async () => {
    try {
      await fn();
    } catch (e) {
      e.message += `\n${stack.log()}`;
      throw e;
    }
  });
}

const list = 'stack-day';
const rowOf = (p, name) => p.locator('tr', { has: p.getByText(name, { exact: true }) });
const firstTwo = [{ email: 'hanako.k@example.com', name: '鈴木 花子' }, { email: 'bob@example.com', name: '' }];
const added = Array.from({ length: 200 }, (_, i) => ({ email: `m${String(i + 1).padStart(3, '0')}@example.org`, name: `会員 ${i + 1}` }));
const lines = (members) => members.map((m) => `${m.email} ${m.name}`.trim()).join('\n') + '\n';
const sorted = (emails) => [...emails].sort();

// Mailman's truth about a list of the domain.
async function roster(name, role = 'member') {
  const r = await stack.mailman.rest('GET', `/lists/${name}@${domain}/roster/${role}`);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return sorted((r.body.entries ?? []).map((e) => e.email));
}
async function listConfig(name) {
  const r = await stack.mailman.rest('GET', `/lists/${name}@${domain}/config`);
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return r.body;
}
// The addresses in a member page's text, as the page shows them now.
async function pageMembers(p, name) {
  await p.goto(`${stack.url}/members/${name}`);
  const text = await p.getByLabel('会員').inputValue();
  return sorted(text.split('\n').map((l) => l.trim().split(/\s+/)[0]).filter(Boolean));
}

async function signIn(p) {
  await p.goto(stack.url + '/login');
  await p.getByLabel('アカウント名').fill(member.name);
  await p.getByLabel('パスワード').fill(member.password);
  await p.getByRole('button', { name: 'ログイン' }).click();
  await p.waitForURL((url) => url.pathname !== '/login');
  await p.waitForLoadState();
}

// ---- a member's day ---------------------------------------------------------

step('sign in with the directory account over HTTPS', async () => {
  assert.equal(stack.serverUid(), stack.account.uid, 'the server runs as the service account, not as root');
  assert.notEqual(stack.account.uid, 0);
  await signIn(page);
  assert.equal(new URL(page.url()).pathname, '/');
  // The account as the directory has it.
  const entry = stack.slapd.entry(member.name);
  const user = page.locator('.site-user__name');
  assert.equal((await user.textContent()).trim(), entry.mail[0]);
  assert.equal(await user.getAttribute('title'), `uid ${entry.uid[0]}`);
  await page.getByText('管理しているメーリングリストはありません。').waitFor();
  const r = await stack.mailman.rest('GET', '/lists');
  assert.equal(r.body.total_size, 0, 'the overview matches Mailman, which has no list yet');
});

step('create a list: Mailman has it, owned by the address the directory gives', async () => {
  await page.getByRole('link', { name: 'メーリングリストを作成' }).click();
  await page.getByLabel('リスト名').fill(list);
  await page.getByLabel('名称').fill('スタック試験');
  await page.getByLabel('説明').fill('全体試験のリスト');
  await page.getByLabel('会員').fill(lines(firstTwo));
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリスト作成の確認' }).waitFor();
  await page.getByRole('button', { name: '作成する' }).click();
  await page.getByText(`メーリングリスト ${list} を作成しました。`).waitFor();

  const config = await listConfig(list);
  assert.equal(config.display_name, 'スタック試験');
  assert.equal(config.description, '全体試験のリスト');
  assert.deepEqual(await roster(list, 'owner'), stack.slapd.entry(member.name).mail);
  assert.deepEqual(await roster(list), sorted(firstTwo.map((m) => m.email)));
});

step('add 200 members: Mailman has every one, with the names given', async () => {
  await page.goto(stack.url + '/');
  await rowOf(page, list).getByRole('link', { name: '会員' }).click();
  await page.getByLabel('会員').fill(lines([...firstTwo, ...added]));
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  assert.equal(await page.locator('#nmembers_sub').textContent(), '200');
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText(`メーリングリスト ${list} の会員を変更しました。`).waitFor();

  assert.deepEqual(await roster(list), sorted([...firstTwo, ...added].map((m) => m.email)));
  for (const m of [added[0], added[199]]) {
    const r = await stack.mailman.rest('GET', `/addresses/${m.email}`);
    assert.equal(r.body.display_name, m.name);
  }
});

step('settings: owners, posters and size limit land in Mailman', async () => {
  await page.goto(stack.url + '/');
  await rowOf(page, list).getByRole('link', { name: '設定' }).click();
  assert.equal(await page.getByLabel('管理者').inputValue(), member.mail);
  await page.getByLabel('管理者').fill(`${member.mail}, hanako@${domain}`);
  await page.getByLabel('投稿できる人').selectOption('posters');
  await page.getByLabel('投稿を許可するアドレス').fill('carol@example.com');
  await page.getByLabel('返信先').selectOption('list');
  await page.getByLabel('投稿メールサイズ制限').fill('15');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリストの設定の確認' }).waitFor();
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText(`メーリングリスト ${list} を設定しました。`).waitFor();

  assert.deepEqual(await roster(list, 'owner'), sorted([member.mail, `hanako@${domain}`]));
  const config = await listConfig(list);
  assert.deepEqual(config.accept_these_nonmembers, ['carol@example.com']);
  assert.equal(config.max_message_size, 15 * 1024);
  assert.equal(config.default_member_action, 'reject');
  assert.equal(config.default_nonmember_action, 'reject');
  assert.equal(config.reply_goes_to_list, 'point_to_list');
  assert.equal((await roster(list)).length, 202, 'the members stayed');
});

step('the members as CSV are the ones Mailman has', async () => {
  await page.goto(`${stack.url}/members/${list}`);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: '会員の一覧をダウンロード (CSV)' }).click(),
  ]);
  const rows = fs.readFileSync(await download.path(), 'utf8').split('\r\n').filter(Boolean);
  assert.equal(rows[0], '\uFEFFメールアドレス,名前');
  assert.deepEqual(sorted(rows.slice(1).map((r) => r.split(',')[0])), await roster(list));
  assert.ok(rows.includes(`${added[41].email},${added[41].name}`), rows.slice(0, 5).join('\n'));
});

step('history and undo: the 200 additions are undone in Mailman only when confirmed', async () => {
  await page.goto(stack.url + '/');
  await rowOf(page, list).getByRole('link', { name: '履歴' }).click();
  await page.getByRole('heading', { name: '変更履歴', exact: true }).waitFor();
  const change = page.locator('.history-entry').filter({ has: page.getByRole('button', { name: '元に戻す' }) }).first();
  await change.getByRole('button', { name: '元に戻す' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  assert.equal(await page.locator('#nmembers_unsub').textContent(), '200');
  assert.equal((await roster(list)).length, 202, 'nothing changes before confirming');
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText(`メーリングリスト ${list} の会員を変更しました。`).waitFor();
  assert.deepEqual(await roster(list), sorted(firstTwo.map((m) => m.email)));
});

step('delete the list: Mailman no longer has it', async () => {
  await page.goto(stack.url + '/');
  await rowOf(page, list).getByRole('link', { name: '削除' }).click();
  await page.getByRole('heading', { name: `メーリングリスト ${list} を削除しますか?` }).waitFor();
  await page.getByRole('button', { name: '削除する' }).click();
  await page.getByText(`メーリングリスト ${list} を削除しました。`).waitFor();
  assert.equal((await stack.mailman.rest('GET', `/lists/${list}@${domain}`)).status, 404);
  await page.getByText('管理しているメーリングリストはありません。').waitFor();
});

step('forwarding with a mobile copy: the files in the member\'s home on the mail host', async () => {
  await page.getByRole('link', { name: 'メール転送設定' }).first().click();
  await page.waitForURL(stack.url + '/forward');
  assert.equal(stack.homeFile('.forward'), '');
  await page.getByLabel('メールをサーバーに残す').uncheck();
  await page.getByLabel('転送先メールアドレス(通常)').fill('taro.home@example.com');
  await page.getByLabel('転送先メールアドレス(モバイル)').fill('taro@mobile.example.ne.jp 120');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メール転送設定の確認' }).waitFor();
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText('転送設定を変更しました。').waitFor();

  const forward = stack.homeFile('.forward').split('\n');
  assert.equal(forward[0], 'taro.home@example.com');
  assert.match(forward[1], /^"\|.*procmail.*"$/, 'the mobile copy goes through procmail');
  const procmailrc = stack.homeFile('.procmailrc').split('\n');
  assert.equal(procmailrc[0], '## Auto generated by Web application');
  assert.ok(procmailrc.some((l) => / 120 /.test(l) && l.endsWith('"taro"@mobile.example.ne.jp')), procmailrc.join('\n'));
  for (const name of ['.forward', '.procmailrc']) {
    const st = fs.statSync(`${stack.home}/${name}`);
    assert.equal(st.uid, fs.statSync(stack.home).uid, `${name} belongs to the member`);
    assert.equal(st.mode & 0o022, 0, `${name} is writable by the member alone`);
  }
  // What these files do with a message (procmail, formail, cut-mail-text,
  // a real MTA's sendmail, the cut copy in a mailbox) is the mailchain
  // test's (tests/engines/mailhost/mail-chain), on files the same writer made.
});

step('sign out: the session is gone', async () => {
  await page.getByRole('link', { name: 'ログアウト' }).click();
  await page.waitForURL(stack.url + '/login');
  await page.goto(stack.url + '/forward');
  assert.equal(new URL(page.url()).pathname, '/login');
  // The SQLite state store where the unit's working directory has it.
  assert.ok(fs.statSync(`${stack.varLib}/state.db`).size > 0);
});

// ---- failures -------------------------------------------------------------

const failed = (response) => assert.ok(response.status() >= 500, `status ${response.status()}`);

step('Mailman hung: an error page after the engine\'s timeout, no list claimed missing', async () => {
  stack.command('mm-create', ['stack-failures', member.mail, member.name]);
  await signIn(page);
  await page.goto(stack.url + '/');
  await rowOf(page, 'stack-failures').waitFor();
  stack.setMailman({ timeout: 2 });
  stack.hangMailman();
  try {
    // Well below nginx's 120 s: the engine gives up after its 2 s.
    failed(await page.goto(stack.url + '/', { timeout: 30000 }));
    assert.equal(await page.getByText('管理しているメーリングリストはありません。').count(), 0);
  } finally {
    stack.resumeMailman();
  }
  stack.setMailman();
  await page.goto(stack.url + '/');
  await rowOf(page, 'stack-failures').waitFor();
});

step('the server killed in the middle of a long member change: after its restart the page shows what Mailman has', async () => {
  // Without the plugin, 200 additions go a few at a time and take a while.
  stack.setMailman({ plugin: '' });
  await page.goto(`${stack.url}/members/stack-failures`);
  await page.getByLabel('会員').fill(lines(added));
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  let answered = false;
  const response = page.waitForResponse((r) => r.request().method() === 'POST', { timeout: 60000 })
    .finally(() => { answered = true; });
  await page.getByRole('button', { name: '変更する' }).click({ noWaitAfter: true });
  const command = await stack.waitForCommand('mm-members', stack.mailman.port, () => answered);
  assert.ok(command, 'the change ended before the server could be killed');
  await stack.crashServer();
  failed(await response);
  await page.waitForLoadState();
  assert.equal(await page.getByText('会員を変更しました').count(), 0);

  stack.setMailman();
  await stack.startServer();
  const shown = await pageMembers(page, 'stack-failures');
  assert.deepEqual(shown, await roster('stack-failures'));
});

step('the mail host unreachable: the forwarding save fails with its message, the files stay', async () => {
  const before = { forward: stack.homeFile('.forward'), procmailrc: stack.homeFile('.procmailrc') };
  await stack.stopMailHost();
  await page.goto(stack.url + '/forward');
  await page.getByText('現在の転送設定の取得に失敗しました。', { exact: false }).waitFor();
  await page.getByLabel('転送先メールアドレス(通常)').fill('taro.elsewhere@example.com');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メール転送設定の確認' }).waitFor();
  await page.getByRole('button', { name: '変更する' }).click();
  // The save's own failure comes first; reading the files back failed too.
  await page.locator('.message--error').getByText('転送設定の変更に失敗しました。', { exact: false }).waitFor();
  assert.equal(await page.locator('.message--success').count(), 0);
  assert.deepEqual({ forward: stack.homeFile('.forward'), procmailrc: stack.homeFile('.procmailrc') }, before);
});

step('slapd stopped: a new browser does not get signed in', async () => {
  await stack.stopSlapd();
  const other = await startBrowser({ ignoreHTTPSErrors: true });
  try {
    const p = await other.context.newPage();
    await p.goto(stack.url + '/login');
    await p.getByLabel('アカウント名').fill(member.name);
    await p.getByLabel('パスワード').fill(member.password);
    const [response] = await Promise.all([
      p.waitForResponse((r) => r.request().method() === 'POST'),
      p.getByRole('button', { name: 'ログイン' }).click(),
    ]);
    await p.waitForLoadState();
    // "Could not ask" is no wrong password: the service-unavailable page.
    assert.equal(response.status(), 503, `status ${response.status()} at ${p.url()}`);
    await p.goto(stack.url + '/');
    assert.equal(new URL(p.url()).pathname, '/login', 'signed in with the directory down');
  } finally {
    await other.close();
  }
});

step('Mailman down: the list pages give an error page at once, no change claimed', async () => {
  await stack.stopMailman();
  failed(await page.goto(stack.url + '/', { timeout: 30000 }));
  assert.equal(await page.getByText('管理しているメーリングリストはありません。').count(), 0);
  failed(await page.goto(`${stack.url}/members/stack-failures`, { timeout: 30000 }));
  assert.equal(await page.getByLabel('会員').count(), 0, 'a member form without the members');
});
