// Applications seen from outside, read-only commands: how an identifier becomes one application
// (the exact requests, warnings and errors), `applications list` in its modes and on a terminal,
// `applications get` with its full block, and the services catalogue.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { world, requests, warnings, cells, onTerminal } from './projects_world.mjs';

const apps = (filter, type = 'standard') => `GET /applications?filters=${filter}&page=1&per_page=50&type=${type}`;
const read = (id, branch) => `GET /applications/${id}?env=default${branch ? `&package_active_branch=${branch}` : ''}`;
const prj = (slug) => `GET /projects?filters=slug=${slug}&page=1&per_page=50&type=standard,external`;
const notFound = (id, n) => `the application identifier '${id}' has not been found on attempt #${n}`;
const tooMany = (n) => `too many application identifiers have been found on attempt #${n}. Please use the "--project" flag to specify a parent project`;
const elsewhere = (id) => `some apps exists with the identifiers '${id}', but not with the specified project`;
const none = (id) => `Error: no application has been found with the identifier "${id}", check out the previous warning messages that may give you an explanation\n`;
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';

const GAMMA = 'a1a1a1a1-0000-4000-8000-00000000000a';
const HEADER = ['ID', 'Name', 'Slug', 'Type', 'Project'];

// The seed world (hello and world in alpha) and a few more: one with distinct slug, package name
// and name, one whose slug looks like a short UUID, and a slug that alpha and beta share.
async function appWorld(t, opts) {
  const w = await world(t, opts);
  const app = (project, fields) => addApplication(w.f.state, project, fields);
  w.gamma = app('alpha', { id: GAMMA, slug: 'gamma', package_name: 'gamma-pkg', name: 'Gamma App' });
  w.hex = app('beta', { id: 'b2b2b2b2-0000-4000-8000-00000000000b', slug: 'deadbeef', name: 'Hex' });
  w.dupA = app('alpha', { slug: 'dup', package_name: 'dup-a', name: 'dup' });
  w.dupB = app('beta', { slug: 'dup', package_name: 'dup-b', name: 'Dup B' });
  return w;
}

