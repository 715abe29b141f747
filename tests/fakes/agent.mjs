// Fake local-builder agent for the tests: a real HTTP server on 127.0.0.1 (port chosen by the
// system) that speaks the agent's API under /api/v1 and carries its socket.io event channel
// (eventchannel.mjs, Engine.IO 3 clients accepted).
//
// - every HTTP request must carry the agent's API key as the whole value of "Authorization"
//   (with apiKey null, the check is off); a mismatch is a 401;
// - the session cookie `vn_lad_id` is handed out on the first request of a client;
// - GET /api/v1/version, POST /api/v1/event/subscribe and /event/unsubscribe ({"event": name},
//   kept per session), GET /api/v1/ (the HTTP client's session request when it has no key);
// - GET /version, the reachability probe of onboarding (no key, no session): the version record;
// - the websocket handshake must carry "Authorization: Bearer <token>" and the cookie of a
//   session the agent handed out; events reach a client only for the names its session
//   subscribed to;
// - every request is logged; replies can be scripted and routes added, as in factory.mjs;
// - processes, as the agent runs them: POST /exec and POST /zorvik/<sub-command> answer a
//   ticket at once, then run the command line with /bin/sh -c in "working_directory" (the
//   agent's default directory when empty; a directory that does not exist fails the process
//   with the shell's message and status 2). The zorvik requests run the line
//   `zorvik <zorvik_flags> <sub-command> <subcommand_flags>` with the stub tests/fakes/bin/zorvik
//   (first on PATH for every process), which prints its arguments as JSON and, for `init`,
//   makes its --sourcedir a git repository. Output goes out as "stdout" and "stderr" events of
//   the ticket as it comes (UTF-8 kept whole across chunks), then one "process_ended" with the
//   exit status (128 + signal number when killed). "stdin" events from a client are written to
//   the process's standard input; PUT /terminal/size records the size and sends SIGWINCH;
//   POST /terminal/signal delivers the named signal ("terminated" is SIGTERM). An unknown
//   ticket is a 404. Every process is kept in `processes` (ticket, request, stdin received,
//   sizes, signals, status);
// - scripted processes take the place of a real one for matching command lines:
//   a.scriptProcess(match, { chunks: [['stdout', 'a'], ['stderr', 'b']], status: 0,
//   noise: true (another ticket's output and end first), never: true (no end),
//   dropAfter: n (every client dropped after n chunks), delayMs (between events), times })
//   where match is the exact command line, a RegExp or a function of the line;
//
// In-process use (node:test):
//   const a = await startAgent({ apiKey: 'ABCDE', token: 'lbtok' });
//   a.url, a.port, a.log, a.script(method, path, reply), a.route(method, '/exec', (c) => ...)
//   (a route handler that returns false hands the request on to the agent's own route)
//   a.emit('stdout', { id, std_line, status, type })   // to the subscribed clients
//   await a.close();
//
// Standalone use (GoogleTest programs, trying the program by hand): `node agent.mjs --serve
// [--port N] [--exit-with-stdin] [--api-key K | --no-api-key] [--token T]` prints "PORT <n>" and
// serves until SIGINT or SIGTERM (see standalone.mjs). Control API under
// /__fake/ (never logged, no key): GET|DELETE /__fake/log, POST|DELETE /__fake/script (same
// fields as factory.mjs), POST /__fake/emit {name, payload} -> {delivered}, GET /__fake/state
// -> {subscriptions, sessions, clients}, POST /__fake/process {line | regex, ...spec} (a
// scripted process; DELETE clears them), GET /__fake/processes, POST /__fake/drop (every
// client of the event channel dropped).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { StringDecoder } from 'node:string_decoder';
import { fileURLToPath } from 'node:url';
import { attachEventChannel } from './eventchannel.mjs';
import { arg, isServeMain, portArg, serve } from './standalone.mjs';

const STUB_BIN = path.join(path.dirname(fileURLToPath(import.meta.url)), 'bin');

