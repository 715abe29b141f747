// On-board test runs end to end against the fake factory: the request of `applications test`
// (body, build choice), a run created aborted, the live wait with its lines, statuses and error
// events, then the `tests` commands: get, list, logs, cancel, stats, set-default-settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { IDS, ME, NIL, clone } from '../fakes/factory_routes/_lib.mjs';
import { addApplication } from '../fakes/factory_routes/applications.mjs';
import { newBuild } from '../fakes/factory_routes/builds.mjs';
import { run, sleep } from './helpers.mjs';
import { world, requests, until } from './projects_world.mjs';

const HELLO = IDS.appHello;
const BANNER = '-- Application test requested by user --\n';
const testPosts = (f) => f.log.filter((e) => e.method === 'POST' && /^\/api\/v1\/builds\/\d+\/tests$/.test(e.path));
const lastRun = (f) => f.state.tests.items.at(-1);
const firstBuild = (f) => f.state.builds.items[0].id;
const testing = (f, b = firstBuild(f)) => `${BANNER}Testing the application on build ${b} (test ID: ${lastRun(f).id})...\t`;
const body = (o = {}) => JSON.stringify({ target_model_id: NIL, image_id: NIL, app_pkg_name_for_test: '', test_timeout_min: 5, tags: [], comment: '', ...o });
const errorLine = (stderr) => stderr.split('\n').filter((l) => !l.startsWith('time=')).join('\n');
// Table lines as cells.
const cells = (out) => out.trimEnd().split('\n').map((l) => l.split(/\s*\t\s*| {2,}/).map((s) => s.trim()));
const state = (status, o = {}) => ({ delayMs: 5, patch: { status, ...o } });
const consoleEv = (o) => ({ delayMs: 5, event: 'event:test-console', data: { timestamp: 'T1', line_stdout: '', line_stderr: '', ...o } });

test('applications test: the request body, the build chosen, the integer argument and --force-app', async (t) => {
  const { f, vn } = await world(t);
  const B = firstBuild(f);
  const cases = [
    { args: [B, '-c', 'nightly run'], body: body({ comment: 'nightly run' }) },
    { args: [B, '-i', 'core', '-b', 'rpi4', '-t', 'a,b', '-t', 'c', '--time-out', '9'], body: body({ target_model_id: IDS.modelRpi, image_id: IDS.imageCore, test_timeout_min: 9, tags: ['a', 'b', 'c'] }) },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'test', ...c.args, '--nonblocking']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, testing(f) + '[OK]\n');
    assert.deepEqual(testPosts(f).map((e) => [e.path, e.body]), [[`/api/v1/builds/${B}/tests`, c.body]]);
    // An integer is the build itself: no build list is asked.
    assert.equal(requests(f).filter((q) => q.includes('/builds?')).length, 0);
  }

  // The newest successful build: two failed ones above the done one cost three list requests.
  const parent = clone(f.state.builds.items[0].parent);
  newBuild(f.state, { package_name: 'hello', status: 'failed', parent });
  f.log.length = 0;
  let r = await vn(['apps', 'tst', 'hello', '--nonblocking']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(requests(f).filter((q) => q.startsWith(`GET /applications/${HELLO}/builds?`)).length, 3);
  assert.equal(testPosts(f)[0].path, `/api/v1/builds/${B}/tests`);

  // --force-app: the integer names an application.
  f.log.length = 0;
  r = await vn(['applications', 'test', B, '-f', '--nonblocking']);
  assert.equal(r.code, 1);
  assert.ok(requests(f).some((q) => q.startsWith(`GET /applications?filters=slug=${B}&`)), requests(f).join('\n'));
  assert.equal(testPosts(f).length, 0);

  // nonblocking: no event registered.
  assert.equal(f.state.registrations.length, 0);
});

