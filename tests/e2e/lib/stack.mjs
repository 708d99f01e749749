// The whole site as a university runs it, on this one machine: the server
// from its Debian package, laid out as the package installs it and run as
// its unit runs it, in front of real peers from Debian's packages:
//
//   web host    the packages made from build/ (cpack), unpacked into a
//               throwaway root; /usr/bin/mailweb started with the unit's
//               command line, working directory and environment (every
//               path moved into that root, the engines' folders first on
//               PATH as admin.md's drop-in puts them), as a throwaway
//               system account as the unit's User=mailweb, with the state
//               store in SQLite; nginx from the shipped site file with a
//               self-signed certificate
//   list server Mailman 3's REST runner with our plugin from its package
//   directory   slapd with the package's mail-alternate.schema
//   mail host   sshd whose only key runs the package's mailweb-mailhost as
//               its forced command, and one member's account and home
//
// Each daemon runs in its own folder on a free port and is stopped by its
// pid; all of them are killed should the test process end without stop().
// Making accounts and starting sshd need root: startStack() refuses to run
// without it.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { root, freePort } from './site.mjs';
import { httpsGet, nginxMain } from './cluster.mjs';

export const domain = 'example.ac.jp';
const suffix = 'dc=example,dc=ac,dc=jp';
const peopleBase = `ou=people,${suffix}`;
const serviceDn = `cn=mailweb,ou=services,${suffix}`;
const servicePassword = 'stack-service-pw';
// The throwaway accounts: the one that runs the server, and the member, whose
// directory uid is also their login name on the mail host.
const serverAccount = 'mailweb-e2e';
export const member = {
  name: 'mailweb-e2e-taro',
  password: 'stack e2e Pass',
  mail: `taro@${domain}`,
  alternate: `t-yamada@${domain}`,
};

// Every process started here, by pid; `group` when it leads its own
// process group (Mailman's runner and its workers).
const running = new Map();
process.on('exit', () => {
  for (const [pid, { group }] of running) {
    try { process.kill(group ? -pid : pid, 'SIGKILL'); } catch { /* gone */ }
  }
});

function start(name, argv, options, logs) {
  const child = spawn(argv[0], argv.slice(1), { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  child.stdout.on('data', (d) => log.push(d.toString()));
  child.stderr.on('data', (d) => log.push(d.toString()));
  logs[name] = () => log.join('');
  running.set(child.pid, { group: Boolean(options.detached) });
  child.once('exit', () => running.delete(child.pid));
  return child;
}

const ended = (child) => child.exitCode !== null || child.signalCode !== null;

async function stopChild(child, signal = 'SIGTERM') {
  if (!child || ended(child)) return;
  const exited = new Promise((r) => child.once('exit', r));
  const { group } = running.get(child.pid) ?? {};
  process.kill(group ? -child.pid : child.pid, signal);
  if (group) process.kill(-child.pid, 'SIGCONT');  // a stopped group would never see the signal
  await exited;
  if (group) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* the whole group is gone */ }
  }
}

