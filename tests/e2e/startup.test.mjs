// What a run loads and writes: commands that send no HTTP request map neither libcurl, OpenSSL,
// libarchive nor simdjson and the shared C++ runtime (seen through the dynamic loader's own
// report), a factory command loads libcurl and works, a long reply opens simdjson and is read
// also when simdjson cannot be opened, and a run that ends with the cookies it started with
// leaves the cookie file alone. A completion that
// needs no connection starts no thread (seen through strace, where it is installed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { run, freshHome, binary } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { world } from './projects_world.mjs';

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

// The shared objects the loader mapped during the run, at start or later with dlopen (a probe for
// an object already there is reported as well, but maps nothing).
function loaded(stderr) {
  const names = new Set();
  for (const m of stderr.matchAll(/file=(\S+)\s+\[\d+\];\s+generating link map/g)) names.add(m[1]);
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
  // A short reply is read without opening simdjson (and the C++ runtime it brings).
  assert.deepEqual(loaded(first.stderr).filter((l) => /libsimdjson|libstdc\+\+/.test(l)), []);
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
});

test('a long reply opens simdjson for the text reader, and is read all the same when it cannot be opened', async (t) => {
  const w = await world(t);
  w.add({ slug: 'big', name: 'big', description: 'd'.repeat(40000) });
  const opened = await w.vn(['projects', 'get', 'big'], { env: { LD_DEBUG: 'files' } });
  assert.equal(opened.code, 0, opened.stderr.slice(-500));
  const simdjson = loaded(opened.stderr).find((l) => /libsimdjson\.so/.test(l));
  assert.ok(simdjson, opened.stderr.slice(0, 300));

  const libs = join(w.home, 'libs');
  mkdirSync(libs);
  writeFileSync(join(libs, basename(simdjson)), 'not a library');
  const plain = await w.vn(['projects', 'get', 'big']);
  const without = await w.vn(['projects', 'get', 'big'], { env: { LD_LIBRARY_PATH: libs } });
  assert.equal(without.code, 0, without.stderr);
  assert.match(without.stdout, /^\S+ \t big \t big \t/m);
  assert.equal(without.stdout, plain.stdout);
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
