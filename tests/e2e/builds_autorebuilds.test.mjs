// `autorebuilds`: the builds the factory started by itself, listed (open ones, or all), the
// open ones cancelled (which arguments count, what is sent), and the completion of the IDs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { newBuild } from '../fakes/factory_routes/builds.mjs';
import { world, requests, warnings } from './projects_world.mjs';

const OPEN = 'started_by_other==true AND status<~>free,open,assigned';
const BANNER = '-- Build(s) cancellation requested by user --\n';
const flat = (text) => text.replace(/\t+/g, '\t');

async function rebuildWorld(t) {
  const w = await world(t);
  const parent = { srpm_id: 0, application_id: IDS.appHello, application_slug: 'hello', project_id: IDS.projectAlpha, project_slug: 'alpha', env_name: 'default', image_id: NIL, image_slug: '' };
  const bot = (status) => newBuild(w.f.state, { parent, status, started_by_other: true, user_launcher_pseudo: 'bot-builder' });
  w.open = [bot('free'), bot('open'), bot('assigned')];
  w.over = [bot('done'), bot('failed')];
  w.mine = newBuild(w.f.state, { parent, status: 'open' });
  return w;
}

test('autorebuilds list: open ones, or every one with --all', async (t) => {
  const { f, vn, open, over } = await rebuildWorld(t);
  let r = await vn(['autorebuilds', 'list']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(flat(r.stdout).split('\n'), ['ID\t Status', ...open.map((b) => flat(`${b.id} \t ${b.status}`)), '']);
  assert.deepEqual(requests(f), [`GET /builds?filters=${OPEN}&page=1&per_page=50`]);
  r = await vn(['autorebuilds', 'ls', '--all', '--noheader']);
  assert.deepEqual(flat(r.stdout).split('\n'), [...open, ...over].map((b) => flat(`${b.id} \t ${b.status}`)).concat(''));
  assert.equal(requests(f).at(-1), 'GET /builds?filters=started_by_other==true&page=1&per_page=50');
});

test('autorebuilds cancel: which arguments count, what is sent, and the failures', async (t) => {
  const { f, vn, open, over, mine } = await rebuildWorld(t);
  const ids = open.map((b) => b.id);
  const cancelled = () => f.log.filter((e) => e.path === '/api/v1/builds/cancel').map((e) => e.json);
  const cases = [
    // Only one open among the arguments, one given twice: it goes twice, the others are warned about.
    { name: 'selected arguments', args: [over[0].id, ids[1], mine.id, ids[1]], sent: [[ids[1], ids[1]]], warn: [over[0].id, mine.id] },
    { name: 'a user build only', args: [mine.id], sent: [], warn: [mine.id] },
    { name: 'no argument', args: [], sent: [ids] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    for (const b of open) b.status = 'open';
    const r = await vn(['autorebuilds', 'cancel', ...c.args, '-L', 'info']);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.deepEqual(cancelled(), c.sent, c.name);
    assert.deepEqual(warnings(r.stderr), (c.warn ?? []).map((id) => `the build '${id}' is ignored: not in the list of open autorebuilds`), c.name);
    assert.equal(r.stdout, BANNER + (c.sent.length ? `Cancelling builds [${c.sent[0].join(', ')}]...\t[OK]\n` : ''), c.name);
    if (!c.sent.length) assert.match(r.stderr, /no autorebuild to delete/, c.name);
  }
  assert.ok(open.every((b) => b.status === 'canceled'));

  // Nothing open and no argument: the banner, no request.
  f.log.length = 0;
  let r = await vn(['autorebuilds', 'cancel']);
  assert.equal(r.code, 0);
  assert.equal(r.stdout, BANNER);
  assert.deepEqual(cancelled(), []);

  // The open list cannot be read; the cancellation is refused.
  f.script('GET', '/api/v1/builds', { status: 500, body: { error: 'db down' }, times: 1 });
  r = await vn(['autorebuilds', 'cancel']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: an error occurred when requesting all the open autorebuilds\n');
  open[0].status = 'open';
  f.script('POST', '/api/v1/builds/cancel', { status: 403, body: { error: 'not allowed' }, times: 1 });
  r = await vn(['autorebuilds', 'cancel']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, BANNER + `Cancelling builds [${open[0].id}]...\t[KO]\n`);
  assert.match(r.stderr, /^Error: .*not allowed/m);
});

test('autorebuilds cancel: the completion offers the open IDs and no file names', async (t) => {
  const { vn, open } = await rebuildWorld(t);
  const r = await vn(['__complete', 'autorebuilds', 'cancel', '']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(r.stdout.split('\n').filter(Boolean), [...open.map((b) => b.id), ':4']);
});

test('projects update --build-type: the three build types, no file names, nothing asked', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['__complete', 'projects', 'update', 'alpha', '--build-type', '']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(r.stdout.split('\n').filter(Boolean), ['emulated_build', 'accel_build_cross', 'standard_build_cross', ':4']);
  assert.deepEqual(requests(f), []);
});