test('identification through applications get: each identifier form, its requests, warnings and errors', async (t) => {
  const { f, vn, gamma, hex, dupA, dupB } = await appWorld(t);
  const shown = (r) => cells(r.stdout)[1];
  const cases = [
    // Direct reads: the identifier as typed; with the full record a second read, on the branch.
    { name: 'UUID', args: [IDS.appHello, '-b', 'devel'], reqs: [read(IDS.appHello), read(IDS.appHello, 'devel')], id: IDS.appHello },
    // The fake answers a short UUID with a redirect to the UUID, which is followed.
    { name: '8-hex', args: ['a1a1a1a1'], reqs: [read('a1a1a1a1'), read(GAMMA), read('a1a1a1a1'), read(GAMMA)], id: GAMMA },
    { name: 'slug-UUID', args: ['gamma_a1a1a1a1'], reqs: [read('gamma_a1a1a1a1'), read('gamma_a1a1a1a1')], id: GAMMA },
    { name: 'slug', args: ['gamma'], reqs: [apps('slug=gamma'), read(GAMMA)], id: GAMMA },
    { name: 'package name', args: ['gamma-pkg', '-b', 'main'], reqs: [apps('slug=gamma-pkg'), apps('package_name=gamma-pkg'), read(GAMMA, 'main')], warn: [notFound('gamma-pkg', 0)], id: GAMMA },
    { name: 'name', args: ['Gamma App'], reqs: [apps('slug=Gamma App'), apps('package_name=Gamma App'), apps('name=Gamma App'), read(GAMMA)], warn: [notFound('Gamma App', 0), notFound('Gamma App', 1)], id: GAMMA },
    // A short-UUID shape the factory does not know goes silently to the filters.
    { name: '8-hex slug', args: ['deadbeef'], reqs: [read('deadbeef'), apps('slug=deadbeef'), read(hex.id)], id: hex.id },
    // Two projects share the slug: each attempt is judged on its own hits.
    { name: 'shared slug', args: ['dup'], reqs: [apps('slug=dup'), apps('package_name=dup'), apps('name=dup'), read(dupA.id)], warn: [tooMany(0), notFound('dup', 1)], id: dupA.id },
    { name: 'shared slug, --project', args: ['dup', '--project', 'beta'], reqs: [apps('slug=dup'), prj('beta'), read(dupB.id)], id: dupB.id },
    // One hit is still checked against --project.
    { name: 'one hit elsewhere', args: ['gamma', '-p', 'beta'], reqs: [apps('slug=gamma'), prj('beta'), apps('package_name=gamma'), apps('name=gamma')], warn: [elsewhere('gamma'), notFound('gamma', 1), notFound('gamma', 2)], err: none('gamma') },
    // A project holding none of the hits: resolved again on each attempt with hits.
    { name: 'project without the hits', args: ['dup', '-p', 'velnora-9'], reqs: [apps('slug=dup'), prj('velnora-9'), apps('package_name=dup'), apps('name=dup'), prj('velnora-9')], warn: [elsewhere('dup'), notFound('dup', 1), elsewhere('dup')], err: none('dup') },
    // The direct path ignores --project.
    { name: 'UUID outside --project', args: [GAMMA, '-p', 'beta'], reqs: [read(GAMMA), read(GAMMA)], id: GAMMA },
    { name: 'types as a set', args: ['gamma', '--type', 'distro', '--type', 'distro,standard'], reqs: [apps('slug=gamma', 'external,standard'), read(GAMMA)], id: GAMMA },
    { name: 'unknown', args: ['nope'], reqs: [apps('slug=nope'), apps('package_name=nope'), apps('name=nope')], warn: [0, 1, 2].map((n) => notFound('nope', n)), err: none('nope') },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'get', ...c.args]);
    assert.deepEqual(requests(f), c.reqs, c.name);
    assert.deepEqual(warnings(r.stderr), c.warn ?? [], c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(errors(r.stderr), c.err, c.name);
      assert.equal(r.stdout, '', c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      assert.deepEqual(cells(r.stdout)[0], HEADER, c.name);
      assert.equal(shown(r)[0], c.id, c.name);
    }
  }

  // The second read of a direct hit is final: a branch the application lacks is the error.
  f.log.length = 0;
  const branch = await vn(['applications', 'get', GAMMA, '-b', 'nope']);
  assert.equal(branch.code, 1);
  assert.deepEqual(requests(f), [read(GAMMA), read(GAMMA, 'nope')]);

  // A failing list stops the resolution at once.
  f.script('GET', '/api/v1/applications', { status: 500, body: { error: 'list down' }, times: 1 });
  f.log.length = 0;
  const down = await vn(['applications', 'get', 'gamma']);
  assert.equal(down.code, 1);
  assert.equal(errors(down.stderr), 'Error: list down\n');
  assert.deepEqual(requests(f), [apps('slug=gamma')]);

  f.log.length = 0;
  const missing = await vn(['applications', 'get']);
  assert.equal(missing.code, 1);
  assert.match(missing.stderr, /level=error msg="no application ID argument in the command line"/);
  assert.equal(errors(missing.stderr), 'Error: an application ID is required for the wanted operation, please provide one\n');
  assert.deepEqual(requests(f), []);
});

