// The `users` group seen from outside, against the fake factory: who may list, show, create and
// switch users (the roles the fake answers on /roles/me are chosen per case), the requests each
// command sends and in which order, the waits on the user events, and what each output mode
// prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { routes as memberRoutes } from '../fakes/factory_routes/members.mjs';
import { IDS, ME } from '../fakes/factory_routes/_lib.mjs';

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

function setup(home, url) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  Object.assign(r, { alias: 'default', serverurl: url, token: DEFAULT_TOKEN });
  const dir = join(home, '.velnora/vn-cli');
  mkdirSync(join(dir, 'cookies'), { recursive: true });
  writeFileSync(join(dir, 'access_token.json'), JSON.stringify([r], null, '\t'), { mode: 0o600 });
}

// A fake factory answering /roles/me with `roles`, and a home whose default alias points at it.
async function world(t, roles) {
  const f = await startFactory({ myRoles: roles });
  t.after(() => f.close());
  const home = freshHome(t);
  setup(home, f.url);
  return { f, vn: (args, opts = {}) => run(args, { home, ...opts }) };
}

// The requests about users and roles, in order, as "METHOD /path?query".
const userRequests = (f) =>
  f.log
    .filter((e) => /^\/api\/v1\/(users|roles)/.test(e.path))
    .map((e) => `${e.method} ${e.path.slice('/api/v1'.length)}${e.query ? '?' + e.query : ''}`);

const handler = (method, path) => memberRoutes.find((r) => r[0] === method && r[1] === path)[2];

const REFUSED =
  "Error: you are trying to execute an administrator's operation when you are not admin: operation aborted\n";
// Standard error without the log lines.
const stderrError = (r) => r.stderr.replace(/^time=.*\n/gm, '');
const LIST_ALL = 'GET /users?page=1&per_page=50';
const ALL_USERS_TABLE =
  'tester \t Tess \t\t Ter\n' + 'ada \t Ada \t\t Lovelace\n' + 'Bob \t Bob \t\t Builder\n' + 'carol \t Carol \t\t \n';
const HEADER = 'Pseudo\t Firstname\t Lastname\n';
const adaBlock = (disabled = false) =>
  'ID:\t\t 66666666-6666-4666-8666-111111111111\nPseudo:\t\t ada\nEmail:\t\t ada@velnora.test\n' +
  `Firstname:\t Ada\nLastname:\t Lovelace\nPhone:\t\t \nDisabled:\t ${disabled}\n`;

