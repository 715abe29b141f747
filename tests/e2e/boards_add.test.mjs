// `boards add` seen from outside: the creation body, the private key the factory answers with
// (shown once, written 0600 through a file of its own, never through a link, kept when the wait
// for the pre-authorisation fails or is still running), the default file name from the board's
// slug and the slugs that cannot name a file, the pre-authorisation wait with the events it
// skips, raw output and the flags' errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { NIL } from '../fakes/factory_routes/_lib.mjs';
import { addBoard } from '../fakes/factory_routes/boards.mjs';
import { world, requests, until } from './projects_world.mjs';

const KEY = '-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIKeyOfTheTestsKeyOfTheTestsKeyOfTheTe\n-----END PRIVATE KEY-----\n';
const BANNER = '------ Board creation requested by user -----\n';
const steps = (text) => text.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1');
const errorOf = (r) => r.stderr.replace(/^time=.*\n/gm, '');
const mode = (p) => statSync(p).mode & 0o777;
const posts = (f) => f.log.filter((e) => e.method === 'POST' && /\/boards$/.test(e.path));
// The output of a creation whose reply carried `key`, written to `file`.
const shown = (name, key, file, mark = '[OK]') =>
  BANNER + `Creation of "${name}" board...\t${mark}\n` +
  `Private key sent by the factory (only displayed once!):\n\n${key}\n\nThe private key has been written in file '${file}'\n`;

async function boardWorld(t) {
  const w = await world(t);
  w.f.state.boardCreation = { privateKey: KEY };
  const add = (name, more = [], o = {}) => w.vn(['boards', 'add', name, '-m', 'rpi4', '-a', 'aa:bb:cc:dd:ee:ff', ...more], o);
  return { ...w, add };
}

