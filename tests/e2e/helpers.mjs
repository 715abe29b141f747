// Shared helpers of the end-to-end tests: run the real binary with a fresh HOME.
import { spawn } from 'node:child_process';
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
