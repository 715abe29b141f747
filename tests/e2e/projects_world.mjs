// What the project end-to-end tests share: a fake factory with a saved connection to it, the
// request log read back in a readable form, the warnings of the log, and runs on a terminal.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { run, freshHome, baseEnv, binary, sleep } from './helpers.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { addProject } from '../fakes/factory_routes/projects.mjs';

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];
const API = '/api/v1';

// A fake factory and a home whose default connection points at it; `vn(args, opts)` runs the
// program there.
export async function world(t, opts = {}) {
  const f = await startFactory(opts);
  t.after(() => f.close());
  const home = freshHome(t);
  const dir = join(home, '.velnora/vn-cli');
  mkdirSync(join(dir, 'cookies'), { recursive: true });
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  Object.assign(r, { alias: 'default', serverurl: f.url, token: DEFAULT_TOKEN });
  writeFileSync(join(dir, 'access_token.json'), JSON.stringify([r], null, '\t'), { mode: 0o600 });
  const vn = (args, o = {}) => run(args, { home, ...o });
  return { f, home, vn, add: (fields) => addProject(f.state, fields) };
}

// The REST requests of the log, as "METHOD /path?query" with the API prefix cut and the query
// decoded; the event registrations are left out.
export function requests(f) {
  return f.log
    .filter((e) => !e.path.startsWith(API + '/events/'))
    .map((e) => {
      const q = [...new URLSearchParams(e.query)].map(([k, v]) => `${k}=${v}`).join('&');
      return `${e.method} ${e.path.slice(API.length)}${q ? '?' + q : ''}`;
    });
}

// The messages of the warning lines of a run's standard error.
export function warnings(stderr) {
  return [...stderr.matchAll(/level=warning msg="((?:[^"\\]|\\.)*)"/g)].map((m) => m[1].replace(/\\(.)/g, '$1'));
}

// Table lines as lists of cells, whatever padding the column writer put between them: values
// are written " \t " apart, and a column whose widest cell fills whole tab stops gets no tab at
// all, which leaves the spaces (one after a header word, which holds none). A list header is cut
// into its words.
export function cells(text) {
  return text
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => (/^ID\t/.test(l) ? l.split(/\s+/) : l.split(/\s*\t\s*| {2,}/)));
}

// Waits until pred() holds.
export async function until(pred, ms = 10000, what = 'a condition') {
  const end = Date.now() + ms;
  while (!pred()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The program on a pseudo-terminal of rows x cols (tests/e2e/ptyrun.py): `output()` is what it
// wrote so far (line ends as the terminal sends them: CR LF), `waitFor(text)` waits until the
// output holds text (from `from` on), `send(keys)` types, `done` resolves with the exit status.
export function onTerminal(home, args, { rows = 40, cols = 200 } = {}) {
  const child = spawn('python3', [join(import.meta.dirname, 'ptyrun.py'), String(rows), String(cols), binary, ...args], {
    env: baseEnv(home, { TERM: 'xterm' }),
    cwd: home,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => (out += d));
  const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
  const done = new Promise((ok) => child.on('close', (code) => (clearTimeout(timer), ok(code))));
  return {
    output: () => out,
    send: (keys) => child.stdin.write(keys),
    async waitFor(text, from = 0) {
      await until(() => out.indexOf(text, from) >= 0, 10000, JSON.stringify(text) + ' in ' + JSON.stringify(out));
      return out.indexOf(text, from);
    },
    done,
  };
}
