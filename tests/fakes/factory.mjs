// Fake velnora factory for the tests: a real HTTP server on 127.0.0.1 (port chosen by the
// system) that speaks the factory's REST API under <basePath>/api/v1, checks the bearer token,
// hands out the `vn-sid` session cookie with its `CSRF-Token-<5 chars>` companion and checks the
// CSRF header on mutating requests of a known session, logs every request, replies as scripted
// and keeps its state honestly (what is created can be listed and read back). When
// tests/fakes/eventchannel.mjs exists, its socket.io event channel is attached too (`events`).
//
// In-process use (node:test):
//   const f = await startFactory({ token: 'tok' });
//   f.url            -> "http://127.0.0.1:<port>[basePath]", the server URL a client is given
//   f.log            -> [{ method, path, query, headers, rawHeaders, body, json, parts, ... }]
//   f.script('GET', '/api/v1/version', { status: 500, body: { error: 'E' }, times: 1 });
//   f.route('GET', '/projects/:id', (c) => c.json(200, c.state.projects.get(c.params.id)));
//   await f.close();
//
// Options: port (0: the system's choice), token (or tokens), basePath, csrf (false: no CSRF check), version and config (merged
// into the records served), arches and services (served in place of the built-in ones), events
// (false: no event channel), eventsOptions (passed on to attachEventChannel; its default
// authorize checks the handshake's bearer token).
//
// Standalone use (GoogleTest programs, trying the program by hand): `node factory.mjs --serve
// [--port N] [--exit-with-stdin] [--token T] [--base-path /p] [--no-csrf]` prints "PORT <n>" and
// serves until SIGINT or SIGTERM (see standalone.mjs).
// The control API under /__fake/ (never logged, no token) is:
//   GET /__fake/log, DELETE /__fake/log           the request log as JSON, or clear it
//   POST /__fake/script {method, path | regex, status, body | bodyBase64, headers, delayMs,
//                        times, destroy}           add a scripted reply; DELETE clears them
//   POST /__fake/session                          a new session: {sid, csrf}
//   GET /__fake/state                             registrations and sessions
//   GET /__fake/blob?size=N                       N bytes of a fixed pattern (for downloads)
//   POST /__fake/sink                             reads a body, replies {"size": n}
//   POST /__fake/emit {name, payload}             an event to every client of the event
//                                                 channel: {"clients": n}
//   POST /__fake/drop                             server-side disconnect of every client
//
// After a change, a route calls notify(c, type, data) of factory_routes/_lib.mjs: as a real
// factory does, the event message goes to the connected clients whose session registered `type`
// (and to no other) through factory.announce(msg). A test can step in with
// factory.eventHook = (msg) => ...: return undefined to send msg, or a list of messages to send
// in its place (empty: held back; errors, noise first, ...), or a promise of either (a delay).
// factory.delivered lists what went out, with the number of clients each message reached.
//
// Hostile mode, switched on per request as scripts are (newest first, `times` replies, all by
// default): f.hostile(method, pathOrRegex, mode), or POST /__fake/hostile {method, path | regex,
// ...mode} (DELETE clears them). The mode says how the factory tries to break the client:
//   hugeBody: N            a reply of N bytes (status `status`, 200 by default) streamed in chunks
//                          with no length, `[{"name":"xxxx...`; it stops when the client hangs up
//   errorText: T           an error reply {"error": T} (status `status`, 500 by default);
//   errorBody: T             or T itself as the body (a text, or a Buffer)
//   fields: {key: T}       the route's own reply, with T appended to every text under `key`
//                          anywhere in its JSON
//   cookieFlood: N         the route's own reply plus N cookies of names never sent before
//   cookies: [text]        the route's own reply plus these Set-Cookie values
//   headerBytes: N         the route's own reply plus one header of N bytes
// factory.hostileSent counts the bytes of huge bodies written so far.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { arg, isServeMain, portArg, serve } from './standalone.mjs';

export const DEFAULT_TOKEN = 'vn-test-token';
export const SESSION_COOKIE = 'vn-sid';

