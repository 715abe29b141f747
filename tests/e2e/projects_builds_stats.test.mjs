// The views of a project's builds: the statistics (project view, application view) and the
// matrix of the last build of each package on each selected distribution.
import { randomUUID } from 'node:crypto';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { newBuild } from '../fakes/factory_routes/builds.mjs';
import { world, requests } from './projects_world.mjs';

const labelled = (out) => out.split('\n').map((l) => l.split(/\t+ ?/));

test('builds stats: the project view with -v under --noheader, and a never-built application', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['projects', 'builds', 'stats', 'alpha', '-v', '--noheader']);
  assert.equal(r.code, 0, r.stderr);
  const done = f.state.builds.items.filter((b) => b.parent.project_id === IDS.projectAlpha);
  const n = (s) => String(done.filter((b) => !s || b.status === s).length);
  assert.deepEqual(r.stdout.split('\n')[8].split(/\s+/), ['ID', 'Slug', 'Package', 'Done', 'Failed', 'Cancelled', 'Total']);
  assert.deepEqual(labelled(r.stdout).slice(0, 8), [
    ['Project ID:', IDS.projectAlpha],
    ['Done:', n('done')],
    ['Failed:', n('failed')],
    ['Cancelled:', n('canceled')],
    ['Total:', n()],
    [''],
    ['[Applications stats]'],
    [''],
  ]);
  const rows = r.stdout.trim().split('\n').slice(9).map((l) => l.split(/\s*\t\s*/));
  assert.deepEqual(rows, [
    [IDS.appHello, 'hello', 'hello', '1', '1', '0', '2'],
    [IDS.appWorld, 'world', 'world', '0', '0', '0', '1'],
  ]);
  const brief = await vn(['projects', 'builds', 'sts', 'alpha']);
  assert.equal(brief.stdout.split('\n').filter(Boolean).length, 5);
  const raw = await vn(['projects', 'builds', 'stats', 'alpha', '--rawoutput']);
  assert.equal(JSON.parse(raw.stdout).app_stats.length, 2);

  const fresh = addApplication(f.state, 'alpha', { name: 'Fresh', package_name: 'fresh-pkg' });
  const app = await vn(['applications', 'builds', 'stats', fresh.slug]);
  assert.equal(app.code, 0, app.stderr);
  assert.deepEqual(labelled(app.stdout.trim()), [
    ['Application ID:', fresh.id],
    ['Application slug:', fresh.slug],
    ['Package:', 'fresh-pkg'],
    ['Done:', '0'],
    ['Failed:', '0'],
    ['Cancelled:', '0'],
    ['Total:', '0'],
  ]);
  assert.ok(requests(f).includes(`GET /projects/${IDS.projectAlpha}/builds/stats`));
  const appRaw = await vn(['applications', 'builds', 'stats', 'hello', '--rawoutput']);
  assert.deepEqual(JSON.parse(appRaw.stdout), { application_id: IDS.appHello, application_slug: 'hello', application_name: 'Hello', package_name: 'hello', nb_total: 2, nb_failed: 1, nb_done: 1, nb_canceled: 0 });
});

