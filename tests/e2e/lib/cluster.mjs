// Two mailweb instances behind nginx, as a site runs them in production:
// a throwaway PostgreSQL as their shared state store, one local-backend data
// folder, the same app.secret, the installed configuration
// (packaging/app.conf) and nginx from the shipped site file
// (packaging/nginx/mailweb.conf) with a self-signed certificate.
//
// nginx serves three HTTPS ports on 127.0.0.1: `lb` balances over both
// instances as the shipped file does, `a` and `b` reach one instance each.
// Its page for a site that does not answer is the package's
// (packaging/nginx/unavailable.html, copied into nginx's folder).
// Cookies do not tell ports apart, so a browser's session cookie travels to
// all three. Every answer through nginx names the instance that gave it in
// X-Mailweb-Upstream ($upstream_addr: "A, B" when A failed and B answered).
//
// Every process is stopped by its pid in stop(), and killed should the test
// process end without calling it.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { root, users, freePort } from './site.mjs';

const backendDir = path.join(root, 'build/backend');
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function pgBinDir() {
  const versions = fs.readdirSync('/usr/lib/postgresql')
    .filter((v) => fs.existsSync(`/usr/lib/postgresql/${v}/bin/initdb`))
    .sort((x, y) => Number(y) - Number(x));
  if (versions.length === 0) throw new Error('no PostgreSQL under /usr/lib/postgresql; run scripts/setup');
  return `/usr/lib/postgresql/${versions[0]}/bin`;
}

// PostgreSQL refuses to run as root: then it runs as the user postgres.
function postgresUser() {
  if (process.getuid() !== 0) return {};
  const uid = Number(execFileSync('id', ['-u', 'postgres']).toString());
  const gid = Number(execFileSync('id', ['-g', 'postgres']).toString());
  return { uid, gid };
}

