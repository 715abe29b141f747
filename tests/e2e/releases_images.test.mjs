// Released images end to end: the `image-releases` group (list, get, update, delete, members)
// and `images release` with its wait for both "stable" reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { IDS, clone, uuid } from '../fakes/factory_routes/_lib.mjs';
import { planImageRelease } from '../fakes/factory_routes/images.mjs';
import { world, requests, warnings, until } from './projects_world.mjs';
import { sleep } from './helpers.mjs';

const flat = (s) => s.replace(/\t/g, '');
const errorLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:') || l.startsWith('Detailed')).join('\n');
const lines = (s) => s.split('\n');

// A second released image beside the seed one, with an access token.
function addRelease(f, fields = {}) {
  f.seedRelease ??= clone(f.state.releaseImages.get(IDS.releaseImage));
  const r = clone(f.seedRelease);
  Object.assign(r, { id: uuid(), slug: 'core-2-0', name: 'Core two', version: '2.0' }, fields);
  f.state.releaseImages.items.push(r);
  return r;
}

test('image-releases list and get: whole UUIDs, blocks two empty lines apart, the details of a full record', async (t) => {
  const { f, vn } = await world(t);
  const second = addRelease(f, { image_access_tokens: [{ jwt: 'tok-1' }, { jwt: 'tok-2' }] });

  let r = await vn(['image-releases', 'list']);
  assert.equal(r.code, 0, r.stderr);
  const rows = lines(r.stdout.trimEnd()).map((l) => l.split(/\s*\t\s*|\s+/));
  assert.deepEqual(rows[0], ['ID', 'Slug', 'Version', 'Reference']);
  assert.deepEqual(rows.slice(1), [
    [IDS.releaseImage, 'core-1-0', '1.0', 'core'],
    [second.id, 'core-2-0', '2.0', 'core'],
  ]);

  r = await vn(['image-releases', 'list', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const blocks = flat(r.stdout).split('\n\n\n');
  assert.equal(blocks.length, 2, r.stdout);
  for (const b of blocks) assert.equal(lines(b.trimEnd()).length, 11, b);
  assert.match(blocks[1], /^ID: .*\nName: Core two\nSlug: core-2-0\nReference image ID: 44444444-4444-4444-8444-111111111111\nReference image slug: core\nDistribution ID: 22222222-2222-4222-8222-111111111111\nArchitecture: x86_64\nVersion: 2.0\nCreation time: \d{4}-\d\d-\d\d [\d:.]+ \+0000 UTC\nUpdate time: .+\nURL: https:\/\/images.velnora.test\/core\/1.0\n$/);

  const cases = [
    { id: 'core-2-0', tokens: 'Access token(s): tok-1, tok-2\n' },
    { id: IDS.releaseImage, tokens: '' },
  ];
  for (const c of cases) {
    r = await vn(['image-releases', 'get', c.id, '-v']);
    assert.equal(r.code, 0, r.stderr);
    const out = flat(r.stdout);
    const [, tail] = out.split('URL: https://images.velnora.test/core/1.0\n');
    assert.equal(tail, c.tokens + '\n[Detailed info]\n\n{\n    "error": "",\n    "list_files": [\n        "core.raw.xz",\n        "core.sbom.json"\n    ]\n}\n', c.id);
  }

  // One object without -v: its header always, then the row with the whole UUID.
  r = await vn(['image-releases', 'get', 'core-1-0', '--noheader']);
  assert.deepEqual(r.stdout.trimEnd().split('\n').map((l) => l.split(/\s*\t\s*|\s+/)), [
    ['ID', 'Slug', 'Version', 'Reference'],
    [IDS.releaseImage, 'core-1-0', '1.0', 'core'],
  ]);
  r = await vn(['image-releases', 'get', 'core-1-0', '--rawoutput']);
  assert.equal(JSON.parse(r.stdout).release_info.list_files.length, 2);

  // Identification: a name shared by two, and an identifier that names nothing.
  second.name = 'Core';
  r = await vn(['image-releases', 'get', 'Core']);
  assert.equal(r.code, 1);
  assert.equal(errorLines(r.stderr), 'Error: no image has been clearly identified with "Core", check out the previous warning messages that may give you an explanation');
  assert.deepEqual(warnings(r.stderr), [
    "the image identifier 'Core' has not been found on attempt #0 (filter: 'slug=Core')",
    "too many image identifiers have been found on attempt #1 (filter: 'name=Core'). Please try to use the slug/alias instead of the image name",
  ]);
  r = await vn(['image-releases', 'get']);
  assert.equal(errorLines(r.stderr), 'Error: An image ID is required for the wanted operation, please provide one');
});

test('image-releases update sends nothing; delete asks, and end of input deletes nothing', async (t) => {
  const { f, vn } = await world(t);
  f.seedRelease = clone(f.state.releaseImages.get(IDS.releaseImage));
  const BANNER = '-- Released image update requested by user --\n';
  const WARNING = 'The released image name cannot be changed for the moment. It is not implemented by the backend.';
  for (const c of [
    { args: [], warned: false },
    { args: ['-n', 'Core'], warned: false },
    { args: ['-n', 'Other'], warned: true },
  ]) {
    f.log.length = 0;
    const r = await vn(['image-releases', 'update', 'core-1-0', ...c.args]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, BANNER);
    assert.deepEqual(warnings(r.stderr), c.warned ? [WARNING] : [], c.args.join(' '));
    assert.deepEqual(requests(f).filter((q) => !q.startsWith('GET')), [], 'no change sent');
  }

  const DEL = '-- Released image deletion requested by user --\n';
  const QUESTION = "Are you sure you want to delete the released image 'core-1-0'? (Y/n)";
  const deletes = () => requests(f).filter((q) => q.startsWith('DELETE'));
  for (const c of [
    { input: 'n\n', code: 0, deleted: false },
    { input: '', code: 1, deleted: false, err: 'Error: no answer given: the standard input has ended' },
    { input: '\n', code: 0, deleted: true },
  ]) {
    f.log.length = 0;
    const r = await vn(['image-releases', 'delete', 'core-1-0'], { input: c.input });
    assert.equal(r.code, c.code, JSON.stringify(c.input) + r.stderr);
    assert.ok(r.stdout.startsWith(DEL + QUESTION), r.stdout);
    if (c.err) assert.equal(errorLines(r.stderr), c.err);
    assert.deepEqual(deletes(), c.deleted ? [`DELETE /release-images/${IDS.releaseImage}`] : [], JSON.stringify(c.input));
    if (c.deleted) assert.ok(flat(r.stdout).endsWith('Requesting the factory to delete the image "core-1-0"...[OK]\n'), r.stdout);
  }
  assert.equal(f.state.releaseImages.get('core-1-0'), undefined);

  // Raw mode with --force: the deleted record alone; a refused deletion ends with [KO].
  addRelease(f);
  let r = await vn(['image-releases', 'delete', 'core-2-0', '-f', '--rawoutput']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).slug, 'core-2-0');
  addRelease(f);
  f.script('DELETE', /\/release-images\//, { status: 500, body: { error: 'locked' }, times: 1 });
  r = await vn(['image-releases', 'delete', 'core-2-0', '-f']);
  assert.equal(r.code, 1);
  assert.ok(flat(r.stdout).endsWith('"core-2-0"...[KO]\n'), r.stdout);
});

test('image-releases members: list, the delete banner, quit', async (t) => {
  const { f, vn } = await world(t);
  let r = await vn(['image-releases', 'members', 'list', 'core-1-0']);
  assert.equal(r.code, 0, r.stderr);
  assert.match(r.stdout, /tester/);
  assert.ok(requests(f).some((q) => q.startsWith(`GET /release-images/${IDS.releaseImage}/members`)));

  r = await vn(['image-releases', 'members', 'delete', 'core-1-0', 'nobody', '-f']);
  assert.ok(r.stdout.startsWith('-- Deletion of member from released image requested by user --\n'), r.stdout);

  // The removal of a member asks too: neither end of input nor "n" removes anything.
  for (const c of [
    { input: '', code: 1, put: 0 },
    { input: 'n\n', code: 0, put: 0 },
  ]) {
    f.log.length = 0;
    r = await vn(['image-releases', 'members', 'delete', 'core-1-0', 'tester'], { input: c.input });
    assert.equal(r.code, c.code, JSON.stringify(c.input) + r.stderr);
    assert.equal(requests(f).filter((q) => q.startsWith('PUT')).length, c.put, JSON.stringify(c.input));
  }

  f.log.length = 0;
  r = await vn(['image-releases', 'members', 'quit', 'core-1-0']);
  assert.equal(r.code, 0, r.stderr);
  assert.ok(requests(f).some((q) => q.includes(`/release-images/${IDS.releaseImage}/members-bye`)), requests(f).join('\n'));
});

const RELEASE = (slug, waited) =>
  '-- Image release requested by user --\nChecking distribution validity...[OK]\n' +
  `Requesting the factory to release the image "${slug}"...[OK]\n` +
  (waited ? `Waiting for the image "${slug}" to be released...[OK]\n` : '');
const releaseArgs = (...more) => ['images', 'release', 'core', '--distribution', 'velnora-9', '-v', '2.0', ...more];

test('images release: the record sent, the wait for both reports in either order', async (t) => {
  const { f, vn } = await world(t);
  let r = await vn(releaseArgs());
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), RELEASE('core', true));
  const post = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/release'));
  assert.equal(post.path, `/api/v1/images/${IDS.imageCore}/release`);
  assert.equal(post.json.distribution_id, IDS.distroVelnora);
  assert.equal(post.json.version, '2.0');
  assert.equal(post.json.name, '', 'no --name: an empty name');
  assert.equal(post.json.parent.id, '00000000-0000-0000-0000-000000000000', 'nothing else set');
  assert.equal(post.json.slug, '');

  // -n names the release; other states first and the release's report first still end the wait.
  planImageRelease(f.state, { releaseFirst: true, otherStatesFirst: true });
  f.log.length = 0;
  r = await vn(releaseArgs('-n', 'Named').map((a) => (a === '2.0' ? '3.0' : a)).concat('--rawoutput'));
  assert.equal(r.code, 0, r.stderr);
  const post2 = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/release'));
  assert.equal(post2.json.name, 'Named');
  // Raw: the reply, then each object as its "stable" report came.
  const objs = lines(r.stdout.trimEnd()).map((l) => JSON.parse(l));
  assert.deepEqual(objs.map((o) => [o.obj_type, o.state]), [['release-image', 'releasing'], ['release-image', 'stable'], ['image', 'stable']]);
});