test('boards add: the creation body, the key shown once and written 0600 as it came', async (t) => {
  const { f, home, vn, add } = await boardWorld(t);
  writeFileSync(join(home, 'board.pub'), 'PUBLIC KEY TEXT\n');
  const withKey = await add('With Key', ['-k', 'board.pub']);
  assert.equal(withKey.code, 0, withKey.stderr);
  const body = posts(f)[0].json;
  assert.equal(posts(f)[0].path, `/api/v1/model-boards/${f.state.modelBoards.get('rpi4').id}/boards`);
  assert.ok(Array.isArray(body) && body.length === 1);
  const [b] = body;
  assert.deepEqual(
    { category: b.category, name: b.name, mac: b.mac_address, pre: b.preauthorize, pub: b.public_key, id: b.id, slug: b.slug, model: b.model_board_id, created: b.created_at, auths: b.auths, full: b.full_data, priv: b.private_key },
    { category: 'OTA', name: 'With Key', mac: 'aa:bb:cc:dd:ee:ff', pre: false, pub: 'PUBLIC KEY TEXT\n', id: NIL, slug: '', model: NIL, created: '0001-01-01T00:00:00Z', auths: null, full: false, priv: '' },
  );

  // Without a public key the factory makes the pair and sends the private key once.
  const made = await add('No Key');
  assert.equal(made.code, 0, made.stderr);
  assert.equal(steps(made.stdout), shown('No Key', KEY, 'no-key-private.key'));
  assert.equal(posts(f)[1].json[0].public_key, '');
  const file = join(home, 'no-key-private.key');
  assert.equal(readFileSync(file, 'utf8'), KEY);
  assert.equal(mode(file), 0o600);
  // It cannot be read back: the stored board has none.
  const again = await vn(['boards', 'get', 'no-key', '--rawoutput']);
  assert.equal(JSON.parse(again.stdout).private_key, '');

  // The key never reaches the log, even at its most detailed level.
  const traced = await add('Traced', ['-L', 'trace']);
  assert.equal(traced.code, 0, traced.stderr);
  assert.ok(traced.stderr.includes('/boards'), 'the request is logged');
  assert.ok(!traced.stderr.includes('KeyOfTheTests'), traced.stderr);

  // An empty key shows and writes nothing.
  f.state.boardCreation = { privateKey: '' };
  const none = await add('Empty Key');
  assert.equal(steps(none.stdout), BANNER + 'Creation of "Empty Key" board...\t[OK]\n');
  assert.equal(existsSync(join(home, 'empty-key-private.key')), false);

  // Raw mode: neither the key nor the messages, the file all the same.
  f.state.boardCreation = { privateKey: KEY };
  const raw = await add('Raw Board', ['--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  assert.equal(raw.stdout, '');
  assert.equal(readFileSync(join(home, 'raw-board-private.key'), 'utf8'), KEY);
});

test('boards add: where the key goes (-o, an older wider file, a link, a slug that names no file)', async (t) => {
  const { f, home, add } = await boardWorld(t);
  mkdirSync(join(home, 'keys'));
  const cases = [
    { name: '-o', args: ['-o', 'keys/mine.key'], file: 'keys/mine.key' },
    { name: 'an existing 0644 file is replaced', before: (p) => writeFileSync(p, 'old content that is longer than the key '.repeat(5), { mode: 0o644 }), file: 'wide-private.key', board: 'Wide' },
    {
      name: 'a link is replaced, its target untouched',
      before: (p) => {
        writeFileSync(join(home, 'target.txt'), 'precious', { mode: 0o644 });
        symlinkSync(join(home, 'target.txt'), p);
      },
      file: 'linked-private.key',
      board: 'Linked',
      after: () => {
        assert.equal(readFileSync(join(home, 'target.txt'), 'utf8'), 'precious');
        assert.equal(mode(join(home, 'target.txt')), 0o644);
      },
    },
    { name: 'a dangling link', before: (p) => symlinkSync(join(home, 'nowhere', 'x'), p), file: 'dangling-private.key', board: 'Dangling' },
  ];
  for (const c of cases) {
    const board = c.board ?? 'Out Board';
    const p = join(home, c.file);
    c.before?.(p);
    const r = await add(board, c.args ?? []);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.equal(steps(r.stdout), shown(board, KEY, c.file), c.name);
    assert.ok(lstatSync(p).isFile(), c.name);
    assert.equal(readFileSync(p, 'utf8'), KEY, c.name);
    assert.equal(mode(p), 0o600, c.name);
    c.after?.();
  }

  // Slugs that would name no file of the current directory: refused, nothing written, the key
  // still shown so that it is not lost.
  for (const slug of ['a/b', '..', '.', '']) {
    f.state.boardCreation = { privateKey: KEY, slug };
    const before = JSON.stringify(readdirSync(home).sort());
    const r = await add(`Slug ${JSON.stringify(slug)}`);
    assert.equal(r.code, 1, slug);
    assert.equal(
      steps(r.stdout),
      BANNER + `Creation of "Slug ${JSON.stringify(slug)}" board...\t[OK]\nPrivate key sent by the factory (only displayed once!):\n\n${KEY}\n`,
      slug,
    );
    assert.equal(errorOf(r), `Error: the slug '${slug}' of the created board cannot name its private key file, please choose the file with '--output-file'\n`, slug);
    assert.equal(JSON.stringify(readdirSync(home).sort()), before, slug);
    f.state.boards.items = f.state.boards.items.filter((b) => b.slug !== slug);
  }
  // With -o the slug does not matter.
  f.state.boardCreation = { privateKey: KEY, slug: 'x/y' };
  const chosen = await add('Chosen', ['-o', 'chosen.key']);
  assert.equal(chosen.code, 0, chosen.stderr);
  assert.equal(readFileSync(join(home, 'chosen.key'), 'utf8'), KEY);

  // A file that cannot be written: the key was shown, the error is the command's.
  f.state.boardCreation = { privateKey: KEY };
  const blocked = await add('Blocked', ['-o', 'missing-dir/k.key']);
  assert.equal(blocked.code, 1);
  assert.ok(steps(blocked.stdout).endsWith(`Private key sent by the factory (only displayed once!):\n\n${KEY}\n`));
  assert.match(errorOf(blocked), /^Error: .*missing-dir\/k\.key.*\n$/);
});

test('boards add --pre-authorize: the wait, what it skips, and the key kept whatever ends it', async (t) => {
  const { f, home, add } = await boardWorld(t);
  const other = addBoard(f.state, { slug: 'bystander', category: 'OTA' });

  // The state change is held back: the key is already in its file while the command waits.
  let release;
  f.eventHook = (m) => (m.type === 'event:board-state-change' ? new Promise((ok) => (release = () => ok(undefined))) : undefined);
  const running = add('Waiting', ['--pre-authorize']);
  await until(() => existsSync(join(home, 'waiting-private.key')) && release, 10000, 'the key file during the wait');
  assert.equal(readFileSync(join(home, 'waiting-private.key'), 'utf8'), KEY);
  assert.equal(mode(join(home, 'waiting-private.key')), 0o600);
  release();
  const waited = await running;
  assert.equal(waited.code, 0, waited.stderr);
  assert.equal(steps(waited.stdout), shown('Waiting', KEY, 'waiting-private.key'));
  assert.equal(posts(f)[0].json[0].preauthorize, true);

  const cases = [
    {
      name: 'noise skipped, ends on "accepted"',
      hook: (m) => [
        eventMessage('event:board-state-change', { ...other, server_status: 'accepted' }),
        eventMessage('event:board-state-change', { ...m.data, server_status: 'pending' }),
        errorEvent({ objectType: 'board', objectId: other.id, objectSlug: 'bystander', error: 'not about us' }),
        eventMessage('event:board-delete', { ...m.data }),
        eventMessage('event:board-state-change', { ...m.data, server_status: 'accepted' }),
      ],
      code: 0,
    },
    { name: 'ends on "preauthorized"', hook: (m) => [m], code: 0 },
    {
      name: 'an error about the board',
      hook: (m) => [errorEvent({ objectType: 'board', objectId: m.data.id, status: '500', error: 'mender refused', detailed: 'no slot' })],
      code: 1,
      mark: '[KO]',
      err: 'Error: Status: 500 - Message: mender refused\nDetailed error: no slot\n',
    },
    {
      name: 'the session expired',
      hook: () => [errorEvent({ type: 'event:session-expired', objectType: 'session', status: '401', error: 'the session has expired' })],
      code: 1,
      mark: '[KO]',
      err: /Error: the session has expired\n$/,
    },
    {
      name: 'an undecodable board event',
      hook: (m) => [eventMessage('event:board-state-change', { id: 12 })],
      code: 1,
      mark: '',
      err: /^Error: /,
    },
  ];
  for (const [i, c] of cases.entries()) {
    const name = `Pre ${i}`;
    const slug = `pre-${i}`;
    f.eventHook = (m) => (m.type === 'event:board-state-change' && m.data.slug === slug ? c.hook(m) : undefined);
    const r = await add(name, ['--pre-authorize']);
    assert.equal(r.code, c.code, `${c.name}: ${r.stderr}`);
    const file = join(home, `${slug}-private.key`);
    assert.equal(readFileSync(file, 'utf8'), KEY, c.name);
    assert.equal(mode(file), 0o600, c.name);
    if (c.mark === '') {
      assert.ok(steps(r.stdout).startsWith(BANNER + `Creation of "${name}" board...\tPrivate key sent`), c.name);
    } else {
      assert.equal(steps(r.stdout), shown(name, KEY, `${slug}-private.key`, c.mark ?? '[OK]'), c.name);
    }
    if (typeof c.err === 'string') assert.equal(errorOf(r), c.err, c.name);
    else if (c.err) assert.match(errorOf(r), c.err, c.name);
  }

  // Raw mode: one line per state change of the board, no key.
  f.eventHook = (m) =>
    m.type === 'event:board-state-change' && m.data.slug === 'raw-wait'
      ? [eventMessage('event:board-state-change', { ...m.data, server_status: 'pending' }), m]
      : undefined;
  const raw = await add('Raw Wait', ['--pre-authorize', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const lines = raw.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((b) => [b.slug, b.server_status]), [['raw-wait', 'pending'], ['raw-wait', 'preauthorized']]);
  assert.ok(!raw.stdout.includes('PRIVATE KEY'));
  assert.equal(readFileSync(join(home, 'raw-wait-private.key'), 'utf8'), KEY);

  // A reply without any board leaves nothing to wait for: the command fails instead of hanging.
  f.eventHook = null;
  f.script('POST', /\/boards$/, { status: 200, body: { data: [], total_entries: 0 }, times: 1 });
  const empty = await add('Lost', ['--pre-authorize']);
  assert.equal(empty.code, 1);
  assert.equal(steps(empty.stdout), BANNER + 'Creation of "Lost" board...\t[KO]\n');
  assert.equal(errorOf(empty), "Error: the factory's reply to the creation holds no board: its pre-authorization cannot be awaited\n");

  // --nonblocking: done once the creation is accepted, even when no event ever comes.
  f.eventHook = (m) => (m.type === 'event:board-state-change' ? [] : undefined);
  const quick = await add('Quick', ['--pre-authorize', '--nonblocking']);
  assert.equal(quick.code, 0, quick.stderr);
  assert.equal(steps(quick.stdout), shown('Quick', KEY, 'quick-private.key'));
});

test('boards add: required flags, the public key file, the empty board model', async (t) => {
  const { f, home, vn } = await boardWorld(t);
  const cases = [
    { name: 'no board model', args: ['b', '-a', 'mac'], err: /^Error: required flag\(s\) "board-model" not set\n$/ },
    { name: 'no MAC address', args: ['b', '-m', 'rpi4'], err: /^Error: required flag\(s\) "mac-address" not set\n$/ },
    { name: 'no name', args: ['-m', 'rpi4', '-a', 'mac'], err: /Error: an board ID is required for the wanted operation, please provide one\n$/ },
    { name: 'a missing public key file', args: ['b', '-m', 'rpi4', '-a', 'mac', '-k', 'nope.pem'], err: /^Error: the given public key file does not exist\n$/, reqs: ['GET /model-boards?filters=slug=rpi4&page=1&per_page=50'] },
    { name: 'an unreadable public key file', args: ['b', '-m', 'rpi4', '-a', 'mac', '-k', '.'], err: /^Error: /, reqs: ['GET /model-boards?filters=slug=rpi4&page=1&per_page=50'] },
    { name: 'an unknown board model', args: ['b', '-m', 'nope', '-a', 'mac'], err: /Error: no board model has been found with the identifier "nope"/, reqs: ['GET /model-boards?filters=slug=nope&page=1&per_page=50', 'GET /model-boards?filters=name=nope&page=1&per_page=50'] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['boards', 'add', ...c.args]);
    assert.equal(r.code, 1, c.name);
    assert.match(errorOf(r), c.err, c.name);
    assert.deepEqual(requests(f).filter((q) => q !== 'GET /config'), c.reqs ?? [], c.name);
  }
  // An empty board model is "none": sent under the nil UUID, without asking for a model.
  f.log.length = 0;
  const r = await vn(['boards', 'add', 'nil-model', '-m', '', '-a', 'mac']);
  assert.deepEqual(requests(f).filter((q) => q !== 'GET /config'), [`POST /model-boards/${NIL}/boards`]);
  assert.equal(r.code, 1);
  assert.equal(steps(r.stdout), BANNER + 'Creation of "nil-model" board...\t[KO]\n');
  assert.equal(existsSync(join(home, 'nil-model-private.key')), false);
});
