// Test driver for the websocket client tests: runs, on 127.0.0.1 with ports chosen by the
// system, a real socket.io channel (eventchannel.mjs), a hand-written Engine.IO server
// (rawws.mjs) and a TCP relay in front of the channel that can stop accepting connections.
//
//   node wsdriver.mjs '{"pingInterval":200,"pingTimeout":300,"requireAuth":"Bearer t",
//                       "tls":{"cert":"c.pem","key":"k.pem"}}'
// prints one line {"ready":true,"port":..,"rawPort":..,"relayPort":..}, then reads one JSON
// command per line on stdin and answers each with one JSON line {"seq":..,"ok":..,...},
// in order.
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import readline from 'node:readline';
import { attachEventChannel } from './eventchannel.mjs';
import { attachRawChannel } from './rawws.mjs';

const opts = JSON.parse(process.argv[2] || '{}');

function makeServer() {
  if (opts.tls) {
    return https.createServer({ cert: fs.readFileSync(opts.tls.cert), key: fs.readFileSync(opts.tls.key) });
  }
  return http.createServer();
}

const listen = (srv, port = 0) =>
  new Promise((resolve, reject) => {
    srv.once('error', reject);
    srv.listen(port, '127.0.0.1', () => {
      srv.off('error', reject);
      resolve(srv.address().port);
    });
  });

const main = makeServer();
const channel = attachEventChannel(main, {
  pingInterval: opts.pingInterval,
  pingTimeout: opts.pingTimeout,
  authorize: opts.requireAuth ? (hs) => hs.authorization === opts.requireAuth || 'unauthorized' : undefined,
});
const rawServer = makeServer();
const raw = attachRawChannel(rawServer, opts.raw || {});

const port = await listen(main);
const rawPort = await listen(rawServer);

// The relay: plain TCP to the channel; "pause" closes its listening socket so dials are
// refused, "resume" listens again on the same port.
const relayed = new Set();
let relay = null;
function makeRelay() {
  const srv = net.createServer((c) => {
    const up = net.connect(port, '127.0.0.1');
    relayed.add(c);
    c.pipe(up).pipe(c);
    const end = () => {
      relayed.delete(c);
      c.destroy();
      up.destroy();
    };
    c.on('error', end).on('close', end);
    up.on('error', end).on('close', end);
  });
  return srv;
}
relay = makeRelay();
const relayPort = await listen(relay);

function state() {
  return {
    handshakes: channel.handshakes.map((h) => ({
      id: h.id,
      time: h.time,
      url: h.url,
      eio: h.eio,
      cookieHeaders: h.cookieHeaders,
      authorization: h.authorization,
      servername: h.servername,
      accepted: h.accepted,
      userAgent: h.headers['user-agent'] ?? null,
    })),
    events: channel.events,
    clients: channel.clients(),
    disconnections: channel.disconnections,
    connectionCount: channel.connectionCount(),
  };
}

function rawState() {
  return {
    connections: raw.connections.map((c) => ({
      id: c.id,
      url: c.url,
      cookieHeaders: c.rawHeaders.filter((_, i) => i % 2 === 0 && c.rawHeaders[i].toLowerCase() === 'cookie').length,
      frames: c.frames.map((f) => (typeof f === 'string' && f.length > 200 ? { length: f.length, head: f.slice(0, 40) } : f)),
      pings: c.pings,
      open: c.open,
    })),
  };
}

const ops = {
  state: () => state(),
  emit: ({ name, payload, to }) => ({ count: to ? Number(channel.emitTo(to, name, payload)) : channel.emit(name, payload) }),
  // payloads {seq: 0..count-1}, as fast as the server can send them
  emitSeq: ({ name, count }) => {
    for (let i = 0; i < count; i++) channel.emit(name, { seq: i });
    return { count };
  },
  drop: ({ id }) => ({ count: channel.drop(id) }),
  waitConnections: async ({ n, timeoutMs }) => {
    await channel.waitForConnections(n, timeoutMs);
    return state();
  },
  waitHandshakes: async ({ n, timeoutMs }) => {
    await channel.waitForHandshakes(n, timeoutMs);
    return state();
  },
  waitEvents: async ({ name, count, timeoutMs }) => {
    const deadline = Date.now() + (timeoutMs ?? 10000);
    while (channel.events.filter((e) => e.name === name).length < count) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${count} ${name}`);
      await new Promise((r) => setTimeout(r, 10));
    }
    return state();
  },
  'relay.pause': () =>
    new Promise((resolve) => {
      relay.close();
      resolve({});
    }),
  'relay.resume': async () => {
    relay = makeRelay();
    await listen(relay, relayPort);
    return {};
  },
  'raw.mode': (m) => {
    raw.setMode(m.mode);
    return {};
  },
  'raw.send': ({ text }) => ({ count: raw.send(text) }),
  // 42["name",{"blob":"xxx...","size":n}] whose text is about `size` bytes long
  'raw.sendBig': ({ name, size }) => ({
    count: raw.send(`42${JSON.stringify([name, { size, blob: 'x'.repeat(size) }])}`),
  }),
  'raw.destroy': () => ({ count: raw.destroy() }),
  'raw.closeFrame': ({ code }) => ({ count: raw.closeFrame(code ?? 1000) }),
  'raw.state': () => rawState(),
  'raw.waitConnections': async ({ n, timeoutMs }) => {
    const deadline = Date.now() + (timeoutMs ?? 10000);
    while (raw.connections.length < n) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${n} raw connection(s)`);
      await new Promise((r) => setTimeout(r, 10));
    }
    return rawState();
  },
  'raw.waitFrames': async ({ n, timeoutMs }) => {
    const deadline = Date.now() + (timeoutMs ?? 10000);
    const count = () => raw.connections.reduce((a, c) => a + c.frames.length, 0);
    while (count() < n) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${n} raw frame(s)`);
      await new Promise((r) => setTimeout(r, 10));
    }
    return rawState();
  },
  stop: async () => {
    for (const c of relayed) c.destroy();
    relay.close();
    await raw.close();
    await channel.close();
    main.close();
    rawServer.close();
    setTimeout(() => process.exit(0), 10);
    return {};
  },
};

// Commands run one after the other, so answers come in the order of the questions.
let chain = Promise.resolve();
const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  chain = chain.then(async () => {
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch {
      process.stdout.write(JSON.stringify({ ok: false, error: 'bad json' }) + '\n');
      return;
    }
    const fn = ops[cmd.op];
    try {
      if (!fn) throw new Error(`unknown op ${cmd.op}`);
      const r = await fn(cmd);
      process.stdout.write(JSON.stringify({ seq: cmd.seq, ok: true, ...r }) + '\n');
    } catch (e) {
      process.stdout.write(JSON.stringify({ seq: cmd.seq, ok: false, error: String(e?.message ?? e) }) + '\n');
    }
  });
});
// The test program going away ends the driver too.
rl.on('close', () => process.exit(0));

process.stdout.write(JSON.stringify({ ready: true, port, rawPort, relayPort }) + '\n');
