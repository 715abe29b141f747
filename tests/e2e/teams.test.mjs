// The `teams` group seen from outside, against the fake factory: which team each form of
// identifier finds and what it costs, the list and one team's views, the creation and the
// update with their waits for the team events (the tests step in through the fake's eventHook
// to precede, replace or hold those events), the deletion's confirmation, the invitation and the
// member commands, and the completions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, ME, now, uuid } from '../fakes/factory_routes/_lib.mjs';
import { eventMessage, errorEvent } from '../fakes/factory.mjs';
import { memberOf } from '../fakes/factory_routes/members.mjs';
import { world, requests, warnings, cells, until } from './projects_world.mjs';

const OPS = IDS.teamOps;
const errorOf = (r) => r.stderr.replace(/^time=.*\n/gm, '');
// Step lines as typed: the column writer pads them to a common tab stop, or leaves the tab out
// when the text fills whole stops (and drops it at the end of an unfinished line).
const steps = (text) => text.replace(/\t*(\[OK\]|\[KO\])/g, '\t$1').replace(/\t+$/, '');
const teamRequests = (f) => requests(f).filter((r) => / \/teams/.test(r));
const list = (filter) => `GET /teams?filters=${filter}&page=1&per_page=50`;
const notFound = (id, n) => `the team identifier '${id}' has not been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}')`;
const tooMany = (id, n) =>
  `too many team identifiers have been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}'). Please try to use the slug/alias instead of the team name`;
const unclear = (id) =>
  `Error: no team has been clearly identified with "${id}", check out the previous warning messages that may give you an explanation\n`;

// A team in the fake's world, with every field a created one has.
function addTeam(f, fields) {
  const t = {
    id: uuid(),
    obj_type: 'team',
    created_at: now(),
    updated_at: now(),
    status: 'private',
    description: '',
    user_creator_id: ME.id,
    user_creator_pseudo: ME.pseudo,
    nb_user_members: 1,
    ...fields,
  };
  f.state.teams.items.push(t);
  f.state.members.set(`teams/${t.id}`, [memberOf(f.state.users.get(ME.id), 'team', t.id, [f.state.roles[3]])]);
  return t;
}

