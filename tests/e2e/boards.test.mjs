// Board models and boards seen from outside, against the fake factory: how a command line names
// one (direct read, redirect, slug, name, too many, a short UUID that falls back to the filters),
// the lists and their category filter, the views of one board with its authentications and
// shortened public keys, the acceptance or rejection of an authentication, the deletions with
// their question, and the board-model creation and members. Creation of boards and their
// private key files: boards_add.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addBoard, addModel } from '../fakes/factory_routes/boards.mjs';
import { world, requests, warnings, cells } from './projects_world.mjs';

const RPI = IDS.modelRpi;
const PEM = '-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAq1w2e3r4t5y6u7i8o9p0\nAbCdEfGhIjKlMnOpQrSxYz0123456789+/=\n-----END PUBLIC KEY-----\n';
const listOf = (what, filter) => `GET /${what}?${filter ? `filters=${filter}&` : ''}page=1&per_page=50`;
const errorOf = (r) => r.stderr.replace(/^time=.*\n/gm, '');
// Step lines as typed: the column writer pads them to a common tab stop.
const steps = (text) => text.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1');
// Labelled lines "Label:\t value" as [label, value] (the value keeps its own blanks).
const labelled = (text) => text.split('\n').filter((l) => l !== '').map((l) => {
  const m = /^(\s*[^\t]*?:)\t+ (.*)$/.exec(l);
  return m ? [m[1], m[2]] : [l];
});

