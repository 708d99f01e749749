// The site under test: build/mailweb with the local backend on a fresh data
// directory, two accounts, and a fresh headless Chromium per test file.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const backendDir = path.join(root, 'build/backend');

export const users = {
  taro: { name: 'taro', uid: '1001', password: 'taro-e2e-Pass', emails: ['taro@example.ac.jp', 't-yamada@example.ac.jp'] },
  hanako: { name: 'hanako', uid: '1002', password: 'hanako-e2e-Pass', emails: ['hanako@example.ac.jp'] },
};

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitUntilServing(url, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`mailweb exited with ${child.exitCode}`);
    try {
      const res = await fetch(url + '/login');
      if (res.status === 200) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('mailweb did not start');
}

// Starts the server; returns what tests need to drive and inspect it.
// `pathBefore`: a folder searched for backend commands before the local
// backend (a test's wrappers around its commands).
export async function startSite({ pathBefore } = {}) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'mailweb-e2e-'));
  const env = { ...process.env, MAILWEB_DATA: data, PATH: `${backendDir}:${process.env.PATH}` };
  const serverEnv = pathBefore ? { ...env, PATH: `${pathBefore}:${env.PATH}` } : env;
  for (const u of Object.values(users)) {
    execFileSync(path.join(backendDir, 'mailweb-admin'), ['user-add', u.name, u.uid, ...u.emails],
      { env, input: u.password });
  }
  const port = await freePort();
  const log = [];
  const child = spawn(path.join(root, 'build/mailweb'), ['-port', String(port)], { cwd: root, env: serverEnv });
  child.stdout.on('data', (d) => log.push(d.toString()));
  child.stderr.on('data', (d) => log.push(d.toString()));
  const url = `http://127.0.0.1:${port}`;
  await waitUntilServing(url, child);

  return {
    url,
    data,
    log: () => log.join(''),
    // Runs a local backend command and returns its standard output.
    backend(command, args = [], input = '') {
      return execFileSync(path.join(backendDir, command), args, { env, input }).toString();
    },
    // The lists that mm-lists reports, as records.
    lists(owner) {
      const out = this.backend('mm-lists', owner ? ['--owner', owner] : []);
      return out.split('\n').filter(Boolean).map((line) => {
        const f = line.split('\t');
        return { name: f[0], display: f[2], description: f[3], owners: f[4] ? f[4].split(',') : [],
          posters: f[5] ? f[5].split(',') : [], sizeLimit: f[6], postFrom: f[7], replyTo: f[8] };
      });
    },
    // The members of a list: [{email, name}].
    members(list) {
      const out = this.backend('mm-lists', ['--members', '--check-exist', list]);
      return out.split('\n').filter(Boolean).slice(1).map((line) => {
        const [email, name = ''] = line.split('\t');
        return { email, name };
      });
    },
    // A user's forwarding file as the local backend keeps it.
    file(user, name) {
      return this.backend('ssh-command-local', [user, `load ${name}`]);
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      fs.rmSync(data, { recursive: true, force: true });
    },
  };
}

// A fresh headless Chromium from Debian; no browser is downloaded.
// `options` go to playwright's launchPersistentContext (e.g. ignoreHTTPSErrors,
// or { bypassCSP: true } for a test that injects a script into the pages).
export async function startBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mailweb-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    locale: 'ja-JP',
    viewport: { width: 1100, height: 800 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Saves a screenshot of the page under docs/screenshots/ when asked for
// (tests/e2e/run --screenshots).
export async function screenshot(page, name) {
  if (!process.env.MAILWEB_SCREENSHOTS) return;
  const dir = path.join(root, 'docs/screenshots');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: true });
}

// Signs in through the sign-in page and waits until the browser has left
// it, so that the next navigation does not race the sign-in's own.
export async function signIn(page, site, user) {
  await page.goto(site.url + '/login');
  await page.getByLabel('アカウント名').fill(user.name);
  await page.getByLabel('パスワード').fill(user.password);
  await page.getByRole('button', { name: 'ログイン' }).click();
  await page.waitForURL((url) => url.pathname !== '/login');
  await page.waitForLoadState();
}

// A backend command that waits, before it runs the local backend's, until
// the test opens its gate: a change that takes as long as the test wants,
// without a timing in the test.
//   const gate = slowCommand('mm-members');  startSite({ pathBefore: gate.dir })
//   ... the post waits ...  await gate.reached();  gate.open();  ...  gate.remove();
export function slowCommand(command) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mailweb-slow-'));
  const opened = path.join(dir, 'open');
  const waiting = path.join(dir, 'waiting');
  const script = `#!/bin/sh\n: > '${waiting}'\nwhile [ ! -e '${opened}' ]; do sleep 0.05; done\n` +
    `exec '${path.join(backendDir, command)}' "$@"\n`;
  fs.writeFileSync(path.join(dir, command), script, { mode: 0o755 });
  return {
    dir,
    // Resolves once a run of the command waits at the gate.
    async reached() {
      while (!fs.existsSync(waiting)) await new Promise((r) => setTimeout(r, 20));
    },
    open() { fs.writeFileSync(opened, ''); },
    close() { fs.rmSync(opened, { force: true }); },
    remove() { fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Gives a test file its own site and browser for all of its tests, then
// runs `setup(env)` once:
//   const env = useSiteAndBrowser(async (env) => { ... });   ... env.site, env.browser
// `browserOptions` go to startBrowser, `siteOptions` to startSite.
export function useSiteAndBrowser(setup = async () => {}, browserOptions = {}, siteOptions = {}) {
  const env = {};
  before(async () => {
    env.site = await startSite(siteOptions);
    env.browser = await startBrowser(browserOptions);
    await setup(env);
  });
  after(async () => {
    await env.browser?.close();
    await env.site?.stop();
  });
  return env;
}
