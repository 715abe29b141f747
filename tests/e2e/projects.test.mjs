// Projects seen from outside, read-only commands: how an identifier becomes one project (with
// the exact requests, warnings and errors), `projects list` in its modes and on a terminal, and
// `projects get` with its details, repositories, roles and redirects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { startFactory } from '../fakes/factory.mjs';
import { world, requests, warnings, cells, onTerminal } from './projects_world.mjs';

const list = (filter) => `GET /projects?filters=${filter}&page=1&per_page=50&type=standard,external`;
const read = (id) => `GET /projects/${id}`;
const notFound = (id, n) => `the project identifier '${id}' has not been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}')`;
const tooMany = (id, n) =>
  `too many project identifiers have been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}'). Please try to use the slug/alias instead of the project name`;
const unclear = (id) =>
  `Error: no project has been clearly identified with "${id}", check out the previous warning messages that may give you an explanation\n`;

const GAMMA = '3a3a3a3a-3a3a-4a3a-8a3a-3a3a3a3a3a3a';
const HEADER = ['ID', 'Slug', 'Name', 'Version', 'Type'];

test('identification: each form of identifier, the requests it costs, its warnings and errors', async (t) => {
  const { f, vn, add } = await world(t);
  add({ id: GAMMA, slug: 'gamma', name: 'Gamma Project' });
  const dead = add({ id: '5e5e5e5e-0000-4000-8000-000000000001', slug: 'deadbeef', name: 'Hex slug' });
  add({ slug: 'twin-a', name: 'Twin' });
  add({ slug: 'twin-b', name: 'Twin' });
  add({ slug: 'dup', name: 'dup' });
  add({ slug: 'dup', name: 'other dup' });
  const unknownId = '0f0f0f0f-0000-4000-8000-000000000000';

  const cases = [
    { name: 'full UUID', arg: GAMMA, reqs: [read(GAMMA)] },
    { name: 'upper-case UUID', arg: GAMMA.toUpperCase(), reqs: [read(GAMMA.toUpperCase())] },
    { name: 'partial UUID', arg: '3a3a3a3a', reqs: [read('3a3a3a3a')] },
    { name: 'slug-UUID', arg: 'gamma_3a3a3a3a', reqs: [read('gamma_3a3a3a3a')] },
    { name: 'slug', arg: 'gamma', reqs: [list('slug=gamma'), read(GAMMA)] },
    { name: 'name', arg: 'Gamma Project', reqs: [list('slug=Gamma Project'), list('name=Gamma Project'), read(GAMMA)], warn: [notFound('Gamma Project', 0)] },
    { name: '8-hex slug after a silent failed read', arg: 'deadbeef', reqs: [read('deadbeef'), list('slug=deadbeef'), read(dead.id)], slug: 'deadbeef' },
    { name: 'shared name', arg: 'Twin', reqs: [list('slug=Twin'), list('name=Twin')], warn: [notFound('Twin', 0), tooMany('Twin', 1)], err: unclear('Twin') },
    { name: 'shared slug', arg: 'dup', reqs: [list('slug=dup'), list('name=dup')], warn: [tooMany('dup', 0), tooMany('dup', 1)], err: unclear('dup') },
    { name: 'unknown', arg: 'nope', reqs: [list('slug=nope'), list('name=nope')], warn: [notFound('nope', 0), notFound('nope', 1)], err: unclear('nope') },
    { name: 'unknown UUID', arg: unknownId, reqs: [read(unknownId), list(`slug=${unknownId}`), list(`name=${unknownId}`)], warn: [notFound(unknownId, 0), notFound(unknownId, 1)], err: unclear(unknownId) },
    // The list attempts look among standard projects and distributions only.
    { name: 'released slug', arg: 'alpha-1-0', reqs: [list('slug=alpha-1-0'), list('name=alpha-1-0')], warn: [notFound('alpha-1-0', 0), notFound('alpha-1-0', 1)], err: unclear('alpha-1-0') },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['projects', 'get', c.arg]);
    assert.deepEqual(requests(f), c.reqs, c.name);
    assert.deepEqual(warnings(r.stderr), c.warn ?? [], c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(r.stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n', c.err, c.name);
      assert.equal(r.stdout, '', c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      assert.equal(cells(r.stdout)[1][1], c.slug ?? 'gamma', c.name);
    }
  }

  f.log.length = 0;
  const none = await vn(['projects', 'get']);
  assert.equal(none.code, 1);
  assert.match(none.stderr, /level=error msg="No project ID argument in the command line"/);
  assert.match(none.stderr, /Error: A project ID is required for the wanted operation, please provide one\n$/);
  assert.deepEqual(requests(f), []);
});

test('projects list: factory order, aliases, headers, truncation, types, bookmarks, verbose and raw', async (t) => {
  const { f, vn, add } = await world(t);
  add({ slug: 'zeta', name: 'Zeta <b>', version: '2.1', sub_version: 'beta', bookmarked: true });
  add({ slug: 'eta', name: 'Eta', version: '3', supported_objects: { applications: false, images: false, containers: true } });
  const projects = f.state.projects.items;
  const std = projects.filter((p) => p.type === 'standard');
  const row = (p, whole = false) => [whole ? p.id : p.id.slice(0, 8), p.slug, p.name, p.version ? p.version + (p.sub_version ? ` (${p.sub_version})` : '') : '[Not set]', p.type === 'external' ? 'distro (external)-applications-images' : ['standard', ...['applications', 'images', 'containers'].filter((k) => p.supported_objects[k])].join('-')];

  const plain = await vn(['projects', 'list']);
  assert.equal(plain.code, 0, plain.stderr);
  assert.deepEqual(cells(plain.stdout), [HEADER, ...std.map((p) => row(p))]);
  assert.deepEqual(cells(plain.stdout)[3].slice(1), ['zeta', 'Zeta <b>', '2.1 (beta)', 'standard-applications-images']);
  assert.deepEqual(requests(f), ['GET /projects?page=1&per_page=50&type=standard']);

  const alias = await vn(['prj', 'ls']);
  assert.equal(alias.stdout, plain.stdout);

  const bare = await vn(['projects', 'list', '--noheader', '--notrunc']);
  assert.deepEqual(cells(bare.stdout), std.map((p) => row(p, true)));

  f.log.length = 0;
  const distros = await vn(['projects', 'list', '--type', 'distro', '--type', 'external']);
  assert.deepEqual(requests(f), ['GET /projects?page=1&per_page=50&type=external']);
  assert.deepEqual(cells(distros.stdout), [HEADER, row(projects.find((p) => p.type === 'external'))]);

  f.log.length = 0;
  const marked = await vn(['projects', 'list', '-b']);
  assert.deepEqual(requests(f), ['GET /projects?filters=bookmarked==true&page=1&per_page=50&type=standard']);
  assert.deepEqual(cells(marked.stdout), [HEADER, row(projects.find((p) => p.slug === 'zeta'))]);

  const verbose = await vn(['projects', 'list', '-v']);
  const blocks = verbose.stdout.split('\n\n');
  assert.equal(blocks.length, std.length);
  for (const b of blocks) assert.equal(b.trimEnd().split('\n').length, 15, b);
  assert.deepEqual(cells(blocks[2]).map((c) => c[0]), ['ID:', 'Name:', 'Slug:', 'Version:', 'SubVersion:', 'Type:', 'Supported Objects:', 'Description:', 'Distributions:', 'Architectures:', 'Creation time:', 'Update time:', 'Updated by:', 'Bookmarked:', 'Short release naming:']);
  assert.deepEqual(cells(blocks[3])[6], ['Supported Objects:', 'containers']);
  assert.match(blocks[2], /^Version:\t+ 2\.1\nSubVersion:\t+ beta\n/m);
  assert.match(blocks[2], /^Creation time:\t+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC$/m);

  const raw = await vn(['projects', 'list', '--rawoutput']);
  const lines = raw.stdout.split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, 1);
  assert.ok(lines[0].includes('"name":"Zeta \\u003cb\\u003e"'), lines[0]);
  assert.deepEqual(JSON.parse(lines[0]).map((p) => p.slug), std.map((p) => p.slug));
});