test('identification of board models and boards: direct read, redirect, slug, name, too many, fallback, missing', async (t) => {
  const { f, vn } = await world(t);
  addModel(f.state, { slug: 'pretty', name: 'Pretty Model', category: 'OTA' });
  addModel(f.state, { slug: 'twin-a', name: 'Twin', category: 'OTA' });
  addModel(f.state, { slug: 'twin-b', name: 'Twin', category: 'RTM' });
  addModel(f.state, { slug: 'hexname', name: 'cafebabe', category: 'OTA' });
  addModel(f.state, { slug: 'clash', name: 'other', category: 'OTA' });
  addModel(f.state, { slug: 'other-slug', name: 'clash', category: 'OTA' });
  const b1 = addBoard(f.state, { slug: 'ota-one', name: 'Gate Keeper', category: 'OTA' });
  addBoard(f.state, { slug: 'dup-1', name: 'Dup', category: 'OTA' });
  addBoard(f.state, { slug: 'dup-2', name: 'Dup', category: 'OTA' });
  addBoard(f.state, { slug: 'hexboard', name: 'deadbeef', category: 'OTA' });
  const GHOST = '12345678-1234-4234-8234-123456789abc';

  const kinds = [
    { group: 'board-models', path: 'model-boards', word: 'board model', named: (id) => id },
    { group: 'boards', path: 'boards', word: 'board', named: (id) => id },
  ];
  const notFound = (k, id, n) => `the ${k.word} identifier '${id}' has not been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}')`;
  const tooMany = (k, id, n) => `too many ${k.word} identifiers have been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}'). Please try to use the slug/alias instead of the name`;
  const table = {
    'board-models': [
      { name: 'UUID: one direct read', id: RPI, reqs: (k) => [`GET /${k.path}/${RPI}`], found: 'rpi4' },
      {
        name: 'a redirect of the direct read is followed',
        id: GHOST,
        script: (k) => f.script('GET', `/api/v1/${k.path}/${GHOST}`, { status: 302, headers: { Location: `${f.url}/api/v1/${k.path}/pretty` }, times: 1 }),
        reqs: (k) => [`GET /${k.path}/${GHOST}`, `GET /${k.path}/pretty`],
        found: 'Pretty Model',
      },
      { name: 'slug', id: 'pretty', reqs: (k) => [listOf(k.path, 'slug=pretty')], found: 'Pretty Model' },
      { name: 'slug of one, name of another: the slug wins', id: 'clash', reqs: (k) => [listOf(k.path, 'slug=clash')], found: 'other' },
      { name: 'name', id: 'Pretty Model', reqs: (k) => [listOf(k.path, 'slug=Pretty Model'), listOf(k.path, 'name=Pretty Model')], warn: (k) => [notFound(k, 'Pretty Model', 0)], found: 'Pretty Model' },
      { name: 'short UUID that reads nothing falls back', id: 'cafebabe', reqs: (k) => [`GET /${k.path}/cafebabe`, listOf(k.path, 'slug=cafebabe'), listOf(k.path, 'name=cafebabe')], warn: (k) => [notFound(k, 'cafebabe', 0)], found: 'cafebabe' },
      { name: 'too many', id: 'Twin', reqs: (k) => [listOf(k.path, 'slug=Twin'), listOf(k.path, 'name=Twin')], warn: (k) => [notFound(k, 'Twin', 0), tooMany(k, 'Twin', 1)], fails: true },
    ],
    boards: [
      { name: 'UUID: one direct read', id: b1.id, reqs: (k) => [`GET /${k.path}/${b1.id}`], found: 'Gate Keeper' },
      {
        name: 'a redirect of the direct read is followed',
        id: GHOST,
        script: (k) => f.script('GET', `/api/v1/${k.path}/${GHOST}`, { status: 302, headers: { Location: `${f.url}/api/v1/${k.path}/ota-one` }, times: 1 }),
        reqs: (k) => [`GET /${k.path}/${GHOST}`, `GET /${k.path}/ota-one`],
        found: 'Gate Keeper',
      },
      { name: 'slug, then the full record', id: 'ota-one', reqs: (k) => [listOf(k.path, 'slug=ota-one'), `GET /boards/${b1.id}`], found: 'Gate Keeper' },
      { name: 'name', id: 'Gate Keeper', reqs: (k) => [listOf(k.path, 'slug=Gate Keeper'), listOf(k.path, 'name=Gate Keeper'), `GET /boards/${b1.id}`], warn: (k) => [notFound(k, 'Gate Keeper', 0)], found: 'Gate Keeper' },
      { name: 'short UUID that reads nothing falls back', id: 'deadbeef', reqs: (k) => [`GET /${k.path}/deadbeef`, listOf(k.path, 'slug=deadbeef'), listOf(k.path, 'name=deadbeef'), `GET /boards/${f.state.boards.get('hexboard').id}`], warn: (k) => [notFound(k, 'deadbeef', 0)], found: 'deadbeef' },
      { name: 'too many', id: 'Dup', reqs: (k) => [listOf(k.path, 'slug=Dup'), listOf(k.path, 'name=Dup')], warn: (k) => [notFound(k, 'Dup', 0), tooMany(k, 'Dup', 1)], fails: true },
    ],
  };
  for (const k of kinds) {
    for (const c of table[k.group]) {
      f.log.length = 0;
      c.script?.(k);
      const r = await vn([k.group, 'get', c.id]);
      const what = `${k.group}: ${c.name}`;
      assert.deepEqual(requests(f), c.reqs(k), what);
      assert.deepEqual(warnings(r.stderr), c.warn?.(k) ?? [], what);
      if (c.fails) {
        assert.equal(r.code, 1, what);
        assert.equal(r.stdout, '', what);
        assert.match(errorOf(r), new RegExp(`^Error: no ${k.word} has been found with the identifier "${c.id}", check out the previous warning messages that may give you an explanation\n$`), what);
      } else {
        assert.equal(r.code, 0, `${what}: ${r.stderr}`);
        assert.equal(cells(r.stdout)[1][1], c.found, what);
      }
    }
    f.log.length = 0;
    const missing = await vn([k.group, 'get']);
    assert.equal(missing.code, 1);
    assert.match(missing.stderr, new RegExp(`msg="no ${k.word} ID argument in the command line"`));
    assert.match(missing.stderr, new RegExp(`Error: an ${k.word} ID is required for the wanted operation, please provide one\n$`));
    assert.deepEqual(requests(f), []);
  }
});