test('teams get: each form of identifier, the requests it costs, its warnings and errors', async (t) => {
  const { f, vn } = await world(t);
  const gamma = addTeam(f, { id: '3b3b3b3b-3b3b-4b3b-8b3b-3b3b3b3b3b3b', slug: 'gamma', name: 'Gamma Team' });
  const hex = addTeam(f, { slug: 'deadbeef', name: 'Hex slug' });
  addTeam(f, { slug: 'twin-a', name: 'Twin' });
  addTeam(f, { slug: 'twin-b', name: 'Twin' });
  const unknown = '0f0f0f0f-0000-4000-8000-000000000000';
  const read = (id) => `GET /teams/${id}`;
  const cases = [
    { name: 'slug', arg: 'ops', reqs: [list('slug=ops')], slug: 'ops' },
    { name: 'name, after the slug warning', arg: 'Gamma Team', reqs: [list('slug=Gamma Team'), list('name=Gamma Team')], warn: [notFound('Gamma Team', 0)], slug: 'gamma' },
    { name: 'UUID', arg: gamma.id, reqs: [read(gamma.id)], slug: 'gamma' },
    { name: 'partial UUID', arg: '3b3b3b3b', reqs: [read('3b3b3b3b')], slug: 'gamma' },
    { name: 'slug-UUID', arg: 'gamma_3b3b3b3b', reqs: [read('gamma_3b3b3b3b')], slug: 'gamma' },
    { name: '8-hex slug after a silent failed read', arg: 'deadbeef', reqs: [read('deadbeef'), list('slug=deadbeef')], slug: hex.slug },
    { name: 'shared name', arg: 'Twin', reqs: [list('slug=Twin'), list('name=Twin')], warn: [notFound('Twin', 0), tooMany('Twin', 1)], err: unclear('Twin') },
    { name: 'unknown UUID: silent read, then both lists', arg: unknown, reqs: [read(unknown), list(`slug=${unknown}`), list(`name=${unknown}`)], warn: [notFound(unknown, 0), notFound(unknown, 1)], err: unclear(unknown) },
    { name: 'no argument', arg: null, reqs: [], err: 'Error: An team ID is required for the wanted operation, please provide one\n', log: 'No team ID argument in the command line' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['teams', 'get', ...(c.arg === null ? [] : [c.arg])]);
    assert.deepEqual(teamRequests(f), c.reqs, c.name);
    assert.deepEqual(warnings(r.stderr), c.warn ?? [], c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(errorOf(r), c.err, c.name);
      assert.equal(r.stdout, '', c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      const rows = cells(r.stdout);
      assert.deepEqual(rows[0], ['ID', 'Slug', 'Name', 'Status', 'Number_of_members'], c.name);
      assert.equal(rows[1][1], c.slug, c.name);
      assert.match(rows[1][0], /^[0-9a-f-]{36}$/, `${c.name}: one team shows its whole UUID`);
    }
    if (c.log) assert.match(r.stderr, new RegExp(`level=error msg="${c.log}"`), c.name);
  }
});

test('teams list and get: rows, blocks and raw pages', async (t) => {
  const { f, vn } = await world(t);
  for (let i = 1; i <= 59; i++) addTeam(f, { slug: `t${String(i).padStart(2, '0')}`, name: `Team ${i}`, description: i === 1 ? 'first' : '' });

  const table = await vn(['teams', 'list']);
  assert.equal(table.code, 0, table.stderr);
  const rows = cells(table.stdout);
  assert.equal(rows.length, 61, 'one header for the run, then every team');
  assert.deepEqual(rows[0], ['ID', 'Slug', 'Name', 'Status', 'Number_of_members']);
  assert.deepEqual(rows[1], ['55555555', 'ops', 'Ops', 'public', '2']);
  assert.deepEqual(rows[60].slice(1), ['t59', 'Team 59', 'private', '1']);
  assert.deepEqual(teamRequests(f), ['GET /teams?page=1&per_page=50', 'GET /teams?page=2&per_page=50']);

  const noHeader = await vn(['teams', 'ls', '--noheader', '--notrunc']);
  assert.deepEqual(cells(noHeader.stdout)[0], [OPS, 'ops', 'Ops', 'public', '2']);

  const blocks = await vn(['teams', 'list', '-v']);
  const lines = blocks.stdout.split('\n\n');
  assert.equal(lines.length, 60);
  assert.deepEqual(cells(lines[0]), [['ID:', OPS], ['Slug:', 'ops'], ['Name:', 'Ops'], ['Status:', 'public'], ['Description:', 'the operations team'], ['Number_of_members:', '2']]);
  assert.deepEqual(cells(lines[2])[4], ['Description:', '[Not set]']);

  const raw = await vn(['teams', 'list', '--rawoutput']);
  const pages = raw.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(pages.map((p) => p.length), [50, 10]);
  assert.equal(pages[0][0].id, OPS);

  const one = await vn(['teams', 'get', 'ops', '-v']);
  assert.deepEqual(cells(one.stdout)[0], ['ID:', OPS]);
  const rawOne = await vn(['teams', 'get', 'ops', '--rawoutput']);
  assert.equal(JSON.parse(rawOne.stdout).slug, 'ops');
});

test('teams add: the body, the wait for its team-add event and what ends it otherwise', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '------ Team creation requested by user -----\n';
  const CREATING = (name) => `Creation of "${name}" team...\t`;
  const other = addTeam(f, { slug: 'bystander', name: 'Bystander' });
  const cases = [
    {
      name: 'the awaited event after noise: other teams, other events, errors about others',
      team: 'Noise Team',
      hook: (m) => [
        eventMessage('event:team-add', { ...other }),
        eventMessage('event:team-state-change', { ...m.data }),
        errorEvent({ objectType: 'team', objectId: other.id, objectSlug: 'bystander', error: 'not about us' }),
        eventMessage('event:team-cache-invalidate', {}),
        m,
      ],
      stdout: (n, s) => BANNER + CREATING(n) + `[OK]\nSlug of the created team: ${s}\n`,
    },
    {
      name: 'public, with a description',
      team: 'Open Team',
      args: ['--public', '-d', 'open to all'],
      body: { status: 'public', description: 'open to all' },
      stdout: (n, s) => BANNER + CREATING(n) + `[OK]\nSlug of the created team: ${s}\n`,
    },
    {
      name: 'an error event about the created team, by UUID',
      team: 'Failing Team',
      hook: (m) => [errorEvent({ objectType: 'team', objectId: m.data.id, status: '409', error: 'conflict', detailed: 'already there' })],
      code: 1,
      stdout: (n) => BANNER + CREATING(n) + '[KO]\n',
      err: 'Error: Status: 409 - Message: conflict\nDetailed error: already there\n',
    },
    {
      name: 'an error event naming the team as typed: matched by the slug formed from it',
      team: 'Slugged Team',
      hook: () => [errorEvent({ objectType: 'team', objectSlug: 'Slugged Team', status: '500', error: 'broken' })],
      code: 1,
      stdout: (n) => BANNER + CREATING(n) + '[KO]\n',
      err: 'Error: Status: 500 - Message: broken\n',
    },
    {
      name: 'the session expired',
      team: 'Late Team',
      hook: () => [errorEvent({ type: 'event:session-expired', objectType: 'session', status: '401', error: 'the session has expired' })],
      code: 1,
      stdout: (n) => BANNER + CREATING(n) + '[KO]\n',
      err: 'Error: the session has expired\n',
    },
    {
      name: 'an awaited event that does not decode: its error, no [KO]',
      team: 'Garbled Team',
      hook: (m) => [{ ...m, data: 'not a team' }],
      code: 1,
      stdout: (n) => BANNER + CREATING(n).trimEnd(),
      err: 'Error: json: cannot decode string into VNTeam\n',
    },
    { name: 'an empty name', team: '', code: 1, stdout: () => BANNER, err: 'Error: please provide a name for your team\n', log: 'Empty name for team during creation', noPost: true },
    { name: 'refused by the factory', team: 'Ops', code: 1, stdout: (n) => BANNER + CREATING(n) + '[KO]\n', err: 'Error: team ops already exists\n' },
  ];
  for (const c of cases) {
    f.eventHook = c.hook ?? null;
    f.log.length = 0;
    const r = await vn(['teams', 'add', '--name', c.team, ...(c.args ?? [])]);
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    assert.equal(steps(r.stdout), c.stdout(c.team, c.team.toLowerCase().replace(/ /g, '-')), c.name);
    if (c.err instanceof RegExp) assert.match(errorOf(r), c.err, c.name);
    else if (c.err) assert.equal(errorOf(r), c.err, c.name);
    if (c.log) assert.match(r.stderr, new RegExp(`level=error msg="${c.log}"`), c.name);
    const posts = f.log.filter((e) => e.method === 'POST' && e.path === '/api/v1/teams');
    assert.equal(posts.length, c.noPost ? 0 : 1, c.name);
    if (posts.length) {
      const { name, description, status } = posts[0].json;
      assert.deepEqual({ name, description, status }, { name: c.team, description: '', status: 'private', ...c.body }, c.name);
    }
  }
  // The subscriptions of the command, in order, and the fake's own events went to it.
  assert.deepEqual(
    f.state.registrations.slice(0, 4).map((r) => r.name),
    ['event:error', 'event:session-expired', 'event:team-add', 'event:team-state-change'],
  );
  assert.ok(f.delivered.some((m) => m.type === 'event:team-add' && m.data.name === 'Open Team' && m.clients === 1));
});

