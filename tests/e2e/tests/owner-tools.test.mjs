// What helps a list owner in the browser: the error summary that takes the
// focus and leads to each field, red fields, going back from a confirmation
// page with the typing kept, the member filter, and the CSV export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { useSiteAndBrowser, signIn, screenshot, users } from '../lib/site.mjs';

let page;
const env = useSiteAndBrowser(async () => {
  env.site.backend('mm-create', ['tools', 'taro@example.ac.jp', '1001']);
  env.site.backend('mm-config', ['tools', '道具', '確認用', 'taro@example.ac.jp', '', '20', 'any', 'none']);
  env.site.backend('mm-members', ['tools'],
    '+hanako.k@example.com\t鈴木 花子\n+bob@example.com\tBob Smith\n+=calc@example.com\t@SUM(A1)\n+yamada@example.org\t山田 太郎\n');
  page = await env.browser.context.newPage();
  await signIn(page, env.site, users.taro);
});

const focusedId = () => page.evaluate(() => document.activeElement?.id ?? '');

test('a refused post: the summary takes the focus, names every error and leads to its field', async () => {
  await page.goto(env.site.url + '/create');
  await page.getByLabel('リスト名').fill('.bad name');
  await page.getByLabel('名称').fill('名称');
  await page.getByLabel('説明').fill('説明');
  await page.getByLabel('会員').fill('ok@example.com\nnot-an-address');
  // Scrolled down as after typing a long member list.
  await page.getByRole('button', { name: '確認する' }).scrollIntoViewIfNeeded();
  await page.getByRole('button', { name: '確認する' }).click();

  const summary = page.locator('#error-summary');
  await summary.waitFor();
  await page.waitForFunction(() => document.activeElement?.id === 'error-summary');
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'the summary is in view at the top');
  const hrefs = await summary.getByRole('link').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual([...new Set(hrefs)].sort(), ['#membersStr', '#mlist-Name']);
  const toMembers = summary.locator('a[href="#membersStr"]');
  const toName = summary.locator('a[href="#mlist-Name"]').first();
  assert.equal(await toMembers.textContent(), '会員に不正なメールアドレスが含まれています。(not-an-address)');

  // The fields with errors are marked, for the eye and for screen readers.
  for (const [label, id] of [['リスト名', 'mlist-Name'], ['会員', 'membersStr']]) {
    const field = page.getByLabel(label);
    assert.equal(await field.getAttribute('aria-invalid'), 'true', label);
    assert.match(await field.getAttribute('aria-describedby'), new RegExp(`${id}-error`), label);
    assert.equal(await field.evaluate((e) => getComputedStyle(e).borderTopColor), 'rgb(180, 35, 24)', label);
  }
  assert.equal(await page.getByLabel('名称').getAttribute('aria-invalid'), null, 'a good field is not marked');

  await toMembers.click();
  assert.equal(await focusedId(), 'membersStr');
  await toName.click();
  assert.equal(await focusedId(), 'mlist-Name');
});

test('back to edit from every confirmation page keeps what was typed', async () => {
  // Creation.
  await page.goto(env.site.url + '/create');
  await page.getByLabel('リスト名').fill('tools-new');
  await page.getByLabel('名称').fill('新しいリスト');
  await page.getByLabel('説明').fill('修正のテスト');
  await page.getByLabel('返信先').selectOption('list');
  await page.getByLabel('会員').fill('x@example.com 名前 X');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリスト作成の確認' }).waitFor();
  await page.getByRole('button', { name: '修正する' }).click();
  await page.getByRole('heading', { name: 'メーリングリスト作成', exact: true }).waitFor();
  assert.equal(await page.getByLabel('リスト名').inputValue(), 'tools-new');
  assert.equal(await page.getByLabel('名称').inputValue(), '新しいリスト');
  assert.equal(await page.getByLabel('返信先').inputValue(), 'list');
  assert.equal(await page.getByLabel('会員').inputValue(), 'x@example.com 名前 X');

  // Members.
  await page.goto(env.site.url + '/members/tools');
  const typed = (await page.getByLabel('会員').inputValue()) + 'new@example.com 新人\n';
  await page.getByLabel('会員').fill(typed);
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();
  await page.getByRole('button', { name: '修正する' }).click();
  await page.getByRole('heading', { name: '会員の変更', exact: true }).waitFor();
  assert.equal(await page.getByLabel('会員').inputValue(), typed);

  // Settings.
  await page.goto(env.site.url + '/config/tools');
  await page.getByLabel('管理者').fill('taro@example.ac.jp, hanako@example.ac.jp');
  await page.getByLabel('投稿メールサイズ制限').fill('7');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メーリングリストの設定の確認' }).waitFor();
  await page.getByRole('button', { name: '修正する' }).click();
  await page.getByRole('heading', { name: 'メーリングリストの設定', exact: true }).waitFor();
  assert.equal(await page.getByLabel('管理者').inputValue(), 'taro@example.ac.jp, hanako@example.ac.jp');
  assert.equal(await page.getByLabel('投稿メールサイズ制限').inputValue(), '7');

  // Forwarding.
  await page.goto(env.site.url + '/forward');
  await page.getByLabel('転送先メールアドレス(通常)').fill('home@example.com');
  await page.getByLabel('転送先メールアドレス(モバイル)').fill('me@mobile.example.ne.jp 80');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: 'メール転送設定の確認' }).waitFor();
  await page.getByRole('button', { name: '修正する' }).click();
  await page.getByRole('heading', { name: 'メール転送設定', exact: true }).waitFor();
  assert.equal(await page.getByLabel('転送先メールアドレス(通常)').inputValue(), 'home@example.com');
  assert.equal(await page.getByLabel('転送先メールアドレス(モバイル)').inputValue(), 'me@mobile.example.ne.jp 80');

  assert.ok(!env.site.lists().some((l) => l.name === 'tools-new'), 'nothing was created');
  assert.equal(env.site.members('tools').length, 4, 'no member was changed');
  assert.equal(env.site.lists('hanako@example.ac.jp').length, 0, 'no owner was changed');
  assert.equal(env.site.file(users.taro.uid, '.forward'), '', 'no forwarding was stored');
});