const KEEP_BODY_TEXT = 1 << 20; // bodies up to this size are kept as text in the log
const KEEP_PART_TEXT = 1 << 16;

// ---- Events --------------------------------------------------------------------------------

// An event message as the factory sends it on its event channel.
export function eventMessage(type, data) {
  return { time: new Date().toISOString(), type, data };
}

// The payload of "event:error" (and, with object_type "session", of "event:session-expired").
export function errorEvent({ type = 'event:error', objectType = 'project', objectId, objectSlug = '', status = '500', error = 'failure', detailed = '' } = {}) {
  const data = { object_type: objectType, object_slug: objectSlug, vn_error: { status, error, detailed_error: detailed } };
  if (objectId) data.object_id = objectId;
  return eventMessage(type, data);
}

// ---- State ---------------------------------------------------------------------------------

// A collection of records with the factory's paging envelope. Records get an `id` (UUID) when
// they have none.
export class Store {
  constructor(kind) {
    this.kind = kind;
    this.items = [];
  }
  add(record) {
    const r = { id: crypto.randomUUID(), ...record };
    this.items.push(r);
    return r;
  }
  get(idOrSlug) {
    return this.items.find((r) => r.id === idOrSlug || r.slug === idOrSlug);
  }
  update(idOrSlug, patch) {
    const r = this.get(idOrSlug);
    if (r) Object.assign(r, patch, { id: r.id });
    return r;
  }
  remove(idOrSlug) {
    const i = this.items.findIndex((r) => r.id === idOrSlug || r.slug === idOrSlug);
    return i < 0 ? undefined : this.items.splice(i, 1)[0];
  }
  // {data, page, per_page, reverse, total_entries} of the records that pass keep, as the
  // query's page and per_page ask (page 1, 50 per page by default).
  page(query, keep = () => true) {
    const all = this.items.filter(keep);
    const page = Math.max(1, parseInt(query.get('page') ?? '1', 10) || 1);
    const perPage = Math.max(1, parseInt(query.get('per_page') ?? '50', 10) || 50);
    const data = all.slice((page - 1) * perPage, page * perPage);
    return { data, page, per_page: perPage, reverse: false, total_entries: all.length };
  }
}

function initialState(opts) {
  return {
    version: {
      id: '6b2f0b4e-3c1d-4f7a-9a55-0e8c2d1f7a10',
      service_name: 'velnora-factory',
      version: '5.3.0',
      apiVersion: 'v1',
      gitTag: 'v5.3.0',
      gitSha: '0123456789abcdef',
      copyright: 'velnora',
      tags: '',
      ...(opts.version ?? {}),
    },
    config: {
      id: '6b2f0b4e-3c1d-4f7a-9a55-0e8c2d1f7a10',
      url: 'https://factory.velnora.test',
      apiUrl: 'https://factory.velnora.test/api/v1',
      connRetry: 3,
      contact_email: 'support@velnora.test',
      stack_name: 'fake',
      bug_tracker_url: '',
      docs_website_url: '',
      instant_message_url: '',
      enabled_features: [],
      ...(opts.config ?? {}),
    },
    // GET /architectures and GET /applications/services (opts.arches, opts.services replace them).
    arches: opts.arches ?? [
      { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001', set: true, mandatory: true },
      { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002', set: true, mandatory: false },
    ],
    services: opts.services ?? {
      ssh: { summary: 'SSH server', description: 'OpenSSH daemon', version: '9.6', used: false,
        parameters: { port: { description: 'listening port', type: 'int', value: 22 } } },
      ntp: { summary: 'Time sync', description: 'NTP client', version: '4.2', used: true, parameters: {} },
    },
    registrations: [], // {name, filter, sid}: POST /events/register
    ...Object.assign({}, ...ROUTE_MODULES.map((m) => m.initialState?.(opts) ?? {})),
  };
}

// ---- Routes --------------------------------------------------------------------------------

// Routes of the REST API, relative to <basePath>/api/v1: [method, path pattern, handler]. A
// ":name" segment is captured in c.params.name. Adding a route is one line here, or
// factory.route(...) from a test (those are looked at first).
const ROUTES = [
  ['GET', '/version', (c) => c.json(200, c.state.version)],
  ['GET', '/config', (c) => c.json(200, c.state.config)],
  ['GET', '/architectures', (c) => c.json(200, c.state.arches)],
  ['GET', '/applications/services', (c) => c.json(200, c.state.services)],
  ['POST', '/events/register', (c) => register(c, true)],
  ['POST', '/events/unregister', (c) => register(c, false)],
];

// Route modules: every .mjs of factory_routes/ may export `routes` (appended to ROUTES) and
// `initialState(opts)` (its keys merged into the state of every fake started).
const ROUTE_MODULES = [];
{
  const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'factory_routes');
  const names = fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => n.endsWith('.mjs')).sort() : [];
  for (const n of names) {
    const m = await import(pathToFileURL(path.join(dir, n)).href);
    if (m.routes) ROUTES.push(...m.routes);
    ROUTE_MODULES.push(m);
  }
}