test('applications list: paths, bookmarks, types, truncation, one header per run, blocks and raw pages', async (t) => {
  const { f, vn } = await world(t);
  for (let i = 1; i <= 118; i++) addApplication(f.state, i % 2 ? 'alpha' : 'beta', { slug: `app${String(i).padStart(3, '0')}`, name: `App ${i}`, bookmarked: i === 7 });
  const all = f.state.applications.items;
  const row = (a, whole = false) => [whole ? a.id : a.id.slice(0, 8), a.name, a.slug, 'standard', a.parent.slug];

  const plain = await vn(['applications', 'list']);
  assert.equal(plain.code, 0, plain.stderr);
  assert.deepEqual(cells(plain.stdout), [HEADER, ...all.map((a) => row(a))]);
  assert.deepEqual(requests(f), [1, 2, 3].map((n) => `GET /applications?page=${n}&per_page=50&type=standard`));
  assert.equal((await vn(['apps', 'ls'])).stdout, plain.stdout);

  const bare = await vn(['applications', 'list', '--noheader', '--notrunc']);
  assert.deepEqual(cells(bare.stdout), all.map((a) => row(a, true)));

  f.log.length = 0;
  const inBeta = await vn(['applications', 'list', '--project', 'beta', '-b']);
  assert.deepEqual(requests(f), [prj('beta'), `GET /projects/${IDS.projectBeta}/applications?filters=bookmarked==true&page=1&per_page=50&type=standard`]);
  // No entry, no header either.
  assert.equal(inBeta.stdout, '');
  f.log.length = 0;
  const marked = await vn(['applications', 'list', '--bookmarked']);
  assert.deepEqual(requests(f), ['GET /applications?filters=bookmarked==true&page=1&per_page=50&type=standard']);
  assert.deepEqual(cells(marked.stdout), [HEADER, row(all.find((a) => a.slug === 'app007'))]);

  f.log.length = 0;
  addApplication(f.state, 'velnora-9', { slug: 'kernel', name: 'Kernel' });
  const distro = await vn(['applications', 'list', '--type', 'distro,external', '--type', 'distro']);
  assert.deepEqual(requests(f), ['GET /applications?page=1&per_page=50&type=external']);
  assert.deepEqual(cells(distro.stdout)[1].slice(2), ['kernel', 'distro (external)', 'velnora-9']);

  const verbose = await vn(['applications', 'list', '-v', '--type', 'external']);
  assert.equal(verbose.stdout.split('\n').filter((l) => l !== '').length, 18);
  const blocks = (await vn(['applications', 'list', '-v'])).stdout.trimEnd().split('\n\n');
  assert.equal(blocks.length, all.length - 1);
  for (const b of blocks) assert.equal(b.split('\n').length, 18, b);
  assert.deepEqual(cells(blocks[0]).map((c) => c[0]), ['ID:', 'Name:', 'Package Name:', 'Slug:', 'Type:', 'Parent project:', 'Description:', 'Distributions:', 'Auto on board tests:', 'Ignore missing veltest RPM:', 'Auto security audits tests:', 'AutoRSrpmBuild:', 'Ignore check deps result:', 'Creation time:', 'Update time:', 'Updated by:', 'Bookmarked:', 'Access files:']);
  // Labels end with a tab and one blank comes before the value.
  assert.match(blocks[0], /^ID:\t+ 33333333-3333-4333-8333-111111111111\n/);
  assert.match(blocks[0], /^Creation time:\t+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC$/m);

  const raw = await vn(['applications', 'list', '--rawoutput']);
  const pages = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(pages.map((p) => p.length), [50, 50, 20]);
  assert.deepEqual(pages.flat().map((a) => a.slug), all.filter((a) => a.parent.slug !== 'velnora-9').map((a) => a.slug));

  f.script('GET', '/api/v1/applications', { status: 500, body: { error: 'list down' }, times: 1 });
  const refused = await vn(['applications', 'list']);
  assert.equal(refused.code, 1);
  assert.equal(refused.stdout, '');
  assert.equal(errors(refused.stderr), 'Error: list down\n');
});