test('a run created aborted: [OK] and the one-test view for one skipped test, otherwise [KO] and its error', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { created: { status: 'aborted', total_tests_nb: 1, skipped_tests_nb: 1 }, code: 0 },
    { created: { status: 'aborted', total_tests_nb: 2, skipped_tests_nb: 1, error_message: 'no board free' }, code: 1, err: 'no board free' },
    { created: { status: 'aborted', total_tests_nb: 1, skipped_tests_nb: 0, error_message: '' }, code: 1, err: "the application's tests have been aborted" },
  ];
  for (const c of cases) {
    f.state.testCreated = c.created;
    for (const v of [[], ['-v']]) {
      const r = await vn(['applications', 'test', firstBuild(f), ...v]);
      assert.equal(r.code, c.code, r.stderr);
      const run = lastRun(f);
      if (c.code === 0) {
        assert.ok(r.stdout.startsWith(testing(f) + '[OK]\n'), r.stdout);
        const view = cells(r.stdout.slice((testing(f) + '[OK]\n').length));
        if (v.length === 0) assert.deepEqual(view, [['ID', 'Status'], [run.id, 'aborted']]);
        else assert.equal(view.length, 13);
      } else {
        assert.equal(r.stdout, testing(f) + '[KO]\n------- Application test aborted --------\n');
        assert.equal(errorLine(r.stderr), `Error: ${c.err}\n`);
      }
    }
  }
});

test('the live wait: lines byte for byte, console pieces, progress, other runs, statuses, raw mode', async (t) => {
  const { f, vn } = await world(t);
  const B = firstBuild(f);
  const other = { event: 'event:test-state-change', delayMs: 5 };
  const cases = [
    {
      what: 'verbose with progress',
      flags: ['-v', '--progress'],
      script: [
        { delayMs: 5, event: 'event:test-add', patch: { status: 'scheduled' } },
        { delayMs: 5, event: 'event:test-progress', data: { current_test_nb: 1, total_tests_nb: 3, current_test_status: 'ok', current_tests_ok_nb: 1, current_tests_nok_nb: 0, current_tests_skip_nb: 0 } },
        consoleEv({ line_stdout: 'one\n\nthree\n', line_stderr: 'warn' }),
        consoleEv({ line_stdout: ' \t \n ' }),
        consoleEv({ line_stdout: '' }),
        { ...other, raw: { id: '999999', status: 'failed' } },
        { delayMs: 5, event: 'event:test-console', raw: { id: '999999', timestamp: 'X', line_stdout: 'not ours', line_stderr: '' } },
        state('flashing', { total_tests_nb: 3 }),
        state('success', { total_tests_nb: 3, succeeded_tests_nb: 2, skipped_tests_nb: 1 }),
      ],
      code: 0,
      out: [
        '[STATE CHANGE] scheduled    -- TOTAL => Success: 0    - Fail: 0    - Skip: 0   ',
        '[PROGRESS] #1    - ok   -- TOTAL => Success: 1    - Fail: 0    - Skip: 0   ',
        '[OUTPUT] T1 > one',
        '[OUTPUT] T1 > ',
        '[OUTPUT] T1 > three',
        '[OUTPUT] T1 > warn',
        '[OUTPUT] T1 > ',
        '[STATE CHANGE] flashing     -- TOTAL => Success: 0    - Fail: 0    - Skip: 0   ',
        '[STATE CHANGE] success      -- TOTAL => Success: 2    - Fail: 0    - Skip: 1   ',
        '------- Application test succeeded ------',
      ],
    },
    {
      what: 'short lines, no progress, no console without -v',
      flags: [],
      script: [
        { delayMs: 5, event: 'event:test-progress', data: { current_test_nb: 1, total_tests_nb: 3, current_test_status: 'ok' } },
        consoleEv({ line_stdout: 'hidden' }),
        state('running', { total_tests_nb: 3 }),
        state('failed', { total_tests_nb: 3, failed_tests_nb: 3 }),
      ],
      code: 1,
      err: "the application's tests have failed",
      out: ['[STATE CHANGE] running      -- TOTAL => 3   ', '[STATE CHANGE] failed       -- TOTAL => 3   ', '-------- Application test failed --------'],
    },
    {
      what: 'progress short form',
      flags: ['--progress'],
      script: [{ delayMs: 5, event: 'event:test-progress', data: { current_test_nb: 12345, total_tests_nb: 7, current_test_status: 'skipped' } }, state('timed-out')],
      code: 1,
      err: "the application's tests have reached the time-out limit",
      out: ['[PROGRESS] #12345 - skipped -- TOTAL => 7   ', '[STATE CHANGE] timed-out    -- TOTAL => 0   ', '------ Application test timed-out -------'],
    },
    {
      what: 'aborted while running',
      flags: [],
      script: [state('aborted')],
      code: 1,
      err: "the application's tests have been aborted",
      out: ['[STATE CHANGE] aborted      -- TOTAL => 0   ', '------- Application test aborted --------'],
    },
    {
      what: 'an error about another object goes by, one without object UUID ends the wait',
      flags: [],
      script: [
        { delayMs: 5, event: 'event:error', raw: { object_type: 'application', object_id: IDS.appWorld, object_slug: 'world', vn_error: { status: '400', error: 'not ours', detailed_error: '' } } },
        state('running'),
        { delayMs: 5, event: 'event:error', raw: { object_type: 'test', object_id: NIL, object_slug: '', vn_error: { status: '500', error: 'runner lost', detailed_error: 'board off' } } },
      ],
      code: 1,
      err: 'Status: 500 - Message: runner lost\nDetailed error: board off',
      out: ['[STATE CHANGE] running      -- TOTAL => 0   '],
    },
    {
      what: 'a console event that cannot be read',
      flags: ['-v'],
      script: [{ delayMs: 5, event: 'event:test-console', raw: 'not a console event' }],
      code: 1,
      out: [],
    },
  ];
  for (const c of cases) {
    f.state.testScript = c.script;
    const r = await vn(['applications', 'test', B, ...c.flags]);
    assert.equal(r.code, c.code, `${c.what}: ${r.stderr}`);
    assert.equal(r.stdout, testing(f) + '\n\n' + c.out.map((l) => l + '\n').join(''), c.what);
    if (c.err) assert.equal(errorLine(r.stderr), `Error: ${c.err}\n`, c.what);
    else if (c.code) assert.match(r.stderr, /Error: .+/);
  }

  // Raw mode: the created run, then matching console events as JSON even without -v; progress
  // only with --progress; other runs' events never.
  f.state.testScript = [
    { delayMs: 5, event: 'event:test-progress', data: { current_test_nb: 1 } },
    consoleEv({ line_stdout: 'raw line' }),
    { delayMs: 5, event: 'event:test-console', raw: { id: '999999', timestamp: 'X', line_stdout: 'not ours', line_stderr: '' } },
    state('success'),
  ];
  const r = await vn(['applications', 'test', B, '--rawoutput']);
  assert.equal(r.code, 0, r.stderr);
  const objs = r.stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(objs.map((o) => [o.id, o.status ?? o.line_stdout]), [[lastRun(f).id, 'free'], [lastRun(f).id, 'raw line'], [lastRun(f).id, 'success']]);
});

