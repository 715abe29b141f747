// A hostile factory against the HTTP client: replies with no end, headers of megabytes and a
// flood of cookie names. Memory stays flat, the errors say what happened, the cookie file stays
// small and quick to read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshHome, run } from './helpers.mjs';
import { startFactory, SESSION_COOKIE } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { cookieFile, errorLines, memoryBoundKiB, runMeasured, setup } from './hardening_support.mjs';

const GiB = 2 ** 30;
const MiB = 2 ** 20;

async function world(t) {
  const f = await startFactory();
  t.after(() => f.close());
  const home = freshHome(t);
  setup(home, { url: f.url });
  return { f, home };
}

test('a reply with no length and no end is cut at 64 MiB with a clear error; memory stays flat', async (t) => {
  const { f, home } = await world(t);
  const tooLarge = `Error: Get "${f.url}/api/v1/version": reply too large (more than 64 MiB)\n`;
  const cases = [
    { name: '1 GiB', hostile: { hugeBody: GiB, times: 1 }, code: 1, stderr: tooLarge },
    { name: '3 GiB', hostile: { hugeBody: 3 * GiB, times: 1 }, code: 1, stderr: tooLarge },
    { name: 'an error status with 1 GiB', hostile: { hugeBody: GiB, status: 500, times: 1 }, code: 1, stderr: tooLarge },
    // Below the limit nothing changes: a field of 10 MiB is shown.
    { name: 'a 10 MiB field', hostile: { fields: { version: 'v'.repeat(10 * MiB) }, times: 1 }, code: 0, stderr: '' },
  ];
  for (const c of cases) {
    f.hostileSent = 0;
    f.hostile('GET', '/api/v1/version', c.hostile);
    const r = await runMeasured(['misc', 'version'], { home, timeoutMs: 120000 });
    assert.equal(r.code, c.code, `${c.name}: ${r.stderr}`);
    assert.equal(errorLines(r), c.stderr, c.name);
    assert.ok(r.peakKiB > 0, `${c.name}: the memory was sampled`);
    assert.ok(r.peakKiB < memoryBoundKiB(256 * 1024), `${c.name}: peak ${r.peakKiB} KiB`);
    if (c.hostile.hugeBody) assert.ok(f.hostileSent < 256 * MiB, `${c.name}: the client hung up (${f.hostileSent} bytes sent)`);
    else assert.ok(r.stdout.includes(`Version:\t 5.3.0${'v'.repeat(10 * MiB)}\n`), c.name);
  }
});

test('downloads and exports stream to disk past 64 MiB with no cap; memory stays flat', async (t) => {
  const { f, home } = await world(t);
  const size = 100 * MiB;
  const b = f.state.builds.items[0];
  b.task.base_url = `${f.url}/api/v1/artefacts/tasks/${b.id}`;
  b.task.subtasks = [{ id: 1, label: 'build', results: { srpms: [], check_deps: [], rpms: ['big.rpm'], logs: [], files: [] } }];
  const cases = [
    { name: 'a build artefact', path: `/api/v1/artefacts/tasks/${b.id}/big.rpm`, args: ['apps', 'builds', 'download', b.id, '-d', 'art'], dir: 'art' },
    { name: 'a project export', path: `/api/v1/projects/${IDS.projectAlpha}/export/download`, args: ['projects', 'export', 'download', 'alpha', '-d', 'exp'], dir: 'exp' },
  ];
  for (const c of cases) {
    f.hostile('GET', c.path, { hugeBody: size, times: 1 });
    mkdirSync(join(home, c.dir), { recursive: true });
    const r = await runMeasured(c.args, { home, timeoutMs: 120000 });
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    const files = readdirSync(join(home, c.dir), { recursive: true })
      .map((n) => join(home, c.dir, n))
      .filter((p) => statSync(p).isFile());
    assert.equal(files.length, 1, c.name);
    assert.equal(statSync(files[0]).size, size, `${c.name}: every byte is on disk`);
    assert.ok(r.peakKiB > 0 && r.peakKiB < memoryBoundKiB(256 * 1024), `${c.name}: peak ${r.peakKiB} KiB`);
  }
});