test('users list: refused below a user administrator after the role request alone; table, blocks and raw pages above', async (t) => {
  const cases = [
    { roles: 'none', args: [], refused: true },
    { roles: 'projectAdmin', args: [], refused: true },
    { roles: 'default', args: [], refused: true }, // administrator of the platform only
    { roles: 'userAdmin', args: [], stdout: HEADER + ALL_USERS_TABLE },
    { roles: 'superAdmin', args: ['ls', '--noheader'], stdout: ALL_USERS_TABLE.replace(/\t\t/g, '\t') },
    { roles: 'superAdmin', args: ['-v'], stdout: /^ID:\t\t 0b5c3a9e[^]*Disabled:\t false\n\nID:\t\t 66666666-6666-4666-8666-111111111111\n/ },
  ];
  for (const c of cases) {
    const { f, vn } = await world(t, c.roles);
    const args = c.args[0] === 'ls' ? ['users', ...c.args] : ['users', 'list', ...c.args];
    const r = await vn(args);
    const what = `${c.roles} ${args.join(' ')}`;
    if (c.refused) {
      assert.equal(r.code, 1, what);
      assert.equal(stderrError(r), REFUSED, what);
      assert.equal(r.stdout, '', what);
      assert.deepEqual(userRequests(f), ['GET /roles/me'], what);
    } else {
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      if (c.stdout instanceof RegExp) assert.match(r.stdout, c.stdout, what);
      else assert.equal(r.stdout, c.stdout, what);
      assert.deepEqual(userRequests(f), ['GET /roles/me', LIST_ALL], what);
    }
  }

  // Raw output: one JSON array per page of 50, nothing else.
  const { f, vn } = await world(t, 'userAdmin');
  for (let i = 0; i < 55; i++) f.state.users.add({ pseudo: `u${i}`, email: `u${i}@x`, firstname: '', lastname: '', phone: '', disabled: false });
  const raw = await vn(['users', 'list', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const lines = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(lines.map((l) => l.length), [50, 9]);
  assert.equal(lines[1][8].pseudo, 'u54');
  assert.deepEqual(userRequests(f), ['GET /roles/me', LIST_ALL, 'GET /users?page=2&per_page=50']);
});

test('users get: "me" needs no rights; another user needs a user administrator, by pseudo first, then by UUID', async (t) => {
  const unknown = '12345678-1234-4234-8234-123456789abc';
  const cases = [
    { roles: 'none', arg: 'me', stdout: HEADER + 'tester \t Tess \t\t Ter\n', requests: ['GET /users/me'] },
    { roles: 'none', arg: 'me', extra: ['-v'], stdout: /^ID:\t\t 0b5c3a9e-1f2d-4c6b-8a7e-9d0f1e2a3b4c\nPseudo:\t\t tester\n/, requests: ['GET /users/me'] },
    { roles: 'none', arg: 'ada', error: REFUSED, requests: ['GET /roles/me'] },
    { roles: 'userAdmin', arg: 'ada', stdout: HEADER + 'ada \t Ada \t\t Lovelace\n', requests: ['GET /roles/me', LIST_ALL, LIST_ALL] },
    { roles: 'superAdmin', arg: IDS.userAda, extra: ['-v'], stdout: adaBlock(), requests: ['GET /roles/me', LIST_ALL, LIST_ALL] },
    { roles: 'userAdmin', arg: IDS.userAda.toUpperCase(), stdout: HEADER + 'ada \t Ada \t\t Lovelace\n', requests: ['GET /roles/me', LIST_ALL, LIST_ALL] },
    // A user whose pseudo is Bob's UUID: the pseudo wins.
    { roles: 'userAdmin', arg: IDS.userBob, impostor: true, loose: true, stdout: HEADER + `${IDS.userBob} \t Imp \t Ostor\n`, requests: ['GET /roles/me', LIST_ALL, LIST_ALL] },
    { roles: 'userAdmin', arg: unknown, error: `Error: no user has been found with the identifier "${unknown}"\n`, requests: ['GET /roles/me', LIST_ALL] },
    { roles: 'userAdmin', arg: 'Ada', error: 'Error: no user has been found with the identifier "Ada"\n', requests: ['GET /roles/me', LIST_ALL] },
    { roles: 'userAdmin', arg: undefined, error: 'Error: A user ID is required for the requested operation, please provide one\n', requests: [] },
  ];
  for (const c of cases) {
    const { f, vn } = await world(t, c.roles);
    if (c.impostor) f.state.users.add({ pseudo: IDS.userBob, email: 'i@x', firstname: 'Imp', lastname: 'Ostor', phone: '', disabled: false });
    const args = ['users', 'get', ...(c.arg === undefined ? [] : [c.arg]), ...(c.extra ?? [])];
    const r = await vn(args);
    const what = `${c.roles} ${args.join(' ')}`;
    if (c.error) {
      assert.equal(r.code, 1, what);
      assert.equal(stderrError(r), c.error, what);
    } else {
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      if (c.stdout instanceof RegExp) assert.match(r.stdout, c.stdout, what);
      else if (c.loose) assert.equal(r.stdout.replace(/\t+/g, '\t'), c.stdout, what); // columns as wide as a UUID
      else assert.equal(r.stdout, c.stdout, what);
    }
    assert.deepEqual(userRequests(f), c.requests, what);
  }

  const { vn } = await world(t, 'none');
  const raw = await vn(['users', 'get', 'me', '--rawoutput']);
  assert.equal(raw.code, 0);
  const me = JSON.parse(raw.stdout);
  assert.equal(raw.stdout, JSON.stringify(me) + '\n');
  assert.deepEqual([me.id, me.pseudo, me.phone, me.disabled], [ME.id, 'tester', '', false]);
});

const ADD = ['users', 'add', '-p', 'dave', '-e', 'dave@velnora.test', '-f', 'Dave', '-n', 'Null', '--phone', '+33 6'];
const USER_EVENTS = ['event:user-add', 'event:user-delete', 'event:user-disable', 'event:user-state-change'];
const message = (type, data) => ({ time: new Date().toISOString(), type, data });

test('users add: the body, the subscriptions in order, the wait through noise, nonblocking and raw output', async (t) => {
  const { f, vn } = await world(t, 'userAdmin');
  // The factory accepts the creation; other users' events, other kinds of events and an error
  // about another object come first, the awaited event only a while later.
  let ended = false;
  let endedBeforeTheEvent = null;
  let scripted = true;
  const create = handler('POST', '/users');
  f.route('POST', '/users', (c) => {
    if (!scripted) return create(c);
    const u = f.state.users.add({ pseudo: c.json_.pseudo, email: c.json_.email, firstname: c.json_.firstname, lastname: c.json_.lastname, phone: c.json_.phone, disabled: false });
    c.json(200, u);
    f.events.emit('event:user-add', message('event:user-add', { id: IDS.userAda, pseudo: 'ada' }));
    f.events.emit('event:user-state-change', message('event:user-state-change', { id: u.id, pseudo: u.pseudo }));
    f.events.emit('event:team-add', message('event:team-add', { id: IDS.teamOps, slug: 'ops' }));
    f.events.emit('event:error', message('event:error', { object_type: 'user', object_id: IDS.userBob, object_slug: 'Bob', vn_error: { status: '500', error: 'x' } }));
    setTimeout(() => {
      endedBeforeTheEvent = ended;
      f.events.emit('event:user-add', message('event:user-add', u));
    }, 500);
  });
  const r = await vn(ADD).finally(() => (ended = true));
  assert.equal(r.code, 0, r.stderr);
  assert.equal(endedBeforeTheEvent, false, 'the wait ended on another event');
  assert.equal(r.stdout, '------ User creation requested by user -----\nCreation of "dave" user...\t[OK]\nSlug of the created user: dave\n');
  assert.deepEqual(f.state.registrations.map((x) => x.name), ['event:error', 'event:session-expired', ...USER_EVENTS]);
  const post = f.log.find((e) => e.method === 'POST' && e.path === '/api/v1/users');
  assert.deepEqual(
    Object.fromEntries(['pseudo', 'email', 'firstname', 'lastname', 'phone'].map((k) => [k, post.json[k]])),
    { pseudo: 'dave', email: 'dave@velnora.test', firstname: 'Dave', lastname: 'Null', phone: '+33 6' },
  );
  assert.deepEqual(userRequests(f), ['GET /roles/me', 'POST /users']);
  scripted = false; // the fake's own creation from here on

  const nb = await vn(['users', 'add', '-p', 'erin', '-e', 'e@x', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(nb.stdout, '------ User creation requested by user -----\nCreation of "erin" user...\t[OK]\nSlug of the created user: erin\n');
  assert.equal(f.events.connectionCount(), 1);
  assert.equal(f.state.registrations.length, 6);

  const raw = await vn(['users', 'add', '-p', 'fred', '-e', 'f@x', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const fred = f.state.users.items.find((u) => u.pseudo === 'fred');
  assert.equal(raw.stdout.split('\n').length, 2);
  assert.equal(JSON.parse(raw.stdout).id, fred.id);
});

test('users add: refused to a non-administrator, ended by an error event about the user, a payload that does not decode, a missing flag', async (t) => {
  const head = '------ User creation requested by user -----\n';
  const { f: f0, vn: vn0 } = await world(t, 'projectAdmin');
  const refused = await vn0(ADD);
  assert.equal(refused.code, 1);
  assert.equal(stderrError(refused), REFUSED);
  assert.equal(refused.stdout, head);
  assert.deepEqual(userRequests(f0), ['GET /roles/me']);

  const cases = [
    {
      event: (u) => ['event:error', message('event:error', { object_type: 'user', object_slug: u.pseudo, vn_error: { status: '409', error: 'exists', detailed_error: 'LDAP said no' } })],
      error: 'Error: Status: 409 - Message: exists\nDetailed error: LDAP said no\n',
    },
    {
      event: (u) => ['event:error', message('event:error', { object_type: 'user', object_id: u.id, vn_error: { status: '500', error: 'mail server down' } })],
      error: 'Error: Status: 500 - Message: mail server down\n',
    },
    { event: (u) => ['event:user-add', message('event:user-add', { id: 7, pseudo: u.pseudo })], error: /^Error: .+/ },
  ];
  for (const c of cases) {
    const { f, vn } = await world(t, 'superAdmin');
    // The factory accepts the creation and then reports trouble instead of the user.
    f.route('POST', '/users', (req) => {
      const u = f.state.users.add({ pseudo: req.json_.pseudo, email: req.json_.email, disabled: false });
      req.json(200, u);
      const [name, payload] = c.event(u);
      f.events.emit(name, payload);
    });
    const r = await vn(ADD);
    assert.equal(r.code, 1, r.stdout);
    assert.equal(r.stdout, head + 'Creation of "dave" user...\t[KO]\n');
    if (c.error instanceof RegExp) assert.match(stderrError(r), c.error);
    else assert.equal(stderrError(r), c.error);
  }

  const { f, vn } = await world(t, 'superAdmin');
  const missing = await vn(['users', 'add', '-e', 'x@y']);
  assert.equal(missing.code, 1);
  assert.equal(missing.stderr, 'Error: required flag(s) "pseudo" not set\n');
  assert.deepEqual(userRequests(f), []);
});

test('users update: only "me", refused before any users request; the profile always sent; two raw objects', async (t) => {
  const head = '------ User update requested by user -----\n';
  const { f, vn } = await world(t, 'none');
  const other = await vn(['users', 'upd', 'ada', '-f', 'X']);
  assert.equal(other.code, 1);
  assert.equal(other.stdout, head);
  assert.equal(other.stderr, 'Error: you are trying to update another profile than yours, this is not supported for the moment\n');
  assert.deepEqual(userRequests(f), []);

  const before = structuredClone(f.state.users.get(ME.id));
  const same = await vn(['users', 'update', 'me']);
  assert.equal(same.code, 0, same.stderr);
  assert.equal(same.stdout, head + 'Update of "tester" user...\t[OK]\n');
  const put = f.log.find((e) => e.method === 'PUT' && e.path === '/api/v1/users/me');
  for (const k of ['id', 'pseudo', 'email', 'firstname', 'lastname', 'phone', 'disabled']) assert.deepEqual(put.json[k], before[k], k);
  assert.deepEqual(userRequests(f), ['GET /users/me', 'PUT /users/me']);

  f.log.length = 0;
  const first = await vn(['users', 'update', 'me', '-f', 'Tessa', '--rawoutput']);
  assert.equal(first.code, 0, first.stderr);
  const objects = first.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(objects.length, 2);
  assert.deepEqual(objects.map((o) => [o.id, o.firstname]), [[ME.id, 'Tessa'], [ME.id, 'Tessa']]);
  assert.equal(objects[0].phone, '', 'the reply is the full profile');
  const body = f.log.find((e) => e.method === 'PUT').json;
  assert.deepEqual([body.firstname, body.lastname, body.email], ['Tessa', before.lastname, before.email]);
  assert.equal(f.state.users.get(ME.id).firstname, 'Tessa');

  const nb = await vn(['users', 'update', 'me', '--phone', '+1', '--nonblocking', '--rawoutput']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(nb.stdout.trimEnd().split('\n').length, 1);
});

test('users disable and enable: the state check, one toggle, the wait for event:user-disable both ways', async (t) => {
  const banner = { disable: '------ User disabling requested by user -----\n', enable: '------ User enabling requested by user -----\n' };
  const cases = [
    { cmd: 'disable', who: 'me', roles: 'none', disabled: false },
    { cmd: 'enb', who: 'me', roles: 'none', disabled: true },
    { cmd: 'dsb', who: 'ada', roles: 'userAdmin', disabled: false },
    { cmd: 'enable', who: IDS.userAda, roles: 'superAdmin', disabled: true },
    { cmd: 'disable', who: 'ada', roles: 'userAdmin', disabled: true, already: 'the user that you are trying to disable is already disabled' },
    { cmd: 'enable', who: 'ada', roles: 'userAdmin', disabled: false, already: 'the user that you are trying to enable is already enabled' },
    { cmd: 'enable', who: 'me', roles: 'none', disabled: false, already: 'the user that you are trying to enable is already enabled' },
    { cmd: 'disable', who: 'ada', roles: 'projectAdmin', disabled: false, refused: true },
  ];
  for (const c of cases) {
    const { f, vn } = await world(t, c.roles);
    const target = c.who === 'me' ? f.state.users.get(ME.id) : f.state.users.get(IDS.userAda);
    target.disabled = c.disabled;
    const disable = c.cmd.startsWith('d');
    const word = disable ? 'disable' : 'enable';
    const r = await vn(['users', c.cmd, c.who]);
    const what = `${c.cmd} ${c.who} (${c.roles}, disabled: ${c.disabled})`;
    const check = `Checking that the user "${target.pseudo}" is ${disable ? 'enabled' : 'disabled'}... \t`;
    const toggles = f.log.filter((e) => e.method === 'PUT').length;
    if (c.refused) {
      assert.equal(r.code, 1, what);
      assert.equal(stderrError(r), REFUSED, what);
      assert.equal(r.stdout, banner[word], what);
    } else if (c.already) {
      assert.equal(r.code, 1, what);
      assert.equal(r.stdout, banner[word] + check + '[KO]\n', what);
      assert.equal(stderrError(r), `Error: ${c.already}\n`, what);
    } else {
      assert.equal(r.code, 0, `${what}: ${r.stderr}`);
      const step = `${disable ? 'Disabling' : 'Enabling'} of "${target.pseudo}" user...\t`;
      assert.equal(r.stdout.replace(/\t+/g, '\t'), banner[word] + check.replace(/\t+/, '\t') + '[OK]\n' + step + '[OK]\n', what);
      assert.equal(target.disabled, disable, what);
    }
    assert.equal(toggles, c.refused || c.already ? 0 : 1, what);
  }

  // Raw: the reply, then the user of the event.
  const { f, vn } = await world(t, 'userAdmin');
  const raw = await vn(['users', 'disable', 'Bob', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const objects = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objects.map((o) => o.id), [IDS.userBob, IDS.userBob]);
  assert.equal(objects[0].disabled, true);
  assert.equal(f.state.users.get(IDS.userBob).disabled, true);
});

test('users disable: a reply showing the other state (switched meanwhile by someone else) is a failure, with no wait', async (t) => {
  for (const [cmd, initially, verb] of [['disable', false, 'disabled'], ['enable', true, 'enabled']]) {
    const { f, vn } = await world(t, 'userAdmin');
    const ada = f.state.users.get(IDS.userAda);
    ada.disabled = initially;
    const toggle = handler('PUT', '/users/:id/enable-disable');
    // Someone else switches ada between our check and our toggle; the factory then switches her back.
    f.route('PUT', '/users/:id/enable-disable', (c) => {
      ada.disabled = !ada.disabled;
      toggle(c);
    });
    const r = await vn(['users', cmd, 'ada']);
    assert.equal(r.code, 1, cmd);
    assert.match(r.stdout, /user\.\.\.\t+\[KO\]\n$/, cmd);
    assert.equal(stderrError(r), `Error: the user "ada" has not been ${verb}, its state changed meanwhile\n`, cmd);
    assert.equal(ada.disabled, initially, cmd);
  }
});

test('user arguments complete with "me", then every pseudo for a user administrator', async (t) => {
  const cases = [
    { roles: 'none', want: 'me\n:4\n' },
    { roles: 'projectAdmin', want: 'me\n:4\n' },
    { roles: 'userAdmin', want: 'me\nBob\nada\ncarol\ntester\n:4\n' },
  ];
  for (const c of cases) {
    for (const cmd of ['get', 'update', 'disable', 'enable']) {
      const { vn } = await world(t, c.roles);
      const r = await vn(['__complete', 'users', cmd, '']);
      assert.equal(r.stdout, c.want, `${c.roles} ${cmd}`);
    }
  }
  // A listing that fails leaves "me" alone.
  const { f, vn } = await world(t, 'superAdmin');
  f.script('GET', '/api/v1/users', { status: 500, body: { error: 'down' } });
  assert.equal((await vn(['__complete', 'users', 'get', ''])).stdout, 'me\n:4\n');
});