test('lists: the category filter, tables, blocks of 9 and 14 lines', async (t) => {
  const { f, vn } = await world(t);
  addModel(f.state, { slug: 'ota-model', name: 'ota-model', category: 'OTA', archi: '' });
  const rtm = addBoard(f.state, { slug: 'rtm-1', category: 'RTM', model_name: 'qemu-rtm', device_type: 'ignored', external_info: 'rack 4' });
  const ota = addBoard(f.state, { slug: 'ota-1', category: 'OTA', device_type: 'rpi4-ota', architecture: '', off: '', server_status: '' });

  const cases = [
    { args: ['board-models', 'list', '-c', 'rtm'], req: listOf('model-boards', 'category=RTM') },
    { args: ['board-models', 'list', '-c', 'Ota'], req: listOf('model-boards', 'category=OTA') },
    { args: ['board-models', 'list', '-c', 'dev'], req: listOf('model-boards') },
    { args: ['board-models', 'list'], req: listOf('model-boards') },
    { args: ['boards', 'list', '-c', 'rtm'], req: listOf('boards', 'category=RTM') },
    { args: ['boards', 'list', '-c', 'DEV'], req: listOf('boards') },
    { args: ['boards', 'list', '--category', 'anything'], req: listOf('boards') },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(c.args);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(requests(f), [c.req], c.args.join(' '));
  }

  // Tables: truncated UUIDs, the model of an RTM board from model_name, "[Not set]".
  const models = await vn(['board-models', 'list', '-c', 'ota']);
  assert.deepEqual(cells(models.stdout), [['ID', 'Name', 'Category', 'Arch.', 'Virtual'], [f.state.modelBoards.get('ota-model').id.slice(0, 8), 'ota-model', 'OTA', '[Not set]', 'false']]);
  const boards = await vn(['boards', 'list', '--noheader']);
  assert.deepEqual(cells(boards.stdout), [
    [IDS.boardOne.slice(0, 8), 'board-one', 'DEV', 'rpi4', 'aarch64', 'off', 'accepted'],
    [rtm.id.slice(0, 8), 'rtm-1', 'RTM', 'qemu-rtm', 'aarch64', 'off', 'preauthorized'],
    [ota.id.slice(0, 8), 'ota-1', 'OTA', 'rpi4-ota', '[Not set]', '[Not set]', '[Not set]'],
  ]);
  const notrunc = await vn(['boards', 'list', '--notrunc', '-c', 'ota']);
  assert.equal(cells(notrunc.stdout)[1][0], ota.id);

  // Blocks: one per entry, an empty line between them; a list entry has no details.
  const blocks = (text) => text.replace(/\n$/, '').split('\n\n').map((b) => b.split('\n'));
  const mv = await vn(['board-models', 'list', '-v']);
  const mb = blocks(mv.stdout);
  assert.equal(mb.length, f.state.modelBoards.items.length);
  for (const b of mb) assert.deepEqual(b.map((l) => l.split('\t')[0]), ['ID:', 'Name:', 'Slug:', 'External ID:', 'Creation time:', 'Update time:', 'Category:', 'Architecture:', 'Virtual:']);
  assert.deepEqual(labelled(mb.at(-1).join('\n')).slice(7), [['Architecture:', '[Not set]'], ['Virtual:', 'false']]);
  const bv = await vn(['boards', 'list', '-v']);
  const bb = blocks(bv.stdout);
  assert.equal(bb.length, 3);
  for (const b of bb) assert.equal(b.length, 14, b.join('\n'));
  assert.deepEqual(labelled(bb[1].join('\n'))[7], ['Model:', 'qemu-rtm']);
  assert.match(mb[0][4], /^Creation time:\t+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC$/);
});

