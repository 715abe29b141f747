// Distributions seen from outside: their rows and blocks, one distribution's view, the import
// and the update (refresh, a change handed to `projects update`), and the two administrator
// commands hidden from the help of other users but still run when typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { world, requests, cells } from './projects_world.mjs';

const EDGE_ID = 'edede000-0000-4000-8000-000000000001';

// A distribution with an unselected architecture (its count left out) and a selected one
// without any count.
function addEdge(add) {
  return add({
    id: EDGE_ID,
    slug: 'edge-1',
    name: 'Edge',
    version: '1.0',
    sub_version: '2',
    description: 'edge distribution',
    type: 'external',
    is_distro: true,
    arches: [
      { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001', set: true, mandatory: true },
      { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002', set: false, mandatory: false },
      { id: 'riscv64', uuid: 'c0c0c0c0-0000-4000-8000-000000000003', set: true, mandatory: false },
    ],
    nb_rpms_per_arch: { x86_64: 1200, aarch64: 900 },
  });
}

function setAdmin(home, admin) {
  const file = join(home, '.velnora/vn-cli/access_token.json');
  const records = JSON.parse(readFileSync(file, 'utf8'));
  records[0].is_admin = admin;
  writeFileSync(file, JSON.stringify(records, null, '\t'), { mode: 0o600 });
}

test('distributions list and get: rows, blocks and raw output', async (t) => {
  const { vn, add } = await world(t);
  addEdge(add);
  const HEADER = ['ID', 'Slug', 'Version', 'Architectures', 'RPMs_number'];
  const velnora = (id) => [id, 'velnora-9', '9 (2)', 'x86_64,aarch64', '1200 (x86_64), 1100 (aarch64)'];
  const edge = (id) => [id, 'edge-1', '1.0 (2)', 'x86_64,riscv64', '1200 (x86_64)'];
  const cases = [
    { args: ['distributions', 'list'], rows: [HEADER, velnora('22222222'), edge('edede000')] },
    { args: ['distributions', 'ls', '--noheader', '--notrunc'], rows: [velnora('22222222-2222-4222-8222-111111111111'), edge(EDGE_ID)] },
    // One distribution: its header whatever --noheader says, and the whole UUID.
    { args: ['distributions', 'get', 'edge-1', '--noheader'], rows: [HEADER, edge(EDGE_ID)] },
  ];
  for (const c of cases) {
    const r = await vn(c.args);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(cells(r.stdout).map((row) => row.map((x) => x.trim())), c.rows, r.stdout);
    // The RPM counts are written "% d": a blank before each number.
    assert.match(r.stdout, / 1200 \(x86_64\)\n/);
  }

  const v = await vn(['distributions', 'get', 'edge-1', '-v']);
  assert.equal(v.code, 0, v.stderr);
  assert.deepEqual(
    v.stdout.split('\n').filter(Boolean).map((l) => l.split(/\t+ ?/)),
    [['ID:', EDGE_ID], ['Slug:', 'edge-1'], ['Name:', 'Edge'], ['Version:', '1.0'], ['SubVersion:', '2'], ['Description:', 'edge distribution'], ['Architectures:', 'x86_64,riscv64'], ['RPMs_number:', '1200 (x86_64)']],
  );
  // Blocks of the list: one empty line between two distributions.
  const lv = await vn(['distributions', 'list', '-v']);
  assert.equal(lv.stdout.split('\n\n').length, 2, lv.stdout);

  const raw = await vn(['distributions', 'get', 'edge-1', '--rawoutput']);
  const rec = JSON.parse(raw.stdout);
  assert.equal(rec.id, EDGE_ID);
  assert.deepEqual(rec.nb_rpms_per_arch, { aarch64: 900, x86_64: 1200 });
  const rawList = await vn(['distributions', 'list', '--rawoutput']);
  assert.deepEqual(JSON.parse(rawList.stdout).data.map((d) => d.slug), ['velnora-9', 'edge-1']);
});

test('distributions add: the query keys given, the wait for the stable distribution, nonblocking', async (t) => {
  const { f, vn, home } = await world(t);
  setAdmin(home, true);
  // A step line flushed before a wait loses the tab that ends it: the column writer pads a cell
  // only when another cell follows on its line.
  const imports = () => requests(f).filter((x) => x.startsWith('POST /projects-mngt/import'));
  const cases = [
    {
      args: ['d1'],
      query: 'name=d1',
      out: '-- Distribution import requested by user --\nRequesting the import of "d1" on the factory...\t[OK]\nWaiting for the import of "d1 " to complete...[OK]\n',
    },
    {
      args: ['d2', '-v', '7', '--sub-version', '1', '-t', 'd2-tag', '-d', 'second'],
      query: 'name=d2&sub_version=1&tag=d2-tag&version=7',
      out: '-- Distribution import requested by user --\nRequesting the import of "d2" on the factory...\t[OK]\nWaiting for the import of "d2 7" to complete...[OK]\n',
      description: 'second',
    },
    { args: ['import', 'd3', '--nonblocking'], cmd: [], query: 'name=d3', out: '-- Distribution import requested by user --\nRequesting the import of "d3" on the factory...\t[OK]\n', pending: true },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const words = c.args[0] === 'import' ? ['distributions', ...c.args] : ['distributions', 'add', ...c.args];
    const r = await vn(words);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.replace(/\t+/g, '\t'), c.out);
    assert.deepEqual(imports(), [`POST /projects-mngt/import?${c.query}`]);
    const body = f.log.find((e) => e.path.endsWith('/projects-mngt/import')).json;
    assert.equal(body.description, c.description ?? '');
    const name = words[words.length - (c.pending ? 2 : c.args.length)];
    const made = f.state.projects.items.find((p) => p.name === name);
    assert.equal(made?.type, 'external');
  }
  // Raw mode: the reply alone, then the stable distribution of the awaited event.
  const raw = await vn(['distributions', 'add', 'd4', '--rawoutput']);
  const objs = raw.stdout.trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objs.map((o) => [o.slug, o.state]), [['d4', 'importing'], ['d4', 'stable']]);
  const rawNb = await vn(['distributions', 'add', 'd5', '--rawoutput', '--nonblocking']);
  assert.equal(rawNb.stdout.trim().split('\n').length, 1);
  // A missing argument.
  const none = await vn(['distributions', 'add']);
  assert.equal(none.code, 1);
  assert.match(none.stderr, /Error: an distribution ID is required for the wanted operation, please provide one\n$/);
});