export const DEFAULT_API_KEY = 'KZQWX';
export const DEFAULT_TOKEN = 'lb-test-token';
export const SESSION_COOKIE = 'vn_lad_id';
export const PROBE_PATH = '/version';

function parseCookies(header) {
  const out = {};
  for (const piece of (header ?? '').split(';')) {
    const i = piece.indexOf('=');
    if (i > 0) out[piece.slice(0, i).trim()] = piece.slice(i + 1).trim();
  }
  return out;
}

function subscription(c, add) {
  const name = c.json_?.event;
  if (typeof name !== 'string' || name === '') return c.error(400, 'event name is missing');
  const subs = c.state.subscriptions.get(c.sid) ?? new Set();
  if (add) subs.add(name);
  else subs.delete(name);
  c.state.subscriptions.set(c.sid, subs);
  return c.json(200, { status: 'OK' });
}

// The signal names the client sends (the system's descriptive names).
const SIGNALS = {
  terminated: 'SIGTERM',
  interrupt: 'SIGINT',
  hangup: 'SIGHUP',
  killed: 'SIGKILL',
  quit: 'SIGQUIT',
  'window changed': 'SIGWINCH',
  'user defined signal 1': 'SIGUSR1',
  'user defined signal 2': 'SIGUSR2',
};