test('boards get: the one-row table, the details, the shortened keys and -f', async (t) => {
  const { f, vn } = await world(t);
  const keyed = addBoard(f.state, {
    slug: 'keyed',
    category: 'OTA',
    auths: [
      { id: 'pem', pubkey: PEM, status: 'pending' },
      { id: 'ten', pubkey: 'ABCDEFGHIJ', status: 'accepted' },
      { id: 'empty', pubkey: '', status: 'rejected' },
    ],
  });
  const bare = addBoard(f.state, { slug: 'bare', category: 'OTA', os: 'velnora', preauthorize: true });
  const rtm = addBoard(f.state, { slug: 'rtm-1', category: 'RTM', model_name: 'qemu-rtm', external_info: '' });

  // The header comes with a single object whatever --noheader says; the UUID is whole.
  const one = await vn(['boards', 'get', 'bare', '--noheader']);
  assert.deepEqual(cells(one.stdout), [['ID', 'Name', 'Category', 'Model', 'Arch.', 'Status', 'Server_status'], [bare.id, 'bare', 'OTA', 'rpi4', 'aarch64', 'off', 'preauthorized']]);

  const v = await vn(['boards', 'get', 'keyed', '-v']);
  assert.equal(v.code, 0, v.stderr);
  assert.deepEqual(labelled(v.stdout).slice(14), [
    ['OS:', 'velnora'], ['Pre-authorized:', 'false'], ['Authentication(s):'],
    ['    ID:', 'pem'], ['    Public key:', 'MCowBQYDK2VwAyEA[..]xYz0123456789+/='], ['    Status:', 'pending'],
    ['    ID:', 'ten'], ['    Public key:', 'ABCDEFGHIJ[..]ABCDEFGHIJ'], ['    Status:', 'accepted'],
    ['    ID:', 'empty'], ['    Public key:', '[..]'], ['    Status:', 'rejected'],
  ]);
  const none = await vn(['boards', 'get', 'bare', '-v']);
  assert.deepEqual(labelled(none.stdout).slice(14), [['OS:', 'velnora'], ['Pre-authorized:', 'true'], ['Authentication(s):'], ['    [NONE]']]);
  // An RTM board alone shows its external infos, even empty; no OTA details.
  const r = await vn(['boards', 'get', 'rtm-1', '-v']);
  assert.deepEqual(labelled(r.stdout).slice(7, 8), [['Model:', 'qemu-rtm']]);
  assert.equal(r.stdout.split('\n').filter((l) => l).length, 15);
  assert.match(r.stdout, /\nExternal infos:\t+ \n$/);

  // Raw output carries the short keys too, unless -f; -f shows the whole key in the block.
  const raw = await vn(['boards', 'get', keyed.id, '--rawoutput']);
  assert.deepEqual(JSON.parse(raw.stdout).auths.map((a) => a.pubkey), ['MCowBQYDK2VwAyEA[..]xYz0123456789+/=', 'ABCDEFGHIJ[..]ABCDEFGHIJ', '[..]']);
  const rawFull = await vn(['boards', 'get', keyed.id, '--rawoutput', '-f']);
  assert.deepEqual(JSON.parse(rawFull.stdout).auths.map((a) => a.pubkey), [PEM, 'ABCDEFGHIJ', '']);
  const full = await vn(['boards', 'get', 'keyed', '-v', '-f']);
  const at = full.stdout.indexOf('    Public key:');
  assert.equal(full.stdout.slice(at).split('\n    Status:')[0].replace(/^ {4}Public key:\t+ /, ''), PEM.slice(0, -1));
  assert.equal(rtm.category, 'RTM');
});