test('reply headers of megabytes are refused with "reply headers too large"', async (t) => {
  const { f, home } = await world(t);
  const refused = `Error: Get "${f.url}/api/v1/version": reply headers too large\n`;
  const cases = [
    { name: 'one header of 10 MB', hostile: { headerBytes: 10e6, times: 1 } },
    { name: 'one header of 200 KB', hostile: { headerBytes: 200e3, times: 1 } },
    { name: '1.5 MB in lines of 50 KB', hostile: { cookies: Array.from({ length: 30 }, (_, i) => `big${i}=${'v'.repeat(50e3)}`), times: 1 } },
  ];
  for (const c of cases) {
    f.hostile('GET', '/api/v1/version', c.hostile);
    const r = await runMeasured(['misc', 'version'], { home });
    assert.equal(r.code, 1, c.name);
    assert.equal(errorLines(r), refused, c.name);
    assert.ok(r.peakKiB < memoryBoundKiB(256 * 1024), `${c.name}: peak ${r.peakKiB} KiB`);
  }
  // Headers of a normal size still pass.
  f.hostile('GET', '/api/v1/version', { headerBytes: 50e3, times: 1 });
  const ok = await run(['misc', 'version'], { home });
  assert.equal(ok.code, 0, ok.stderr);
});

const cookiesOf = (home) => JSON.parse(readFileSync(cookieFile(home), 'utf8'));

test('a cookie flood: the file keeps the 200 most recent names, the session and one value per name', async (t) => {
  const { f, home } = await world(t);
  f.hostile('*', /^\/api\/v1\//, { cookieFlood: 50 });
  for (let i = 0; i < 10; i++) {
    const r = await run(['misc', 'version'], { home });
    assert.equal(r.code, 0, r.stderr);
    const names = cookiesOf(home).map((c) => c.name);
    assert.ok(names.length <= 200, `run ${i}: ${names.length} cookies`);
    assert.equal(new Set(names).size, names.length, 'each name once');
    assert.ok(names.includes(SESSION_COOKIE), `run ${i}: the session cookie stays`);
    assert.ok(names.some((n) => n.startsWith('CSRF-Token-')), `run ${i}: its CSRF companion too`);
  }
  const floods = cookiesOf(home)
    .map((c) => c.name)
    .filter((n) => n.startsWith('flood'))
    .map((n) => Number(n.slice(5)));
  assert.equal(floods.length, 198);
  // The most recent ones, oldest first: the last 198 names the factory handed out.
  const last = Math.max(...floods);
  assert.deepEqual(floods, Array.from({ length: 198 }, (_, i) => last - 197 + i));
  // One session for all the runs: the cookie was sent back each time.
  assert.equal(f.sessions.size, 1);

  // A cookie set again replaces the stored one of the same name.
  f.clearHostile();
  for (const v of ['one', 'two']) {
    f.hostile('GET', '/api/v1/version', { cookies: [`dup=${v}; Path=/`], times: 1 });
    assert.equal((await run(['misc', 'version'], { home })).code, 0);
  }
  assert.deepEqual(
    cookiesOf(home).filter((c) => c.name === 'dup'),
    [{ name: 'dup', value: 'two' }],
  );
});

test('a cookie file of 40,000 cookies loads in linear time and comes back bounded', async (t) => {
  const { f, home } = await world(t);
  assert.equal((await run(['misc', 'version'], { home })).code, 0);
  const session = cookiesOf(home);
  const flood = Array.from({ length: 40000 }, (_, i) => ({ name: `old${i}`, value: `v${i}` }));
  // Same names again further down: the later value wins.
  flood.push({ name: 'old39999', value: 'latest' });
  writeFileSync(cookieFile(home), JSON.stringify([...session, ...flood], null, '\t'), { mode: 0o600 });
  const started = Date.now();
  const r = await run(['misc', 'version'], { home });
  const took = Date.now() - started;
  assert.equal(r.code, 0, r.stderr);
  assert.ok(took < 5000, `${took} ms`);
  const kept = cookiesOf(home);
  assert.equal(kept.length, 200);
  assert.deepEqual(kept.slice(0, 2).map((c) => c.name).sort(), session.map((c) => c.name).sort(), 'the session stays');
  assert.deepEqual(kept.at(-1), { name: 'old39999', value: 'latest' });
  assert.equal(kept[2].name, 'old39802');
  assert.equal(f.sessions.size, 1, 'the saved session was used');
});