function register(c, add) {
  const name = c.json_?.name;
  if (typeof name !== 'string' || name === '') return c.error(400, 'event name is missing');
  if (add) c.state.registrations.push({ name, filter: c.json_.filter ?? '', sid: c.sid });
  else c.state.registrations = c.state.registrations.filter((r) => !(r.name === name && r.sid === c.sid));
  return c.json(200, { status: 'OK' });
}

function compile(pattern) {
  if (pattern instanceof RegExp) return (p) => (pattern.test(p) ? {} : null);
  const names = [];
  const re = new RegExp(
    '^' +
      pattern
        .split('/')
        .map((seg) => {
          if (seg.startsWith(':')) {
            names.push(seg.slice(1));
            return '([^/]+)';
          }
          return seg.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        })
        .join('/') +
      '$',
  );
  return (p) => {
    const m = re.exec(p);
    if (!m) return null;
    const params = {};
    names.forEach((n, i) => (params[n] = decodeURIComponent(m[i + 1])));
    return params;
  };
}

// ---- Request bodies ------------------------------------------------------------------------

function sha256(buf) {
  return crypto.createHash('sha256').update(buf).digest('hex');
}

// Parts of a multipart/form-data body, also of one cut short: the last part then has
// complete: false and holds what arrived.
export function parseMultipart(buf, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!m) return { parts: [], complete: false };
  const dash = Buffer.from('--' + (m[1] ?? m[2]).trim());
  const parts = [];
  let pos = buf.indexOf(dash);
  if (pos < 0) return { parts, complete: false };
  pos += dash.length;
  for (;;) {
    if (buf.subarray(pos, pos + 2).toString() === '--') return { parts, complete: true };
    if (buf.subarray(pos, pos + 2).toString() !== '\r\n') return { parts, complete: false };
    pos += 2;
    const headEnd = buf.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return { parts, complete: false };
    const headers = {};
    for (const line of buf.subarray(pos, headEnd).toString('latin1').split('\r\n')) {
      const i = line.indexOf(':');
      if (i > 0) headers[line.slice(0, i).trim().toLowerCase()] = line.slice(i + 1).trim();
    }
    const start = headEnd + 4;
    const next = buf.indexOf(Buffer.concat([Buffer.from('\r\n'), dash]), start);
    const content = next < 0 ? buf.subarray(start) : buf.subarray(start, next);
    const disp = headers['content-disposition'] ?? '';
    const unq = (s) => s?.replace(/\\(.)/g, '$1');
    parts.push({
      name: unq(/\bname="((?:[^"\\]|\\.)*)"/.exec(disp)?.[1]) ?? null,
      filename: unq(/\bfilename="((?:[^"\\]|\\.)*)"/.exec(disp)?.[1]) ?? null,
      contentType: headers['content-type'] ?? null,
      headers,
      size: content.length,
      sha256: sha256(content),
      text: content.length <= KEEP_PART_TEXT ? content.toString('utf8') : null,
      complete: next >= 0,
    });
    if (next < 0) return { parts, complete: false };
    pos = next + 2 + dash.length;
  }
}