test("images release: the released image's report alone does not end the wait", async (t) => {
  const { f, vn } = await world(t);
  let held;
  f.eventHook = (m) => {
    if (m.type === 'event:image-state-change') {
      held = m;
      // A report about another image and one of another state go out in its place.
      return [eventMessage('event:image-state-change', { ...m.data, id: IDS.imageCore.replace('4444', '4445'), state: 'stable' }), eventMessage('event:image-state-change', { ...m.data, state: 'building' })];
    }
    return undefined;
  };
  let settled = false;
  const running = vn(releaseArgs()).then((res) => ((settled = true), res));
  await until(() => f.delivered.some((m) => m.type === 'event:release-image-state-change' && m.data.state === 'stable' && m.clients > 0));
  await sleep(400);
  assert.equal(settled, false, 'still waiting for the image');
  f.deliver(held);
  const r = await running;
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), RELEASE('core', true));
});

test('images release: error events, nonblocking, refusals before and at the request', async (t) => {
  const { f, vn } = await world(t);
  const KO = RELEASE('core', false) + 'Waiting for the image "core" to be released...[KO]\n';
  const cases = [
    {
      name: 'about the image',
      hook: (m) => (m.type === 'event:image-state-change' ? [errorEvent({ objectType: 'image', objectId: IDS.imageCore, error: 'release failed', detailed: 'disk full' })] : undefined),
      err: 'Error: Status: 500 - Message: release failed\nDetailed error: disk full',
    },
    {
      name: 'about the released image, by slug',
      hook: (m) => (m.type === 'event:release-image-state-change' ? [errorEvent({ objectType: 'release-image', objectSlug: m.data.slug, error: 'copy failed' })] : undefined),
      err: 'Error: Status: 500 - Message: copy failed',
    },
    {
      name: 'an undecodable report',
      hook: (m) => (m.type === 'event:release-image-state-change' ? [eventMessage(m.type, 'not a record')] : undefined),
      err: /^Error: .+/,
    },
    {
      name: 'session',
      hook: (m) => (m.type === 'event:image-state-change' ? [errorEvent({ type: 'event:session-expired', objectType: 'session', error: 'the session has expired' })] : undefined),
      err: 'Error: the session has expired',
    },
  ];
  for (const [i, c] of cases.entries()) {
    f.eventHook = c.hook;
    const r = await vn(releaseArgs().map((a) => (a === '2.0' ? `9.${i}` : a)));
    assert.equal(r.code, 1, c.name);
    assert.equal(flat(r.stdout), KO, c.name);
    if (typeof c.err === 'string') assert.equal(errorLines(r.stderr), c.err, c.name);
    else assert.match(errorLines(r.stderr), c.err, c.name);
  }
  f.eventHook = null;

  // Nonblocking: the two step results, no websocket.
  const before = f.events.connectionCount();
  let r = await vn(releaseArgs('--nonblocking').map((a) => (a === '2.0' ? '5.0' : a)));
  assert.equal(r.code, 0, r.stderr);
  assert.equal(flat(r.stdout), RELEASE('core', false));
  assert.equal(f.events.connectionCount(), before);

  // An unresolvable distribution: [KO] after the check, nothing sent.
  f.log.length = 0;
  r = await vn(['images', 'release', 'core', '--distribution', 'nodistro', '-v', '6.0']);
  assert.equal(r.code, 1);
  assert.equal(flat(r.stdout), '-- Image release requested by user --\nChecking distribution validity...[KO]\n');
  assert.match(errorLines(r.stderr), /^Error: no project has been clearly identified with "nodistro"/);
  assert.deepEqual(requests(f).filter((q) => q.startsWith('POST')), []);

  // A refused request: [KO] after the request step, no wait.
  f.script('POST', `/api/v1/images/${IDS.imageCore}/release`, { status: 400, body: { error: 'no successful build' }, times: 1 });
  r = await vn(releaseArgs().map((a) => (a === '2.0' ? '7.0' : a)));
  assert.equal(r.code, 1);
  assert.equal(flat(r.stdout), '-- Image release requested by user --\nChecking distribution validity...[OK]\nRequesting the factory to release the image "core"...[KO]\n');
  assert.match(r.stderr, /no successful build/);
});