test('applications list on a terminal: a header on every page', async (t) => {
  const { f, home } = await world(t);
  for (let i = 1; i <= 98; i++) addApplication(f.state, 'alpha', { slug: `app${String(i).padStart(3, '0')}`, name: `App ${i}` });
  // 40 rows: 37 applications a page under the header and the prompt, 100 in 3 pages.
  const term = onTerminal(home, ['applications', 'list'], { rows: 40 });
  let at = await term.waitFor('Page: 1/3 - Navigation: (N)ext/(Q)uit');
  term.send('n');
  at = await term.waitFor('Page: 2/3 - Navigation: (N)ext/(P)revious/(Q)uit', at);
  term.send('q');
  assert.equal(await term.done, 0);
  const lines = term.output().replace(/\x1b\[[0-9;]*m/g, '').split('\r\n');
  const headers = lines.filter((l) => /^ID\s+Name\s+Slug\s+Type\s+Project\s*$/.test(l));
  assert.equal(headers.length, 2);
  assert.deepEqual(requests(f), ['GET /applications?page=1&per_page=37&type=standard', 'GET /applications?page=2&per_page=37&type=standard']);
});

test('applications get: the row with its header, and the full block', async (t) => {
  const { f, vn } = await world(t);
  const o1 = 'c1c1c1c1-0000-4000-8000-000000000001';
  const o2 = '0c0c0c0c-0000-4000-8000-000000000002';
  const app = addApplication(f.state, 'velnora-9', {
    slug: 'kernel',
    name: 'Kernel',
    package_name: 'kernel-pkg',
    distros: [
      { id: IDS.distroVelnora, slug: 'velnora-9', set: true, mandatory: true },
      { id: o1, slug: 'unset', set: false, mandatory: false },
      { id: o2, slug: 'other', set: true, mandatory: false },
    ],
    auto_tests: { id: 'Automatic tests', set: true, mandatory: false },
    auto_audits: { id: 'Automatic audits', set: false, mandatory: true },
    auto_srpm_build_bit_field: 5,
    audits_conf: '{"audit":null}',
    overrides: { [o1]: { prj_distro_id: o2, prj_distro_slug: 'other' }, [o2]: { prj_distro_id: IDS.distroVelnora, prj_distro_slug: 'velnora-9' } },
    metadata: { version: '1.1.0', data: { revision: 'v2', sources_uri: 'https://git.example/kernel.git', specfile_type: 'external_url', specfile_location: 'https://git.example/kernel.spec', specfile_authorization: 'Basic c2VjcmV0', build_type: 'standard_build_cross' } },
    services: {
      ssh: { summary: 'SSH', description: 'd', version: '1', used: true, parameters: { port: { description: 'p', type: 'int', value: 22 }, banner: { description: 'b', type: 'string', value: '' } } },
      ntp: { summary: 'NTP', description: 'd', version: '1', used: false, parameters: { server: { description: 's', type: 'string', value: 'pool' } } },
      none: { summary: 'N', description: 'd', version: '1', used: true, parameters: {} },
    },
  });

  const row = await vn(['applications', 'get', app.id, '--noheader']);
  assert.equal(row.code, 0, row.stderr);
  assert.deepEqual(cells(row.stdout), [HEADER, [app.id, 'Kernel', 'kernel', 'distro (external)', 'velnora-9']]);

  const full = await vn(['applications', 'get', 'kernel', '--type', 'distro', '-v', '--loglevel', 'trace']);
  assert.equal(full.code, 0, full.stderr);
  // The header's value is in no output and no trace line.
  assert.ok(!full.stdout.includes('c2VjcmV0') && !full.stderr.includes('c2VjcmV0'));
  const lines = full.stdout.split('\n');
  assert.deepEqual(cells(lines.slice(0, 27).join('\n')), [
    ['ID:', app.id],
    ['Name:', 'Kernel'],
    ['Package Name:', 'kernel-pkg'],
    ['Slug:', 'kernel'],
    ['Type:', 'distro (external)'],
    ['Parent project:', 'velnora-9'],
    ['Description:', '[Not set]'],
    ['Distributions:', 'velnora-9 [Mand], other [Opt]'],
    ['Auto on board tests:', 'ON [Opt]'],
    ['Ignore missing veltest RPM:', 'OFF'],
    ['Auto security audits tests:', 'OFF [Mand]'],
    ['AutoRSrpmBuild:', '"dist_branch":true,"meta_changes":false,"no_srpm_bld":false,"pkg_changes":true'],
    ['Ignore check deps result:', 'OFF'],
    ['Creation time:', cells(lines[13])[0][1]],
    ['Update time:', cells(lines[14])[0][1]],
    ['Updated by:', 'tester'],
    ['Bookmarked:', 'false'],
    ['Access files:', 'ON'],
    ['Audits default settings:', '{"audit":null}'],
    ['Tests default settings:', '[Not set]'],
    ['Build type:', 'standard_build_cross'],
    ['Source URL:', 'https://git.example/kernel.git'],
    ['Source Revision:', 'v2'],
    ['Specfile type:', 'external_url'],
    ['External Specfile:', 'https://git.example/kernel.spec'],
    ['Authorization header:', '[Set]'],
    ['Overrides:', `map[${o2}:{${IDS.distroVelnora} velnora-9} ${o1}:{${o2} other}]`],
  ]);
  // Used services only; the column writer drops the empty first column of these lines.
  assert.deepEqual(lines.slice(27), ['Services:', '', ' - Name: none', ' - Parameters:', '', ' - Name: ssh', ' - Parameters:', '    banner:\t ""', '    port:\t 22', '', '']);

  // Without overrides and without a header there is no Overrides line and "[Not set]".
  const plain = await vn(['applications', 'get', 'hello', '-v']);
  assert.ok(!plain.stdout.includes('Overrides:'));
  assert.match(plain.stdout, /^Authorization header:\t+ \[Not set\]$/m);
  assert.equal(plain.stdout.split('\n').indexOf('Services:'), 26);

  // A reply short enough for the trace to show whole: the header is masked there.
  f.script('GET', `/api/v1/applications/${app.id}`, { body: { id: app.id, slug: 'kernel', metadata: { data: { specfile_authorization: 'Basic c2VjcmV0' } } }, times: 2 });
  const traced = await vn(['applications', 'get', app.id, '--loglevel', 'trace']);
  assert.equal(traced.code, 0, traced.stderr);
  assert.ok(!traced.stderr.includes('c2VjcmV0'));
  assert.equal(traced.stderr.match(/specfile_authorization\\":\\"\[MASKED\]/g).length, 2);

  const raw = await vn(['applications', 'get', 'hello', '--rawoutput']);
  assert.equal(JSON.parse(raw.stdout).metadata.data.revision, 'main');
  assert.equal(f.events.handshakes.length, 0);
});

test('applications services: rows of three parameters at most, blocks, raw mode with every service used', async (t) => {
  const param = (d) => ({ description: d, type: 'string', value: '' });
  const services = {
    five: { summary: 'Five', description: 'has five', version: '1.0', used: false, parameters: { a: param('A'), b: param('B'), c: param('C'), d: param('D'), e: param('E') } },
    three: { summary: 'Three', description: 'has three', version: '2.0', used: false, parameters: { a: param('A'), b: param('B'), c: param('C') } },
    bare: { summary: 'Bare', description: 'none', version: '3.0', used: true, parameters: {} },
  };
  const { f, vn } = await world(t, { services });
  const rows = await vn(['applications', 'services', '--noheader']);
  assert.equal(rows.code, 0, rows.stderr);
  // A catalogue is one object: its header stays, --noheader or not.
  const [head, ...body] = rows.stdout.split('\n');
  assert.deepEqual(head.split(/\s+/), ['Name', 'Summary', 'Version', 'Parameters']);
  assert.deepEqual(cells(body.join('\n')), [['bare', 'Bare', '3.0', ''], ['five', 'Five', '1.0', 'a, b, c, etc.'], ['three', 'Three', '2.0', 'a, b, c']]);

  const blocks = await vn(['applications', 'services', '-v']);
  assert.match(blocks.stdout, /^Velnora available services:\n\nName:\t+ bare\nVersion:\t+ 3\.0\nDescription:\t+ none\nParameters:\n\n/);
  assert.match(blocks.stdout, /\nName:\t+ three\nVersion:\t+ 2\.0\nDescription:\t+ has three\nParameters:\n {2}a\t+ \[string\]\t+ => A\n {2}b\t+ \[string\]\t+ => B\n {2}c\t+ \[string\]\t+ => C\n\n$/);

  const raw = await vn(['applications', 'services', '--rawoutput']);
  const map = JSON.parse(raw.stdout);
  assert.deepEqual(Object.values(map).map((s) => s.used), [true, true, true]);
  assert.deepEqual(requests(f), ['GET /applications/services', 'GET /applications/services', 'GET /applications/services']);
  assert.equal(f.events.handshakes.length, 0);
});
