// A change that takes long: while the confirmed post waits for the backend,
// the page says what is happening and its buttons are disabled, and a second
// click posts nothing. The backend's mm-members waits at a gate the test
// opens (lib/site.mjs, slowCommand).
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
  // While the post waits, the old page stays, and playwright's reads wait
  // for the navigation to end: the page reports its own state, right after
  // the first submit.
  let reportBusy;
  const busy = new Promise((resolve) => { reportBusy = resolve; });
  await page.exposeBinding('reportBusy', (_source, state) => reportBusy(state));
  await page.addInitScript(() => {
    let probed = false;
    document.addEventListener('submit', (event) => {
      if (probed || !event.submitter || event.submitter.name !== 'confirm') return;
      probed = true;
      const form = event.target;
      setTimeout(() => {
        const state = {
          status: [...form.querySelectorAll('[role=status]')].map((e) => e.textContent).join('|'),
          buttons: [...form.querySelectorAll('button')].map((b) => `${b.textContent}:${b.disabled}`),
          busy: form.getAttribute('aria-busy'),
        };
        window.reportBusy(state);
      }, 0);
    });
  });

  const typed = Array.from({ length: 297 }, (_, i) => `member${i}@example.com`).join('\n');
  await page.goto(env.site.url + '/members/slow-list');
  await page.getByLabel('会員').fill(typed);
  await page.getByRole('button', { name: '確認する' }).click();
  await page.getByRole('heading', { name: '会員の変更の確認' }).waitFor();

  const posts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST') posts.push(request.postData());
  });
  // The second click of a double click, once the first post is at the
  // backend: sooner, the browser would merge the two into one navigation.
  await page.getByRole('button', { name: '変更する' }).scrollIntoViewIfNeeded();
  const apply = await page.getByRole('button', { name: '変更する' }).boundingBox();
  const [x, y] = [apply.x + apply.width / 2, apply.y + apply.height / 2];
  await page.mouse.click(x, y);
  await gate.reached();
  await page.mouse.click(x, y);
  const state = await busy;
  assert.equal(state.status, '会員の変更を反映しています。しばらくお待ちください…');
  assert.deepEqual(state.buttons, ['変更する:true', '修正する:true', 'キャンセル:true']);
  assert.equal(state.busy, 'true');

  gate.open();
  await page.getByText('メーリングリスト slow-list の会員を変更しました。').waitFor();
  assert.equal(posts.length, 1, `posted ${posts.length} times`);
  // The pressed button still posted its name: this was the confirmed post.
  assert.match(posts[0], /(^|&)confirm=1(&|$)/);
  assert.equal(env.site.members('slow-list').length, 297);
  assert.equal(await page.locator('#member-change-counts').textContent(), '(追加 297 人、削除 0 人)');
});