test('completion of released images: the slug prefix asked of the factory, members of the one named', async (t) => {
  const { f, vn } = await world(t);
  addRelease(f, { slug: 'edge-1-0' });
  const cases = [
    { words: ['image-releases', 'get', 'co'], out: 'core-1-0\n:4\n', filter: 'slug~=co*' },
    { words: ['image-releases', 'delete', ''], out: 'core-1-0\nedge-1-0\n:4\n', filter: 'slug~=*' },
    { words: ['image-releases', 'members', 'add', ''], out: 'core-1-0\nedge-1-0\n:4\n', filter: 'slug~=*' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['__complete', ...c.words]);
    assert.equal(r.stdout, c.out, c.words.join(' '));
    assert.deepEqual(requests(f).filter((q) => q.startsWith('GET /release-images?')), [`GET /release-images?filters=${c.filter}&page=1&per_page=50`]);
  }
  // The members of the released image named first.
  let r = await vn(['__complete', 'image-releases', 'members', 'delete', 'core-1-0', '']);
  assert.equal(r.stdout, 'tester\n:4\n');
  r = await vn(['__complete', 'image-releases', 'members', 'add', 'core-1-0', '--role', '']);
  assert.equal(r.stdout, 'owner\nreader\n:4\n');
  // A failing factory: no candidate.
  f.script('GET', /\/release-images/, { status: 500, body: { error: 'down' } });
  r = await vn(['__complete', 'image-releases', 'get', '']);
  assert.equal(r.stdout, ':4\n');
});
