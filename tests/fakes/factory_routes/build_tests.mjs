// On-board test runs of the fake factory: the request of a run on a build and its life
// afterwards, the log files of each run and the cancellation. A request creates the run (read
// back by GET /tests/:id and found in the last_tests of its statistics entry) and then plays
// state.testScript to the sessions that registered each event, as a real factory would:
//   { delayMs, patch }                     the run changed and announced (event:test-state-change,
//                                          or `event` when given: "event:test-add")
//   { delayMs, event, data }               a payload about this run: `data` is merged into {id}
//                                          (data may be a function of the run)
//   { delayMs, event, raw }                a payload sent as it is (another run's events, errors)
// state.testCreated, when set, is merged into a new run before the reply (a run created
// "aborted"). state.testLogs maps a run ID to its files [{name, content, status}]; runs without
// an entry have the three default files. GET /tests/:id is served by builds.mjs.
import { newTest } from './builds.mjs';
import { clone, found, needBody, notify, now } from './_lib.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const TERMINAL = new Set(['success', 'failed', 'timed-out', 'aborted']);

// The default life of a run: announced, then left open (a test sets the script it needs; an
// open run can be cancelled).
export const DEFAULT_SCRIPT = [{ delayMs: 20, patch: { status: 'scheduled' }, event: 'event:test-add' }];

export const DEFAULT_LOGS = ['console.log', 'results.xml', 'dmesg output.txt'];
const defaultLogs = (t) => DEFAULT_LOGS.map((name) => ({ name, content: `log ${name} of test ${t.id}\nline 2\n`, status: 200 }));
// Served to runs without their own files, though not listed (a name to escape in the query).
const UNLISTED = 'a&b log.txt';

export function initialState() {
  return { testScript: DEFAULT_SCRIPT, testCreated: null, testLogs: new Map() };
}

async function play(c, t, script) {
  for (const step of script) {
    if (step.delayMs) await sleep(step.delayMs);
    if (step.patch) {
      Object.assign(t, clone(step.patch));
      if (step.patch.status && step.patch.status !== 'scheduled' && t.started_at.startsWith('0001')) t.started_at = now();
      if (TERMINAL.has(t.status)) t.ended_at = now();
      await notify(c, step.event ?? 'event:test-state-change', t);
    } else if (step.raw !== undefined) {
      await notify(c, step.event, step.raw);
    } else {
      const data = typeof step.data === 'function' ? step.data(t) : step.data;
      await notify(c, step.event, { id: t.id, ...data });
    }
  }
}

function requestTest(c) {
  const b = found(c, c.state.builds, c.params.id, 'build');
  if (!b || !needBody(c)) return;
  const body = c.json_;
  if (body.tags !== null && body.tags !== undefined && !Array.isArray(body.tags)) return c.error(400, 'tags must be a list');
  const t = newTest(c.state, b, body);
  t.test_timeout_min = body.test_timeout_min;
  if (body.app_pkg_name_for_test) t.app_pkg_name_for_test = body.app_pkg_name_for_test;
  if (c.state.testCreated) Object.assign(t, clone(c.state.testCreated));
  c.json(200, t);
  if (!TERMINAL.has(t.status)) play(c, t, c.state.testScript ?? []);
}

const logsOf = (c, t) => c.state.testLogs.get(t.id) ?? defaultLogs(t);

export const routes = [
  ['POST', '/builds/:id/tests', requestTest],
  [
    'GET',
    '/tests/:id/listfiles',
    (c) => {
      const t = found(c, c.state.tests, c.params.id, 'test');
      if (!t) return;
      const files = logsOf(c, t).map((f) => ({ id: `${t.id}/${f.name}`, url: '', type: 'file', lfs: false, executable: false, name: f.name, size: Buffer.byteLength(f.content ?? '') }));
      c.json(200, { page: 1, order: '', filters: '', per_page: files.length, reverse: false, list_files: files, total_entries: files.length });
    },
  ],
  [
    'GET',
    '/tests/:id/logs',
    (c) => {
      const t = found(c, c.state.tests, c.params.id, 'test');
      if (!t) return;
      const name = c.query.get('name') ?? '';
      let f = logsOf(c, t).find((x) => x.name === name);
      if (!f && name === UNLISTED && !c.state.testLogs.has(t.id)) f = { name, content: `log ${name} of test ${t.id}\nline 2\n`, status: 200 };
      if (!f) return c.error(404, `no log file ${name}`);
      if ((f.status ?? 200) !== 200) return c.error(f.status, `log file ${name} unavailable`);
      c.send(200, f.content, { 'Content-Type': 'text/plain' });
    },
  ],
  [
    'POST',
    '/tests/:id/cancel',
    (c) => {
      const t = found(c, c.state.tests, c.params.id, 'test');
      if (!t) return;
      if (TERMINAL.has(t.status)) return c.error(400, `test ${t.id} is already ${t.status}`);
      Object.assign(t, { status: 'aborted', ended_at: now(), error_message: 'cancelled by the user' });
      c.json(200, t);
      notify(c, 'event:test-state-change', t);
    },
  ],
];
