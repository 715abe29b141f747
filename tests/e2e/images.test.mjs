// Images seen from outside, read-only commands: how an identifier becomes one image (with the
// exact requests, warnings and errors), `images list` in its modes, and `images get`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { addImage } from '../fakes/factory_routes/images.mjs';
import { world, requests, warnings, cells, onTerminal } from './projects_world.mjs';

const TYPES = 'type=standard,external';
const list = (filter) => `GET /images?filters=${filter}&page=1&per_page=50&${TYPES}`;
const read = (id) => `GET /images/${id}`;
const notFound = (id, n) => `the image identifier '${id}' has not been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}')`;
const tooMany = (id, n) =>
  `too many image identifiers have been found on attempt #${n} (filter: '${n ? 'name' : 'slug'}=${id}'). Please try to use the slug/alias instead of the image name`;
const unclear = (id) =>
  `Error: no image has been clearly identified with "${id}", check out the previous warning messages that may give you an explanation\n`;
const errorLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';

const HEADER = ['ID', 'Slug', 'Name', 'Architecture', 'Type', 'Disabled'];
const CORE = IDS.imageCore;
const alpha = { id: IDS.projectAlpha, slug: 'alpha' };

test('identification: each form of identifier, the requests it costs, its warnings and errors', async (t) => {
  const { f, vn } = await world(t);
  addImage(f.state, alpha, { slug: 'twin-a', name: 'Twin' });
  addImage(f.state, alpha, { slug: 'twin-b', name: 'Twin' });
  const unknownId = '0f0f0f0f-0000-4000-8000-000000000000';

  const cases = [
    { name: 'whole UUID', arg: CORE, reqs: [read(CORE)] },
    { name: 'partial UUID, redirected', arg: '44444444', reqs: [read('44444444'), read(CORE)] },
    { name: 'slug-UUID, redirected', arg: 'core_44444444', reqs: [read('core_44444444'), read(CORE)] },
    { name: 'slug, then the full read', arg: 'core', reqs: [list('slug=core'), read(CORE)] },
    { name: 'name after the slug attempt', arg: 'Core', reqs: [list('slug=Core'), list('name=Core'), read(CORE)], warn: [notFound('Core', 0)] },
    { name: 'a slug of a shared name', arg: 'twin-b', reqs: [list('slug=twin-b'), read(f.state.images.get('twin-b').id)], slug: 'twin-b' },
    { name: 'two images of one name', arg: 'Twin', reqs: [list('slug=Twin'), list('name=Twin')], warn: [notFound('Twin', 0), tooMany('Twin', 1)], err: unclear('Twin') },
    // The failed direct read is not reported: only the attempts' warnings and the final error.
    { name: 'unknown UUID', arg: unknownId, reqs: [read(unknownId), list(`slug=${unknownId}`), list(`name=${unknownId}`)], warn: [notFound(unknownId, 0), notFound(unknownId, 1)], err: unclear(unknownId) },
    { name: 'missing argument', arg: null, reqs: [], err: 'Error: An image ID is required for the wanted operation, please provide one\n' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['images', 'get', ...(c.arg === null ? [] : [c.arg])]);
    assert.deepEqual(requests(f), c.reqs, c.name);
    assert.deepEqual(warnings(r.stderr), c.warn ?? [], c.name);
    if (c.err) {
      assert.equal(r.code, 1, c.name);
      assert.equal(errorLines(r.stderr), c.err, c.name);
      assert.doesNotMatch(r.stderr, /not found|404/, c.name);
      assert.equal(r.stdout, '', c.name);
    } else {
      assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
      assert.equal(cells(r.stdout)[1][1], c.slug ?? 'core', c.name);
    }
  }
});

