// `applications build` and the live build monitor off a terminal, against the fake factory
// playing a plan on the builds it starts: the request and its subscriptions, one line per
// update, the summary and the exit status for each way a build ends, what the monitor leaves
// alone, and the modes that do not wait.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DISTRO_REF, IDS } from '../fakes/factory_routes/_lib.mjs';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { world, requests, until } from './projects_world.mjs';

const FAILED = "Error: the application's build encounters an error (failed or canceled)\n";
const BANNER = ['-- Application build requested by user --', 'Building the "hello" application...'];
const OTHER_APP = '99999999-0000-4000-8000-000000000009';

// The line of build `id` of hello on velnora-9, as the monitor writes it.
const line = (id, tag, status, rest = '') => `${id}${tag}hello|velnora-9|${status.padEnd(8)}${rest}`;
const U = '|UPDATE |';

// The run's output cut into its update lines and its summary (whose order is not fixed).
function parts(stdout) {
  const lines = stdout.split('\n');
  assert.equal(lines.pop(), '', 'output ends with a line end');
  assert.deepEqual(lines.slice(0, 2), BANNER);
  const rest = lines.slice(2);
  const updates = rest.filter((l) => l.includes(U));
  assert.deepEqual(rest.slice(0, updates.length), updates, 'updates come before the summary');
  return { updates, summary: rest.slice(updates.length).sort() };
}

const lastBuild = (f) => f.state.builds.items.at(-1).id;

test('applications build: the request, its subscriptions, and the lines and summary of each ending', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { name: 'open then done', plan: [{ status: 'open' }, { status: 'done' }], updates: (id) => [line(id, U, 'open'), line(id, U, 'done')], summary: (id) => [line(id, '|SUCCESS |', 'done')] },
    { name: 'already built', plan: [{ status: 'already built' }], updates: (id) => [line(id, U, 'already built')], summary: (id) => [line(id, '|SUCCESS |', 'already built')] },
    // "closed" is not final: the monitor goes on until done.
    { name: 'closed then done', plan: [{ status: 'closed' }, { status: 'done' }], updates: (id) => [line(id, U, 'closed'), line(id, U, 'done')], summary: (id) => [line(id, '|SUCCESS |', 'done')] },
    {
      name: 'subtask-info',
      plan: [{ status: 'building', event: 'subtask', subtasks: [{ label: 'srpm', state: 'done' }, { label: 'rpm', state: 'building' }] }, { status: 'done', subtasks: [{ label: 'srpm', state: 'done' }, { label: 'rpm', state: 'done' }] }],
      updates: (id) => [line(id, U, 'building', '|Subtasks: srpm [done    ], rpm [building]'), line(id, U, 'done', '|Subtasks: srpm [done    ], rpm [done    ]')],
      summary: (id) => [line(id, '|SUCCESS |', 'done', '|Subtasks: srpm [done    ], rpm [done    ]')],
    },
    {
      name: 'failed with a fault',
      plan: [{ status: 'failed', fault: { code: 42, string: 'missing BuildRequires' } }],
      updates: (id) => [line(id, U, 'failed')],
      summary: (id) => [`${id}|FAILED  | Error code:\t42`, `${id}|FAILED  | Error message:\t'missing BuildRequires'`, line(id, '|FAILED  |', 'failed')].sort(),
      err: FAILED,
    },
    { name: 'failed without a fault', plan: [{ status: 'failed' }], updates: (id) => [line(id, U, 'failed')], summary: (id) => [line(id, '|FAILED  |', 'failed')], err: FAILED },
    {
      name: 'canceled, comment naming a failed build',
      plan: [{ status: 'canceled', comment: 'dependency: build id 1234 status is failed' }],
      updates: (id) => [line(id, U, 'canceled')],
      summary: (id) =>
        [
          line(id, '|CANCELED|', 'canceled'),
          `${id}|CANCELED| Cancellation comment: 'dependency: build id 1234 status is failed'`,
          `${id}|CANCELED| Please run 'vn-cli applications builds get 1234' for more info about cancellation`,
        ].sort(),
      err: FAILED,
    },
    { name: 'canceled, plain comment', plan: [{ status: 'canceled', comment: 'by hand' }], updates: (id) => [line(id, U, 'canceled')], summary: (id) => [line(id, '|CANCELED|', 'canceled'), `${id}|CANCELED| Cancellation comment: 'by hand'`].sort(), err: FAILED },
    // Builds this command did not start and errors about other objects change nothing.
    {
      name: 'other builds and errors ignored',
      plan: [{ other: { id: '99999', status: 'failed' } }, { error: { objectId: OTHER_APP, objectSlug: 'other', error: 'not ours' } }, { status: 'done' }],
      updates: (id) => [line(id, U, 'done')],
      summary: (id) => [line(id, '|SUCCESS |', 'done')],
    },
  ];
  for (const c of cases) {
    f.state.buildPlan = c.plan;
    f.log.length = 0;
    const regs = f.state.registrations.length;
    const r = await vn(['applications', 'build', 'hello', '-c', 'nightly']);
    const id = lastBuild(f);
    assert.equal(r.code, c.err ? 1 : 0, `${c.name}: ${r.stderr}`);
    assert.equal(r.stderr, c.err ?? '', c.name);
    const { updates, summary } = parts(r.stdout);
    assert.deepEqual(updates, c.updates(id), c.name);
    assert.deepEqual(summary, c.summary(id), c.name);
    assert.deepEqual(
      f.state.registrations.slice(regs).map((x) => x.name).filter((n) => n.includes('build')),
      ['event:application-build-info', 'event:application-build-subtask-info'],
      c.name,
    );
  }
  // The request: the type in the query, the distributions of the application, no applications
  // and no images named.
  const post = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/builds'));
  assert.equal(post.path, `/api/v1/applications/${IDS.appHello}/builds`);
  assert.equal(new URLSearchParams(post.query).get('build_type'), 'build-app');
  assert.equal(new URLSearchParams(post.query).get('env'), 'default');
  assert.deepEqual(Object.keys(post.json), ['build_type', 'apps', 'distros', 'comment', 'images']);
  assert.equal(post.json.build_type, '');
  assert.deepEqual(post.json.apps, []);
  assert.equal(post.json.images, null);
  assert.equal(post.json.comment, 'nightly');
  assert.deepEqual(post.json.distros.map((d) => d.slug), ['velnora-9']);
  // Events only: no poll within the first units.
  assert.deepEqual(requests(f).filter((x) => x.startsWith('GET /builds/')), []);
});

