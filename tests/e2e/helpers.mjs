// Shared helpers of the end-to-end tests: run the real binary with a fresh HOME.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, '..', '..');
export const binary = process.env.VN_CLI_BIN || join(repoRoot, 'build', 'vn-cli');

// A new empty home directory, removed when the test ends (pass the test context `t`).
export function freshHome(t) {
  const dir = mkdtempSync(join(tmpdir(), 'vn-home-'));
  if (t && t.after) t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Environment for a run: only what a user's shell would normally carry, plus overrides.
export function baseEnv(home, extra = {}) {
  const env = { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', TERM: 'dumb' };
  return { ...env, ...extra };
}

// Runs vn-cli; resolves with { code, signal, stdout, stderr }.
// opts: home, env (extra variables), input (text written to stdin, then closed),
// timeoutMs (the run is killed after it), onSpawn(child) to act while it runs.
export function run(args, opts = {}) {
  const home = opts.home;
  if (!home) throw new Error('run() needs opts.home');
  return new Promise((resolve, reject) => {
    const child = spawn(opts.bin || binary, args, {
      env: opts.rawEnv || baseEnv(home, opts.env),
      cwd: opts.cwd || home,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), opts.timeoutMs ?? 20000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
    if (opts.input !== undefined) child.stdin.end(opts.input);
    else if (!opts.keepStdin) child.stdin.end();
    if (opts.onSpawn) opts.onSpawn(child);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A private session bus with gnome-keyring on it, its login keyring unlocked; both processes
// end with the test (pass its context `t`). busEnv points vn-cli at it; lookup(account) and
// store(account, secret) use secret-tool on the entries of service "vn-cli".
export async function startKeyring(t) {
  const keyringHome = freshHome(t);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => bus.kill());
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.on('error', reject);
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
  });
  const env = { PATH: process.env.PATH, HOME: keyringHome, DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  t.after(() => daemon.kill());
  daemon.stdin.end('pass');
  for (let i = 0; ; i++) {
    const reply = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8' });
    if (reply.includes('boolean true')) break;
    if (i > 200) throw new Error('gnome-keyring did not take org.freedesktop.secrets');
    await sleep(50);
  }
  const lookup = (account) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'service', 'vn-cli', 'username', account], { env, encoding: 'utf8' });
    } catch {
      return null; // not found
    }
  };
  const store = (account, secret) =>
    execFileSync('secret-tool', ['store', '--label', account, 'service', 'vn-cli', 'username', account], { env, input: secret });
  return { busEnv: { DBUS_SESSION_BUS_ADDRESS: address }, lookup, store };
}