test('the member filter shows matching lines and their count, and leaves the text alone', async () => {
  await page.goto(env.site.url + '/members/tools');
  const text = await page.getByLabel('会員').inputValue();
  const filter = page.getByLabel('絞り込み');
  const count = page.locator('#member-filter-count');
  const results = page.locator('#member-filter-results li');

  await filter.fill('EXAMPLE.COM');
  await page.waitForFunction(() => document.querySelectorAll('#member-filter-results li').length === 3);
  assert.equal(await count.textContent(), '4 件中 3 件が一致しました。');
  await filter.fill('山田');
  await page.waitForFunction(() => document.querySelectorAll('#member-filter-results li').length === 1);
  assert.equal(await results.first().textContent(), 'yamada@example.org 山田 太郎');
  // Full-width letters find half-width ones.
  await filter.fill('ｂｏｂ');
  await page.waitForFunction(() => document.querySelectorAll('#member-filter-results li').length === 1);
  assert.equal(await results.first().textContent(), 'bob@example.com Bob Smith');
  await screenshot(page, 'members-filter');

  // A line typed into the text is found at once.
  await page.getByLabel('会員').evaluate((e) => { e.focus(); e.setSelectionRange(e.value.length, e.value.length); });
  await page.keyboard.type('bobby@example.net');
  await page.waitForFunction(() => document.querySelectorAll('#member-filter-results li').length === 2);
  assert.equal(await count.textContent(), '5 件中 2 件が一致しました。');

  await filter.fill('nobody');
  await page.waitForFunction(() => document.querySelector('#member-filter-count').textContent.includes('0 件が一致'));
  assert.equal(await results.count(), 0);
  await filter.fill('');
  assert.equal(await count.textContent(), '');
  assert.equal(await page.getByLabel('会員').inputValue(), text + 'bobby@example.net');
  assert.equal(page.url(), env.site.url + '/members/tools', 'no reload, no post');
});

test('the members export as CSV, formulas defused', async () => {
  await page.goto(env.site.url + '/members/tools');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: '会員の一覧をダウンロード (CSV)' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'tools-members.csv');
  const csv = fs.readFileSync(await download.path(), 'utf8');
  assert.equal(csv,
    '\uFEFFメールアドレス,名前\r\n' +
    'hanako.k@example.com,鈴木 花子\r\n' +
    'bob@example.com,Bob Smith\r\n' +
    "'=calc@example.com,'@SUM(A1)\r\n" +
    'yamada@example.org,山田 太郎\r\n');
});

test('all lists: the own ones are marked and lead to their pages', async () => {
  env.site.backend('mm-create', ['not-mine', 'hanako@example.ac.jp', '1002']);
  await page.goto(env.site.url + '/list');
  const own = page.locator('tr', { has: page.getByText('tools', { exact: true }) });
  await own.getByText('管理中').waitFor();
  assert.equal(await page.locator('tr', { has: page.getByText('not-mine', { exact: true }) }).getByText('管理中').count(), 0);
  await own.getByRole('link', { name: '会員' }).click();
  await page.waitForURL(env.site.url + '/members/tools');
});

test('a member change: duplicates and case explained, a large removal warned, counts afterwards', async () => {
  await page.goto(env.site.url + '/members/tools');
  await page.getByLabel('会員').fill('BOB@example.com\nnew@example.com\nnew@example.com\n');
  await page.getByRole('button', { name: '確認する' }).click();
  await page.locator('#mass-removal').getByText('現在の会員 4 人のうち 3 人を削除します。').waitFor();
  assert.equal(await page.locator('#nmembers_duplicate').textContent(), '1');
  assert.equal(await page.locator('#members_case_only').textContent(), 'BOB@example.com(登録済み: bob@example.com)');
  await screenshot(page, 'members-confirm-warning');
  await page.getByRole('button', { name: '変更する' }).click();
  await page.getByText('メーリングリスト tools の会員を変更しました。').waitFor();
  assert.equal(await page.locator('#member-change-counts').textContent(), '(追加 1 人、削除 3 人)');
});
