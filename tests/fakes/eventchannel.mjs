// The event channel of the fakes: a real socket.io 4 server that also speaks to Engine.IO 3
// clients (allowEIO3), over websocket only, attached to an http(s) server the caller owns.
// It records every handshake and every event the clients send, and lets a test push events,
// drop a client from the server side and refuse handshakes.
//
//   import { attachEventChannel } from './eventchannel.mjs';
//   const ch = attachEventChannel(httpServer, { pingInterval: 200, pingTimeout: 300 });
//   ch.emit('event:project-add', {...});          // to every connected client
//   ch.emitTo(id, 'stdout', {...});              // to one client
//   ch.drop(id);                                  // server-side disconnect (all when no id)
//   ch.handshakes / ch.events                     // what was received
//   await ch.waitForConnections(2);               // resolves once two clients connected (ever)
import { Server } from 'socket.io';

// Values of one header, in the order they came, from a Node request's rawHeaders.
function rawHeaderValues(rawHeaders, name) {
  const out = [];
  const lower = name.toLowerCase();
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    if (rawHeaders[i].toLowerCase() === lower) out.push(rawHeaders[i + 1]);
  }
  return out;
}

// "a=1; b=2" -> { a: '1', b: '2' } (first value of a name wins, as servers read it).
function parseCookies(headerValues) {
  const jar = {};
  for (const value of headerValues) {
    for (const part of value.split(';')) {
      const eq = part.indexOf('=');
      if (eq < 0) continue;
      const k = part.slice(0, eq).trim();
      if (k && !(k in jar)) jar[k] = part.slice(eq + 1).trim();
    }
  }
  return jar;
}

/**
 * @param {import('http').Server} httpServer  plain or TLS server, listening or not
 * @param {object} [opts]
 * @param {number} [opts.pingInterval]  ms; short values make ping tests fast
 * @param {number} [opts.pingTimeout]   ms
 * @param {string} [opts.path]          default "/socket.io"
 * @param {number} [opts.maxHttpBufferSize]  largest message accepted from a client
 * @param {(hs: object) => (boolean|string|undefined)} [opts.authorize]
 *        called with the recorded handshake ({headers, cookieHeaders, cookies, authorization, query});
 *        true/undefined accepts, false or a text refuses with a socket.io connect error
 *        (the text, or "unauthorized")
 * @param {(name: string, args: any[], socket: import('socket.io').Socket) => void} [opts.onEvent]
 *        called for every event a client sends, after it is recorded
 */
export function attachEventChannel(httpServer, opts = {}) {
  const io = new Server(httpServer, {
    path: opts.path ?? '/socket.io',
    allowEIO3: true,
    transports: ['websocket'],
    serveClient: false,
    pingInterval: opts.pingInterval ?? 25000,
    pingTimeout: opts.pingTimeout ?? 20000,
    maxHttpBufferSize: opts.maxHttpBufferSize ?? 64 * 1024 * 1024,
  });

  const handshakes = [];
  const events = [];
  const disconnections = [];
  const sockets = new Map();
  const waiters = new Set();
  let connectionCount = 0;

  const wake = () => {
    for (const w of [...waiters]) {
      if (w.test()) {
        waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve();
      }
    }
  };
  const waitFor = (test, timeoutMs, what) =>
    new Promise((resolve, reject) => {
      if (test()) return resolve();
      const w = { test, resolve };
      w.timer = setTimeout(() => {
        waiters.delete(w);
        reject(new Error(`timed out waiting for ${what}`));
      }, timeoutMs);
      waiters.add(w);
    });

  io.use((socket, next) => {
    const req = socket.request;
    const cookieHeaders = rawHeaderValues(req.rawHeaders, 'cookie');
    const hs = {
      id: socket.id,
      time: Date.now(),
      eio: Number(socket.conn.protocol),
      url: req.url,
      query: { ...socket.handshake.query },
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      cookieHeaders,
      cookies: parseCookies(cookieHeaders),
      authorization: req.headers.authorization ?? null,
      servername: req.socket?.servername ?? null, // TLS server name indication, when over TLS
      accepted: true,
    };
    handshakes.push(hs);
    let verdict = true;
    if (opts.authorize) {
      try {
        verdict = opts.authorize(hs);
      } catch (e) {
        verdict = String(e?.message ?? e);
      }
    }
    if (verdict === true || verdict === undefined) {
      wake();
      return next();
    }
    hs.accepted = false;
    wake();
    next(new Error(typeof verdict === 'string' ? verdict : 'unauthorized'));
  });

  io.on('connection', (socket) => {
    connectionCount++;
    sockets.set(socket.id, socket);
    socket.onAny((name, ...args) => {
      events.push({ id: socket.id, name, args, time: Date.now() });
      if (opts.onEvent) opts.onEvent(name, args, socket);
      wake();
    });
    socket.on('disconnect', (reason) => {
      sockets.delete(socket.id);
      disconnections.push({ id: socket.id, reason, time: Date.now() });
      wake();
    });
    wake();
  });

  return {
    io,
    handshakes,
    events,
    disconnections,
    /** ids of the clients connected now, oldest first */
    clients: () => [...sockets.keys()],
    /** connections accepted since the start */
    connectionCount: () => connectionCount,
    /** emits to every connected client; returns how many there were */
    emit(name, payload) {
      io.emit(name, payload);
      return sockets.size;
    },
    /** emits to one client; false when it is not connected */
    emitTo(id, name, payload) {
      const s = sockets.get(id);
      if (!s) return false;
      s.emit(name, payload);
      return true;
    },
    /** server-side disconnect of one client, or of all; returns how many were dropped */
    drop(id) {
      const targets = id ? [sockets.get(id)].filter(Boolean) : [...sockets.values()];
      for (const s of targets) s.disconnect(true);
      return targets.length;
    },
    waitForConnections(n, timeoutMs = 10000) {
      return waitFor(() => connectionCount >= n, timeoutMs, `${n} connection(s)`);
    },
    waitForHandshakes(n, timeoutMs = 10000) {
      return waitFor(() => handshakes.length >= n, timeoutMs, `${n} handshake(s)`);
    },
    waitForEvent(name, timeoutMs = 10000) {
      return waitFor(() => events.some((e) => e.name === name), timeoutMs, `event ${name}`);
    },
    waitForDisconnections(n, timeoutMs = 10000) {
      return waitFor(() => disconnections.length >= n, timeoutMs, `${n} disconnection(s)`);
    },
    /** ends every client and the engine; the http server stays with its owner */
    close() {
      for (const w of waiters) clearTimeout(w.timer);
      waiters.clear();
      io.disconnectSockets(true);
      io.engine.close();
      return Promise.resolve();
    },
  };
}