test('distributions update: nothing, a refresh, a change handed to projects update', async (t) => {
  const { f, vn, add } = await world(t);
  addEdge(add);
  const changes = () => requests(f).filter((x) => !x.startsWith('GET'));
  const cases = [
    { name: 'no flag', args: [], sent: [], out: '-- Distribution update requested by user --\n' },
    {
      name: 'refresh',
      args: ['--refresh'],
      sent: [`PUT /projects-mngt/${EDGE_ID}/refresh`],
      out: '-- Distribution update requested by user --\nRefresh packages list of "edge-1" in the factory...[OK]\n',
    },
    { name: 'refresh, nonblocking', args: ['-r', '--nonblocking'], sent: [`PUT /projects-mngt/${EDGE_ID}/refresh`], out: '-- Distribution update requested by user --\nRefresh packages list of "edge-1" in the factory...' },
    { name: 'description', args: ['--description', 'renewed'], sent: [`PUT /projects/${EDGE_ID}`], body: { description: 'renewed', sub_version: '2' } },
    { name: 'sub-version and refresh', args: ['--sub-version', '3', '-r'], sent: [`PUT /projects-mngt/${EDGE_ID}/refresh`, `PUT /projects/${EDGE_ID}`], body: { description: 'renewed', sub_version: '3' } },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['distributions', 'update', 'edge-1', ...c.args]);
    assert.equal(r.code, 0, `${c.name}: ${r.stderr}`);
    assert.deepEqual(changes(), c.sent, c.name);
    if (c.out) assert.equal(r.stdout.replace(/\t+/g, '\t'), c.out, c.name);
    if (c.body) {
      const body = f.log.find((e) => e.method === 'PUT' && e.path.endsWith(`/projects/${EDGE_ID}`)).json;
      assert.equal(body.description, c.body.description, c.name);
      assert.equal(body.sub_version, c.body.sub_version, c.name);
      assert.equal(body.name, 'Edge', c.name);
      // The project update's own lines follow an empty line.
      assert.match(r.stdout, /\n\n-- Project update requested by user --\n/, c.name);
      assert.match(r.stdout, /Update of "edge-1" project\.\.\.\t+\[OK\]\n/, c.name);
    }
  }
  const missing = await vn(['distributions', 'update', 'nowhere']);
  assert.equal(missing.code, 1);
  assert.match(missing.stderr, /Error: no project has been clearly identified with "nowhere"/);
});

test('distributions add and update: hidden unless an administrator record exists, run when typed', async (t) => {
  const { vn, home } = await world(t);
  const listed = (out) => [...out.split('Available Commands:')[1].matchAll(/^ {2}(\S+)/gm)].map((m) => m[1]);
  const user = await vn(['distributions', '--help']);
  assert.deepEqual(listed(user.stdout.split('Flags:')[0]), ['get', 'list', 'packages']);
  const typed = await vn(['distributions', 'update', 'velnora-9']);
  assert.equal(typed.code, 0, typed.stderr);
  assert.equal(typed.stdout, '-- Distribution update requested by user --\n');
  setAdmin(home, true);
  const admin = await vn(['distributions', '--help']);
  assert.deepEqual(listed(admin.stdout.split('Flags:')[0]), ['add', 'get', 'list', 'packages', 'update']);
});
