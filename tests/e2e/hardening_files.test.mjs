// The program's own files under attack: concurrent writers, aliases that are no file names,
// FIFOs in place of state files, a wide-open umask, a read-only home, temporary files left by a
// killed writer, and tokens too long or holding control characters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, freshHome, run, sleep } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { cfgDir, cookieFile, errorLines, factoryFile, localFile, memoryBoundKiB, readRecords, rec, runMeasured, setup } from './hardening_support.mjs';

const mode = (p) => statSync(p).mode & 0o7777;
const ALIAS_RULE =
  'an alias must be a plain file name (not empty, not "." or "..", without "/" and without control characters)';

test('20 concurrent `connections add` of different aliases, ten times over: every record survives', async (t) => {
  const suites = [
    { name: 'factory', group: [], file: factoryFile, rounds: 10, flags: (i) => ['--url', `https://f${i}.example`, '--token', `tok-${i}`] },
    { name: 'local builder', group: ['local'], file: localFile, rounds: 3, flags: (i) => ['--ip', `10.0.0.${i}`] },
  ];
  for (const s of suites) {
    for (let round = 0; round < s.rounds; round++) {
      const home = freshHome(t);
      setup(home);
      const runs = await Promise.all(
        Array.from({ length: 20 }, (_, i) => run([...s.group, 'connections', 'add', `a${i}`, ...s.flags(i)], { home, timeoutMs: 60000 })),
      );
      for (const r of runs) {
        assert.equal(r.code, 0, `${s.name}: ${r.stderr}`);
        assert.match(r.stdout, /\[OK\]\n$/);
      }
      const aliases = readRecords(s.file(home)).map((r) => r.alias).sort();
      assert.deepEqual(aliases, Array.from({ length: 20 }, (_, i) => `a${i}`).sort(), `${s.name}, round ${round}`);
      assert.equal(mode(s.file(home)), 0o600);
      // The lock file stays (removing it would let two writers lock two files); nothing else is left.
      assert.deepEqual(readdirSync(cfgDir(home)).filter((n) => n.startsWith('.')), [], 'no temporary file left');
    }
  }
});

test('an alias that is no plain file name is refused on add and update; a stored one stays inside the cookies directory', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  const outside = join(home, 'x_cookie_file.gb'); // where "../../../x" would point from the cookies directory
  writeFileSync(outside, 'precious');
  const stored = rec({ alias: '../../../x', serverurl: f.url, token: DEFAULT_TOKEN });
  setup(home, { factory: [stored] });
  const before = readFileSync(factoryFile(home), 'utf8');

  const refused = (shown) => `Error: the connection alias "${shown}" cannot be used: ${ALIAS_RULE}\n`;
  const cases = [
    { args: ['connections', 'add', '../../../x', '--url', 'u', '--token', 't'], shown: '../../../x' },
    { args: ['connections', 'add', '.', '--url', 'u'], shown: '.' },
    { args: ['connections', 'add', '..', '--url', 'u'], shown: '..' },
    { args: ['connections', 'add', '/', '--url', 'u'], shown: '/' },
    { args: ['connections', 'add', 'tab\there'], shown: 'tab\\there' },
    { args: ['connections', 'add', 'esc\x1b[2J'], shown: 'esc\\x1b[2J' },
    { args: ['connections', 'add', 'c1\u009b'], shown: 'c1\\u009b' },
    { args: ['local', 'connections', 'add', '../lb', '--ip', '10.0.0.1'], shown: '../lb' },
    { args: ['connections', 'update', '../../../x', '--url', 'https://elsewhere'], shown: '../../../x' },
    { args: ['local', 'connections', 'update', '..', '--ip', '10.0.0.2'], shown: '..' },
    // An empty alias reads as none given.
    { args: ['connections', 'add', '', '--url', 'u'], error: 'Error: a connection alias is required for the wanted operation, please provide one\n' },
    { args: ['connections', 'update', '', '--url', 'u'], error: 'Error: a connection alias is required for the wanted operation, please provide one\n' },
  ];
  for (const c of cases) {
    const r = await run(c.args, { home });
    assert.equal(r.code, 1, c.args.join(' '));
    assert.equal(errorLines(r), c.error ?? refused(c.shown), c.args.join(' '));
    assert.equal(readFileSync(factoryFile(home), 'utf8'), before, 'the file is untouched');
    assert.equal(existsSync(localFile(home)), false);
    assert.equal(readFileSync(outside, 'utf8'), 'precious', 'nothing outside the cookies directory is touched');
  }

  // The record edited in by hand still works, and its cookie file lands inside the cookies directory.
  const v = await run(['misc', 'version', '-A', '../../../x'], { home });
  assert.equal(v.code, 0, v.stderr);
  assert.deepEqual(readdirSync(join(cfgDir(home), 'cookies')), ['..%2F..%2F..%2Fx_cookie_file.gb']);
  assert.equal(readFileSync(outside, 'utf8'), 'precious');
});