test('projects list: 120 projects come in 3 pages of 50 under one header; a refused page fails', async (t) => {
  const { f, vn, add } = await world(t);
  for (let i = 3; i <= 120; i++) add({ slug: `p${String(i).padStart(3, '0')}`, name: `Project ${i}` });
  const r = await vn(['projects', 'list', '--bookmarked=false']);
  assert.equal(r.code, 0, r.stderr);
  const rows = cells(r.stdout);
  assert.deepEqual(rows[0], HEADER);
  assert.equal(rows.length, 121);
  assert.deepEqual(rows.slice(1).map((c) => c[1]), f.state.projects.items.filter((p) => p.type === 'standard').map((p) => p.slug));
  assert.deepEqual(requests(f), [1, 2, 3].map((n) => `GET /projects?page=${n}&per_page=50&type=standard`));

  const raw = await vn(['projects', 'list', '--rawoutput']);
  assert.deepEqual(raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l).length), [50, 50, 20]);

  f.script('GET', '/api/v1/projects', { status: 401, body: { error: 'invalid token' } });
  const refused = await vn(['projects', 'list']);
  assert.equal(refused.code, 1);
  assert.equal(refused.stdout, '');
  assert.equal(refused.stderr, 'Error: the access token of "default" connection is expired, please generate a new one\n');
});