// A word as the shell reads it back.
function shellWord(w) {
  return /^[A-Za-z0-9/._+,:=@%-]+$/.test(w) ? w : `'${w.replace(/'/g, `'\\''`)}'`;
}

function windowSize(j) {
  return { rows: j?.win_size_rows ?? 0, cols: j?.win_size_columns ?? 0 };
}

function startRequest(c, line) {
  const j = c.json_ ?? {};
  const ticket = crypto.randomUUID();
  const proc = {
    ticket,
    line,
    working_directory: j.working_directory ?? '',
    ...windowSize(j),
    sid: c.sid,
    stdin: '',
    sizes: [],
    signals: [],
    status: null,
    scripted: false,
  };
  c.state.processes.push(proc);
  c.json(200, { id: ticket });
  // The process starts once the ticket is on its way, as the agent's does.
  setImmediate(() => c.agent.run(proc));
}

function processOf(c) {
  const id = c.json_?.id;
  return c.state.processes.find((p) => p.ticket === id);
}

const ROUTES = [
  ['GET', '/', (c) => c.json(200, { status: 'OK' })],
  ['GET', '/version', (c) => c.json(200, c.state.version)],
  ['POST', '/event/subscribe', (c) => subscription(c, true)],
  ['POST', '/event/unsubscribe', (c) => subscription(c, false)],
  [
    'POST',
    '/exec',
    (c) => {
      const line = c.json_?.command_line;
      if (typeof line !== 'string') return c.error(400, 'command_line is missing');
      startRequest(c, line);
    },
  ],
  [
    'PUT',
    '/terminal/size',
    (c) => {
      const p = processOf(c);
      if (!p) return c.error(404, 'unknown process');
      p.sizes.push(windowSize(c.json_));
      if (p.child && p.status === null) p.child.kill('SIGWINCH');
      return c.json(200, { status: 'OK' });
    },
  ],
  [
    'POST',
    '/terminal/signal',
    (c) => {
      const p = processOf(c);
      if (!p) return c.error(404, 'unknown process');
      const sig = SIGNALS[c.json_?.signal];
      if (!sig) return c.error(400, 'unknown signal');
      p.signals.push(c.json_.signal);
      if (p.child && p.status === null) p.child.kill(sig);
      return c.json(200, { status: 'OK' });
    },
  ],
];

// POST /zorvik/<sub-command>
function zorvikRoute(c) {
  const m = /^\/zorvik\/([A-Za-z0-9_-]+)$/.exec(c.path);
  if (!m || c.req.method !== 'POST') return false;
  const j = c.json_ ?? {};
  const words = ['zorvik', ...(j.zorvik_flags ?? []), m[1], ...(j.subcommand_flags ?? [])].filter((w) => w !== '');
  startRequest(c, words.map(shellWord).join(' '));
  return true;
}

export async function startAgent(opts = {}) {
  const apiKey = opts.apiKey === undefined ? DEFAULT_API_KEY : opts.apiKey;
  const token = opts.token ?? DEFAULT_TOKEN;
  const log = [];
  let scripts = [];
  const extraRoutes = [];
  const sessions = new Set();
  const state = {
    version: { version: '2.1', full_version: '2.1.4-7', ...(opts.version ?? {}) },
    subscriptions: new Map(), // sid -> Set of event names
    processes: [],
  };
  const defaultDir = opts.defaultDir ?? os.tmpdir();
  let processScripts = [];
  const socketSid = new Map(); // socket.io id -> sid of its handshake

  const agent = {
    url: '',
    port: 0,
    log,
    state,
    sessions,
    events: null,
    script(method, pathOrRegex, reply = {}) {
      scripts.push({ method: method.toUpperCase(), match: pathOrRegex, left: reply.times ?? Infinity, reply });
    },
    clearScripts() {
      scripts = [];
      processScripts = [];
    },
    processes: state.processes,
    refuseHandshakes: false, // set: every websocket handshake is refused (a channel that stays down)
    scriptProcess(match, spec = {}) {
      processScripts.push({ match, left: spec.times ?? Infinity, spec });
    },
    // Runs a process started by a request: a scripted one when its line matches, else for real.
    run(proc) {
      const script = [...processScripts].reverse().find((x) => {
        if (x.left <= 0) return false;
        if (x.match instanceof RegExp) return x.match.test(proc.line);
        if (typeof x.match === 'function') return x.match(proc.line);
        return x.match === proc.line;
      });
      if (script) {
        script.left--;
        return playScript(proc, script.spec);
      }
      return spawnProcess(proc);
    },
    // The first process whose line matches, once it exists.
    async waitForProcess(pred = () => true, timeoutMs = 10000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const p = state.processes.find(pred);
        if (p) return p;
        if (Date.now() > until) throw new Error('no such process');
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    route(method, pattern, handler) {
      extraRoutes.push([method.toUpperCase(), pattern, handler]);
    },
    // Sends the event to every connected client whose session subscribed to its name;
    // returns how many received it.
    emit(name, payload) {
      let n = 0;
      for (const id of agent.events.clients()) {
        const subs = state.subscriptions.get(socketSid.get(id));
        if (subs && subs.has(name) && agent.events.emitTo(id, name, payload)) n++;
      }
      return n;
    },
    async waitFor(pred, timeoutMs = 5000) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const e = log.find(pred);
        if (e) return e;
        if (Date.now() > until) throw new Error('no such request in the log');
        await new Promise((r) => setTimeout(r, 10));
      }
    },
    close: async () => {},
  };

  const event = (proc, type, extra) => agent.emit(type, { id: proc.ticket, std_line: '', status: 0, type, ...extra });
  const ended = (proc, status) => {
    if (proc.status !== null) return;
    proc.status = status;
    event(proc, 'process_ended', { status });
  };

  function spawnProcess(proc) {
    const dir = proc.working_directory || defaultDir;
    // The shell enters the directory itself, so a missing one fails the way it would in the agent.
    const child = spawn('/bin/sh', ['-c', 'cd -- "$1" || exit 2; shift; exec /bin/sh -c "$1"', 'sh', dir, proc.line], {
      cwd: '/',
      env: {
        ...process.env,
        PATH: `${STUB_BIN}:${process.env.PATH}`,
        COLUMNS: String(proc.cols),
        LINES: String(proc.rows),
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    proc.child = child;
    for (const [stream, type] of [
      [child.stdout, 'stdout'],
      [child.stderr, 'stderr'],
    ]) {
      const dec = new StringDecoder('utf8');
      stream.on('data', (b) => {
        const text = dec.write(b);
        if (text) event(proc, type, { std_line: text });
      });
      stream.on('end', () => {
        const rest = dec.end();
        if (rest) event(proc, type, { std_line: rest });
      });
    }
    child.stdin.on('error', () => {}); // a process that stopped reading
    child.on('error', (e) => {
      event(proc, 'stderr', { std_line: `${e.message}\n` });
      ended(proc, 127);
    });
    child.on('close', (code, signal) => ended(proc, code ?? 128 + (os.constants.signals[signal] ?? 0)));
  }

  function playScript(proc, spec) {
    proc.scripted = true;
    const steps = [];
    if (spec.noise) {
      const other = { ticket: `${proc.ticket}-other` };
      steps.push(() => event(other, 'stdout', { std_line: 'noise of another process\n' }));
      steps.push(() => event(other, 'process_ended', { status: 1 }));
      steps.push(() => event(proc, 'unknown_type', { std_line: 'not output\n' }));
    }
    (spec.chunks ?? []).forEach(([type, line], i) => {
      steps.push(() => event(proc, type, { std_line: line }));
      if (spec.dropAfter === i + 1) steps.push(() => agent.events.drop());
    });
    if (spec.dropAfter === 0) steps.unshift(() => agent.events.drop());
    if (!spec.never && spec.dropAfter === undefined) steps.push(() => ended(proc, spec.status ?? 0));
    const delay = spec.delayMs ?? 0;
    let i = 0;
    const next = () => {
      if (i >= steps.length) return;
      steps[i++]();
      setTimeout(next, delay);
    };
    next();
  }

  const server = http.createServer((req, res) => {
    const q = req.url.indexOf('?');
    const pathname = q < 0 ? req.url : req.url.slice(0, q);
    const rawQuery = q < 0 ? '' : req.url.slice(q + 1);
    if (pathname.startsWith('/__fake/')) return control(req, res, pathname);
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const entry = {
        method: req.method,
        path: pathname,
        query: rawQuery,
        headers: req.headers,
        cookies: parseCookies(req.headers.cookie),
        body,
        json: null,
        time: Date.now(),
      };
      try {
        entry.json = body ? JSON.parse(body) : null;
      } catch {
        entry.json = null;
      }
      log.push(entry);
      answer(req, res, entry);
    });
  });

  async function answer(req, res, entry) {
    const script = [...scripts].reverse().find(
      (x) =>
        x.left > 0 &&
        (x.method === '*' || x.method === req.method) &&
        (x.match instanceof RegExp ? x.match.test(entry.path) : x.match === entry.path),
    );
    let cookieHeaders = {};
    let sid = entry.cookies[SESSION_COOKIE];
    const json = (status, obj) => send(status, JSON.stringify(obj ?? null), { 'Content-Type': 'application/json' });
    const send = (status, payload, headers = {}) => {
      if (res.destroyed) return;
      res.writeHead(status, { ...cookieHeaders, ...headers });
      res.end(payload);
    };
    const error = (status, message) => json(status, { error: message });

    // The reachability probe of onboarding asks GET /version outside the API, before any key
    // is configured: it is answered with neither a key check nor a session.
    const probe = entry.path === PROBE_PATH;
    if (!probe && apiKey !== null && req.headers.authorization !== apiKey) return error(401, 'invalid API key');
    if (probe) {
      if (!script) return req.method === 'GET' ? json(200, state.version) : error(405, 'method not allowed');
    } else if (sid === undefined || !sessions.has(sid)) {
      sid = crypto.randomBytes(12).toString('hex');
      sessions.add(sid);
      cookieHeaders = { 'Set-Cookie': `${SESSION_COOKIE}=${sid}; Path=/; HttpOnly` };
    }
    if (script) {
      script.left--;
      const r = script.reply;
      if (r.delayMs) await new Promise((ok) => setTimeout(ok, r.delayMs));
      if (r.destroy) return req.socket.destroy();
      const payload = r.body === undefined ? '' : typeof r.body === 'string' ? r.body : JSON.stringify(r.body);
      const headers = { ...(r.headers ?? {}) };
      if (typeof r.body === 'object') headers['Content-Type'] ??= 'application/json';
      return send(r.status ?? 200, payload, headers);
    }
    if (!entry.path.startsWith('/api/v1/') && entry.path !== '/api/v1') return error(404, 'not found');
    const rel = entry.path.slice('/api/v1'.length) || '/';
    const c = { req, path: rel, json_: entry.json, sid, state, agent, json, error, send };
    for (const [m, p, h] of [...extraRoutes, ...ROUTES]) {
      // An added route that returns false leaves the request to the agent's own.
      if (m === req.method && p === rel && h(c) !== false) return;
    }
    if (zorvikRoute(c)) return;
    return error(404, 'invalid endpoint');
  }

  function control(req, res, pathname) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const out = (status, obj) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      const body = Buffer.concat(chunks).toString('utf8');
      switch (`${req.method} ${pathname}`) {
        case 'GET /__fake/log':
          return out(200, log);
        case 'DELETE /__fake/log':
          log.length = 0;
          return out(200, { ok: true });
        case 'POST /__fake/script': {
          const s = JSON.parse(body || '{}');
          agent.script(s.method ?? '*', s.regex !== undefined ? new RegExp(s.regex) : s.path, s);
          return out(200, { ok: true });
        }
        case 'DELETE /__fake/script':
          agent.clearScripts();
          return out(200, { ok: true });
        case 'POST /__fake/process': {
          const sp = JSON.parse(body || '{}');
          agent.scriptProcess(sp.regex !== undefined ? new RegExp(sp.regex) : sp.line, sp);
          return out(200, { ok: true });
        }
        case 'DELETE /__fake/process':
          processScripts = [];
          return out(200, { ok: true });
        case 'GET /__fake/processes':
          return out(200, state.processes.map(({ child, ...p }) => p));
        case 'POST /__fake/drop':
          return out(200, { dropped: agent.events.drop() });
        case 'POST /__fake/emit': {
          const s = JSON.parse(body || '{}');
          return out(200, { delivered: agent.emit(s.name, s.payload) });
        }
        case 'GET /__fake/state':
          return out(200, {
            subscriptions: Object.fromEntries([...state.subscriptions].map(([k, v]) => [k, [...v]])),
            sessions: [...sessions],
            clients: agent.events.clients().length,
            handshakes: agent.events.handshakes.map((h) => ({
              authorization: h.authorization,
              cookies: h.cookies,
              accepted: h.accepted,
            })),
          });
        default:
          return out(404, { error: 'unknown control call' });
      }
    });
  }

  agent.events = attachEventChannel(server, {
    pingInterval: opts.pingInterval,
    pingTimeout: opts.pingTimeout,
    onEvent: (name, args) => {
      if (name !== 'stdin') return;
      const { id, stdin_chars: chars } = args[0] ?? {};
      const p = state.processes.find((x) => x.ticket === id);
      if (!p || typeof chars !== 'string') return;
      p.stdin += chars;
      if (p.child && p.status === null && p.child.stdin.writable) p.child.stdin.write(chars);
    },
    authorize: (hs) => {
      if (agent.refuseHandshakes) return 'the agent refuses new connections';
      if (hs.authorization !== `Bearer ${token}`) return 'invalid or missing token';
      if (!sessions.has(hs.cookies[SESSION_COOKIE])) return 'unknown session';
      return true;
    },
  });
  agent.events.io.on('connection', (socket) => {
    socketSid.set(socket.id, parseCookies(socket.request.headers.cookie)[SESSION_COOKIE]);
    socket.on('disconnect', () => socketSid.delete(socket.id));
  });

  await new Promise((ok, ko) => {
    server.once('error', ko);
    server.listen(opts.port ?? 0, '127.0.0.1', ok);
  });
  agent.port = server.address().port;
  agent.url = `http://127.0.0.1:${agent.port}`;
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  agent.close = async () => {
    for (const p of state.processes) if (p.child && p.status === null) p.child.kill('SIGKILL');
    await agent.events.close();
    for (const s of sockets) s.destroy();
    await new Promise((ok) => server.close(() => ok()));
  };
  return agent;
}

if (isServeMain(import.meta.url)) {
  const a = await startAgent({
    port: portArg(),
    apiKey: process.argv.includes('--no-api-key') ? null : arg('--api-key'),
    token: arg('--token'),
  });
  serve(a);
}