test('a FIFO in place of a state file fails at once with a clear error naming the file', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const cases = [
    { name: 'factory connections', fifo: factoryFile, args: ['connections', 'list'], error: (p) => `Error: open ${p}: not a regular file\n` },
    { name: 'local-builder connections', fifo: localFile, args: ['local', 'connections', 'list'], error: (p) => `Error: open ${p}: not a regular file\n` },
    { name: 'settings', fifo: (h) => join(cfgDir(h), 'vn-cli-config.json'), args: ['misc', 'version'], error: (p) => `Error: [Configuration file] open ${p}: not a regular file\n` },
    { name: 'cookies', fifo: (h) => cookieFile(h), args: ['misc', 'version'], error: (p) => `Error: open ${p}: not a regular file\n` },
    { name: 'the lock file', fifo: (h) => factoryFile(h) + '.lock', args: ['connections', 'add', 'b', '--url', 'u'], error: (p) => `Error: open ${p}: not a regular file\n` },
  ];
  for (const c of cases) {
    const home = freshHome(t);
    const p = c.fifo(home);
    setup(home, { url: c.name === 'factory connections' ? undefined : f.url });
    execFileSync('mkfifo', [p]);
    const started = Date.now();
    const r = await run(c.args, { home, timeoutMs: 15000 });
    assert.equal(r.signal, null, `${c.name}: the run ends by itself`);
    assert.ok(Date.now() - started < 10000, c.name);
    assert.equal(r.code, 1, c.name);
    assert.equal(errorLines(r).split('\n').filter((l) => l.startsWith('Error: ')).join('\n') + '\n', c.error(p), c.name);
  }
});

test('directories and files get their own modes whatever the umask allows', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  const underUmask = (umask, args) =>
    run(['-c', `umask ${umask} && exec "$0" "$@"`, binary, ...args], { home, bin: '/bin/sh' });
  let r = await underUmask('000', ['connections', 'add', 'default', '--url', f.url, '--token', DEFAULT_TOKEN]);
  assert.equal(r.code, 0, r.stderr);
  r = await underUmask('000', ['misc', 'version']);
  assert.equal(r.code, 0, r.stderr);
  r = await underUmask('000', ['connections', 'use', 'default']);
  assert.equal(r.code, 0, r.stderr);
  const want = {
    '.velnora': 0o755,
    '.velnora/vn-cli': 0o755,
    '.velnora/vn-cli/cookies': 0o755,
    '.velnora/vn-cli/access_token.json': 0o600,
    '.velnora/vn-cli/access_token.json.lock': 0o600,
    '.velnora/vn-cli/vn-cli-config.json': 0o600,
    '.velnora/vn-cli/cookies/default_cookie_file.gb': 0o600,
  };
  for (const [p, m] of Object.entries(want)) assert.equal(mode(join(home, p)).toString(8), m.toString(8), p);

  // A tighter umask still narrows the directories.
  const tight = freshHome(t);
  const r2 = await run(['-c', 'umask 077 && exec "$0" "$@"', binary, 'connections', 'add', 'x', '--url', 'u'], { home: tight, bin: '/bin/sh' });
  assert.equal(r2.code, 0, r2.stderr);
  assert.equal(mode(join(tight, '.velnora/vn-cli')).toString(8), '700');
});

// A read-only bind mount over HOME in a mount namespace of its own (root only).
function readOnlyRunner(home) {
  const probe = spawnSync('unshare', ['-m', 'sh', '-c', `mount --bind "${home}" "${home}" && mount -o remount,bind,ro "${home}" "${home}"`]);
  if (probe.status !== 0) return null;
  const script = 'mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME" "$HOME" && exec "$0" "$@"';
  return (args, opts = {}) => run(['-m', 'sh', '-c', script, binary, ...args], { home, bin: 'unshare', ...opts });
}

test('a read-only home without .velnora: the failed directory creation is the error shown', async (t) => {
  const home = freshHome(t);
  const ro = readOnlyRunner(home);
  if (!ro) return t.skip('no mount namespace here');
  const mkdirError = `Error: mkdir ${join(home, '.velnora')}: read-only file system\n`;
  const cases = [
    { args: ['connections', 'add', 'a', '--url', 'u', '--token', 't'] },
    { args: ['local', 'connections', 'add', 'l', '--ip', '10.0.0.1'] },
  ];
  for (const c of cases) {
    const r = await ro(c.args);
    assert.equal(r.code, 1, c.args.join(' '));
    assert.equal(errorLines(r), mkdirError, c.args.join(' '));
    assert.equal(r.stdout, '-- Save new connection --\nAdding the new connection...\t[KO]\n');
  }
  assert.deepEqual(readdirSync(home), []);
});