test('boards update: the authentication chosen, what is sent, and the refusals that send nothing', async (t) => {
  const { f, vn } = await world(t);
  const auth = (id, status = 'pending') => ({ id, pubkey: `key of ${id}`, status });
  const cases = [
    { name: 'one authentication accepted', auths: [auth('A1')], args: ['-a'], sent: ['A1:accepted'] },
    { name: '-r -i of two', auths: [auth('A1'), auth('A2')], args: ['-r', '-i', 'A2'], sent: ['A1:pending', 'A2:rejected'] },
    { name: 'no flag: sent unchanged', auths: [auth('A1')], args: [], sent: ['A1:pending'] },
    { name: '-i alone is ignored', auths: [auth('A1'), auth('A2')], args: ['-i', 'A2'], sent: ['A1:pending', 'A2:pending'] },
    { name: '-n renames', auths: [auth('A1')], args: ['-n', 'Renamed', '--accept'], sent: ['A1:accepted'], newName: 'Renamed' },
    { name: 'both flags', auths: [auth('A1')], args: ['-a', '-r'], err: "'accept' and 'reject' flag cannot be set at the same time" },
    { name: 'two without -i', auths: [auth('A1'), auth('A2')], args: ['-a'], err: (s) => `more than one authentication is listed for the board '${s}', please specify the authentication UUID` },
    { name: 'an id differing in case', auths: [auth('A1')], args: ['-a', '-i', 'a1'], err: 'the authentication ID provided has not been found is the list of available IDs' },
    { name: 'no authentication', auths: [], args: ['-r'], err: (s) => `no authentication is listed for the board '${s}'` },
  ];
  for (const [i, c] of cases.entries()) {
    const slug = `upd-${i}`;
    const b = addBoard(f.state, { slug, name: `Board ${i}`, category: 'OTA', auths: c.auths, mac_address: '11:22' });
    f.log.length = 0;
    const r = await vn(['boards', 'update', slug, ...c.args]);
    const puts = f.log.filter((e) => e.method === 'PUT');
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      const err = typeof c.err === 'function' ? c.err(slug) : c.err;
      assert.equal(errorOf(r), `Error: ${err}\n`, c.name);
      assert.equal(r.stdout, '------ Board update requested by user -----\n', c.name);
      assert.equal(puts.length, 0, c.name);
      continue;
    }
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.equal(steps(r.stdout), `------ Board update requested by user -----\nUpdate of "${c.newName ?? `Board ${i}`}" board...\t[OK]\n`, c.name);
    assert.equal(puts.length, 1, c.name);
    const body = puts[0].json;
    assert.equal(puts[0].path, `/api/v1/boards/${b.id}`);
    // The whole record goes back, as read.
    assert.equal(body.mac_address, '11:22', c.name);
    assert.equal(body.slug, slug, c.name);
    assert.equal(body.public_key, b.public_key, c.name);
    assert.equal(body.name, c.newName ?? `Board ${i}`, c.name);
    assert.deepEqual(body.auths.map((a) => `${a.id}:${a.status}`), c.sent, c.name);
    assert.deepEqual(body.auths.map((a) => a.pubkey), c.auths.map((a) => a.pubkey), c.name);
    // What the factory keeps.
    assert.deepEqual(f.state.boards.get(slug).auths.map((a) => `${a.id}:${a.status}`), c.sent, c.name);
  }
  const refused = addBoard(f.state, { slug: 'refused', category: 'OTA', auths: [auth('A1')] });
  f.script('PUT', `/api/v1/boards/${refused.id}`, { status: 403, body: { error: 'not allowed' } });
  const r = await vn(['boards', 'update', 'refused', '-a']);
  assert.equal(r.code, 1);
  assert.equal(steps(r.stdout), '------ Board update requested by user -----\nUpdate of "refused" board...\t[KO]\n');
});