test('images list: the types sent, the project filter, paging, verbose blocks and raw pages', async (t) => {
  const { f, vn } = await world(t);
  const pages = (reqs) => reqs.filter((r) => r.startsWith('GET /images') || r.includes('/images?'));

  f.log.length = 0;
  let r = await vn(['images', 'list', '--type', 'tamrisk', '--type', 'external']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f), ['GET /images?page=1&per_page=50&type=external']);
  assert.equal(r.stdout, '', 'no external image: no row and no header');

  f.log.length = 0;
  r = await vn(['images', 'list', '--type', '']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f), ['GET /images?page=1&per_page=50&type=standard']);
  assert.deepEqual(cells(r.stdout)[0], HEADER);

  f.log.length = 0;
  r = await vn(['images', 'list', '-p', 'nowhere']);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /Error: no project has been clearly identified with "nowhere"/);
  assert.deepEqual(pages(requests(f)), [], 'no page asked for an unknown project');

  f.log.length = 0;
  r = await vn(['images', 'list', '-p', 'alpha']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(pages(requests(f)), [`GET /projects/${IDS.projectAlpha}/images?page=1&per_page=50&${TYPES}`]);

  for (let i = 0; i < 69; i++) addImage(f.state, i % 2 ? alpha : null, { slug: `img-${String(i).padStart(2, '0')}`, name: `Image ${i}`, type: i % 3 ? 'standard' : 'external' });
  f.log.length = 0;
  r = await vn(['images', 'list']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f), [`GET /images?page=1&per_page=50&${TYPES}`, `GET /images?page=2&per_page=50&${TYPES}`]);
  const rows = cells(r.stdout);
  assert.equal(rows.length, 71);
  assert.deepEqual(rows[0], HEADER);
  assert.equal(rows.filter((row) => row[0] === 'ID').length, 1, 'one header for the whole list');
  assert.deepEqual(rows[1], [CORE.slice(0, 8), 'core', 'Core', 'x86_64', 'standard', 'false']);
  assert.deepEqual(rows[2].slice(1), ['img-00', 'Image 0', 'x86_64', 'tamrisk (external)', 'false']);

  r = await vn(['images', 'list', '--notrunc', '--noheader']);
  assert.equal(cells(r.stdout)[0][0], CORE);
  assert.equal(cells(r.stdout).length, 70);

  r = await vn(['images', 'list', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const blocks = r.stdout.trimEnd().split('\n\n');
  assert.equal(blocks.length, 70);
  for (const b of blocks) assert.equal(b.split('\n').length, 27);
  assert.doesNotMatch(r.stdout, /Access token\(s\)|Tests default settings/);

  r = await vn(['images', 'list', '--rawoutput']);
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 2, 'one JSON line per page');
  assert.deepEqual(lines.map((l) => JSON.parse(l).length), [50, 20]);
  assert.equal(JSON.parse(lines[0])[0].slug, 'core');
});