test('the live wait has no time-out: Ctrl-C ends it with status 4', async (t) => {
  const { f, home } = await world(t);
  f.state.testScript = [state('running')];
  let out = '';
  let child;
  const running = run(['applications', 'test', firstBuild(f)], { home, timeoutMs: 60000, onSpawn: (c) => ((child = c), c.stdout.on('data', (d) => (out += d))) });
  await until(() => out.includes('[STATE CHANGE] running'));
  await sleep(500);
  child.kill('SIGINT');
  const r = await running;
  assert.equal(r.code, 4);
});

test('tests get and list: the run chosen, the row and the 13-line block, pages cut from one request', async (t) => {
  const { f, vn } = await world(t);
  const seed = f.state.tests.items[0]; // hello's run, success
  const add = (fields) => {
    const r = { ...clone(seed), ...fields, parent: { ...clone(seed.parent), ...(fields.parent ?? {}) } };
    f.state.tests.items.push(r);
    return r;
  };
  add({ id: '42', status: 'running' });
  const asked = async (args) => {
    f.log.length = 0;
    const r = await vn(['applications', 'tests', 'get', ...args]);
    return { r, get: requests(f).filter((q) => /^GET \/tests\//.test(q)) };
  };
  let x = await asked(['42']);
  assert.equal(x.r.code, 0, x.r.stderr);
  assert.deepEqual(x.get, ['GET /tests/42']);
  assert.deepEqual(cells(x.r.stdout), [['ID', 'Status'], ['42', 'running']]);
  x = await asked(['007']);
  assert.deepEqual(x.get, ['GET /tests/7']);
  assert.equal(x.r.code, 1);
  // The latest run of an application: integer order (42 > 500 is false, 500 > 42).
  seed.id = '9';
  f.state.tests.items.find((r) => r.id === '42').id = '10';
  x = await asked(['hello', '--noheader']);
  assert.deepEqual(x.get, ['GET /tests/10']);
  // An application without runs asks for run 0.
  x = await asked(['world']);
  assert.deepEqual(x.get, ['GET /tests/0']);
  // --force-app: "42" names an application.
  addApplication(f.state, 'alpha', { slug: '42', name: 'Forty-two', package_name: 'fortytwo' });
  x = await asked(['42', '-f']);
  assert.deepEqual(x.get, ['GET /tests/0']);

  // The block: no image, no application slug, no comment; then an image and a comment.
  const plain = add({ id: '11', image_id: NIL, comment: '', parent: { application_slug: '' } });
  let r = await vn(['applications', 'tests', 'get', '11', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const block = cells(r.stdout);
  assert.deepEqual(block.map((l) => l[0]), ['Test ID:', 'Start time:', 'Application ID:', 'Build ID:', 'Environment:', 'Image ID:', 'Board model:', 'Status:', 'Succeeded tests number:', 'Failed tests number:', 'Skipped tests number:', 'Total tests number:', 'Comment:']);
  assert.deepEqual([block[2][1], block[5][1], block[12][1]], ['[Default image test app]', '[Not set]', '[Not set]']);
  assert.deepEqual([block[3][1], block[4][1], block[6][1], block[7][1], block[11][1]], [plain.parent.build_id, 'default', 'rpi4', 'success', '3']);
  add({ id: '13', image_id: IDS.imageCore, comment: 'with image' });
  r = await vn(['applications', 'tests', 'get', '13', '-v']);
  assert.deepEqual([cells(r.stdout)[2][1], cells(r.stdout)[5][1], cells(r.stdout)[12][1]], ['hello', 'core', 'with image']);

  // list -v of three runs: three blocks, two dash lines, no header.
  f.state.tests.items = f.state.tests.items.filter((t) => t.parent.application_id !== HELLO).concat([seed, plain, f.state.tests.items.find((x) => x.id === '13')]);
  r = await vn(['applications', 'tests', 'list', 'hello', '-v']);
  assert.equal(r.code, 0, r.stderr);
  const lines = r.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 3 * 13 + 2);
  assert.deepEqual([lines[13], lines[27]], ['-'.repeat(41), '-'.repeat(41)]);
  assert.ok(lines[0].startsWith('Test ID:'));
  r = await vn(['applications', 'tests', 'ls', 'hello']);
  assert.deepEqual(cells(r.stdout), [['ID', 'Status'], ['13', 'success'], ['11', 'success'], ['9', 'success']]);

  // 120 runs: three pages of 50, one statistics request.
  for (let i = 0; i < 117; i++) add({ id: String(1000 + i) });
  f.log.length = 0;
  r = await vn(['applications', 'tests', 'list', 'hello', '--noheader']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout.trimEnd().split('\n').length, 120);
  assert.equal(requests(f).filter((q) => q.includes('/tests/stats')).length, 1);
});

test('tests logs: last name elements, atomic files, --zip staging, an empty list, a failing file', async (t) => {
  const { f, vn, home } = await world(t);
  const seed = f.state.tests.items[0];
  const mk = (id, files) => {
    f.state.tests.items.push({ ...clone(seed), id });
    f.state.testLogs.set(id, files.map(([name, content, status = 200]) => ({ name, content, status })));
  };
  mk('12', [['logs/run/console.log', 'console\n'], ['results.xml', '<ok/>']]);
  mk('14', []);
  mk('15', [['a.log', 'A'], ['b.log', 'B', 500], ['c.log', 'C']]);
  mk('16', [['dir/..', 'x']]);
  mk('17', [['one/console.log', '1'], ['two/console.log', '2']]);
  const fresh = (name) => {
    const d = join(home, name);
    mkdirSync(d, { recursive: true });
    return d;
  };
  const head = (id) => `------ Retrieving test logs files -----\nDownloading logs for test "${id}"...\n`;

  let d = fresh('plain');
  let r = await vn(['applications', 'tests', 'logs', '12', '-d', d]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, head('12') + `The test logs for test "12" are available in: ${d}\n`);
  assert.deepEqual(readdirSync(d).sort(), ['console.log', 'results.xml']);
  assert.equal(readFileSync(join(d, 'console.log'), 'utf8'), 'console\n');

  d = fresh('zipped');
  r = await vn(['applications', 'tests', 'logs', '12', '-d', d, '--zip']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(readdirSync(d), ['vn-test-logs-12.zip']);
  assert.ok(r.stdout.endsWith(`available in: ${join(d, 'vn-test-logs-12.zip')}\n`));

  for (const zip of [[], ['--zip']]) {
    d = fresh('empty' + zip.length);
    r = await vn(['applications', 'tests', 'logs', '14', '-d', d, ...zip]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout, head('14') + 'No logs available for test "14"\n');
    assert.deepEqual(readdirSync(d), []);
  }

  // A failing file: its red line, status 1, the older copy intact, the files after it not asked.
  d = fresh('failing');
  writeFileSync(join(d, 'b.log'), 'old');
  f.log.length = 0;
  r = await vn(['applications', 'tests', 'logs', '15', '-d', d]);
  assert.equal(r.code, 1);
  assert.match(r.stdout, /^------ Retrieving test logs files -----\nDownloading logs for test "15"...\nA problem appeared while downloading "b.log": .+\n$/);
  assert.match(errorLine(r.stderr), /^Error: .+\n$/);
  assert.deepEqual(readdirSync(d).sort(), ['a.log', 'b.log']);
  assert.equal(readFileSync(join(d, 'b.log'), 'utf8'), 'old');
  assert.equal(requests(f).some((q) => q.includes('name=c.log')), false);
  // The same with --zip leaves no staging directory behind.
  d = fresh('failing-zip');
  r = await vn(['applications', 'tests', 'logs', '15', '-d', d, '-z']);
  assert.equal(r.code, 1);
  assert.deepEqual(readdirSync(d), []);

  // A name whose last element is ".." is a failed file, written nowhere.
  d = fresh('dots');
  r = await vn(['applications', 'tests', 'logs', '16', '-d', d]);
  assert.equal(r.code, 1);
  assert.match(r.stdout, /A problem appeared while downloading "dir\/\.\.": /);
  assert.deepEqual(readdirSync(d), []);
  assert.equal(existsSync(join(home, 'x')), false);

  // Two names with one last element: the first file stays, the second is a failed file.
  d = fresh('twins');
  r = await vn(['applications', 'tests', 'logs', '17', '-d', d]);
  assert.equal(r.code, 1);
  assert.match(r.stdout, /A problem appeared while downloading "two\/console.log": "one\/console.log" and "two\/console.log" would both be written as "console.log"\n$/);
  assert.equal(readFileSync(join(d, 'console.log'), 'utf8'), '1');
});

test('tests cancel: [OK] for a running run, [KO] with the error for a finished one', async (t) => {
  const { f, vn } = await world(t);
  const seed = f.state.tests.items[0];
  f.state.tests.items.push({ ...clone(seed), id: '21', status: 'running' });
  let r = await vn(['applications', 'tests', 'cancel', '21']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stdout, '--- Test cancelling requested by user ---\nCancelling test with ID "21"...\t[OK]\n');
  assert.equal(f.state.tests.items.at(-1).status, 'aborted');
  r = await vn(['applications', 'tests', 'cancel', '21']);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '--- Test cancelling requested by user ---\nCancelling test with ID "21"...\t[KO]\n');
  assert.match(errorLine(r.stderr), /^Error: .*already aborted.*\n$/);
});

test('statistics: the project view asks for 10 runs, sections only with entries; one application, --last', async (t) => {
  const { f, vn, add } = await world(t);
  const P = IDS.projectAlpha;
  for (const flags of [[], ['--noheader']]) {
    f.log.length = 0;
    const r = await vn(['projects', 'tests', 'stats', 'alpha', '-v', ...flags]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(requests(f).filter((q) => q.includes('/tests/stats')), [`GET /projects/${P}/tests/stats?nb-last=10`]);
    const c = cells(r.stdout);
    assert.deepEqual(c.slice(0, 5), [['Project ID:', P], ['Succeeded:', '1'], ['Failed:', '1'], ['Cancelled:', '0'], ['Total:', '2']]);
    assert.deepEqual(c[5], ['[Applications stats]']);
    assert.deepEqual(r.stdout.split('\n')[6].split(/\s+/), ['ID', 'Slug', 'Package', 'Succeeded', 'Failed', 'Cancelled', 'Total']);
    assert.deepEqual(c.find((l) => l[0] === '[Images stats]'), ['[Images stats]']);
  }
  // An empty project: no section at all; without -v only the counters.
  const empty = add({ slug: 'empty', name: 'Empty' });
  let r = await vn(['projects', 'tests', 'sts', 'empty', '-v']);
  assert.deepEqual(cells(r.stdout), [['Project ID:', empty.id], ['Succeeded:', '0'], ['Failed:', '0'], ['Cancelled:', '0'], ['Total:', '0']]);
  r = await vn(['projects', 'tests', 'stats', 'alpha']);
  assert.equal(cells(r.stdout).length, 5);

  for (const [flags, q] of [[[], ''], [['--last', '3'], '?nb-last=3']]) {
    f.log.length = 0;
    r = await vn(['applications', 'tests', 'stats', 'hello', '-v', ...flags]);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(requests(f).filter((x) => x.includes('/tests/stats')), [`GET /projects/${P}/tests/stats${q}`]);
  }
  const c = cells(r.stdout);
  assert.deepEqual(c.slice(0, 3), [['Application ID:', HELLO], ['Application slug:', 'hello'], ['Package:', 'hello']]);
  assert.deepEqual(c.slice(7), [[''], ['[Tests status]'], [''], ['ID', 'Type', 'Status'], [f.state.tests.items[0].id, 'CI_test', 'success'], [String(f.state.audits.items[0].id), 'audit', 'free']]);

  // An application the statistics do not hold: its UUID, empty texts, zeros.
  f.script('GET', `/api/v1/projects/${P}/tests/stats`, { status: 200, body: { project_id: P, nb_total: 0, nb_failed: 0, nb_succeeded: 0, nb_canceled: 0, app_stats: [], image_stats: [] } });
  r = await vn(['applications', 'tests', 'stats', 'hello']);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(cells(r.stdout), [['Application ID:', HELLO], ['Application slug:', ''], ['Package:', ''], ['Succeeded:', '0'], ['Failed:', '0'], ['Cancelled:', '0'], ['Total:', '0']]);
});

test('tests set-default-settings: tests_conf in the PUT, then the wait for the stable application', async (t) => {
  const { f, vn } = await world(t);
  const cases = [
    { flags: [], conf: body({ test_timeout_min: 0 }) },
    { flags: ['-i', 'core', '-b', 'rpi4', '-t', 'x,y', '--time-out', '7'], conf: body({ target_model_id: IDS.modelRpi, image_id: IDS.imageCore, test_timeout_min: 7, tags: ['x', 'y'] }) },
  ];
  for (const c of cases) {
    f.log.length = 0;
    const r = await vn(['applications', 'tests', 'sds', 'hello', ...c.flags]);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stdout.replace(/\t/g, ''), '-- Set default test settings for application --\nUpdate of "Hello" application...[OK]\n');
    const put = f.log.filter((e) => e.method === 'PUT');
    assert.equal(put.length, 1);
    assert.equal(put[0].json.tests_conf, c.conf);
    assert.equal(f.state.applications.get(HELLO).tests_conf, c.conf);
  }
  assert.ok(f.state.registrations.some((x) => x.name === 'event:application-state-change'));
});
