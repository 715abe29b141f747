// The `projects members` commands seen from outside, against the fake factory: the member list
// and its headers (on every page, whatever --noheader says, and on a terminal at each page
// change), the addition with its invitee look-up and role checks, the change of roles, the
// removal with its confirmation, and leaving a project. The fake keeps the members it is sent,
// so every case also checks what the project's members became.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, ME } from '../fakes/factory_routes/_lib.mjs';
import { memberOf } from '../fakes/factory_routes/members.mjs';
import { world, requests, warnings, cells, onTerminal } from './projects_world.mjs';

const ALPHA = IDS.projectAlpha;
const MEMBERS = `/projects/${ALPHA}/members`;
const role = (f, label, object = 'project') => f.state.roles.find((r) => r.label === label && r.object === object);
const user = (f, pseudo) => f.state.users.items.find((u) => u.pseudo === pseudo);
const membersOf = (f, id = ALPHA) => f.state.members.get(`projects/${id}`) ?? [];
// Pseudo and role labels of each member of the project, as the fake holds them.
const held = (f, id = ALPHA) => membersOf(f, id).map((m) => `${m.pseudo}:${m.roles.map((r) => r.label).join('+')}`);
const puts = (f) => f.log.filter((e) => e.method === 'PUT' && e.path.startsWith('/api/v1/projects/'));
const memberRequests = (f) => requests(f).filter((r) => /\/members|\/roles/.test(r));
const errorOf = (r) => r.stderr.replace(/^time=.*\n/gm, '');
// Step lines as typed: the column writer pads them to a common tab stop, or leaves the tab out
// when the text fills whole stops.
const steps = (text) => text.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1');