test('applications build: two distributions share the widths of the widest slugs', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(IDS.appHello);
  hello.distros.push({ ...DISTRO_REF, id: '22222222-2222-4222-8222-999999999999', slug: 'velnora-10-edge', set: true });
  hello.distros.push({ ...DISTRO_REF, id: '22222222-2222-4222-8222-888888888888', slug: 'not-selected', set: false });
  // A final build's events are still applied; the same final line twice is summed up once.
  f.state.buildPlan = [{ build: 1, status: 'done' }, { build: 1, status: 'done' }, { build: 0, status: 'failed' }];
  const r = await vn(['applications', 'build', 'hello']);
  const [a, b] = f.state.builds.items.slice(-2).map((x) => x.id);
  assert.equal(r.code, 1);
  const { updates, summary } = parts(r.stdout);
  assert.deepEqual(updates, [`${b}${U}hello|velnora-10-edge|done    `, `${b}${U}hello|velnora-10-edge|done    `, `${a}${U}hello|velnora-9      |failed  `]);
  assert.deepEqual(summary, [`${a}|FAILED  |hello|velnora-9      |failed  `, `${b}|SUCCESS |hello|velnora-10-edge|done    `].sort());

  // --distribution picks by slug or UUID, in the order given; a distribution not selected is refused.
  f.log.length = 0;
  f.state.buildPlan = [{ status: 'done' }, { build: 1, status: 'done' }];
  const r2 = await vn(['applications', 'build', 'hello', '-d', '22222222-2222-4222-8222-999999999999', '-d', 'velnora-9']);
  assert.equal(r2.code, 0, r2.stderr);
  assert.deepEqual(f.log.find((e) => e.method === 'POST' && e.path.endsWith('/builds')).json.distros.map((d) => d.slug), ['velnora-10-edge', 'velnora-9']);
  f.log.length = 0;
  const r3 = await vn(['applications', 'build', 'hello', '-d', 'not-selected']);
  assert.equal(r3.code, 1);
  assert.equal(r3.stderr, 'Error: the specified distribution "not-selected" is not available for the object named "hello"\n');
  assert.equal(f.log.filter((e) => e.method === 'POST' && !e.path.includes('/events/')).length, 0);
});