test('teams add: raw output, nonblocking, and a wait that goes on while nothing comes', async (t) => {
  const { f, vn } = await world(t);
  // Raw mode: the reply, then the team of the event (told apart here by its member count).
  f.eventHook = (m) => [{ ...m, data: { ...m.data, nb_user_members: 7 } }];
  const raw = await vn(['teams', 'add', '--name', 'Raw Team', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const objects = raw.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objects.map((o) => [o.slug, o.nb_user_members]), [['raw-team', 1], ['raw-team', 7]]);

  f.eventHook = null;
  const quick = await vn(['teams', 'add', '--name', 'Quick Team', '--nonblocking', '--rawoutput']);
  assert.equal(quick.stdout.trim().split('\n').length, 1, 'no event: the reply alone');
  const before = f.state.registrations.length;
  const nb = await vn(['teams', 'add', '--name', 'Fast Team', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(steps(nb.stdout), '------ Team creation requested by user -----\nCreation of "Fast Team" team...\t[OK]\nSlug of the created team: fast-team\n');
  assert.equal(f.state.registrations.length, before, 'no subscription');

  // Held back: still waiting well after the team was made; the run is ended from outside.
  f.eventHook = () => [];
  let created = false;
  const held = await vn(['teams', 'add', '--name', 'Held Team'], {
    onSpawn: async (child) => {
      await until(() => f.state.teams.items.some((x) => x.name === 'Held Team'), 10000, 'the creation');
      await new Promise((ok) => setTimeout(ok, 700));
      created = child.exitCode === null;
      child.kill('SIGINT');
    },
  });
  assert.ok(created, 'the command was still waiting');
  assert.equal(held.code, 4);
  assert.doesNotMatch(held.stdout, /\[OK\]/);
});

test('teams update: always sent, the visibility as a bool text, the wait for team-state-change', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '------- Team update requested by user ------\n';
  const cases = [
    { name: 'no flag: sent as it stands', args: [], sent: { name: 'Ops', description: 'the operations team', status: 'public' } },
    { name: '--public false', args: ['--public', 'false'], sent: { name: 'Ops', description: 'the operations team', status: 'private' } },
    { name: '--public True', args: ['--public', 'True'], sent: { name: 'Ops', description: 'the operations team', status: 'public' } },
    { name: 'name and an emptied description', args: ['-n', 'Operations', '-d', ''], sent: { name: 'Operations', description: '', status: 'public' } },
    { name: '--public maybe', args: ['--public', 'maybe'], err: 'Error: strconv.ParseBool: parsing "maybe": invalid syntax\n' },
    {
      name: 'an error event about the team',
      args: [],
      hook: () => [errorEvent({ objectType: 'team', objectId: OPS, status: '500', error: 'no way' })],
      err: 'Error: Status: 500 - Message: no way\n',
      ko: true,
      sent: { name: 'Operations', description: '', status: 'public' },
    },
  ];
  for (const c of cases) {
    f.eventHook = c.hook ?? null;
    f.log.length = 0;
    const r = await vn(['teams', 'update', 'ops', ...c.args]);
    const putsSent = f.log.filter((e) => e.method === 'PUT' && e.path === `/api/v1/teams/${OPS}`);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(errorOf(r), c.err, c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    }
    if (!c.sent) {
      assert.deepEqual(putsSent, [], c.name);
      assert.equal(r.stdout, BANNER, c.name);
      continue;
    }
    assert.equal(steps(r.stdout), BANNER + `Update of "${c.sent.name}" team...\t${c.ko ? '[KO]' : '[OK]'}\n`, c.name);
    assert.equal(putsSent.length, 1, c.name);
    const { name: n, description, status } = putsSent[0].json;
    assert.deepEqual({ name: n, description, status }, c.sent, c.name);
    const ops = f.state.teams.get(OPS);
    assert.deepEqual({ name: ops.name, description: ops.description, status: ops.status }, c.sent, c.name);
  }
  f.eventHook = null;
  const raw = await vn(['teams', 'update', 'ops', '--rawoutput']);
  assert.deepEqual(raw.stdout.trim().split('\n').map((l) => JSON.parse(l).id), [OPS, OPS], 'the reply, then the event\'s team');
});

test('teams delete: -f, y, n, end of input; no wait', async (t) => {
  const { f, vn } = await world(t);
  const BANNER = '------ Team deletion requested by user -----\n';
  const QUESTION = (s) => `Are you sure you want to delete the team '${s}'? (Y/n)\n> `;
  const DELETED = (s) => `Deletion of "${s}" team...\t[OK]\n`;
  const cases = [
    { name: '-f', args: ['-f'], gone: true, out: (s) => BANNER + DELETED(s) },
    { name: 'y, through the alias', cmd: 'del', input: 'y\n', gone: true, out: (s) => BANNER + QUESTION(s) + DELETED(s) },
    { name: 'n', input: 'n\n', gone: false, out: (s) => BANNER + QUESTION(s) },
    { name: 'end of input', input: '', gone: false, code: 1, out: (s) => BANNER + QUESTION(s), err: 'Error: no answer given: the standard input has ended\n' },
  ];
  f.state.registrations.length = 0;
  for (const [i, c] of cases.entries()) {
    const team = addTeam(f, { slug: `victim-${i}`, name: `Victim ${i}` });
    f.log.length = 0;
    const r = await vn(['teams', c.cmd ?? 'delete', team.slug, ...(c.args ?? [])], { input: c.input });
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    assert.equal(steps(r.stdout), c.out(team.slug), c.name);
    if (c.err) assert.equal(errorOf(r), c.err, c.name);
    assert.equal(f.state.teams.get(team.id) === undefined, c.gone, c.name);
    assert.deepEqual(teamRequests(f).filter((x) => x.startsWith('DELETE')), c.gone ? [`DELETE /teams/${team.id}`] : [], c.name);
  }
  assert.equal(f.state.registrations.length, 0, 'deletion waits for nothing');
});

test('teams members: invite by exact pseudo, list, roles, removal and leaving', async (t) => {
  const { f, vn } = await world(t);
  const dev = addTeam(f, { slug: 'dev', name: 'Dev' });
  const INVITE = '------- Invitation requested by user -------\n';
  const carol = f.state.users.items.find((u) => u.pseudo === 'carol');

  // The invitee record goes as the invitables list gave it.
  const inv = await vn(['teams', 'members', 'invite', 'ops', 'carol', 'ignored']);
  assert.equal(inv.code, 0, inv.stderr);
  assert.equal(steps(inv.stdout), INVITE + 'Sending an invitation to "carol" to join "ops" team...\t[OK]\n');
  const post = f.log.find((e) => e.method === 'POST' && e.path === `/api/v1/teams/${OPS}/members/invitation`);
  const listed = memberOf(carol, 'team', OPS, [], '');
  assert.deepEqual(post.json, listed);
  assert.ok(f.log.some((e) => e.path === `/api/v1/teams/${OPS}/members` && e.query.includes('to_invite=true') && e.query.includes('filters=pseudo')));

  const rawInv = await vn(['teams', 'members', 'invite', 'ops', 'Dev', '--rawoutput']);
  assert.deepEqual(JSON.parse(rawInv.stdout).nb_invited_user, 1, 'a team invites another team');

  f.log.length = 0;
  for (const [args, err] of [
    [['ops', 'car'], 'Error: no member has been found with the identifier "car"\n'],
    [['ops'], 'Error: a member ID is required for the wanted operation (user or team ID), please provide one\n'],
    [['nowhere', 'carol'], 'Error: no team has been clearly identified with "nowhere", check out the previous warning messages that may give you an explanation\n'],
  ]) {
    const r = await vn(['teams', 'members', 'invite', ...args]);
    assert.equal(r.code, 1, args.join(' '));
    assert.equal(errorOf(r), err, args.join(' '));
  }
  assert.ok(!f.log.some((e) => e.method === 'POST'), 'nothing sent');

  const shown = await vn(['teams', 'members', 'get', 'ops']);
  assert.deepEqual(cells(shown.stdout), [
    ['Pseudo', 'Type', 'Full_Name', 'Roles', 'Invitation_status'],
    ['tester', 'user', 'Tess Ter', 'owner', 'accepted'],
    ['Bob', 'user', 'Bob Builder', 'member', 'accepted'],
    ['carol', 'user', '[Not set]', 'member', 'pending'],
    ['Dev', 'team', '[Not set]', 'member', 'pending'],
  ]);

  const upd = await vn(['teams', 'members', 'update', 'ops', 'Bob', '-r', 'owner']);
  assert.equal(upd.code, 0, upd.stderr);
  assert.equal(
    steps(upd.stdout),
    '-- Modification of member roles in team requested by user --\n' +
      'Initialization: member "Bob", with role(s) "owner" for the team "Ops"...\t[OK]\n' +
      'Request the factory to update the member(s)...\t[OK]\n',
  );
  const projectRole = await vn(['teams', 'members', 'update', 'ops', 'Bob', '-r', 'developer']);
  assert.equal(errorOf(projectRole), "Error: the following role is not available for the object 'team': developer\n");

  const del = await vn(['teams', 'members', 'delete', 'ops', 'carol', dev.id, '-f']);
  assert.equal(del.code, 0, del.stderr);
  assert.match(steps(del.stdout), /to be deleted from the team "Ops"...\t\[OK\]\n.*\n?Request the factory to delete the member\(s\)...\t\[OK\]\n$/s);
  const held = () => f.state.members.get(`teams/${OPS}`).map((m) => `${m.pseudo}:${m.roles.map((r) => r.label).join('+')}`);
  assert.deepEqual(held(), ['tester:owner', 'Bob:owner']);
  assert.equal(f.state.teams.get(OPS).nb_user_members, 2);

  const quit = await vn(['teams', 'members', 'leave', 'ops']);
  assert.equal(steps(quit.stdout), '-- Membership quitting requested by user --\nRequest the factory to quit the team "Ops" membership...\t[OK]\n');
  assert.deepEqual(held(), ['Bob:owner']);

  const lost = await vn(['teams', 'members', 'list', 'nowhere']);
  assert.equal(lost.code, 1);
  assert.equal(lost.stdout, '');
});

test('teams completions: slugs sorted, members, invitables and the team roles', async (t) => {
  const { f, vn } = await world(t);
  addTeam(f, { slug: 'alpha-team', name: 'Alpha Team' });
  addTeam(f, { slug: 'Zeta', name: 'Zeta' });
  const cases = [
    [['teams', 'get', ''], 'Zeta\nalpha-team\nops\n:4\n'],
    [['teams', 'members', 'update', ''], 'Zeta\nalpha-team\nops\n:4\n'],
    [['teams', 'members', 'delete', 'ops', ''], 'tester\nBob\n:4\n'],
    [['teams', 'members', 'invite', 'ops', 'a'], 'ada\ncarol\nAlpha Team\nZeta\n:4\n'],
    [['teams', 'members', 'update', 'ops', 'Bob', '--role', ''], 'owner\nmember\n:4\n'],
    [['teams', 'members', 'delete', 'nowhere', ''], ':4\n'],
  ];
  for (const [words, want] of cases) {
    const r = await vn(['__complete', ...words]);
    assert.equal(r.stdout, want, words.join(' '));
  }
});