test('temporary files of a killed writer are removed by the next write; a live writer keeps its own', async (t) => {
  const home = freshHome(t);
  setup(home, { factory: [rec({ alias: 'default', serverurl: 'https://d.example', token: 'keep' })] });
  const dir = cfgDir(home);
  const stale = join(dir, '.access_token.json.tmp-Ab12Cd');
  const live = join(dir, '.access_token.json.tmp-Zz99Yy');
  const other = join(dir, '.local_builder.json.tmp-Qq11Ww');
  for (const p of [stale, live, other]) writeFileSync(p, '[{"token":"secret"}]', { mode: 0o600 });
  // A writer still at work holds the lock of its temporary file.
  const holder = spawn('flock', [live, 'sleep', '30'], { stdio: 'ignore' });
  t.after(() => holder.kill());
  for (let i = 0; i < 100 && spawnSync('flock', ['-n', live, 'true']).status === 0; i++) await sleep(20);

  const r = await run(['connections', 'add', 'b', '--url', 'https://b.example', '--token', 'tb'], { home });
  assert.equal(r.code, 0, r.stderr);
  assert.equal(existsSync(stale), false, 'the stale temporary file is gone');
  assert.equal(existsSync(live), true, "a live writer's temporary file stays");
  assert.equal(existsSync(other), true, 'temporary files of another target are not this write’s business');
  assert.deepEqual(readRecords(factoryFile(home)).map((x) => [x.alias, x.token]), [['default', 'keep'], ['b', 'tb']]);
});

test('a token longer than 16 KiB or holding control characters is refused where it is typed or given', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const TOO_LONG = 'Error: the access token is longer than 16 KiB\n';
  const CONTROL = 'Error: the access token holds control characters\n';
  const home = freshHome(t);
  const stored = [rec({ alias: 'default', serverurl: f.url, token: '' })];
  setup(home, { factory: stored });
  const before = readFileSync(factoryFile(home), 'utf8');
  const cases = [
    { name: 'flag, 16 KiB + 1', args: ['connections', 'add', 'x', '--url', 'u', '--token', 't'.repeat(16385)], error: TOO_LONG },
    { name: 'flag, ESC', args: ['connections', 'add', 'x', '--url', 'u', '--token', 'ab\x1bcd'], error: CONTROL },
    { name: 'update flag, DEL', args: ['connections', 'update', 'default', '--token', 'ab\x7f'], error: CONTROL },
    { name: 'prompt, 20 MB', args: ['misc', 'version'], input: `${f.url}\n${'t'.repeat(20e6)}\n`, error: TOO_LONG, memory: true },
    { name: 'prompt, NUL', args: ['misc', 'version'], input: `${f.url}\n${DEFAULT_TOKEN}\0tail\n`, error: CONTROL },
    { name: 'onboard, C1', args: ['onboard'], input: `y\nfactory\n${f.url}\ntok\u009bx\n`, error: CONTROL },
  ];
  for (const c of cases) {
    const r = await runMeasured(c.args, { home, input: c.input });
    assert.equal(r.code, 1, c.name);
    assert.equal(errorLines(r).split('\n').filter((l) => l.startsWith('Error: ')).join('\n') + '\n', c.error, c.name);
    assert.equal(readFileSync(factoryFile(home), 'utf8'), before, `${c.name}: the file is untouched`);
    if (c.memory) assert.ok(r.peakKiB < memoryBoundKiB(64 * 1024), `${c.name}: ${r.peakKiB} KiB at most`);
  }
  assert.equal(f.log.length, 0, 'no request went out with such a token');
  // A token of exactly 16 KiB is fine.
  const ok = await run(['connections', 'add', 'x', '--url', 'u', '--token', 't'.repeat(16384)], { home });
  assert.equal(ok.code, 0, ok.stderr);
});

test('a settings file nested 60,000 deep: a clear [Configuration file] error for every command, no crash', async (t) => {
  const f = await startFactory();
  t.after(() => f.close());
  const deep = '{"a":'.repeat(60000) + '1' + '}'.repeat(60000);
  const cases = [
    { name: 'found in the configuration directory', place: (h) => join(cfgDir(h), 'vn-cli-config.json'), via: () => ({}) },
    { name: '--config', place: (h) => join(h, 'deep.json'), via: (p) => ({ args: ['--config', p] }) },
    { name: 'VN_CONFIG', place: (h) => join(h, 'deep.json'), via: (p) => ({ env: { VN_CONFIG: p } }) },
  ];
  for (const c of cases) {
    const home = freshHome(t);
    setup(home, { url: f.url });
    const p = c.place(home);
    writeFileSync(p, deep);
    const { args = [], env = {} } = c.via(p);
    // As any settings file that does not read: every command stops in its pre-run, help included.
    for (const cmd of [['help'], ['misc', 'version']]) {
      const r = await run([...args, ...cmd], { home, env });
      assert.equal(r.signal, null, c.name);
      assert.equal(r.code, 1, c.name);
      assert.equal(
        r.stderr,
        `Error: [Configuration file] While parsing config: ${p} is not a valid JSON object: nested deeper than 1000 levels\n`,
        `${c.name}: ${cmd.join(' ')}`,
      );
    }
    assert.equal(existsSync(join(cfgDir(home), 'vn-cli.crash')), false, c.name);
    assert.equal(f.log.length, 0, 'nothing was sent');
  }
});