test('applications build: what ends the wait early, what never ends it, and the modes that do not wait', async (t) => {
  const { f, vn, home } = await world(t);

  // An error about the application: its texts, no summary.
  f.state.buildPlan = [{ status: 'building' }, { error: { objectId: IDS.appHello, status: '409', error: 'no builder left', detailed: 'queue full' } }];
  let r = await vn(['applications', 'build', 'hello']);
  let id = lastBuild(f);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: Status: 409 - Message: no builder left\nDetailed error: queue full\n');
  assert.equal(r.stdout, [...BANNER, line(id, U, 'building'), ''].join('\n'));

  // The session ended: its text.
  f.state.buildPlan = [{ error: { type: 'event:session-expired', objectType: 'session', error: 'session expired', detailed: 'log in again' } }];
  r = await vn(['applications', 'build', 'hello']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr.split('\n').filter((l) => !l.startsWith('time=')).join('\n'), 'Error: session expired\nDetailed error: log in again\n');

  // A build event the program cannot read ends the run with the decoding error.
  f.state.buildPlan = [{ raw: { type: 'event:application-build-info', data: 'not a build' } }];
  r = await vn(['applications', 'build', 'hello']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /^Error: .+/);
  assert.equal(r.stdout, BANNER.join('\n') + '\n');

  // No final state: still waiting; Ctrl-C ends it with status 4 and the cookie file saved.
  f.state.buildPlan = [{ status: 'building' }];
  let out = '';
  let finished = false;
  let child;
  const running = vn(['applications', 'build', 'hello'], {
    timeoutMs: 60000,
    onSpawn: (c) => ((child = c), c.stdout.on('data', (d) => (out += d))),
  }).then((res) => ((finished = true), res));
  await until(() => out.includes(U));
  await new Promise((ok) => setTimeout(ok, 1500));
  assert.equal(finished, false, 'the monitor still waits');
  child.kill('SIGINT');
  r = await running;
  assert.equal(r.code, 4);
  assert.ok(existsSync(join(home, '.velnora/vn-cli/cookies/default_cookie_file.gb')));

  // --nonblocking: no subscription, "[OK]" once the request is accepted.
  let regs = f.state.registrations.length;
  r = await vn(['applications', 'build', 'hello', '--nonblocking']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, [...BANNER, '[OK]', ''].join('\n'));
  assert.equal(f.state.registrations.length, regs);

  // Raw mode: the started list first, as JSON; the live lines and the summary still come.
  f.state.buildPlan = [{ status: 'done' }];
  r = await vn(['applications', 'build', 'hello', '--rawoutput']);
  id = lastBuild(f);
  assert.equal(r.code, 0, r.stderr);
  const [first, ...rest] = r.stdout.split('\n');
  const started = JSON.parse(first);
  assert.deepEqual(started.data.map((b) => b.id), [id]);
  assert.deepEqual(rest, [line(id, U, 'done'), line(id, '|SUCCESS |', 'done'), '']);

  // --srpm wins over --check-deps; either way the monitor runs in its application form.
  for (const [flags, type] of [[['--srpm', '--check-deps'], 'build-srpm'], [['--check-deps'], 'check-deps']]) {
    f.log.length = 0;
    f.state.buildPlan = [{ status: 'done' }];
    r = await vn(['applications', 'build', 'hello', ...flags]);
    assert.equal(r.code, 0, r.stderr);
    const post = f.log.find((e) => e.method === 'POST' && e.path.endsWith('/builds'));
    assert.equal(new URLSearchParams(post.query).get('build_type'), type);
    assert.match(r.stdout, /\|SUCCESS \|hello\|/);
  }

  // No distribution selected: refused before anything is sent.
  for (const d of f.state.applications.get(IDS.appHello).distros) d.set = false;
  f.log.length = 0;
  regs = f.state.registrations.length;
  r = await vn(['applications', 'build', 'hello']);
  assert.equal(r.code, 1);
  assert.equal(r.stderr, 'Error: no distribution is selected for "hello", no build has been requested\n');
  assert.deepEqual(requests(f).filter((x) => x.startsWith('POST')), []);
});