async function until(what, check, child) {
  for (let i = 0; i < 1800; i++) {
    if (child && ended(child)) throw new Error(`${what}: exited with ${child.exitCode ?? child.signalCode}`);
    if (await check().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what} did not get ready`);
}

function run(argv, options = {}) {
  return execFileSync(argv[0], argv.slice(1), { stdio: 'pipe', ...options }).toString();
}

function connects(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

function writeFile(file, text, mode, owner) {
  fs.writeFileSync(file, text, { mode });
  fs.chmodSync(file, mode);
  if (owner) fs.chownSync(file, owner.uid, owner.gid);
}

// A fresh account (one left by a run that died is removed first); returns
// its uid and gid.
function addAccount(name, home, system) {
  try { run(['userdel', name]); } catch { /* there was none */ }
  run(['useradd', '-M', '-d', home, '-s', '/usr/sbin/nologin', ...(system ? ['-r'] : []), name]);
  return { name, uid: Number(run(['id', '-u', name])), gid: Number(run(['id', '-g', name])) };
}

// The pids below `pid`, from /proc.
function descendants(pid) {
  const parent = new Map();
  for (const p of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const found = [];
  const walk = (p) => {
    for (const [child, pp] of parent) if (pp === p) { found.push(child); walk(child); }
  };
  walk(pid);
  return found;
}

const comm = (pid) => {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; }
};

// Whether process `pid` holds an established TCP connection to 127.0.0.1:port.
function connectedTo(pid, port) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  const remote = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1).some((line) => {
    const f = line.trim().split(/\s+/);
    return f[2] === remote && f[3] === '01' && inodes.has(f[9]);
  });
}

// The three packages, made from build/ as tests/package/check_package.sh
// makes them.
function buildPackages(dir) {
  fs.mkdirSync(dir);
  run(['cpack', '--config', path.join(root, 'build/CPackConfig.cmake'), '-G', 'DEB', '-B', dir]);
  const debs = fs.readdirSync(dir).filter((f) => f.endsWith('.deb'));
  const find = (name) => {
    const f = debs.find((d) => d.startsWith(`${name}_`));
    if (!f) throw new Error(`cpack made no ${name} package (made: ${debs.join(', ')})`);
    return path.join(dir, f);
  };
  return { server: find('mailweb'), mailhost: find('mailweb-mailhost'), plugin: find('mailweb-mailman3-plugin') };
}

function unpack(deb, dir) {
  fs.mkdirSync(dir, { mode: 0o755, recursive: true });
  run(['dpkg-deb', '-x', deb, dir]);
  fs.chmodSync(dir, 0o755);
}

// An installed path of the web package, moved into the throwaway root `web`.
const mailwebPaths = /(^|[\s:=])(\/(?:usr\/bin\/mailweb|usr\/share\/mailweb|usr\/lib\/mailweb|var\/lib\/mailweb|etc\/mailweb)(?=[/\s:]|$))/g;
const reroot = (web, text) => text.replace(mailwebPaths, `$1${web}$2`);

// What the unit sets: its command line, working directory, user and environment.
function readUnit(web) {
  const unit = { env: {} };
  for (const line of fs.readFileSync(`${web}/lib/systemd/system/mailweb.service`, 'utf8').split('\n')) {
    let m;
    if ((m = line.match(/^Environment=(\w+)=(.*)$/))) unit.env[m[1]] = m[2];
    else if ((m = line.match(/^(ExecStart|WorkingDirectory|User)=(.*)$/))) unit[m[1]] = m[2];
  }
  if (!unit.ExecStart || !unit.WorkingDirectory || !unit.env.PATH) throw new Error('mailweb.service: no ExecStart, WorkingDirectory or PATH');
  return unit;
}

// The unit's PATH with the real engines' folders in front of it, as the
// drop-in in admin.md puts them (those the unit already names stay where
// they are).
function enginePath(unitPath) {
  const dirs = unitPath.split(':');
  const engines = ['mailman3', 'ldap', 'mailhost'].map((e) => `/usr/lib/mailweb/${e}`).filter((e) => !dirs.includes(e));
  return [...engines, ...dirs].join(':');
}

// ---- Mailman 3 -------------------------------------------------------------

async function startMailman(dir, pluginRoot, logs) {
  const port = await freePort();
  const password = crypto.randomBytes(12).toString('hex');
  fs.mkdirSync(`${dir}/var`, { recursive: true });
  // One REST worker: requests are answered in the order they came, so a
  // change that was held up is done before anything asked after it.
  writeFile(`${dir}/mailman.cfg`, `[mailman]
layout: here
site_owner: postmaster@${domain}
[paths.here]
var_dir: ${dir}/var
[database]
class: mailman.database.sqlite.SQLiteDatabase
url: sqlite:///${dir}/var/mailman.db
[webservice]
hostname: 127.0.0.1
port: ${port}
workers: 1
admin_user: restadmin
admin_pass: ${password}
[mta]
incoming: mailman.mta.null.NullMTA
smtp_host: 127.0.0.1
smtp_port: 9
lmtp_host: 127.0.0.1
lmtp_port: ${await freePort()}
[plugin.mailweb]
class: mailweb_mailman3.MailwebPlugin
enabled: yes
component_package: mailweb_mailman3
`, 0o644);
  // Mailman keeps its data private to the account it runs as: Debian's "list".
  const list = { uid: Number(run(['id', '-u', 'list'])), gid: Number(run(['id', '-g', 'list'])) };
  run(['chown', '-R', `${list.uid}:${list.gid}`, dir]);
  const child = start('mailman', ['/usr/lib/mailman3/bin/runner', '-C', `${dir}/mailman.cfg`, '--runner', 'rest'], {
    cwd: dir, uid: list.uid, gid: list.gid, detached: true,
    env: { PATH: '/usr/bin:/bin', HOME: dir, PYTHONPATH: `${pluginRoot}/usr/lib/python3/dist-packages` },
  }, logs);
  const mm = { child, port, password, url: `http://127.0.0.1:${port}/3.1` };
  mm.rest = async (method, p, form) => {
    const res = await fetch(mm.url + p, {
      method,
      headers: { authorization: 'Basic ' + Buffer.from(`restadmin:${password}`).toString('base64') },
      body: form ? new URLSearchParams(form) : undefined,
    });
    const text = await res.text();
    return { status: res.status, body: text && res.headers.get('content-type')?.includes('json') ? JSON.parse(text) : text };
  };
  await until('Mailman', async () => (await mm.rest('GET', '/system/versions')).status === 200, child);
  const made = await mm.rest('POST', '/domains', { mail_host: domain });
  if (made.status !== 201) throw new Error(`Mailman: cannot make the domain: ${made.status} ${JSON.stringify(made.body)}`);
  const plugin = await mm.rest('GET', '/plugins/mailweb');
  if (plugin.status !== 200) throw new Error(`Mailman did not load the packaged plugin: ${plugin.status} ${JSON.stringify(plugin.body)}`);
  return mm;
}

// ---- slapd -----------------------------------------------------------------

async function startSlapd(dir, web, account, logs) {
  fs.mkdirSync(`${dir}/db`, { recursive: true });
  const conf = `${dir}/slapd.conf`;
  writeFile(conf, `include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
include ${web}/usr/share/mailweb/ldap/mail-alternate.schema
pidfile ${dir}/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
maxsize 16777216
suffix "${suffix}"
rootdn "cn=admin,${suffix}"
directory ${dir}/db
access to attrs=userPassword by anonymous auth by * none
access to * by dn.exact="${serviceDn}" read by * none
`, 0o644);
  writeFile(`${dir}/entries.ldif`, `dn: ${suffix}
objectClass: dcObject
objectClass: organization
o: Example University
dc: example

dn: ${peopleBase}
objectClass: organizationalUnit
ou: people

dn: ou=services,${suffix}
objectClass: organizationalUnit
ou: services

dn: ${serviceDn}
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: mailweb
userPassword: ${servicePassword}

dn: uid=${member.name},${peopleBase}
objectClass: inetOrgPerson
objectClass: posixAccount
objectClass: mailwebUser
uid: ${member.name}
cn: Taro Yamada
sn: Yamada
uidNumber: ${account.uid}
gidNumber: ${account.gid}
homeDirectory: /home/${member.name}
mail: ${member.mail}
mailAlternateAddress: ${member.alternate}
userPassword: ${member.password}

dn: uid=hanako,${peopleBase}
objectClass: inetOrgPerson
objectClass: posixAccount
objectClass: mailwebUser
uid: hanako
cn: Hanako Suzuki
sn: Suzuki
uidNumber: ${account.uid + 1}
gidNumber: ${account.gid + 1}
homeDirectory: /home/hanako
mail: hanako@${domain}
userPassword: hanako-e2e-Pass
`, 0o644);
  run(['/usr/sbin/slapadd', '-q', '-f', conf, '-l', `${dir}/entries.ldif`]);
  const port = await freePort();
  const uri = `ldap://127.0.0.1:${port}/`;
  const child = start('slapd', ['/usr/sbin/slapd', '-d', '0', '-f', conf, '-h', uri], {}, logs);
  const slapd = { child, port, uri };
  // The member's entry as the service account reads it: { attribute: [values] }.
  slapd.entry = (uid) => {
    const out = run(['ldapsearch', '-x', '-LLL', '-o', 'ldif-wrap=no', '-H', uri, '-D', serviceDn, '-w', servicePassword,
      '-b', peopleBase, `(uid=${uid})`, 'uid', 'mail', 'mailAlternateAddress']);
    const entry = {};
    for (const [, k, v] of out.matchAll(/^(\w+): (.*)$/gm)) (entry[k] ??= []).push(v);
    return entry;
  };
  await until('slapd', async () => slapd.entry(member.name).uid?.[0] === member.name, child);
  return slapd;
}

// ---- the mail host ---------------------------------------------------------

async function startMailHost(dir, mailhostRoot, clientPub, logs) {
  // sshd without PAM lets no one log in to a locked account, not even with a key.
  const rootShadow = run(['getent', 'shadow', 'root']).split(':')[1] ?? '';
  if (rootShadow.startsWith('!')) {
    throw new Error('root\'s password field is locked ("!..."): sshd lets no key in as root; make it "*" (usermod -p \'*\' root)');
  }
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'mailweb-e2e-host', '-f', `${dir}/host_key`]);
  const uidMin = fs.readFileSync('/etc/login.defs', 'utf8').match(/^UID_MIN\s+(\d+)/m)?.[1] ?? '1000';
  writeFile(`${dir}/authorized_keys`,
    `command="${mailhostRoot}/usr/sbin/mailweb-mailhost --min-uid ${uidMin}",restrict ${clientPub}\n`, 0o644);
  const port = await freePort();
  writeFile(`${dir}/sshd_config`, `Port ${port}
ListenAddress 127.0.0.1
HostKey ${dir}/host_key
PidFile ${dir}/sshd.pid
AuthorizedKeysFile ${dir}/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin forced-commands-only
AllowUsers root
LogLevel VERBOSE
`, 0o644);
  fs.mkdirSync('/run/sshd', { recursive: true });  // privilege separation; a machine that never ran sshd lacks it
  const child = start('sshd', ['/usr/sbin/sshd', '-D', '-e', '-f', `${dir}/sshd_config`], {}, logs);
  await until('sshd', () => connects(port), child);
  const hostKey = fs.readFileSync(`${dir}/host_key.pub`, 'utf8').split(' ').slice(0, 2).join(' ');
  return { child, port, knownHosts: `[127.0.0.1]:${port} ${hostKey}\n` };
}