function start(name, argv, options, logs) {
  const child = spawn(argv[0], argv.slice(1), { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  child.stdout.on('data', (d) => log.push(d.toString()));
  child.stderr.on('data', (d) => log.push(d.toString()));
  logs[name] = () => log.join('');
  running.add(child);
  child.once('exit', () => running.delete(child));
  return child;
}

async function stopChild(child, signal = 'SIGTERM') {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await exited;
}

async function until(what, check, child) {
  for (let i = 0; i < 600; i++) {
    if (child && child.exitCode !== null) throw new Error(`${what}: exited with ${child.exitCode}`);
    if (await check().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not get ready`);
}

// GET over HTTPS to 127.0.0.1:port, trusting the self-signed certificate.
// Resolves to { status, upstream, body }.
export function httpsGet(port, pathname, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = https.get({ host: '127.0.0.1', port, path: pathname, rejectUnauthorized: false, headers, agent: false },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, upstream: res.headers['x-mailweb-upstream'] ?? '', body }));
      });
    req.on('error', reject);
  });
}

async function startPostgres(dir, logs) {
  const bin = pgBinDir();
  const as = postgresUser();
  fs.mkdirSync(dir, { mode: 0o700 });
  if (as.uid !== undefined) fs.chownSync(dir, as.uid, as.gid);
  execFileSync(`${bin}/initdb`, ['-D', `${dir}/data`, '-U', 'mailweb', '-A', 'trust', '-E', 'UTF8', '--no-sync',
    '--no-instructions'], { ...as, cwd: dir, stdio: 'pipe' });
  const port = await freePort();
  const child = start('postgres', [`${bin}/postgres`, '-D', `${dir}/data`, '-p', String(port), '-k', dir,
    '-c', 'listen_addresses=127.0.0.1', '-c', 'fsync=off'], { ...as, cwd: dir }, logs);
  await until('PostgreSQL', async () => {
    execFileSync(`${bin}/pg_isready`, ['-q', '-h', '127.0.0.1', '-p', String(port)]);
    return true;
  }, child);
  execFileSync(`${bin}/createdb`, ['-h', '127.0.0.1', '-p', String(port), '-U', 'mailweb', 'mailweb']);
  return { child, url: `postgresql://mailweb@127.0.0.1:${port}/mailweb` };
}

// A base directory as the package installs it: the deployment files and the
// installed configuration, with what this test needs appended (later keys win).
function makeBase(dir, settings) {
  fs.mkdirSync(path.join(dir, 'conf'), { recursive: true });
  fs.cpSync(path.join(root, 'views'), path.join(dir, 'views'), { recursive: true });
  fs.cpSync(path.join(root, 'public'), path.join(dir, 'public'), { recursive: true });
  fs.copyFileSync(path.join(root, 'conf/routes'), path.join(dir, 'conf/routes'));
  const extra = Object.entries(settings).map(([k, v]) => `${k} = ${v}`).join('\n');
  fs.writeFileSync(path.join(dir, 'conf/app.conf'),
    fs.readFileSync(path.join(root, 'packaging/app.conf'), 'utf8') + '\n# test\n' + extra + '\n');
}

async function startInstance(name, dir, base, env, logs) {
  const port = await freePort();
  fs.mkdirSync(dir);  // working directory: ./etc/ (no policy files) and nothing else
  const child = start(name, [path.join(root, 'build/mailweb'), '-importPath', base, '-port', String(port)],
    { cwd: dir, env }, logs);
  await until(`mailweb ${name}`, async () => (await fetch(`http://127.0.0.1:${port}/login`)).status === 200, child);
  return { child, port, addr: `127.0.0.1:${port}` };
}

// nginx's configuration: the shipped site file with this test's addresses,
// ports and certificate, plus one server block per instance.
function nginxConf(dir, ports, a, b) {
  const shipped = fs.readFileSync(path.join(root, 'packaging/nginx/mailweb.conf'), 'utf8');
  const blocks = shipped.replace(/^\s*#.*\n/gm, '').split(/\n(?=upstream |server )/);
  const upstream = blocks.find((s) => s.startsWith('upstream mailweb '));
  const tls = blocks.find((s) => s.startsWith('server ') && s.includes(' ssl'));
  if (!upstream || !tls) throw new Error('packaging/nginx/mailweb.conf: no upstream or TLS server block');
  const options = upstream.match(/^\s*server \S+ ([^;]*);/m)[1];
  const servers = (addrs) => addrs.map((x) => `    server ${x} ${options};`).join('\n');
  const withServers = (name, addrs) => upstream.replace('upstream mailweb ', `upstream ${name} `)
    .replace(/^(\s*server \S+[^;]*;\n)+/m, servers(addrs) + '\n');
  const server = (port, upstreamName) => tls
    .replace(/^\s*listen \[::\].*\n/m, '')
    .replace(/^(\s*)listen 443 ssl[^;]*;/m, `$1listen 127.0.0.1:${port} ssl;`)
    .replace(/ssl_certificate\s+\S+;/, `ssl_certificate ${dir}/cert.pem;`)
    .replace(/ssl_certificate_key\s+\S+;/, `ssl_certificate_key ${dir}/key.pem;`)
    .replace('/usr/share/mailweb/errors/unavailable.html', `${dir}/unavailable.html`)
    .replace('proxy_pass http://mailweb;', `proxy_pass http://${upstreamName};\n        add_header X-Mailweb-Upstream $upstream_addr always;`);
  return nginxMain(dir, `${withServers('mailweb', [a.addr, b.addr])}
${withServers('mailweb_a', [a.addr])}
${withServers('mailweb_b', [b.addr])}
${server(ports.lb, 'mailweb')}
${server(ports.a, 'mailweb_a')}
${server(ports.b, 'mailweb_b')}`);
}

// A throwaway nginx configuration around the `http` block's own lines:
// everything nginx writes lies under `dir`; as root its workers run as
// nobody.
export function nginxMain(dir, http) {
  const user = process.getuid() === 0 ? 'user nobody nogroup;' : '';
  return `${user}
pid ${dir}/nginx.pid;
error_log ${dir}/error.log info;
events { worker_connections 256; }
http {
  access_log ${dir}/access.log;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
${http}
}
`;
}

async function startNginx(dir, a, b, logs) {
  fs.mkdirSync(dir, { mode: 0o755 });  // the workers (nobody, when run as root) keep temp files here
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${dir}/key.pem`, '-out', `${dir}/cert.pem`, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'pipe' });
  fs.copyFileSync(path.join(root, 'packaging/nginx/unavailable.html'), `${dir}/unavailable.html`);
  const ports = { lb: await freePort(), a: await freePort(), b: await freePort() };
  fs.writeFileSync(`${dir}/nginx.conf`, nginxConf(dir, ports, a, b));
  const child = start('nginx', ['/usr/sbin/nginx', '-p', dir, '-e', `${dir}/error.log`, '-c', `${dir}/nginx.conf`,
    '-g', 'daemon off;'], {}, logs);
  for (const port of Object.values(ports)) {
    await until('nginx', async () => (await httpsGet(port, '/login')).status === 200, child);
  }
  return { child, ports };
}

// Starts PostgreSQL, two instances and nginx. The instances' data, secret and
// store are shared; returns the ports and a way to stop each part.
export async function startCluster() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mailweb-cluster-'));
  fs.chmodSync(dir, 0o755);  // nginx's workers and PostgreSQL enter their own folders below
  const logs = {};
  const cluster = { dir, logs, parts: [] };
  cluster.log = () => Object.entries(logs).map(([n, f]) => `--- ${n}\n${f()}`).join('\n')
    + `\n--- nginx error.log\n${fs.existsSync(`${dir}/nginx/error.log`) ? fs.readFileSync(`${dir}/nginx/error.log`, 'utf8') : ''}`;
  cluster.stop = async () => {
    for (const child of cluster.parts.reverse()) {
      await stopChild(child, child === cluster.postgres?.child ? 'SIGINT' : 'SIGTERM');
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    cluster.postgres = await startPostgres(path.join(dir, 'postgres'), logs);
    cluster.parts.push(cluster.postgres.child);

    const data = path.join(dir, 'data');
    fs.mkdirSync(data);
    const env = { ...process.env, MAILWEB_DATA: data, PATH: `${backendDir}:${process.env.PATH}` };
    for (const u of Object.values(users)) {
      execFileSync(path.join(backendDir, 'mailweb-admin'), ['user-add', u.name, u.uid, ...u.emails],
        { env, input: u.password });
    }
    const base = path.join(dir, 'base');
    makeBase(base, {
      'app.secret': crypto.randomBytes(32).toString('hex'),
      'state.url': cluster.postgres.url,
      // Were state.url ignored, each instance would keep its own store here
      // (relative to its working directory), never the installed path.
      'state.path': 'state.db',
      'log.level': 'info',
    });
    for (const name of ['a', 'b']) {
      cluster[name] = await startInstance(name, path.join(dir, `instance-${name}`), base, env, logs);
      cluster.parts.push(cluster[name].child);
    }
    cluster.nginx = await startNginx(path.join(dir, 'nginx'), cluster.a, cluster.b, logs);
    cluster.parts.push(cluster.nginx.child);
  } catch (e) {
    const log = cluster.log();
    await cluster.stop();
    throw new Error(`${e.message}\n${log}`);
  }
  const url = (port) => `https://127.0.0.1:${port}`;
  cluster.url = { lb: url(cluster.nginx.ports.lb), a: url(cluster.nginx.ports.a), b: url(cluster.nginx.ports.b) };
  // Stops one instance as systemd does (SIGTERM to the server) and waits for its end.
  cluster.stopInstance = (name) => stopChild(cluster[name].child);
  return cluster;
}