test('projects list on a terminal: one screen per page, a header on each, n, p and q', async (t) => {
  const { f, home, add } = await world(t);
  for (let i = 3; i <= 120; i++) add({ slug: `p${String(i).padStart(3, '0')}`, name: `Project ${i}` });
  const term = onTerminal(home, ['projects', 'list'], { rows: 40 });
  let at = await term.waitFor('Page: 1/4 - Navigation: (N)ext/(Q)uit');
  term.send('n');
  at = await term.waitFor('Page: 2/4 - Navigation: (N)ext/(P)revious/(Q)uit', at);
  term.send('p');
  at = await term.waitFor('Page: 1/4', at + 1);
  term.send('q');
  assert.equal(await term.done, 0);
  const out = term.output().replace(/\x1b\[[0-9;]*m/g, '');
  assert.equal(out.split('ID\t').length - 1, 3, 'a header on top of every page shown');
  const slugs = [...out.matchAll(/^[0-9a-f]{8} \t+ (\S+)/gm)].map((m) => m[1]);
  const all = f.state.projects.items.filter((p) => p.type === 'standard').map((p) => p.slug);
  assert.deepEqual(slugs, [...all.slice(0, 37), ...all.slice(37, 74), ...all.slice(0, 37)]);
  assert.deepEqual(requests(f), [1, 2, 1].map((n) => `GET /projects?page=${n}&per_page=37&type=standard`));
});

test('projects get: the row, the details block, repositories, roles and raw output', async (t) => {
  const { f, vn, add } = await world(t);
  const gone = '0d0d0d0d-0000-4000-8000-000000000000';
  const gamma = add({
    id: GAMMA,
    slug: 'gamma',
    name: 'Gamma',
    version: '2.1',
    sub_version: 'beta',
    description: 'the gamma project',
    supported_objects: { applications: true, images: false, containers: true },
    arches: [
      { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001', set: true, mandatory: true },
      { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002', set: true, mandatory: false },
      { id: 'riscv64', uuid: 'c0c0c0c0-0000-4000-8000-000000000003', set: false, mandatory: false },
    ],
    dep_projects: [{ id: IDS.projectAlpha, priority: 1 }, { id: gone, priority: 3 }, { id: IDS.releaseProject, priority: 2 }],
    autorebuild_current_project_changes: true,
    autorebuild_parent_project_changes: false,
    repos: [
      { distro: { slug: 'velnora-9' }, build: 'https://repo.test/gamma/velnora-9/\\$basearch/', release: '' },
      { distro: { slug: 'other-1' }, build: 'https://repo.test/gamma/other-1/$basearch', release: '' },
    ],
    project_access_tokens: [{ jwt: "tok'1" }, { jwt: 'tok2' }],
  });
  gamma.distros = [{ ...f.state.projects.get('alpha').distros[0], mandatory: true }];

  const plain = await vn(['projects', 'get', 'gamma', '--noheader']);
  assert.equal(plain.code, 0, plain.stderr);
  assert.deepEqual(cells(plain.stdout), [HEADER, [GAMMA, 'gamma', 'Gamma', '2.1 (beta)', 'standard-applications-containers']]);

  const v = await vn(['projects', 'get', 'gamma', '-v']);
  assert.equal(v.code, 0, v.stderr);
  const block = Object.fromEntries(cells(v.stdout).map((c) => [c[0], c[1] ?? '']));
  assert.deepEqual(
    [block['ID:'], block['Version:'], block['SubVersion:'], block['Type:'], block['Supported Objects:'], block['Description:']],
    [GAMMA, '2.1', 'beta', 'standard-applications-containers', 'applications, containers', 'the gamma project'],
  );
  // The parent that is gone is left out; its resolutions said why in the log.
  assert.equal(block['Inherits from:'], 'alpha [Priority: 1], alpha-1-0 [Priority: 2]');
  assert.deepEqual(warnings(v.stderr), [notFound(gone, 0), notFound(gone, 1), notFound(gone, 0), notFound(gone, 1)]);
  assert.equal(block['Distributions:'], 'velnora-9 [Mand]');
  assert.equal(block['Architectures:'], 'x86_64 [Mand], aarch64 [Opt]');
  assert.equal(block['Auto-rebuild on change:'], 'true');
  assert.equal(block['Auto-rebuild on parent change:'], 'false');
  assert.equal(block['Access token(s):'], "tok'1, tok2");
  assert.equal(cells(v.stdout).length, 19);

  // A parent that the project read does not find is looked for among the released projects.
  f.script('GET', `/api/v1/projects/${IDS.releaseProject}`, { status: 404, body: { error: 'not found' }, times: 1 });
  f.log.length = 0;
  const viaRelease = await vn(['projects', 'get', 'gamma', '-v']);
  assert.match(viaRelease.stdout, /^Inherits from:\t+ alpha \[Priority: 1\], alpha-1-0 \[Priority: 2\]$/m);
  assert.deepEqual(warnings(viaRelease.stderr).slice(4), [notFound(IDS.releaseProject, 0), notFound(IDS.releaseProject, 1)]);
  assert.ok(requests(f).includes(`GET /release-projects/${IDS.releaseProject}`));

  // Only one auto-rebuild value: neither line.
  gamma.autorebuild_parent_project_changes = null;
  const half = await vn(['projects', 'get', 'gamma', '-v']);
  assert.doesNotMatch(half.stdout, /Auto-rebuild/);

  const repo = await vn(['projects', 'get', 'gamma', '--repository']);
  assert.equal(repo.code, 0, repo.stderr);
  assert.equal(
    repo.stdout.slice(repo.stdout.indexOf('\n\n\nRepository URL:')),
    '\n\n\nRepository URL:\n-------------------------\n' +
      "\nvelnora-9\n  -> https://repo.test/gamma/velnora-9//?token=tok'1\n" +
      "\nother-1\n  -> https://repo.test/gamma/other-1/?token=tok'1\n" +
      '\n\nAdd repository on target:\n-------------------------\n' +
      "\nvelnora-9\n  -> curl -fsSL 'https://repo.test/gamma/velnora-9//install_repo.sh?token=tok'\\''1' | bash\n" +
      "\nother-1\n  -> curl -fsSL 'https://repo.test/gamma/other-1/install_repo.sh?token=tok'\\''1' | bash\n" +
      '\n',
  );
  add({ slug: 'delta', repos: [{ distro: { slug: 'velnora-9' }, build: 'https://repo.test/delta/$basearch/', release: '' }] });
  const noToken = await vn(['projects', 'get', 'delta', '--repository']);
  assert.match(noToken.stdout, /\n  -> https:\/\/repo\.test\/delta\/\/\n/);
  assert.match(noToken.stdout, /\n  -> curl -fsSL 'https:\/\/repo\.test\/delta\/\/install_repo\.sh\?token=' \| bash\n/);

  f.log.length = 0;
  const roles = await vn(['projects', 'get', 'alpha', '--roles', '--repository']);
  assert.equal(roles.code, 0, roles.stderr);
  assert.ok(roles.stdout.endsWith('\nAvailable roles:\n-------------------------\n\nRole\t\tDescription\nowner \t\t Owner\ndeveloper \t Developer\nreader \t\t Reader\n'), JSON.stringify(roles.stdout));
  assert.ok(roles.stdout.indexOf('Repository URL') < roles.stdout.indexOf('Available roles'));
  assert.deepEqual(requests(f).slice(-1), ['GET /roles?object_type=project&page=1&per_page=50']);

  const raw = await vn(['projects', 'get', 'gamma', '--rawoutput', '--repository', '--roles']);
  const objs = raw.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.equal(objs.length, 3);
  assert.equal(objs[0].id, GAMMA);
  assert.deepEqual(objs[1].map((r) => r.distro.slug), ['velnora-9', 'other-1']);
  assert.deepEqual(objs[2].data.map((r) => r.label), ['owner', 'developer', 'reader']);
});

test('projects get: a released project is refused with the command to use; redirects stay on the factory', async (t) => {
  const { f, vn } = await world(t);
  const rel = await vn(['projects', 'get', IDS.releaseProject]);
  assert.equal(rel.code, 1);
  assert.equal(rel.stdout, '');
  assert.match(rel.stderr, /^Error: .*'vn-cli project-releases get alpha-1-0'/m);
  assert.deepEqual(requests(f), [read(IDS.releaseProject)]);

  // On the factory's origin the direct read follows the redirect.
  f.log.length = 0;
  f.script('GET', `/api/v1/projects/${GAMMA}`, { status: 302, headers: { Location: `${f.url}/api/v1/projects/alpha` }, times: 1 });
  const on = await vn(['projects', 'get', GAMMA]);
  assert.equal(on.code, 0, on.stderr);
  assert.equal(cells(on.stdout)[1][1], 'alpha');
  assert.deepEqual(requests(f), [read(GAMMA), read('alpha')]);

  // To another server it is not followed: nothing reaches it, and the read fails silently.
  const other = await startFactory();
  t.after(() => other.close());
  f.log.length = 0;
  f.script('GET', `/api/v1/projects/${GAMMA}`, { status: 302, headers: { Location: `${other.url}/api/v1/projects/alpha` }, times: 1 });
  const off = await vn(['projects', 'get', GAMMA]);
  assert.equal(off.code, 1);
  assert.deepEqual(requests(f), [read(GAMMA), list(`slug=${GAMMA}`), list(`name=${GAMMA}`)]);
  assert.deepEqual(warnings(off.stderr), [notFound(GAMMA, 0), notFound(GAMMA, 1)]);
  assert.equal(other.log.length, 0);
});
