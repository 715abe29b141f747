// `projects update` seen from outside: the flags whose value differs from the update sentinel
// change the record sent back whole, every flag typed asks for the general update, the build
// type of the applications is changed by its own request (with the pause before the general
// update), and the usage shows no sentinel default. The run of `projects update` by code is in
// tests/unit/cmd/projects/projects_update_test.cpp.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventMessage } from '../fakes/factory.mjs';
import { DISTRO_REF, IDS } from '../fakes/factory_routes/_lib.mjs';
import { world, requests } from './projects_world.mjs';

const BANNER = '-- Project update requested by user --\n';
const CHECKS = 'Checking that at least one architecture is set...[OK]\nChecking that at least one distribution is set...[OK]\n';
const updated = (slug) => `Update of "${slug}" project...[OK]\n`;
const changed = (slug) => `Modification of project app(s) build type for "${slug}"...[OK]\n`;

// Step lines without the padding the column writer puts after them.
const flat = (s) => s.replace(/\t/g, '');
const changes = (f) => requests(f).filter((r) => r.startsWith('PUT') && r.includes('action=change_build_type'));
const puts = (f) => f.log.filter((e) => e.method === 'PUT' && !e.query.includes('change_build_type'));
const ARCH_ARM = { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002' };
const marked = (list) => list.map((x) => [x.slug ?? x.id, x.set, x.mandatory]);

test('projects update: what each flag changes in the record sent back', async (t) => {
  const { f, vn, add } = await world(t);
  const cases = [
    { name: 'no flag: nothing sent', args: [], out: BANNER + CHECKS, puts: 0 },
    {
      name: '-n: one update, the state sent empty, the rest as it was',
      args: ['-n', 'Renamed'],
      check: (b, p) => {
        assert.equal(b.name, 'Renamed');
        assert.equal(b.state, '');
        assert.equal(b.description, 'as it was');
        assert.equal(b.sub_version, '7');
        assert.deepEqual(b.supported_objects, p.supported_objects);
        assert.deepEqual(marked(b.arches), [['x86_64', true, true], ['aarch64', true, false]]);
        assert.deepEqual(marked(b.distros), [['velnora-9', true, false]]);
        assert.deepEqual(b.dep_projects, []);
      },
    },
    {
      name: 'the booleans as texts, the sub-version',
      args: ['--applications', 'false', '--containers', 'T', '--sub-version', '8', '--short-release-name', 'true'],
      check: (b) => {
        assert.deepEqual(b.supported_objects, { applications: false, images: true, containers: true });
        assert.equal(b.sub_version, '8');
        assert.equal(b.short_release_naming, true);
      },
    },
    { name: 'a boolean that is not one', args: ['--applications', 'maybe'], code: 1, err: 'Error: strconv.ParseBool: parsing "maybe": invalid syntax\n', out: BANNER, puts: 0 },
    { name: '--force-stable-state', args: ['--force-stable-state'], check: (b) => assert.equal(b.state, 'stable') },
    {
      name: 'an autorebuild value on a null field',
      args: ['--autorebuild-on-change', 'false'],
      check: (b) => {
        assert.equal(b.autorebuild_current_project_changes, false);
        assert.equal(b.autorebuild_parent_project_changes, null);
      },
    },
    {
      name: 'a typed list replaces its own list only',
      args: ['--optional-arch', 'x86_64'],
      check: (b) => assert.deepEqual(marked(b.arches), [['x86_64', true, true], ['aarch64', false, false]]),
    },
    {
      name: 'a parent given: its choices, no check lines',
      args: ['-i', 'beta', '--mandatory-distro', 'velnora-9'],
      out: BANNER + updated('target-7'),
      check: (b) => {
        assert.deepEqual(b.dep_projects, [{ id: IDS.projectBeta, priority: 0 }]);
        assert.deepEqual(marked(b.distros), [['velnora-9', true, true]]);
      },
    },
    { name: 'an unknown architecture typed', args: ['--mandatory-arch', 'sparc'], code: 1, err: 'Error: the following architecture does not exist in factory: "sparc"\n', puts: 0 },
    // Only typed names are checked: a current choice the factory no longer has is dropped.
    {
      name: 'a current architecture the factory no longer has',
      fields: { arches: [{ id: 'sparc', uuid: '5a5a5a5a-0000-4000-8000-000000000009', set: true, mandatory: true }, { ...ARCH_ARM, set: true, mandatory: false }] },
      args: ['-d', 'still sent'],
      check: (b) => assert.deepEqual(marked(b.arches), [['x86_64', false, false], ['aarch64', true, false]]),
    },
    // Every flag typed asks for the update, the root's too.
    { name: 'a root flag typed', args: ['-L', 'warn'], check: (b, p) => assert.equal(b.name, p.name) },
  ];
  for (const [i, c] of cases.entries()) {
    const p = add({ slug: `target-${i}`, name: `Target ${i}`, description: 'as it was', sub_version: '7', distros: [structuredClone(DISTRO_REF)], ...c.fields });
    f.log.length = 0;
    const r = await vn(['projects', 'update', p.slug, ...c.args]);
    assert.equal(r.code, c.code ?? 0, `${c.name}: ${r.stderr}`);
    assert.equal(flat(r.stdout), c.out ?? BANNER + CHECKS + (c.code ? '' : updated(p.slug)), c.name);
    if (c.err) assert.equal(r.stderr, c.err, c.name);
    const sent = puts(f);
    assert.equal(sent.length, c.puts ?? 1, c.name);
    assert.deepEqual(changes(f), [], c.name);
    if (c.check) {
      assert.equal(sent[0].path, `/api/v1/projects/${p.id}`, c.name);
      c.check(sent[0].json, p);
    }
  }

  // Typed on the line, --nonblocking is a change too: sent, and not waited for.
  const p = add({ slug: 'quick', distros: [structuredClone(DISTRO_REF)] });
  const before = f.events.connectionCount();
  f.log.length = 0;
  const nb = await vn(['projects', 'update', 'quick', '--nonblocking']);
  assert.equal(nb.code, 0, nb.stderr);
  assert.equal(flat(nb.stdout), BANNER + CHECKS + updated('quick'));
  assert.equal(puts(f).length, 1);
  assert.equal(f.events.connectionCount(), before);

  // The wait takes this project's stable state only; raw mode prints the reply, then it.
  f.eventHook = (m) =>
    m.type === 'event:project-state-change'
      ? [
          eventMessage('event:project-state-change', { ...f.state.projects.get('alpha'), state: 'stable' }),
          eventMessage('event:project-state-change', { ...m.data, state: 'updating', description: 'midway' }),
          eventMessage('event:project-state-change', { ...m.data, description: 'settled' }),
        ]
      : undefined;
  const raw = await vn(['projects', 'upd', 'quick', '-d', 'new text', '--rawoutput']);
  assert.equal(raw.code, 0, raw.stderr);
  const [reply, event, ...rest] = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(rest, []);
  assert.deepEqual([reply.id, reply.description], [p.id, 'new text']);
  assert.deepEqual([event.id, event.state, event.description], [p.id, 'stable', 'settled']);
});

test('projects update: the build type of the applications, alone or before the update', async (t) => {
  const { f, vn } = await world(t);
  const app = (slug) => f.state.applications.get(slug).metadata.data.build_type;
  const cases = [
    { name: 'one application by slug, one unknown', args: ['-t', 'emulated_build', '--bld-type-apps', 'hello,zz'], apps: [IDS.appHello], types: ['emulated_build', 'build-app'] },
    { name: 'one by UUID', args: ['-t', 'accel_build_cross', '--bld-type-apps', IDS.appWorld], apps: [IDS.appWorld], types: ['emulated_build', 'accel_build_cross'] },
    { name: 'none known: an empty list', args: ['-t', 'standard_build_cross', '--bld-type-apps', 'zz'], apps: [], types: ['emulated_build', 'accel_build_cross'] },
    { name: 'none named: null, all of them', args: ['-t', 'standard_build_cross'], apps: null, types: ['standard_build_cross', 'standard_build_cross'] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'update', 'alpha', ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.equal(flat(r.stdout), BANNER + CHECKS + changed('alpha'), c.name);
    assert.deepEqual(changes(f), [`PUT /projects/${IDS.projectAlpha}?action=change_build_type`], c.name);
    const body = f.log.find((e) => e.query.includes('change_build_type')).json;
    assert.deepEqual(body, { build_type: c.args[1], applications: c.apps && c.apps.map((id) => ({ application_id: id, branches: null })) }, c.name);
    assert.deepEqual(puts(f), [], c.name);
    assert.deepEqual([app('hello'), app('world')], c.types, c.name);
  }

  // Without a build type the applications get nothing: refused before any request.
  f.log.length = 0;
  const alone = await vn(['projects', 'update', 'alpha', '--bld-type-apps', 'hello']);
  assert.equal(alone.code, 1);
  assert.equal(alone.stderr, "Error: the '--bld-type-apps' flag needs the '--build-type' flag\n");
  assert.equal(alone.stdout, BANNER);
  assert.deepEqual(requests(f).filter((x) => x !== 'GET /config'), []);

  // Both: the change and its wait, a pause, then the update and its wait.
  const at = [];
  f.eventHook = (m) => {
    if (m.type === 'event:project-state-change') at.push([Date.now(), m.data.description]);
    return undefined;
  };
  f.log.length = 0;
  const both = await vn(['projects', 'update', 'alpha', '-t', 'emulated_build', '--bld-type-apps', 'world', '-d', 'both at once']);
  assert.equal(both.code, 0, both.stderr);
  assert.equal(flat(both.stdout), BANNER + CHECKS + changed('alpha') + updated('alpha'));
  assert.deepEqual(
    requests(f).filter((x) => x.startsWith('PUT')),
    [`PUT /projects/${IDS.projectAlpha}?action=change_build_type`, `PUT /projects/${IDS.projectAlpha}`],
  );
  assert.equal(at.length, 2);
  assert.equal(at[1][1], 'both at once');
  assert.ok(at[1][0] - at[0][0] >= 500, `the update came ${at[1][0] - at[0][0]} ms after the change`);
  assert.equal(app('world'), 'emulated_build');
  assert.equal(f.state.projects.get('alpha').description, 'both at once');

  // A change the factory refuses sends no update.
  f.eventHook = null;
  f.script('PUT', `/api/v1/projects/${IDS.projectAlpha}`, { status: 400, body: { error: 'unknown build type' }, times: 1 });
  f.log.length = 0;
  const refused = await vn(['projects', 'update', 'alpha', '-t', 'nonsense', '-d', 'never sent']);
  assert.equal(refused.code, 1);
  assert.equal(flat(refused.stdout), BANNER + CHECKS + 'Modification of project app(s) build type for "alpha"...[KO]\n');
  assert.match(refused.stderr, /unknown build type/);
  assert.equal(requests(f).filter((x) => x.startsWith('PUT')).length, 1);
});

test('projects update: the usage has no sentinel defaults and no hidden flags', async (t) => {
  const { f, vn } = await world(t);
  for (const args of [['projects', 'update', 'alpha', '-h'], ['projects', 'update', '--help']]) {
    const r = await vn(args);
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^Usage:\n {2}vn-cli projects update <project-ID> \[flags\]\n\nAliases:\n {2}update, upd\n/);
    assert.ok(!r.stdout.includes('__KEEP_CURRENT_VALUE__'), r.stdout);
    assert.match(r.stdout, /\n {6}--sub-version string +\[Optional\] SubVersion of the project\n/);
    assert.match(r.stdout, /\n {2}-i, --inherit strings +\[Optional\] Set a parent/);
    for (const hidden of ['force-stable-state', 'short-release-name', '--alias']) assert.ok(!r.stdout.includes(hidden), hidden);
  }
  assert.deepEqual(f.log, []);
});
