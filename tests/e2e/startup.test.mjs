// What a run loads and writes: commands that send no HTTP request map neither libcurl, OpenSSL,
// libarchive nor simdjson and the shared C++ runtime (seen through the dynamic loader's own
// report), a factory command loads them and works, also when simdjson cannot be opened, and a
// run that ends with the cookies it started with leaves the cookie file alone. A completion that
// needs no connection starts no thread (seen through strace, where it is installed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { run, freshHome, binary } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';

const cfgDir = (home) => join(home, '.velnora/vn-cli');
const cookieFile = (home) => join(cfgDir(home), 'cookies', 'default_cookie_file.gb');
const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

function saveFactory(home, url) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  const list = [{ ...r, alias: 'default', serverurl: url, token: DEFAULT_TOKEN }];
  writeFileSync(join(cfgDir(home), 'access_token.json'), JSON.stringify(list, null, '\t'), { mode: 0o600 });
}

// The shared objects the loader opened during the run, at start or later with dlopen.
function loaded(stderr) {
  const names = new Set();
  for (const m of stderr.matchAll(/file=(\S+)\s+\[\d+\];\s+(?:needed|dynamically loaded) by/g)) names.add(m[1]);
  return [...names];
}

test('commands that send no request load neither libcurl, OpenSSL, libarchive nor simdjson', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  // A saved connection, so that nothing but the command itself keeps the client away.
  saveFactory(home, f.url);
  for (const args of [['--version'], ['__complete', ''], ['__complete', 'misc', ''], ['misc', 'cmd-tree'], ['connections', 'list']]) {
    const r = await run(args, { home, env: { LD_DEBUG: 'files' } });
    assert.equal(r.code, 0, `${args}: ${r.stderr}`);
    const libs = loaded(r.stderr);
    // The loader did report: the C library is always there.
    assert.ok(libs.some((l) => /libc\.so/.test(l)), `${args}: no loader report in ${r.stderr.slice(0, 300)}`);
    assert.deepEqual(libs.filter((l) => /libcurl|libssl|libcrypto|libarchive|libsimdjson|libstdc\+\+/.test(l)), [], `${args}`);
  }
  assert.equal(f.log.length, 0);
});

test('a factory command opens libcurl at run time and works; an unchanged cookie file is not rewritten', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  saveFactory(home, f.url);

  const first = await run(['misc', 'version'], { home, env: { LD_DEBUG: 'files' } });
  assert.equal(first.code, 0, first.stderr);
  assert.match(first.stdout, /Version:\t 5\.3\.0\n/);
  assert.match(first.stderr, /file=libcurl\.so\.4 \[0\];\s+dynamically loaded by/);
  // The reply is read by the text reader, which opens simdjson for it.
  const simdjson = first.stderr.match(/file=(libsimdjson\.so\.\d+) \[0\];\s+dynamically loaded by/);
  assert.ok(simdjson, first.stderr.slice(0, 300));
  const saved = statSync(cookieFile(home));
  const text = readFileSync(cookieFile(home), 'utf8');
  assert.match(text, /"vn-sid"/);

  // The second run sends the saved session and ends with the same cookies: same file.
  const second = await run(['--rawoutput', 'misc', 'version'], { home });
  assert.equal(second.code, 0, second.stderr);
  assert.equal(JSON.parse(second.stdout).version, '5.3.0');
  const after = statSync(cookieFile(home));
  assert.equal(after.ino, saved.ino);
  assert.equal(after.mtimeMs, saved.mtimeMs);
  assert.equal(readFileSync(cookieFile(home), 'utf8'), text);
  assert.deepEqual(f.log.map((e) => `${e.method} ${e.path}`), ['GET /api/v1/version', 'GET /api/v1/version']);
  assert.ok(f.log[1].cookies['vn-sid']);

  // Without a usable simdjson the replies are read all the same (by the tree reader).
  const libs = join(home, 'libs');
  mkdirSync(libs);
  writeFileSync(join(libs, simdjson[1]), 'not a library');
  const noSimd = await run(['misc', 'version'], { home, env: { LD_LIBRARY_PATH: libs } });
  assert.equal(noSimd.code, 0, noSimd.stderr);
  assert.match(noSimd.stdout, /Version:\t 5\.3\.0\n/);
});

test('a completion that needs no connection starts no thread', (t) => {
  if (spawnSync('strace', ['-V']).status !== 0) return t.skip('strace is not installed');
  const home = freshHome(t);
  for (const args of [['__complete', ''], ['__complete', 'misc', '']]) {
    const log = join(home, 'strace.log');
    const r = spawnSync('strace', ['-f', '-qq', '-e', 'trace=clone,clone3', '-o', log, binary, ...args], { env: { PATH: process.env.PATH, HOME: home } });
    assert.equal(r.status, 0, `${args}: ${r.stderr}`);
    assert.match(r.stdout.toString(), /^:\d+\n/m, `${args}: no completion printed`);
    assert.equal(readFileSync(log, 'utf8').split('\n').filter((l) => /clone/.test(l)).length, 0, `${args}`);
  }
});