function parseCookies(header) {
  const out = {};
  for (const piece of (header ?? '').split(';')) {
    const i = piece.indexOf('=');
    if (i > 0) out[piece.slice(0, i).trim()] = piece.slice(i + 1).trim();
  }
  return out;
}

// ---- The server ----------------------------------------------------------------------------

export async function startFactory(opts = {}) {
  const basePath = (opts.basePath ?? '').replace(/\/+$/, '');
  const apiRoot = basePath + '/api/v1';
  const tokens = new Set(opts.tokens ?? [opts.token ?? DEFAULT_TOKEN]);
  const checkCsrf = opts.csrf !== false;

  const log = [];
  let scripts = [];
  let hostiles = [];
  let floodSeq = 0;
  const extraRoutes = [];
  const sessions = new Map(); // sid -> {csrf}
  const state = initialState(opts);

  const newSession = () => {
    const sid = crypto.randomBytes(16).toString('hex');
    const csrf = crypto.randomBytes(16).toString('hex');
    sessions.set(sid, { csrf });
    return { sid, csrf };
  };

  const factory = {
    url: '',
    port: 0,
    log,
    state,
    sessions,
    events: null,
    newSession,
    // Scripted reply for method ('*' for any) and the request path as received (a text, or a
    // RegExp tested against it); the newest matching script with replies left wins.
    script(method, pathOrRegex, reply = {}) {
      scripts.push({ method: method.toUpperCase(), match: pathOrRegex, left: reply.times ?? Infinity, reply });
    },
    clearScripts() {
      scripts = [];
    },
    // Hostile replies (see the header): the newest matching one with replies left wins.
    hostile(method, pathOrRegex, mode = {}) {
      hostiles.push({ method: method.toUpperCase(), match: pathOrRegex, left: mode.times ?? Infinity, mode });
    },
    clearHostile() {
      hostiles = [];
    },
    hostileSent: 0,
    route(method, pattern, handler) {
      extraRoutes.push([method.toUpperCase(), pattern, handler]);
    },
    eventHook: null,
    delivered: [],
    // Sends msg to the clients whose session registered msg.type; returns how many got it.
    deliver(msg) {
      let n = 0;
      const ch = factory.events;
      const sessions = new Set(state.registrations.filter((r) => r.name === msg.type).map((r) => r.sid));
      for (const id of ch ? ch.clients() : []) {
        const hs = ch.handshakes.findLast((h) => h.id === id);
        if (hs && sessions.has(hs.cookies[SESSION_COOKIE]) && ch.emitTo(id, msg.type, msg)) n++;
      }
      factory.delivered.push({ ...msg, clients: n });
      return n;
    },
    // What a change announces: delivered at once, or as the test's hook decides.
    announce(msg) {
      if (!factory.eventHook) return factory.deliver(msg);
      return Promise.resolve(factory.eventHook(msg)).then((out) => (out ?? [msg]).reduce((n, m) => n + factory.deliver(m), 0));
    },
  };

  const compiled = () => [...extraRoutes, ...ROUTES].map(([m, p, h]) => [m, compile(p), h]);

  const server = http.createServer((req, res) => {
    const rawPath = req.url.startsWith('/') ? req.url : req.url.replace(/^[a-z]+:\/\/[^/]*/i, '') || '/';
    const q = rawPath.indexOf('?');
    const pathname = q < 0 ? rawPath : rawPath.slice(0, q);
    const rawQuery = q < 0 ? '' : rawPath.slice(q + 1);
    if (pathname.startsWith('/__fake/')) return control(req, res, pathname, rawQuery);

    const chunks = [];
    let finished = false;
    req.on('data', (c) => chunks.push(c));
    const finish = (aborted) => {
      if (finished) return;
      finished = true;
      const body = Buffer.concat(chunks);
      const ct = req.headers['content-type'] ?? '';
      const entry = {
        method: req.method,
        url: req.url,
        absoluteForm: !req.url.startsWith('/'),
        path: pathname,
        query: rawQuery,
        httpVersion: req.httpVersion,
        headers: req.headers,
        rawHeaders: req.rawHeaders,
        cookies: parseCookies(req.headers.cookie),
        chunked: /chunked/i.test(req.headers['transfer-encoding'] ?? ''),
        aborted,
        bodySize: body.length,
        bodySha256: sha256(body),
        body: body.length <= KEEP_BODY_TEXT ? body.toString('utf8') : null,
        json: null,
        parts: null,
        multipartComplete: null,
      };
      if (/^application\/json/i.test(ct) || /^\s*[[{]/.test(entry.body ?? '')) {
        try {
          entry.json = JSON.parse(entry.body);
        } catch {
          entry.json = null;
        }
      }
      if (/^multipart\/form-data/i.test(ct)) {
        const mp = parseMultipart(body, ct);
        entry.parts = mp.parts;
        entry.multipartComplete = mp.complete;
      }
      log.push(entry);
      if (!aborted) answer(req, res, entry, body);
    };
    req.on('end', () => finish(false));
    req.on('close', () => {
      if (!req.complete) finish(true);
    });
  });
  // Long uploads in benchmarks: no overall request limit.
  server.requestTimeout = 0;

  const matching = (list, req, entry) =>
    [...list].reverse().find(
      (x) =>
        x.left > 0 &&
        (x.method === '*' || x.method === req.method) &&
        (x.match instanceof RegExp ? x.match.test(entry.path) : x.match === entry.path),
    );

  async function answer(req, res, entry, body) {
    const hostile = matching(hostiles, req, entry);
    if (hostile) {
      hostile.left--;
      const m = hostile.mode;
      if (m.hugeBody !== undefined) return hugeBody(res, m.hugeBody, m.status ?? 200);
      if (m.errorText !== undefined || m.errorBody !== undefined) {
        const payload = m.errorBody ?? JSON.stringify({ error: m.errorText });
        const type = m.errorBody === undefined ? 'application/json' : 'text/plain';
        res.writeHead(m.status ?? 500, { 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(payload)) });
        return res.end(payload);
      }
      return serveApi(req, res, entry, body, m);
    }
    // Newest first: a later script shadows an earlier one for the same request.
    const script = [...scripts].reverse().find(
      (x) =>
        x.left > 0 &&
        (x.method === '*' || x.method === req.method) &&
        (x.match instanceof RegExp ? x.match.test(entry.path) : x.match === entry.path),
    );
    if (script) {
      script.left--;
      const r = script.reply;
      if (r.delayMs) await new Promise((ok) => setTimeout(ok, r.delayMs));
      if (r.destroy) return req.socket.destroy();
      let payload = r.bodyBase64 !== undefined ? Buffer.from(r.bodyBase64, 'base64') : r.body;
      const headers = { ...(r.headers ?? {}) };
      if (payload !== undefined && typeof payload !== 'string' && !Buffer.isBuffer(payload)) {
        payload = JSON.stringify(payload);
        if (!Object.keys(headers).some((k) => k.toLowerCase() === 'content-type'))
          headers['Content-Type'] = 'application/json';
      }
      payload ??= '';
      if (!Object.keys(headers).some((k) => /^(content-length|transfer-encoding)$/i.test(k)))
        headers['Content-Length'] = String(Buffer.byteLength(payload));
      if (res.destroyed) return;
      res.writeHead(r.status ?? 200, r.statusText, headers);
      return res.end(payload);
    }
    return serveApi(req, res, entry, body);
  }

  // A hugeBody reply: `size` bytes in 1 MiB chunks, no length, as fast as the client reads.
  function hugeBody(res, size, status) {
    const head = Buffer.from('[{"name":"');
    const chunk = Buffer.alloc(1 << 20, 'x');
    res.writeHead(status, { 'Content-Type': 'application/json' });
    let left = size;
    let stopped = false;
    res.on('close', () => (stopped = true));
    const pump = () => {
      while (left > 0 && !stopped) {
        let piece = chunk.subarray(0, Math.min(left, chunk.length));
        if (left === size) piece = Buffer.concat([head, piece.subarray(head.length)]);
        left -= piece.length;
        factory.hostileSent += piece.length;
        if (!res.write(piece)) return res.once('drain', pump);
      }
      if (!stopped) res.end();
    };
    pump();
  }

  // What a hostile mode does to the route's own reply.
  function hostileReply(mode, payload, headers) {
    if (mode.fields && typeof payload === 'string' && /json/.test(String(headers['Content-Type'] ?? ''))) {
      const taint = (v) => {
        if (Array.isArray(v)) return v.map(taint);
        if (v && typeof v === 'object') {
          const out = {};
          for (const [k, x] of Object.entries(v))
            out[k] = typeof x === 'string' && k in mode.fields ? x + mode.fields[k] : taint(x);
          return out;
        }
        return v;
      };
      payload = JSON.stringify(taint(JSON.parse(payload)));
    }
    const extra = [...(mode.cookies ?? [])];
    for (let i = 0; i < (mode.cookieFlood ?? 0); i++) extra.push(`flood${++floodSeq}=v${floodSeq}; Path=/`);
    if (extra.length) {
      const own = headers['Set-Cookie'];
      headers['Set-Cookie'] = [...(own === undefined ? [] : [].concat(own)), ...extra];
    }
    if (mode.headerBytes) headers['X-Padding'] = 'p'.repeat(mode.headerBytes);
    return payload;
  }

  function serveApi(req, res, entry, body, hostileMode) {
    const send = (status, payload, headers = {}) => {
      if (res.destroyed) return;
      const all = { ...cookieHeaders, ...headers };
      if (hostileMode) payload = hostileReply(hostileMode, payload, all);
      res.writeHead(status, all);
      res.end(payload);
    };
    let cookieHeaders = {};
    const json = (status, obj, headers = {}) =>
      send(status, JSON.stringify(obj ?? null), { 'Content-Type': 'application/json', ...headers });
    // A body produced by a readable stream, as fast as the socket takes it (large downloads).
    const stream = (status, readable, headers = {}) => {
      if (res.destroyed) return readable.destroy();
      res.writeHead(status, { ...cookieHeaders, ...headers });
      readable.pipe(res);
    };
    const error = (status, message, detailed) =>
      json(status, detailed === undefined ? { error: message } : { error: message, detailed_error: detailed });

    if (entry.path !== apiRoot && !entry.path.startsWith(apiRoot + '/')) return error(404, 'not found');
    const auth = req.headers.authorization ?? '';
    if (!auth.startsWith('Bearer ') || !tokens.has(auth.slice(7))) return error(401, 'invalid or missing token');

    // Session: a known vn-sid is the session; anything else gets a new one.
    let sid = entry.cookies[SESSION_COOKIE];
    const known = sid !== undefined && sessions.has(sid);
    if (!known) {
      const s = newSession();
      sid = s.sid;
      cookieHeaders = {
        'Set-Cookie': [
          `${SESSION_COOKIE}=${sid}; Path=/; HttpOnly`,
          `CSRF-Token-${sid.slice(0, 5)}=${s.csrf}; Path=/`,
        ],
      };
    } else if (checkCsrf && !['GET', 'HEAD', 'OPTIONS'].includes(req.method)) {
      const got = req.headers[`x-csrf-token-${sid.slice(0, 5).toLowerCase()}`];
      if (got !== sessions.get(sid).csrf) return error(403, 'invalid CSRF token');
    }

    const rel = entry.path.slice(apiRoot.length) || '/';
    const c = {
      req,
      method: req.method,
      path: rel,
      query: new URLSearchParams(entry.query),
      params: {},
      headers: req.headers,
      body,
      json_: entry.json,
      sid,
      state,
      factory,
      send,
      json,
      stream,
      error,
    };
    for (const [m, match, handler] of compiled()) {
      if (m !== req.method) continue;
      const params = match(rel);
      if (params) {
        c.params = params;
        return handler(c);
      }
    }
    return error(404, 'invalid endpoint');
  }

  function control(req, res, pathname, rawQuery) {
    const chunks = [];
    let size = 0;
    const sink = pathname === '/__fake/sink';
    req.on('data', (c) => (sink ? (size += c.length) : chunks.push(c)));
    req.on('end', () => {
      const out = (status, obj) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(obj));
      };
      const body = Buffer.concat(chunks).toString('utf8');
      const key = `${req.method} ${pathname}`;
      switch (key) {
        case 'GET /__fake/log':
          return out(200, log);
        case 'DELETE /__fake/log':
          log.length = 0;
          return out(200, { ok: true });
        case 'POST /__fake/script': {
          const s = JSON.parse(body || '{}');
          const match = s.regex !== undefined ? new RegExp(s.regex) : s.path;
          factory.script(s.method ?? '*', match, s);
          return out(200, { ok: true });
        }
        case 'DELETE /__fake/script':
          factory.clearScripts();
          return out(200, { ok: true });
        case 'POST /__fake/hostile': {
          const h = JSON.parse(body || '{}');
          factory.hostile(h.method ?? '*', h.regex !== undefined ? new RegExp(h.regex) : h.path, h);
          return out(200, { ok: true });
        }
        case 'DELETE /__fake/hostile':
          factory.clearHostile();
          return out(200, { ok: true });
        case 'POST /__fake/session':
          return out(200, newSession());
        case 'GET /__fake/state':
          return out(200, {
            registrations: state.registrations,
            sessions: Object.fromEntries(sessions),
            clients: factory.events ? factory.events.clients().length : 0,
            disconnections: factory.events ? factory.events.disconnections.length : 0,
          });
        case 'POST /__fake/emit': {
          const s = JSON.parse(body || '{}');
          return out(200, { clients: factory.events ? factory.events.emit(s.name, s.payload) : 0 });
        }
        case 'POST /__fake/drop':
          return out(200, { dropped: factory.events ? factory.events.drop() : 0 });
        case 'POST /__fake/sink':
          return out(200, { size });
        case 'GET /__fake/blob':
          return blob(res, Number(new URLSearchParams(rawQuery).get('size') ?? '0'));
        default:
          return out(404, { error: 'unknown control call' });
      }
    });
  }

  // Events channel of the other half of the fake, when it is there.
  const here = path.dirname(fileURLToPath(import.meta.url));
  const channel = path.join(here, 'eventchannel.mjs');
  if (opts.events !== false && fs.existsSync(channel)) {
    const mod = await import(pathToFileURL(channel).href);
    // The handshake carries the same bearer token as the REST requests.
    const authorize = (hs) => {
      const a = hs.authorization ?? '';
      return a.startsWith('Bearer ') && tokens.has(a.slice(7)) ? true : 'invalid or missing token';
    };
    factory.events = await mod.attachEventChannel(server, { authorize, ...(opts.eventsOptions ?? {}), factory });
  }

  await new Promise((ok, ko) => {
    server.once('error', ko);
    server.listen(opts.port ?? 0, '127.0.0.1', ok);
  });
  factory.port = server.address().port;
  factory.url = `http://127.0.0.1:${factory.port}${basePath}`;
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  factory.close = async () => {
    if (factory.events?.close) await factory.events.close();
    for (const s of sockets) s.destroy();
    await new Promise((ok) => server.close(() => ok()));
  };
  return factory;
}

// N bytes of a fixed pattern, written as fast as the socket takes them.
function blob(res, size) {
  const chunk = Buffer.alloc(1 << 20);
  for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 7 + 3) & 0xff;
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': String(size) });
  let left = size;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, chunk.length);
      left -= n;
      if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
}

// ---- Standalone mode -----------------------------------------------------------------------

if (isServeMain(import.meta.url)) {
  const f = await startFactory({
    port: portArg(),
    token: arg('--token'),
    basePath: arg('--base-path'),
    csrf: !process.argv.includes('--no-csrf'),
    eventsOptions: {
      pingInterval: arg('--ping-interval') && Number(arg('--ping-interval')),
      pingTimeout: arg('--ping-timeout') && Number(arg('--ping-timeout')),
    },
  });
  serve(f);
}