// ---- nginx -----------------------------------------------------------------

// The shipped site file with this test's port, certificate and upstream, and
// the package's paths moved into the throwaway root.
function nginxConf(dir, web, port, upstream) {
  const shipped = reroot(web, fs.readFileSync(`${web}/usr/share/doc/mailweb/examples/nginx/mailweb.conf`, 'utf8'));
  const blocks = shipped.replace(/^\s*#.*\n/gm, '').split(/\n(?=upstream |server )/);
  const up = blocks.find((s) => s.startsWith('upstream mailweb '));
  const tls = blocks.find((s) => s.startsWith('server ') && s.includes(' ssl'));
  if (!up || !tls) throw new Error('the shipped nginx site file: no upstream or TLS server block');
  const options = up.match(/^\s*server \S+ ([^;]*);/m)?.[1] ?? '';
  const server = tls
    .replace(/^\s*listen \[::\].*\n/m, '')
    .replace(/^(\s*)listen 443\b/m, `$1listen 127.0.0.1:${port}`)
    .replace(/ssl_certificate\s+\S+;/, `ssl_certificate ${dir}/cert.pem;`)
    .replace(/ssl_certificate_key\s+\S+;/, `ssl_certificate_key ${dir}/key.pem;`);
  return nginxMain(dir, `${up.replace(/^(\s*server \S+[^;]*;\n)+/m, `    server ${upstream} ${options};\n`)}
${server}`);
}

async function startNginx(dir, web, upstream, logs) {
  fs.mkdirSync(dir, { mode: 0o755 });  // the workers (nobody) keep temp files here
  run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${dir}/key.pem`, '-out', `${dir}/cert.pem`, '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1']);
  const port = await freePort();
  fs.writeFileSync(`${dir}/nginx.conf`, nginxConf(dir, web, port, upstream));
  const child = start('nginx', ['/usr/sbin/nginx', '-p', dir, '-e', `${dir}/error.log`, '-c', `${dir}/nginx.conf`,
    '-g', 'daemon off;'], {}, logs);
  await until('nginx', async () => (await httpsGet(port, '/healthz')).status === 200, child);
  return { child, port };
}

// ---- the stack -------------------------------------------------------------

// Builds the packages, starts every peer, the server and nginx. Returns
// { url, member, mailman, slapd, mailhost, ... } with the ways to inspect
// and break each part; stop() ends them all and removes the folder and the
// accounts.
export async function startStack() {
  if (process.getuid() !== 0) throw new Error('the stack test makes accounts and starts sshd: run it as root');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mailweb-stack-'));
  fs.chmodSync(dir, 0o755);  // the server's account, "list" and nginx's workers enter their folders below
  const logs = {};
  const stack = { dir, logs, accounts: [], parts: [] };
  // The last lines of each part's output.
  stack.log = () => Object.entries(logs).map(([n, f]) => `--- ${n}\n${f().split('\n').slice(-40).join('\n')}`).join('\n');
  stack.stop = async () => {
    for (const child of [stack.server?.child, ...stack.parts.reverse()]) await stopChild(child);
    for (const a of stack.accounts) {
      try { run(['userdel', a]); } catch { /* already gone */ }
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const debs = buildPackages(`${dir}/packages`);
    const web = `${dir}/web`;
    unpack(debs.server, web);
    stack.web = web;
    const unit = readUnit(web);
    const varLib = reroot(web, unit.WorkingDirectory);
    stack.varLib = varLib;

    // What postinst does: the service account, its folders, the link to the
    // policy files, the secret-holding files readable by the service alone.
    const account = addAccount(serverAccount, varLib, true);
    stack.accounts.push(serverAccount);
    stack.account = account;
    fs.mkdirSync(`${varLib}/data`, { recursive: true });
    fs.chownSync(varLib, account.uid, account.gid);
    fs.chmodSync(varLib, 0o750);
    fs.chownSync(`${varLib}/data`, account.uid, account.gid);
    fs.chmodSync(`${varLib}/data`, 0o700);
    fs.symlinkSync(`${web}/etc/mailweb/policy`, `${varLib}/etc`);
    const appConfLink = `${web}/usr/share/mailweb/conf/app.conf`;
    fs.rmSync(appConfLink);
    fs.symlinkSync(`${web}/etc/mailweb/app.conf`, appConfLink);
    const secret = (name, text) => writeFile(`${web}/etc/mailweb/${name}`, text, 0o600, account);

    // The mail host: the member's account and home, sshd with the forced command.
    const mailhostRoot = `${dir}/mailhost/root`;
    unpack(debs.mailhost, mailhostRoot);
    const home = `${dir}/mailhost/home/${member.name}`;
    const memberAccount = addAccount(member.name, home, false);
    stack.accounts.push(member.name);
    fs.mkdirSync(home, { recursive: true, mode: 0o700 });
    fs.chmodSync(`${dir}/mailhost/home`, 0o755);
    fs.chownSync(home, memberAccount.uid, memberAccount.gid);
    stack.home = home;
    run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', 'mailweb', '-f', `${web}/etc/mailweb/mailhost_key`]);
    fs.chownSync(`${web}/etc/mailweb/mailhost_key`, account.uid, account.gid);
    const clientPub = fs.readFileSync(`${web}/etc/mailweb/mailhost_key.pub`, 'utf8').split(' ').slice(0, 2).join(' ');
    stack.mailhost = await startMailHost(`${dir}/mailhost`, mailhostRoot, clientPub, logs);
    stack.parts.push(stack.mailhost.child);
    secret('mailhost_known_hosts', stack.mailhost.knownHosts);

    stack.slapd = await startSlapd(`${dir}/slapd`, web, memberAccount, logs);
    stack.parts.push(stack.slapd.child);
    secret('ldap.pass', `${servicePassword}\n`);

    const listServer = `${dir}/mailman`;
    unpack(debs.plugin, `${listServer}/root`);
    stack.mailman = await startMailman(listServer, `${listServer}/root`, logs);
    stack.parts.push(stack.mailman.child);
    secret('mailman3.pass', `${stack.mailman.password}\n`);

    // The engines' settings, after the shipped file's commented examples.
    const enginesConf = `${web}/etc/mailweb/engines.conf`;
    const shippedEngines = fs.readFileSync(enginesConf, 'utf8');
    // Rewritten between steps: the commands read it at every run.
    stack.setMailman = ({ timeout = 10, plugin = 'mailweb' } = {}) => writeFile(enginesConf, `${shippedEngines}
[ldap]
uri = ${stack.slapd.uri}
base = ${peopleBase}
bind_dn = ${serviceDn}
bind_password_file = ${web}/etc/mailweb/ldap.pass
network_timeout = 3
timeout = 5

[mailman3]
url = ${stack.mailman.url}
user = restadmin
password_file = ${web}/etc/mailweb/mailman3.pass
domain = ${domain}
timeout = ${timeout}
plugin = ${plugin}

[mailhost]
host = 127.0.0.1
port = ${stack.mailhost.port}
user = root
key_file = ${web}/etc/mailweb/mailhost_key
known_hosts_file = ${web}/etc/mailweb/mailhost_known_hosts
connect_timeout = 5
`, 0o640, { uid: 0, gid: account.gid });
    stack.setMailman();

    // The site's settings: the shipped app.conf with its paths in the root
    // and this test's additions after it (later keys win).
    const serverPort = await freePort();
    const nginxPort = await freePort();
    const appConf = `${web}/etc/mailweb/app.conf`;
    writeFile(appConf, reroot(web, fs.readFileSync(appConf, 'utf8')) + `
# stack test
app.secret = ${crypto.randomBytes(32).toString('hex')}
http.port = ${serverPort}
http.trusted_origins = https://127.0.0.1:${nginxPort}
mlist.domain = ${domain}
`, 0o640, { uid: 0, gid: account.gid });

    // The unit's command line and environment, in the root, as its user.
    const argv = reroot(web, unit.ExecStart).split(/\s+/);
    const env = { HOME: varLib, USER: serverAccount, LOGNAME: serverAccount };
    for (const [k, v] of Object.entries(unit.env)) env[k] = reroot(web, k === 'PATH' ? enginePath(v) : v);
    stack.env = env;
    stack.serverPort = serverPort;
    const asAccount = ['setpriv', `--reuid=${account.uid}`, `--regid=${account.gid}`, '--clear-groups', '--no-new-privs', '--'];
    stack.startServer = async () => {
      const child = start('mailweb', [...asAccount, ...argv], { cwd: varLib, env }, logs);
      stack.server = { child };
      await until('mailweb', async () => (await fetch(`http://127.0.0.1:${serverPort}/login`)).status === 200, child);
    };
    // A backend command from the package's PATH, as the service runs it.
    stack.command = (name, args, input = '') => run([...asAccount, name, ...args], { cwd: varLib, env, input });
    await stack.startServer();

    stack.nginx = await startNginx(`${dir}/nginx`, web, `127.0.0.1:${serverPort}`, logs);
    stack.parts.push(stack.nginx.child);
    stack.url = `https://127.0.0.1:${stack.nginx.port}`;
  } catch (e) {
    const log = stack.log();
    await stack.stop();
    throw new Error(`${e.message}\n${log}`);
  }

  // The real uid the server runs as, from /proc.
  stack.serverUid = () => Number(fs.readFileSync(`/proc/${stack.server.child.pid}/status`, 'utf8').match(/^Uid:\s+(\d+)/m)[1]);

  // A file in the member's home on the mail host ('' when there is none).
  stack.homeFile = (name) => (fs.existsSync(`${stack.home}/${name}`) ? fs.readFileSync(`${stack.home}/${name}`, 'utf8') : '');

  // Mailman: hung (every process of it stopped), going on again, down.
  stack.hangMailman = () => process.kill(-stack.mailman.child.pid, 'SIGSTOP');
  stack.resumeMailman = () => process.kill(-stack.mailman.child.pid, 'SIGCONT');
  stack.stopMailman = () => stopChild(stack.mailman.child);
  stack.stopSlapd = () => stopChild(stack.slapd.child);
  stack.stopMailHost = () => stopChild(stack.mailhost.child);

  // Waits until the server runs backend command `name` and that command
  // holds a connection to `port`; returns its pid, or undefined once
  // `gaveUp()` answers true (the request it belongs to has ended).
  stack.waitForCommand = async (name, port, gaveUp) => {
    while (!gaveUp() && !ended(stack.server.child)) {
      const found = descendants(stack.server.child.pid).find((p) => comm(p) === name && connectedTo(p, port));
      if (found !== undefined) return found;
      await new Promise((r) => setTimeout(r, 5));
    }
    return undefined;
  };
  // Ends the server at once, as a crash does, and whatever it had started,
  // as systemd ends what is left of a unit before starting it again.
  stack.crashServer = async () => {
    const left = descendants(stack.server.child.pid);
    await stopChild(stack.server.child, 'SIGKILL');
    for (const p of left) {
      try { process.kill(p, 'SIGKILL'); } catch { /* ended with the server */ }
    }
  };
  return stack;
}