// A project building for b and a (selected) and c (not selected), with a sibling environment
// building for d only.
function matrixWorld(f, add) {
  const ref = (slug, set) => ({ id: `dddddddd-0000-4000-8000-00000000000${slug.charCodeAt(0) - 96}`, slug, name: slug, version: '1', sub_version: '', set, mandatory: false, description: '', arches: [], nb_rpms_per_arch: {} });
  const staging = add({ slug: 'mtx-staging', name: 'Mtx staging', distros: [ref('d', true)], my_environment: { name: 'staging', default: false } });
  const mtx = add({ slug: 'mtx', name: 'Mtx', distros: [ref('b', true), ref('a', true), ref('c', false)], environments: [{ ...staging.my_environment }] });
  staging.environments = [{ ...mtx.my_environment }];
  const appIds = { one: randomUUID(), two: randomUUID(), three: randomUUID() };
  const build = (p, pkg, distro, status) =>
    newBuild(f.state, { package_name: pkg, status, distribution_slug: distro, parent: { srpm_id: 0, application_id: appIds[pkg], application_slug: pkg, project_id: p.id, project_slug: p.slug, env_name: 'default', image_id: NIL, image_slug: '' } });
  build(mtx, 'one', 'a', 'done');
  build(mtx, 'one', 'b', 'failed');
  build(mtx, 'one', 'c', 'done'); // an unselected distribution: no column
  build(mtx, 'two', 'b', 'done'); // nothing on a: an empty cell
  build(staging, 'three', 'd', 'building');
  return { mtx, staging };
}

test('builds matrix: sorted selected columns, empty cells, --fail-only, raw mode, the environment', async (t) => {
  const { f, vn, add } = await world(t);
  const { mtx, staging } = matrixWorld(f, add);
  const cases = [
    { args: [], rows: [['Application', 'a', 'b'], ['one', 'done', 'failed'], ['two', '', 'done']], read: [] },
    { args: ['-f'], rows: [['Application', 'a', 'b'], ['one', 'done', 'failed']], read: [] },
    { args: ['--fail-only', '--noheader'], rows: [['Application', 'a', 'b'], ['one', 'done', 'failed']], read: [] },
    { args: ['-E', 'staging'], rows: [['Application', 'd'], ['three', 'building']], read: [`GET /projects/${staging.id}`], of: staging },
    { args: ['-E', 'staging', '-f'], rows: [['Application', 'd']], read: [`GET /projects/${staging.id}`], of: staging },
    // The project's own environment: no second read.
    { args: ['-E', 'default'], rows: [['Application', 'a', 'b'], ['one', 'done', 'failed'], ['two', '', 'done']], read: [] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'builds', 'matrix', 'mtx', ...c.args]);
    assert.equal(r.code, 0, r.stderr);
    // Padding tabs make empty pieces: compare the non-empty cells (the empty cell is checked below).
    const norm = (rows) => rows.map((row) => row.filter((x) => x !== ''));
    const got = r.stdout.split('\n').filter(Boolean).map((l) => l.split('\t').map((x) => x.trim()));
    // Rows come in no fixed order: compare the header, then the rows as a set.
    assert.deepEqual(norm(got)[0], c.rows[0], c.args.join(' '));
    assert.deepEqual(norm(got.slice(1)).map((x) => x.join('|')).sort(), norm(c.rows.slice(1)).map((x) => x.join('|')).sort(), c.args.join(' '));
    const q = requests(f).filter((x) => x.startsWith('GET /builds'));
    assert.deepEqual(q, [`GET /builds?filters=parent.project_id==${(c.of ?? mtx).id}&last_build_per_distro=true&page=1&per_page=1000`]);
    assert.deepEqual(requests(f).filter((x) => x.startsWith('GET /projects/') && !x.includes('?')), c.read, c.args.join(' '));
  }
  // The empty cell is there: the row of two has three cells, the middle one empty.
  const plain = await vn(['projects', 'builds', 'matrix', 'mtx']);
  const two = plain.stdout.split('\n').find((l) => l.startsWith('two'));
  assert.match(two, /^two\s*\t\s*\t\s*done$/);
  const raw = await vn(['projects', 'builds', 'matrix', 'mtx', '--rawoutput']);
  assert.deepEqual(JSON.parse(raw.stdout), { one: { a: 'done', b: 'failed', c: 'done' }, two: { b: 'done' } });
  const unknown = await vn(['projects', 'builds', 'matrix', 'mtx', '-E', 'nowhere']);
  assert.equal(unknown.code, 1);
  assert.equal(unknown.stderr, "Error: environment 'nowhere' not found in project 'mtx'\n");
});
