// A websocket server that speaks Engine.IO 3 by hand, frame by frame, for what a real
// socket.io server will not send: ack ids, other namespaces, huge events, silence after the
// handshake, a connection cut without a close frame, a close frame with a code.
//
//   import { attachRawChannel } from './rawws.mjs';
//   const raw = attachRawChannel(httpServer);   // answers on /socket.io/
//   raw.setMode({ sendOpen: true, sendConnect: true, answerPings: true });
//   raw.send('421["name",{"a":1}]');            // to every open connection
//   raw.destroy();                              // TCP cut, no close frame
import { WebSocketServer } from 'ws';

let sidCounter = 0;

/**
 * @param {import('http').Server} httpServer
 * @param {object} [mode] see setMode
 */
export function attachRawChannel(httpServer, mode = {}) {
  const wss = new WebSocketServer({ server: httpServer, path: '/socket.io/', maxPayload: 256 * 1024 * 1024 });
  const current = {
    sendOpen: true, // send the Engine.IO open packet after the upgrade
    sendConnect: true, // then "40" (what EIO3 servers do for "/")
    answerPings: true, // answer "2" with "3"
    pingInterval: 25000,
    pingTimeout: 20000,
    ...mode,
  };
  const connections = [];

  wss.on('connection', (ws, req) => {
    const conn = {
      id: `raw-${++sidCounter}`,
      url: req.url,
      headers: { ...req.headers },
      rawHeaders: [...req.rawHeaders],
      frames: [], // texts received (binary frames as {binary: length})
      pings: 0,
      open: true,
      ws,
    };
    connections.push(conn);
    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        conn.frames.push({ binary: data.length });
        return;
      }
      const text = data.toString('utf8');
      if (text === '2') {
        conn.pings++;
        if (current.answerPings) ws.send('3');
        return;
      }
      conn.frames.push(text);
    });
    ws.on('close', () => {
      conn.open = false;
    });
    ws.on('error', () => {
      conn.open = false;
    });
    if (current.sendOpen) {
      ws.send(
        '0' +
          JSON.stringify({
            sid: conn.id,
            upgrades: [],
            pingInterval: current.pingInterval,
            pingTimeout: current.pingTimeout,
          }),
      );
      if (current.sendConnect) ws.send('40');
    }
  });

  const open = () => connections.filter((c) => c.open);

  return {
    wss,
    connections,
    setMode(m) {
      Object.assign(current, m);
    },
    /** sends one text frame to every open connection; returns how many got it */
    send(text) {
      const targets = open();
      for (const c of targets) c.ws.send(text);
      return targets.length;
    },
    sendBinary(bytes) {
      const targets = open();
      for (const c of targets) c.ws.send(Buffer.from(bytes), { binary: true });
      return targets.length;
    },
    /** cuts the TCP connections without a close frame */
    destroy() {
      const targets = open();
      for (const c of targets) c.ws.terminate();
      return targets.length;
    },
    /** sends a close frame with the code and closes */
    closeFrame(code = 1000, reason = '') {
      const targets = open();
      for (const c of targets) c.ws.close(code, reason);
      return targets.length;
    },
    close() {
      for (const c of open()) c.ws.terminate();
      return new Promise((resolve) => wss.close(() => resolve()));
    },
  };
}
