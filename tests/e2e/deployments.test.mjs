// The `deployments` group end to end: list (all, or one released project's), get (whole UUIDs
// only, checked against the whole list first) and their displays; and get against a factory
// that holds ten thousand deployments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDS, uuid } from '../fakes/factory_routes/_lib.mjs';
import { world, requests } from './projects_world.mjs';

const flat = (s) => s.replace(/\t/g, '');
const errorLines = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n');
const rows = (s) => s.trimEnd().split('\n').map((l) => l.split(/\s*\t\s*/).map((c) => c.trim()));
const seed = (f) => [...f.state.deployments.items].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at));

test('deployments list: rows, the released project filter, nine-line blocks', async (t) => {
  const { f, vn } = await world(t);
  let r = await vn(['deployments', 'list']);
  assert.equal(r.code, 0, r.stderr);
  const got = rows(r.stdout);
  assert.deepEqual(got[0].join(' ').split(/\s+/), ['ID', 'Project', 'Status', 'Start_time', 'Name']);
  assert.deepEqual(
    got.slice(1),
    seed(f).map((d) => [d.id.slice(0, 8), 'alpha-1-0', d.status, got.find((row) => row[0] === d.id.slice(0, 8))[3], '[Not set]']),
  );
  assert.ok(got.some((row) => row[3] === '2024-03-01 12:00:00 +0200 +0200'), 'times in their own zone');

  r = await vn(['deployments', 'list', '--notrunc']);
  assert.equal(rows(r.stdout)[1][0], seed(f)[0].id);

  f.log.length = 0;
  r = await vn(['deployments', 'list', '-p', 'alpha-1-0']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(rows(r.stdout).length, 4);
  assert.ok(requests(f).includes(`GET /release-projects/${IDS.releaseProject}/deployments?page=1&per_page=50`), requests(f).join('\n'));
  r = await vn(['deployments', 'list', '-p', 'nothing']);
  assert.equal(r.code, 1);
  assert.match(errorLines(r.stderr), /^Error: no project has been clearly identified with "nothing"/);

  r = await vn(['deployments', 'list', '-v']);
  const blocks = flat(r.stdout).trimEnd().split('\n\n');
  assert.equal(blocks.length, 3);
  for (const b of blocks) assert.equal(b.split('\n').length, 9, b);
  assert.equal(
    blocks[0],
    `ID: ${seed(f)[0].id}\nDeployed project: alpha-1-0\nBoards model: rpi4\nName: [Not set]\nCreation time: 2024-03-01 12:00:00 +0200 +0200\n` +
      'Update time: 2024-03-01 12:00:00 +0200 +0200\nStatus: finished\nCreator: tester\nBoards number: 1',
  );
});

test('deployments get: the list before the record, whole UUIDs only, the per-board lines', async (t) => {
  const { f, vn } = await world(t);
  const running = f.state.deployments.items.find((d) => d.status === 'in_progress');
  running.deployments_per_board.push({ board_id: IDS.boardOne.replace('1111', '2222'), status: 'pending', logs: '' });

  f.log.length = 0;
  let r = await vn(['deployments', 'get', running.id]);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(requests(f), ['GET /deployments?page=1&per_page=50', `GET /deployments/${running.id}`]);
  assert.deepEqual(rows(r.stdout)[1], [running.id, 'alpha-1-0', 'in_progress', '2024-03-01 10:00:00 +0000 UTC', 'deployment 3']);

  r = await vn(['deployments', 'get', running.id, '-v']);
  const out = flat(r.stdout);
  assert.ok(
    out.endsWith(
      'Boards number: 1\nStart time: 2024-03-01 10:00:00 +0000 UTC\nEnd time: 0001-01-01 00:00:00 +0000 UTC\n\n[Boards status]\n' +
        `${IDS.boardOne}: running\n   Logs: installing hello\n\n${IDS.boardOne.replace('1111', '2222')}: pending\n`,
    ),
    out,
  );

  r = await vn(['deployments', 'get', running.id, '--rawoutput']);
  assert.equal(r.stdout.split('\n').length, 2);
  assert.equal(JSON.parse(r.stdout).deployments_per_board[0].logs, 'installing hello\n');

  const refusals = [
    { id: 'alpha-1-0', err: 'Error: the ID given in the command line is not an UUID: "alpha-1-0", for deployment only UUID are supported' },
    { id: running.id.slice(0, 8), err: `Error: the ID given in the command line is not an UUID: "${running.id.slice(0, 8)}", for deployment only UUID are supported` },
    { id: uuid(), err: null },
  ];
  for (const c of refusals) {
    f.log.length = 0;
    r = await vn(['deployments', 'get', c.id]);
    assert.equal(r.code, 1, c.id);
    assert.equal(errorLines(r.stderr), c.err ?? `Error: no deployment has been found with the identifier "${c.id}"`);
    assert.deepEqual(requests(f), ['GET /deployments?page=1&per_page=50'], `${c.id}: the list only`);
  }
  r = await vn(['deployments', 'get']);
  assert.equal(errorLines(r.stderr), 'Error: an deployment ID is required for the wanted operation, please provide one');

  r = await vn(['__complete', 'deployments', 'get', '']);
  assert.deepEqual(r.stdout.trimEnd().split('\n').sort(), [...f.state.deployments.items.map((d) => d.id), ':4'].sort());
});

test('deployments get against 10,000 deployments: the whole list is read first', async (t) => {
  const { f, vn } = await world(t);
  const model = f.state.deployments.get(IDS.deployment);
  for (let i = 0; i < 10000; i++) f.state.deployments.items.push({ ...model, id: uuid(), created_at: new Date(Date.UTC(2023, 0, 1, 0, 0, i)).toISOString() });
  const last = f.state.deployments.items.at(-1);
  f.log.length = 0;
  const start = Date.now();
  const r = await vn(['deployments', 'get', last.id], { timeoutMs: 120000 });
  const ms = Date.now() - start;
  assert.equal(r.code, 0, r.stderr);
  assert.equal(rows(r.stdout)[1][0], last.id);
  const lists = requests(f).filter((q) => q.startsWith('GET /deployments?'));
  assert.ok(lists.length >= 10003 / 50, `every page read (${lists.length} requests)`);
  t.diagnostic(`deployments get over 10,003 deployments: ${ms} ms, ${lists.length} list requests`);
  assert.ok(ms < 60000, `took ${ms} ms`);
});