test('deletions: the question, its answers, raw output, a refusal', async (t) => {
  const { f, vn } = await world(t);
  const kinds = [
    { group: 'board-models', word: 'board model', banner: '------ Board model deletion requested by user -----\n', make: (slug) => addModel(f.state, { slug, name: `Name ${slug}`, category: 'OTA' }), store: () => f.state.modelBoards, path: 'model-boards' },
    { group: 'boards', word: 'board', banner: '------ Board deletion requested by user -----\n', make: (slug) => addBoard(f.state, { slug, name: `Name ${slug}`, category: 'OTA' }), store: () => f.state.boards, path: 'boards' },
  ];
  const question = (k, slug) => `Are you sure you want to delete the ${k.word} '${slug}'? (Y/n)\n> `;
  const cases = [
    { name: '-f', args: ['-f'], gone: true, out: (k, s) => k.banner + `Deletion of "Name ${s}" ${k.word}...\t[OK]\n` },
    { name: 'y', input: 'y\n', gone: true, out: (k, s) => k.banner + question(k, s) + `Deletion of "Name ${s}" ${k.word}...\t[OK]\n` },
    { name: 'empty line', input: '\n', gone: true },
    { name: 'n', input: 'n\n', gone: false, out: (k, s) => k.banner + question(k, s) },
    { name: 'end of input', input: '', gone: false, code: 1, err: 'Error: no answer given: the standard input has ended\n' },
    { name: 'raw mode prints nothing', args: ['-f', '--rawoutput'], gone: true, out: () => '' },
  ];
  for (const k of kinds) {
    for (const [i, c] of cases.entries()) {
      const slug = `${k.path}-victim-${i}`;
      const o = k.make(slug);
      f.log.length = 0;
      const r = await vn([k.group, 'delete', slug, ...(c.args ?? [])], { input: c.input });
      const what = `${k.group}: ${c.name}`;
      assert.equal(r.code, c.code ?? 0, `${what}: ${r.stderr}`);
      if (c.err) assert.equal(errorOf(r), c.err, what);
      if (c.out) assert.equal(steps(r.stdout), c.out(k, slug), what);
      assert.equal(k.store().get(o.id) === undefined, c.gone, what);
      assert.deepEqual(requests(f).filter((q) => q.startsWith('DELETE')), c.gone ? [`DELETE /${k.path}/${o.id}`] : [], what);
    }
    const kept = k.make(`${k.path}-kept`);
    f.script('DELETE', `/api/v1/${k.path}/${kept.id}`, { status: 500, body: { error: 'cannot delete' }, times: 1 });
    const r = await vn([k.group, 'del', kept.slug, '-f']);
    assert.equal(r.code, 1);
    assert.equal(steps(r.stdout), k.banner + `Deletion of "Name ${kept.slug}" ${k.word}...\t[KO]\n`);
    assert.ok(k.store().get(kept.id));
  }
  // A model that still has boards is refused by the factory.
  const r = await vn(['board-models', 'delete', 'rpi4', '-f']);
  assert.equal(r.code, 1);
  assert.match(r.stdout, /\[KO\]\n$/);
});

test('board-models add: the name as typed, category OTA, nothing of the reply shown', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['board-models', 'add', 'My Board']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(steps(r.stdout), '------ Board model creation requested by user -----\nCreation of "My Board" board model...\t[OK]\n');
  const post = f.log.find((e) => e.method === 'POST' && e.path === '/api/v1/model-boards');
  assert.equal(post.json.name, 'My Board');
  assert.equal(post.json.category, 'OTA');
  assert.equal(post.json.id, NIL);
  assert.equal(post.json.archi, '');
  assert.equal(post.json.virtual, false);
  assert.ok(f.state.modelBoards.get('my-board'));

  const raw = await vn(['board-models', 'add', 'Raw One', '--rawoutput']);
  assert.equal(raw.code, 0);
  assert.equal(raw.stdout, '');
  const raws = await vn(['board-models', 'get', 'raw-one', '--rawoutput']);
  assert.equal(JSON.parse(raws.stdout).name, 'Raw One');

  const dup = await vn(['board-models', 'add', 'My Board']);
  assert.equal(dup.code, 1);
  assert.match(dup.stdout, /\[KO\]\n$/);
  const missing = await vn(['board-models', 'add']);
  assert.equal(missing.code, 1);
  assert.match(missing.stderr, /Error: an board model ID is required for the wanted operation, please provide one\n$/);
});