test('images list -v on a terminal: pages sized by the 27 lines of a block', async (t) => {
  const { f, home } = await world(t);
  for (let i = 0; i < 4; i++) addImage(f.state, alpha, { slug: `page-${i}`, name: `Page ${i}` });
  f.log.length = 0;
  // 60 rows hold two blocks of 27 lines with their separation.
  const term = onTerminal(home, ['images', 'list', '-v'], { rows: 60 });
  const at = await term.waitFor('Page: 1/3 - Navigation: (N)ext/(Q)uit');
  term.send('n');
  await term.waitFor('Page: 2/3', at);
  term.send('q');
  assert.equal(await term.done, 0);
  assert.deepEqual(requests(f), [1, 2].map((n) => `GET /images?page=${n}&per_page=2&${TYPES}`));
  const out = term.output().replace(/\x1b\[[0-9;]*m/g, '');
  assert.deepEqual([...out.matchAll(/^Slug:\t+ (\S+)/gm)].map((m) => m[1]), ['core', 'page-0', 'page-1', 'page-2']);
});

test('images get: the one-row table, the whole record as a block, external images', async (t) => {
  const { f, vn } = await world(t);
  const full = addImage(f.state, alpha, {
    slug: 'full',
    name: 'Full image',
    url: 'https://dl.velnora.test/full.raw',
    image_access_tokens: [{ jwt: 'tok-one' }, { jwt: 'tok-two' }],
    tests_conf: 'board=rpi',
    mkosi_profiles: ['core', 'minimal'],
    kick_url: 'https://git.velnora.test/ks',
    ignore_vexmex_result: true,
  });
  const ext = addImage(f.state, null, { slug: 'outside', name: 'Outside', type: 'external', disabled: true });

  let r = await vn(['images', 'get', 'full', '--noheader']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(cells(r.stdout), [HEADER, [full.id, 'full', 'Full image', 'x86_64', 'standard', 'false']]);

  r = await vn(['images', 'get', 'full', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const block = Object.fromEntries(r.stdout.trimEnd().split('\n').map((l) => l.split(/:\t+ /)));
  assert.equal(r.stdout.trimEnd().split('\n').length, 29);
  assert.equal(block['ID'], full.id);
  assert.equal(block['Download URL'], 'https://dl.velnora.test/full.raw');
  assert.equal(block['Access token(s)'], 'tok-one, tok-two');
  assert.equal(block['Tests default settings'], 'board=rpi');
  assert.equal(block['Mkosi profiles'], 'core,minimal');
  assert.equal(block['Mkosi packages'], '[Not set]');
  assert.equal(block['Kickstart URL'], 'https://git.velnora.test/ks');
  assert.equal(block['Parent project ID'], IDS.projectAlpha);
  assert.equal(block['Parent project slug'], 'alpha');
  assert.equal(block['Ignore Vexmex result'], 'ON');
  assert.equal(block['Auto-tests'], 'OFF');
  assert.match(block['Creation time'], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? \+0000 UTC$/);

  r = await vn(['images', 'get', 'outside']);
  assert.deepEqual(cells(r.stdout)[1], [ext.id, 'outside', 'Outside', 'x86_64', 'tamrisk (external)', 'true']);
  r = await vn(['images', 'get', 'outside', '-v']);
  assert.match(r.stdout, /^Type:\t+ tamrisk \(external\)$/m);
  assert.match(r.stdout, /^Parent project ID:\t+ \[Not set\]$/m);
  assert.match(r.stdout, /^Disabled:\t+ true$/m);
  assert.doesNotMatch(r.stdout, /Access token/);
});

test('completions: image slugs in list order, security models, build types, types; nothing on failure', async (t) => {
  const { f, vn } = await world(t);
  addImage(f.state, null, { slug: 'zeta', name: 'Zeta', type: 'external' });
  addImage(f.state, alpha, { slug: 'alpha-img', name: 'A' });
  addImage(f.state, alpha, { slug: 'tenant', name: 'T', type: 'released' });
  const complete = async (words) => {
    const r = await vn(['__complete', ...words]);
    assert.equal(r.code, 0, r.stderr);
    return r.stdout.split('\n').filter(Boolean);
  };
  const slugs = ['alpha-img', 'core', 'zeta'];
  const cases = [
    { words: ['images', 'get', ''], values: slugs, asked: [`GET /images?page=1&per_page=50&${TYPES}`] },
    { words: ['images', 'update', 'z'], values: slugs },
    { words: ['images', 'delete', ''], values: slugs },
    { words: ['images', 'add', '--security', ''], values: ['smack', 'selinux'] },
    { words: ['images', 'update', 'core', '--build-type', ''], values: ['anaconda', 'mkosi', 'none'] },
    { words: ['admin', 'import-image', '--build-type', ''], values: ['anaconda', 'mkosi', 'none'] },
    { words: ['images', 'list', '--type', ''], values: ['external', 'standard', 'tamrisk'] },
  ];
  for (const c of cases) {
    f.log.length = 0;
    assert.deepEqual(await complete(c.words), [...c.values, ':4'], c.words.join(' '));
    if (c.asked) assert.deepEqual(requests(f), c.asked, c.words.join(' '));
  }
  f.script('GET', '/api/v1/images', { status: 500, body: { error: 'down' } });
  assert.deepEqual(await complete(['images', 'get', '']), [':4']);
});