test('members list: the header chosen by each page\'s first member, rows by their own, nothing without members', async (t) => {
  const { f, vn, add } = await world(t);
  const mixed = add({ slug: 'mixed', name: 'Mixed' });
  const [ada, bob] = [user(f, 'ada'), user(f, 'Bob')];
  const plain = memberOf(ada, 'project', mixed.id, [role(f, 'developer'), role(f, 'reader')], '');
  const invited = memberOf(bob, 'project', mixed.id, [role(f, 'reader')], 'pending');
  const empty = add({ slug: 'empty', name: 'Empty' });

  const SHORT = ['Pseudo', 'Type', 'Roles'];
  const LONG = ['Pseudo', 'Type', 'Full_Name', 'Roles', 'Invitation_status'];
  const cases = [
    {
      name: 'every member invited: the long header',
      args: ['alpha'],
      rows: [LONG, ['tester', 'user', 'Tess Ter', 'owner', 'accepted'], ['ada', 'user', 'Ada Lovelace', 'developer', 'accepted']],
    },
    {
      name: 'first without invitation status: the short header, each row its own shape',
      members: [plain, invited],
      args: ['mixed'],
      rows: [SHORT, ['ada', 'user', 'developer, reader'], ['Bob', 'user', 'Bob Builder', 'reader', 'pending']],
    },
    {
      name: 'first invited: the long header',
      members: [invited, plain],
      args: ['get', 'mixed', '--noheader'],
      rows: [LONG, ['Bob', 'user', 'Bob Builder', 'reader', 'pending'], ['ada', 'user', 'developer, reader']],
    },
    {
      name: 'blocks, the invitation lines only for an invited member',
      members: [plain, invited],
      args: ['mixed', '-v'],
      rows: [
        ['Member ID:', ada.id], ['Pseudo:', 'ada'], ['Type:', 'user'], ['Role(s):', 'developer, reader'],
        ['Member ID:', bob.id], ['Pseudo:', 'Bob'], ['Type:', 'user'], ['Role(s):', 'reader'], ['Full name:', 'Bob Builder'], ['Invitation status:', 'pending'],
      ],
      blank: 1,
    },
    { name: 'no member: nothing at all', args: ['empty'], rows: [] },
    { name: 'no member, blocks: nothing at all', args: ['empty', '-v'], rows: [] },
  ];
  for (const c of cases) {
    if (c.members) f.state.members.set(`projects/${mixed.id}`, c.members);
    const args = c.args[0] === 'get' ? c.args : ['list', ...c.args];
    const r = await vn(['projects', 'members', ...args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.deepEqual(cells(r.stdout), c.rows, c.name);
    assert.equal(r.stdout.split('\n\n').length - 1, c.blank ?? 0, c.name);
  }
  assert.equal(membersOf(f, empty.id).length, 0);
});

test('members list: one header per page of 50, also with --noheader; raw pages', async (t) => {
  const { f, vn, add } = await world(t);
  const big = add({ slug: 'big', name: 'Big' });
  const list = [];
  for (let i = 0; i < 120; i++) {
    list.push(memberOf({ id: `66666666-0000-4000-8000-${String(i).padStart(12, '0')}`, pseudo: `m${i}` }, 'project', big.id, [role(f, 'reader')], ''));
  }
  f.state.members.set(`projects/${big.id}`, list);
  for (const extra of [[], ['--noheader']]) {
    f.log.length = 0;
    const r = await vn(['projects', 'members', 'list', 'big', ...extra]);
    assert.equal(r.code, 0, r.stderr);
    const rows = cells(r.stdout);
    assert.equal(rows.length, 123, extra.join());
    for (const at of [0, 51, 102]) assert.deepEqual(rows[at], ['Pseudo', 'Type', 'Roles'], `${extra.join()} line ${at}`);
    assert.deepEqual(rows[122], ['m119', 'user', 'reader']);
    assert.deepEqual(
      memberRequests(f),
      [1, 2, 3].map((n) => `GET /projects/${big.id}/members?page=${n}&per_page=50`),
    );
  }
  const raw = await vn(['projects', 'members', 'list', 'big', '--rawoutput']);
  const pages = raw.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(pages.map((p) => p.length), [50, 50, 20]);
  assert.equal(pages[2][19].pseudo, 'm119');
});

test('members list on a terminal: the header on top of every page shown', async (t) => {
  const { f, home, add } = await world(t);
  const big = add({ slug: 'big', name: 'Big' });
  const list = [];
  for (let i = 0; i < 40; i++) {
    list.push(memberOf({ id: `66666666-0000-4000-8000-${String(i).padStart(12, '0')}`, pseudo: `m${i}` }, 'project', big.id, [role(f, 'reader')], ''));
  }
  f.state.members.set(`projects/${big.id}`, list);
  // --noheader changes nothing here either: every page still gets its header.
  const term = onTerminal(home, ['projects', 'members', 'list', 'big', '--noheader'], { rows: 20 });
  let at = await term.waitFor('Page: 1/3 - Navigation: (N)ext/(Q)uit');
  term.send('n');
  at = await term.waitFor('Page: 2/3', at);
  term.send('n');
  at = await term.waitFor('Page: 3/3', at);
  term.send('q');
  assert.equal(await term.done, 0);
  const out = term.output().replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  assert.equal(out.split('Pseudo\t').length - 1, 3);
  assert.match(out, /m39 \t+ user \t+ reader/);
});

test('members add: exact invitable pseudos, every one found before the one PUT, and the role checks', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '-- Addition of members in project requested by user --\n';
  const init = (pseudo, roles) => `Initialization: member "${pseudo}", with role(s) "${roles}" for the project "alpha"...\t[OK]\n`;
  const roles = (...labels) => labels.map((l) => role(f, l));
  const cases = [
    {
      name: 'the second pseudo unknown, after the first one\'s [OK]',
      args: ['carol', 'nobody', '-r', 'reader'],
      stdout: [BANNER, init('carol', 'reader')],
      err: 'Error: no member has been found with the identifier "nobody"\n',
    },
    { name: 'a pseudo only contained in an invitable one', args: ['car', '-r', 'reader'], stdout: [BANNER], err: 'Error: no member has been found with the identifier "car"\n' },
    { name: 'a current member is no invitee', args: ['ada', '-r', 'reader'], stdout: [BANNER], err: 'Error: no member has been found with the identifier "ada"\n' },
    {
      name: 'two labels not offered, in left-over order',
      args: ['carol', '-r', 'reader,nope,never'],
      stdout: [BANNER],
      err: "Error: the following roles are not available for the object 'project': never, nope\n",
      noInvitees: true,
    },
    {
      name: 'a label twice: the singular',
      args: ['carol', '-r', 'reader', '-r', 'reader'],
      stdout: [BANNER],
      err: "Error: the following role is not available for the object 'project': reader\n",
      noInvitees: true,
    },
    { name: 'a label of another kind', args: ['carol', '-r', 'member'], stdout: [BANNER], err: "Error: the following role is not available for the object 'project': member\n", noInvitees: true },
    {
      name: 'no member argument',
      args: ['-r', 'reader'],
      stdout: [BANNER],
      err: 'Error: a member ID is required for the wanted operation (user or team ID), please provide one\n',
      log: 'no member ID argument in the command line (can be user or team ID)',
      noInvitees: true,
    },
    // The factory would add nobody and the command would say [OK]: refused before anything is asked.
    { name: 'an empty role list', args: ['carol', '-r', ''], stdout: [BANNER], err: 'Error: required flag(s) "role" not set\n', noRoles: true },
    { name: 'no --role at all', args: ['carol'], stdout: [], err: 'Error: required flag(s) "role" not set\n', noRoles: true },
    // Last: carol is a member afterwards, no more an invitee.
    {
      name: 'a user and a team, by their exact pseudos',
      args: ['carol', 'Ops', '-r', 'reader', '-r', 'developer'],
      stdout: [BANNER, init('carol', 'reader, developer'), init('Ops', 'reader, developer'), 'Request the factory to add the member(s)...\t[OK]\n'],
      sent: () => [
        { id: user(f, 'carol').id, pseudo: 'carol', type: 'user', roles: roles('developer', 'reader') },
        { id: IDS.teamOps, pseudo: 'Ops', type: 'team', roles: roles('developer', 'reader') },
      ],
      held: ['tester:owner', 'ada:developer', 'carol:developer+reader', 'Ops:developer+reader'],
    },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const before = held(f);
    const r = await vn(['projects', 'members', 'add', 'alpha', ...c.args]);
    assert.equal(steps(r.stdout), c.stdout.join(''), c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(errorOf(r), c.err, c.name);
      assert.deepEqual(puts(f), [], c.name);
      assert.deepEqual(held(f), before, c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      assert.equal(puts(f).length, 1, c.name);
      const body = puts(f)[0].json.map(({ id, pseudo, type, roles: rs }) => ({ id, pseudo, type, roles: rs }));
      assert.deepEqual(body, c.sent(), c.name);
      assert.deepEqual(held(f), c.held, c.name);
    }
    if (c.log) assert.match(r.stderr, new RegExp(`level=error msg="${c.log.replace(/[()]/g, '\\$&')}"`), c.name);
    const asked = memberRequests(f);
    if (c.noRoles) assert.deepEqual(asked, [], c.name);
    else if (c.noInvitees) assert.deepEqual(asked, ['GET /roles?object_type=project&page=1&per_page=50'], c.name);
  }
  // The invitees are asked with the typed text as a substring filter, one look-up per argument.
  f.log.length = 0;
  await vn(['projects', 'members', 'add', 'alpha', 'Bob', '-r', 'reader']);
  assert.deepEqual(memberRequests(f), [
    'GET /roles?object_type=project&page=1&per_page=50',
    `GET ${MEMBERS}?filters=pseudo~=*Bob*&page=1&per_page=50&to_invite=true`,
    `PUT ${MEMBERS}`,
  ]);
});

test('members update: by pseudo or UUID, unknown names ignored, none found, no --role', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '-- Modification of member roles in project requested by user --\n';
  const init = (pseudo, roles) => `Initialization: member "${pseudo}", with role(s) "${roles}" for the project "Alpha"...\t[OK]\n`;
  const DONE = 'Request the factory to update the member(s)...\t[OK]\n';
  const cases = [
    { name: 'by pseudo', args: ['ada', '-r', 'owner'], stdout: BANNER + init('ada', 'owner') + DONE, held: ['tester:owner', 'ada:owner'], sent: ['ada'] },
    { name: 'by UUID', args: [IDS.userAda, '-r', 'reader,developer'], stdout: BANNER + init('ada', 'reader, developer') + DONE, held: ['tester:owner', 'ada:developer+reader'], sent: ['ada'] },
    { name: 'an unknown name beside a member', args: ['nobody', 'ada', '-r', 'reader'], stdout: BANNER + init('ada', 'reader') + DONE, held: ['tester:owner', 'ada:reader'], sent: ['ada'] },
    { name: 'two members, in the factory\'s order', args: ['ada', ME.pseudo, '-r', 'owner'], stdout: BANNER + init('tester', 'owner') + init('ada', 'owner') + DONE, held: ['tester:owner', 'ada:owner'], sent: ['tester', 'ada'] },
    { name: 'no member found', args: ['nobody', '-r', 'reader'], stdout: BANNER, err: 'Error: no member to update found in the list for the given object\n' },
    { name: 'no --role', args: ['ada'], stdout: BANNER, err: 'Error: required flag(s) "role" not set\n' },
    { name: 'no member argument', args: ['-r', 'reader'], stdout: BANNER, err: 'Error: a member ID is required for the wanted operation (user or team ID), please provide one\n' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const before = held(f);
    const r = await vn(['projects', 'members', 'update', 'alpha', ...c.args]);
    assert.equal(steps(r.stdout), c.stdout, c.name);
    assert.equal(r.code, c.err ? 1 : 0, `${c.name}: ${r.stderr}`);
    if (c.err) {
      assert.equal(errorOf(r), c.err, c.name);
      assert.deepEqual(puts(f), [], c.name);
      assert.deepEqual(held(f), before, c.name);
      continue;
    }
    assert.deepEqual(puts(f).map((e) => e.json.map((m) => m.pseudo)), [c.sent], c.name);
    assert.deepEqual(held(f), c.held, c.name);
  }
});

test('members delete: -f, y, n, end of input, no match', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '-- Deletion of member from project requested by user --\n';
  const init = (pseudo) => `Initialization: member "${pseudo}", to be deleted from the project "Alpha"...\t[OK]\n`;
  const QUESTION = "Are you sure you want to delete the member(s) 'ada, Bob'? (Y/n)\n> ";
  const DONE = 'Request the factory to delete the member(s)...\t[OK]\n';
  const cases = [
    { name: '-f', args: ['-f'], stdout: BANNER + init('ada') + init('Bob') + DONE, gone: true },
    { name: 'y', input: 'y\n', stdout: BANNER + init('ada') + init('Bob') + QUESTION + DONE, gone: true },
    { name: 'n', input: 'n\n', stdout: BANNER + init('ada') + init('Bob') + QUESTION },
    { name: 'end of input', input: '', stdout: BANNER + init('ada') + init('Bob') + QUESTION, err: 'Error: no answer given: the standard input has ended\n' },
  ];
  for (const c of cases) {
    f.state.members.set(`projects/${ALPHA}`, [
      memberOf(user(f, ME.pseudo), 'project', ALPHA, [role(f, 'owner')]),
      memberOf(user(f, 'ada'), 'project', ALPHA, [role(f, 'developer')]),
      memberOf(user(f, 'Bob'), 'project', ALPHA, [role(f, 'reader')]),
    ]);
    f.log.length = 0;
    const r = await vn(['projects', 'members', 'delete', 'alpha', 'Bob', IDS.userAda, 'nobody', ...(c.args ?? [])], { input: c.input });
    assert.equal(r.code, c.err ? 1 : 0, `${c.name}: ${r.stderr}`);
    assert.equal(steps(r.stdout), c.stdout, c.name);
    if (c.err) assert.equal(errorOf(r), c.err, c.name);
    if (c.gone) {
      assert.deepEqual(puts(f).map((e) => e.json.map((m) => [m.pseudo, m.roles])), [[['ada', []], ['Bob', []]]], c.name);
      assert.deepEqual(held(f), ['tester:owner'], c.name);
    } else {
      assert.deepEqual(puts(f), [], c.name);
      assert.equal(held(f).length, 3, c.name);
    }
  }
  // No member matches: a warning, no question, nothing sent, and success.
  f.log.length = 0;
  const r = await vn(['projects', 'members', 'delete', 'alpha', 'nobody', 'carol']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(steps(r.stdout), BANNER);
  assert.deepEqual(warnings(r.stderr), ['no member given to delete found in the members list for the given object']);
  assert.deepEqual(puts(f), []);
});

test('members quit: the project named by its name; leave and bye; not a member any more', async (t) => {
  const { f, vn, add } = await world(t);
  const QUIT = (name) => `-- Membership quitting requested by user --\nRequest the factory to quit the project "${name}" membership...\t`;
  const r = await vn(['projects', 'members', 'quit', 'alpha']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(steps(r.stdout), QUIT('Alpha') + '[OK]\n');
  assert.deepEqual(held(f), ['ada:developer']);
  assert.deepEqual(memberRequests(f).slice(-1), [`PUT /projects/${ALPHA}/members-bye`]);

  const again = await vn(['projects', 'members', 'leave', 'alpha']);
  assert.equal(again.code, 1);
  assert.equal(steps(again.stdout), QUIT('Alpha') + '[KO]\n');
  assert.match(errorOf(again), /^Error: .*tester is not a member/);

  const gamma = add({ slug: 'gamma', name: 'Gamma Project' });
  f.state.members.set(`projects/${gamma.id}`, [memberOf(user(f, ME.pseudo), 'project', gamma.id, [role(f, 'owner')])]);
  const bye = await vn(['projects', 'members', 'bye', 'gamma']);
  assert.equal(steps(bye.stdout), QUIT('Gamma Project') + '[OK]\n');
  assert.deepEqual(held(f, gamma.id), []);

  const missing = await vn(['projects', 'members', 'quit']);
  assert.equal(missing.code, 1);
  assert.equal(errorOf(missing), 'Error: A project ID is required for the wanted operation, please provide one\n');
});