test('board-models members: banners before the model is resolved, the model-board paths', async (t) => {
  const { f, vn } = await world(t);
  const membersOf = () => (f.state.members.get(`model-boards/${RPI}`) ?? []).map((m) => `${m.pseudo}:${m.roles.map((x) => x.label).join('+')}`);

  const list = await vn(['board-models', 'members', 'list', 'rpi4']);
  assert.equal(list.code, 0, list.stderr);
  assert.equal(cells(list.stdout)[1][0], 'tester');
  assert.ok(requests(f).some((q) => q.startsWith(`GET /model-boards/${RPI}/members`)));

  const added = await vn(['board-models', 'members', 'add', 'rpi4', 'ada', '--role', 'reader']);
  assert.equal(added.code, 0, added.stderr);
  assert.ok(added.stdout.startsWith('-- Addition of members in board-model requested by user --\n'));
  assert.deepEqual(membersOf(), ['tester:owner', 'ada:reader']);

  const updated = await vn(['board-models', 'members', 'update', 'rpi4', 'ada', '-r', 'owner,reader']);
  assert.equal(updated.code, 0, updated.stderr);
  assert.ok(updated.stdout.startsWith('-- Modification of member roles in board-model requested by user --\n'));
  assert.deepEqual(membersOf(), ['tester:owner', 'ada:owner+reader']);

  const deleted = await vn(['board-models', 'members', 'delete', 'rpi4', 'ada', '-f']);
  assert.equal(deleted.code, 0, deleted.stderr);
  assert.ok(deleted.stdout.startsWith('-- Deletion of member from board-model requested by user --\n'));
  assert.deepEqual(membersOf(), ['tester:owner']);

  // The banner comes before the model is looked up, so it shows even when that fails.
  const unknown = await vn(['board-models', 'members', 'delete', 'nope', 'ada', '-f']);
  assert.equal(unknown.code, 1);
  assert.equal(unknown.stdout, '-- Deletion of member from board-model requested by user --\n');

  f.log.length = 0;
  const quit = await vn(['board-models', 'members', 'bye', 'rpi4']);
  assert.equal(quit.code, 0, quit.stderr);
  assert.ok(requests(f).includes(`PUT /model-boards/${RPI}/members-bye`));
  assert.deepEqual(membersOf(), []);
});

test('completions: board models by category in one request, board names', async (t) => {
  const { f, vn } = await world(t);
  addModel(f.state, { slug: 'ota-m', category: 'OTA' });
  addBoard(f.state, { slug: 'ota-b', name: 'OTA B', category: 'OTA' });
  const complete = async (args) => {
    f.log.length = 0;
    const r = await vn(['__complete', ...args]);
    assert.equal(r.code, 0, r.stderr);
    return { values: r.stdout.split('\n').filter((l) => l && !l.startsWith(':')), directive: r.stdout.match(/^:(\d+)$/m)?.[1], reqs: requests(f) };
  };
  const all = await complete(['board-models', 'get', '']);
  assert.deepEqual(all.values, ['rpi4', 'qemu-x86', 'ota-m']);
  assert.equal(all.directive, '4');
  assert.deepEqual(all.reqs, [listOf('model-boards', 'category=RTM OR category=OTA OR category=DEV')]);
  const ota = await complete(['boards', 'add', 'x', '-m', '']);
  assert.deepEqual(ota.values, ['ota-m']);
  const names = await complete(['boards', 'update', '']);
  assert.deepEqual(names.values, ['OTA B']);
  assert.deepEqual(names.reqs, [listOf('boards', 'category=OTA')]);
  const every = await complete(['boards', 'get', '']);
  assert.deepEqual(every.values, ['board-one', 'OTA B']);
  const roles = await complete(['board-models', 'members', 'add', 'rpi4', 'ada', '--role', '']);
  assert.deepEqual(roles.values, ['owner', 'reader']);
  const invitable = await complete(['board-models', 'members', 'add', 'rpi4', '']);
  assert.ok(invitable.values.includes('ada') && !invitable.values.includes('tester'), invitable.values.join(','));
});
