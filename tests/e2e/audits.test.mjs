// Code audits: the tool catalogue, the audit request (exact bodies, stored settings, refusals),
// the wait for the audit's end (other audits, final states, error events, nonblocking), the
// audit list and views with their detailed results, and the audit logs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { IDS, ME, NIL } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { artefact, startArtefactHost } from '../fakes/factory_routes/audits.mjs';
import { run, sleep } from './helpers.mjs';
import { world, requests, until } from './projects_world.mjs';

const HELLO = IDS.appHello;
const errors = (stderr) => stderr.split('\n').filter((l) => l.startsWith('Error:')).join('\n') + '\n';
// Table lines as cells; a header line is cut into its words.
const rows = (out) => out.trimEnd().split('\n').map((l, i) => (i === 0 && /^(ID|Name)\t/.test(l) ? l.split(/\s+/) : l.split(/\s*\t\s*| {2,}/)));
// The first build of the fake (hello, done) and its seeded audit: IDs go on across fakes of one process.
const firstBuild = (f) => f.state.builds.items[0].id;
const auditPosts = (f) => f.log.filter((e) => e.method === 'POST' && /^\/api\/v1\/builds\/\d+\/audits$/.test(e.path));
const BANNER = '-- Application audit requested by user --\n';

test('audits tools: the header always, rows in catalogue order, blocks with -v; the --tool completion', async (t) => {
  const { f, vn } = await world(t);
  for (const flags of [[], ['--noheader']]) {
    const r = await vn(['applications', 'audits', 'tools', ...flags]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(rows(r.stdout), [
      ['Name', 'Version', 'Type', 'Language'],
      ['flawfinder', '2.0.19', 'code', 'c'],
      ['cppcheck', '2.13', 'code', 'c'],
      ['bandit', '1.7.5', 'code', 'python'],
      ['scancode', '32.0', 'license', 'any'],
      ['cppcheck', '0', 'license', 'any'],
    ]);
  }
  const v = await vn(['apps', 'audits', 'tls', '-v']);
  const blocks = v.stdout.trimEnd().split('\n\n');
  assert.equal(blocks.length, 5);
  assert.deepEqual(rows(blocks[3]), [['Name:', 'scancode'], ['Version:', '32.0'], ['Summary:', 'licence scanner'], ['Language:', 'any'], ['Type:', 'license'], ['Category:', 'compliance']]);
  const raw = await vn(['apps', 'audits', 'tools', '--rawoutput']);
  assert.equal(JSON.parse(raw.stdout).audit.length, 2);

  // --tool offers the catalogue's names; nothing, and no file names, when the factory fails.
  assert.equal((await vn(['__complete', 'applications', 'audit', 'hello', '--tool', ''])).stdout, 'flawfinder\ncppcheck\nbandit\nscancode\ncppcheck\n:4\n');
  f.script('GET', '/api/v1/audits/list', { status: 500, body: { error: 'down' } });
  assert.equal((await vn(['__complete', 'applications', 'audit', 'hello', '--tool', ''])).stdout, ':4\n');
});

test('audit requests: exact bodies, stored settings, what is refused before sending', async (t) => {
  const { f, vn } = await world(t);
  const hello = f.state.applications.get(HELLO);
  const B = firstBuild(f);
  const cases = [
    // One --option holding a comma stays one option; --exclude values are split at commas.
    { args: [B, '--tool', 'cppcheck', '--option', '-j 2,--quiet', '--option', 'x', '--exclude', 'a.c,b.c', '--exclude', 'c.c'], body: '{"audit":[{"type":"code","entry":{"excludes":["a.c","b.c","c.c"],"options":["-j 2,--quiet","x"],"tools":["cppcheck"]}}]}' },
    // No option nor exclude: empty lists, never null; the first item's type of a tool in two.
    { args: [B, '--tool', 'scancode'], body: '{"audit":[{"type":"license","entry":{"excludes":[],"options":[],"tools":["scancode"]}}]}' },
    // No --tool: the application's stored settings, first tool of all items, every option and exclude.
    { conf: [{ type: 'code', entry: { arch: 'x86_64', tools: ['bandit', 'flawfinder'], options: ['o1'], excludes: ['e1'] } }, { type: 'code', entry: { tools: ['cppcheck'], options: ['o2'], excludes: ['e2'] } }], args: ['hello'], body: '{"audit":[{"type":"code","entry":{"excludes":["e1","e2"],"options":["o1","o2"],"tools":["bandit"]}}]}' },
    // One --option replaces the stored options and keeps the stored excludes.
    { args: ['hello', '--option', 'only'], body: '{"audit":[{"type":"code","entry":{"excludes":["e1","e2"],"options":["only"],"tools":["bandit"]}}]}' },
  ];
  for (const c of cases) {
    if (c.conf) hello.audits_conf = JSON.stringify({ audit: c.conf });
    f.log.length = 0;
    const r = await vn(['applications', 'audit', ...c.args, '--nonblocking']);
    assert.equal(r.code, 0, r.stderr);
    const posts = auditPosts(f);
    assert.deepEqual(posts.map((e) => [e.path, e.body]), [[`/api/v1/builds/${B}/audits`, c.body]], c.args.join(' '));
    assert.equal(r.stdout, `${BANNER}Auditing the application on build "${B}" (audit ID: ${f.state.audits.items.at(-1).id})...\t[OK]\n`);
  }

  hello.audits_conf = '';
  const refused = [
    { args: [B, '--tool', 'CPPCHECK'], err: 'the following audit tool is not available in the velnora factory: "CPPCHECK"' },
    { args: [B], err: "no tool specified or found for the application 'hello'" },
    { conf: '{"audit": [{"type": "code", "entry": []}]}', args: ['hello'], errRe: /Error: / },
    { args: [], err: 'an app/build/image ID is required for the wanted operation, please provide one' },
  ];
  for (const c of refused) {
    if (c.conf) hello.audits_conf = c.conf;
    f.log.length = 0;
    const r = await vn(['applications', 'audit', ...c.args]);
    assert.equal(r.code, 1, r.stdout);
    if (c.err) assert.equal(errors(r.stderr), `Error: ${c.err}\n`);
    else assert.match(errors(r.stderr), c.errRe);
    assert.deepEqual(auditPosts(f), []);
  }
});

test('audit wait: other audits ignored, closed ends it, failed and error events end it in [KO]', async (t) => {
  const { f, home } = await world(t);
  const B = firstBuild(f);
  f.state.auditSteps = [{ delayMs: 10, patch: { status: 'building' } }];
  const start = () => {
    const r = run(['applications', 'audit', B, '--tool', 'bandit'], { home });
    return { r, audit: async () => (await until(() => auditPosts(f).length === 1 && f.delivered.some((m) => m.type === 'event:audit-state-change')), f.state.audits.items.at(-1)) };
  };
  const tell = (type, data) => f.deliver({ time: new Date().toISOString(), fromUserID: ME.id, sessionID: '', type, data });
  const cases = [
    { end: (a) => tell('event:audit-state-change', { ...a, status: 'closed' }), code: 0, tail: '[OK]\n' },
    { end: (a) => tell('event:audit-state-change', { ...a, status: 'failed' }), code: 1, tail: '[KO]\n', err: (a) => `the audit ${a.id} ended with the status "failed"` },
    { end: () => tell('event:error', { object_type: 'audit', object_id: NIL, object_slug: '', vn_error: { status: '500', error: 'audit runner down', detailed_error: 'disk' } }), code: 1, tail: '[KO]\n', err: () => 'Status: 500 - Message: audit runner down\nDetailed error: disk' },
  ];
  for (const c of cases) {
    f.log.length = 0;
    f.delivered.length = 0;
    const { r, audit } = start();
    const a = await audit();
    // Another audit closing, an error about another object, and our audit still building: the wait goes on.
    assert.ok(tell('event:audit-state-change', { ...a, id: a.id + 100, status: 'closed' }) >= 1);
    tell('event:error', { object_type: 'build', object_id: IDS.appWorld, object_slug: 'world', vn_error: { status: '400', error: 'not ours', detailed_error: '' } });
    tell('event:audit-state-change', { ...a, status: 'building' });
    await sleep(300);
    let done = false;
    r.then(() => (done = true));
    assert.equal(done, false, 'the wait ended early');
    c.end(a);
    const x = await r;
    assert.equal(x.code, c.code, x.stdout + x.stderr);
    assert.equal(x.stdout.replace(/\t/g, ""), `${BANNER}Auditing the application on build "${B}" (audit ID: ${a.id})...${c.tail}`);
    if (c.err) assert.ok(x.stderr.endsWith(`Error: ${c.err(a)}\n`), x.stderr);
  }
});

test('audits list and get: rows, 13-line blocks, detailed results only with full data, the latest audit', async (t) => {
  const { f, vn } = await world(t);
  const r = await vn(['applications', 'audit', 'hello', '--tool', 'flawfinder']);
  assert.equal(r.code, 0, r.stderr);
  const closed = f.state.audits.items.at(-1);
  assert.equal(closed.status, 'closed');
  const seeded = f.state.audits.items[0];
  seeded.full_data = false;
  const S = String(seeded.id);

  const list = await vn(['applications', 'audits', 'list', 'hello']);
  assert.equal(list.code, 0, list.stderr);
  assert.deepEqual(rows(list.stdout), [['ID', 'App.', 'Status', 'Success/Fail/Skip/Total'], [S, 'hello', 'free', '0/0/0/0'], [String(closed.id), 'hello', 'closed', '2/1/0/3']]);
  const verbose = await vn(['apps', 'audits', 'ls', 'hello', '-v']);
  const blocks = verbose.stdout.trimEnd().split('\n\n');
  assert.equal(blocks.length, 2);
  assert.deepEqual(rows(blocks[0]).map((l) => l[0]), ['ID:', 'Build SRPM ID:', 'Application:', 'Project:', 'Environment:', 'Status:', 'Success:', 'Fail:', 'Skip:', 'Total:', 'Creation time:', 'Update time:', 'User launcher:']);

  // By ID: the one-row table; by slug: the newest audit; -v of a full audit: the detailed results.
  const byId = await vn(['applications', 'audits', 'get', S]);
  assert.deepEqual(rows(byId.stdout), [['ID', 'App.', 'Status', 'Success/Fail/Skip/Total'], [S, 'hello', 'free', '0/0/0/0']]);
  const noDetail = await vn(['applications', 'audits', 'get', S, '-v']);
  assert.equal(rows(noDetail.stdout).length, 13);
  assert.doesNotMatch(noDetail.stdout, /Detailed results/);
  f.log.length = 0;
  const latest = await vn(['applications', 'audits', 'get', 'hello', '-v']);
  assert.equal(latest.code, 0, latest.stderr);
  assert.ok(requests(f).includes(`GET /applications/${HELLO}/audits?env=default&page=1&per_page=1&sort=desc`), requests(f).join('\n'));
  const lines = latest.stdout.trimEnd().split('\n');
  assert.deepEqual(rows(lines[0]), [['ID:', String(closed.id)]]);
  const counters = (n) => [['Info:', String(n + 2)], ['Unknown:', String(n + 5)], ['Low:', String(n + 3)], ['Medium:', String(n + 4)], ['High:', String(n + 1)], ['Critical:', String(n)], ['Total:', String(6 * n + 15)]];
  assert.deepEqual(rows(lines.slice(13).join('\n')), [[''], ['[Detailed results]'], [''], ['Type:', 'code'], ['Overall results:'], ...counters(2), [''], ['Tool:', 'flawfinder'], ...counters(1)]);

  // --force-app: an integer names an application; one without audits has no latest audit.
  addApplication(f.state, IDS.projectAlpha, { name: '15', slug: '15' });
  const forced = await vn(['applications', 'audits', 'get', '15', '-f']);
  assert.equal(forced.code, 1);
  assert.equal(errors(forced.stderr), 'Error: no audit has been found for this application\n');
  f.log.length = 0;
  const direct = await vn(['applications', 'audits', 'get', '15']);
  assert.equal(direct.code, 1);
  assert.deepEqual(requests(f), ['GET /audits/15']);
  const none = await vn(['applications', 'audits', 'get']);
  assert.equal(errors(none.stderr), 'Error: an app/audit ID is required for the wanted operation, please provide one\n');
});

test('audits logs: every file fetched, one failing out of three, refused names, credentials per origin', async (t) => {
  const { f, home, vn } = await world(t);
  const r = await vn(['applications', 'audit', firstBuild(f), '--tool', 'bandit', '--nonblocking']);
  assert.equal(r.code, 0, r.stderr);
  const a = f.state.audits.items.at(-1);
  const files = (dir) => readdirSync(join(home, dir)).sort();

  const ok = await vn(['applications', 'audits', 'logs', String(a.id), '-d', 'logs']);
  assert.equal(ok.code, 0, ok.stderr);
  assert.equal(ok.stdout.replace(/\t/g, ''), `------ Retrieving audit logs -----\nDownloading logs for audit "${a.id}"...[OK]\nThe audit logs for audit "${a.id}" are available in: ${join(home, 'logs')}\n`);
  assert.deepEqual(files('logs'), ['audit.log', 'summary.txt', 'tool.json']);
  assert.equal(readFileSync(join(home, 'logs/tool.json'), 'utf8'), `reports/tool.json of audit ${a.id}\n`);
  // The factory's own origin: the files are fetched with the token.
  const own = f.log.filter((e) => e.path.startsWith('/api/v1/artefacts/'));
  assert.equal(own.length, 3);
  assert.ok(own.every((e) => e.headers.authorization?.startsWith('Bearer ')));

  writeFileSync(join(home, 'logs/summary.txt'), 'OLD');
  f.state.artefacts.set(`audits/${a.id}/summary.txt`, artefact('gone', 404));
  const ko = await vn(['applications', 'audits', 'logs', String(a.id), '-d', 'logs']);
  assert.equal(ko.code, 1);
  assert.equal(ko.stdout.replace(/\t/g, ''), `------ Retrieving audit logs -----\nDownloading logs for audit "${a.id}"...A problem appeared while downloading "summary.txt": invalid endpoint or API call\nThe audit logs for audit "${a.id}" are available in: ${join(home, 'logs')}\n`);
  assert.equal(errors(ko.stderr), 'Error: at least one error appeared during the download(s)\n');
  assert.equal(readFileSync(join(home, 'logs/summary.txt'), 'utf8'), 'OLD');
  assert.deepEqual(files('logs'), ['audit.log', 'summary.txt', 'tool.json']);

  // Another origin: no token, cookie or CSRF header goes there; names that would land
  // elsewhere are refused and counted; blanks and "?" in a name stay in the path.
  const host = await startArtefactHost();
  t.after(() => host.close());
  a.base_url = `${host.url}/a/${a.id}`;
  a.logs = ['x/../..', 'odd name?.log', '.', 'ok.log'];
  host.files.set(`/a/${a.id}/odd name?.log`, artefact('odd'));
  host.files.set(`/a/${a.id}/ok.log`, artefact('fine'));
  mkdirSync(join(home, 'far'));
  const far = await vn(['applications', 'audits', 'logs', String(a.id), '-d', 'far']);
  assert.equal(far.code, 1);
  assert.deepEqual(files('far'), ['odd name?.log', 'ok.log']);
  assert.equal(far.stdout.split('\n').filter((l) => l.includes('A problem appeared')).length, 2);
  assert.deepEqual(host.log.map((e) => e.url), [`/a/${a.id}/odd%20name%3F.log`, `/a/${a.id}/ok.log`]);
  for (const e of host.log) {
    assert.equal(e.headers.authorization, undefined);
    assert.equal(e.headers.cookie, undefined);
    assert.deepEqual(Object.keys(e.headers).filter((k) => k.startsWith('x-csrf')), []);
  }
  assert.equal(existsSync(join(home, '..', 'ok.log')), false);
});
