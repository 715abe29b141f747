// A program on a real pseudo-terminal, driven through pty_driver.py (python3's pty support):
//
//   const p = spawnPty(['local', 'exec', '--', 'cat'], { home, env, rows: 30, cols: 100 });
//   await p.waitFor('text');          // output so far holds it (CR LF read as LF)
//   p.type('keys'); p.resize(40, 120); p.signal('TERM');
//   await p.termios()                 // {icanon, echo, isig} of the terminal now
//   const { code, signal } = await p.exited;
//
// Options: home (required unless rawEnv), env (added to baseEnv), rawEnv, cwd, rows, cols,
// stdinNull (standard input is /dev/null, output still on the terminal), stderrFile (standard
// error goes to that file), raw (the terminal is
// raw before the start), sink (output only counted), bin (program; vn-cli by default),
// timeoutMs (the driver is killed after it).
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { StringDecoder } from 'node:string_decoder';
import { fileURLToPath } from 'node:url';
import { baseEnv, binary } from './helpers.mjs';

const driver = join(dirname(fileURLToPath(import.meta.url)), 'pty_driver.py');

export function spawnPty(args, opts = {}) {
  const flags = ['--rows', String(opts.rows ?? 24), '--cols', String(opts.cols ?? 80)];
  if (opts.stdinNull) flags.push('--stdin-null');
  if (opts.raw) flags.push('--raw');
  if (opts.stderrFile) flags.push('--stderr-file', opts.stderrFile);
  if (opts.sink) flags.push('--sink');
  const env = opts.rawEnv ?? baseEnv(opts.home, { TERM: 'xterm', ...(opts.env ?? {}) });
  const child = spawn('python3', [driver, ...flags, '--', opts.bin ?? binary, ...args], {
    env,
    cwd: opts.cwd ?? opts.home,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let raw = '';
  const decoder = new StringDecoder('utf8');
  let buffered = '';
  const waiters = new Set();
  const answers = { termios: [], roundtrip: [] };
  let resolveExit;
  const p = {
    get output() {
      return raw.replace(/\r\n/g, '\n');
    },
    rawOutput: () => raw,
    exited: new Promise((r) => {
      resolveExit = r;
    }),
    send(obj) {
      if (child.stdin.writable) child.stdin.write(`${JSON.stringify(obj)}\n`);
    },
    type(text) {
      p.send({ write: Buffer.from(text, 'utf8').toString('base64') });
    },
    typeBytes(buf) {
      p.send({ write: Buffer.from(buf).toString('base64') });
    },
    resize(rows, cols) {
      p.send({ resize: [rows, cols] });
    },
    signal(name) {
      p.send({ signal: name });
    },
    termios() {
      return new Promise((r) => {
        answers.termios.push(r);
        p.send({ termios: true });
      });
    },
    roundtrip(n, key) {
      return new Promise((r) => {
        answers.roundtrip.push(r);
        p.send({ roundtrip: { n, key } });
      });
    },
    // Resolves with the index after `text` once the output (from `from`) holds it.
    waitFor(text, { from = 0, timeoutMs = 10000 } = {}) {
      return new Promise((resolve, reject) => {
        const w = {
          test: () => {
            const i = p.output.indexOf(text, from);
            return i < 0 ? -1 : i + text.length;
          },
          resolve,
        };
        const at = w.test();
        if (at >= 0) return resolve(at);
        w.timer = setTimeout(() => {
          waiters.delete(w);
          reject(new Error(`timed out waiting for ${JSON.stringify(text)}; output: ${JSON.stringify(p.output)}`));
        }, timeoutMs);
        waiters.add(w);
      });
    },
    close() {
      child.stdin.end();
    },
    kill() {
      child.kill('SIGKILL');
    },
  };
  const timer = setTimeout(() => child.kill('SIGKILL'), opts.timeoutMs ?? 30000);
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (!line) continue;
      const m = JSON.parse(line);
      if (m.out !== undefined) {
        raw += decoder.write(Buffer.from(m.out, 'base64'));
        for (const w of [...waiters]) {
          const at = w.test();
          if (at >= 0) {
            waiters.delete(w);
            clearTimeout(w.timer);
            w.resolve(at);
          }
        }
      } else if ('exit' in m) {
        p.result = m;
      } else if (m.termios) {
        answers.termios.shift()?.(m.termios);
      } else if (m.roundtrip) {
        answers.roundtrip.shift()?.(m.roundtrip);
      }
    }
  });
  child.on('close', (code, signal) => {
    clearTimeout(timer);
    const r = p.result ?? { exit: null, signal: signal ?? code };
    resolveExit({ code: r.exit, signal: r.signal, bytes: r.bytes, cpu: r.cpu, wall: r.wall, termios: r.termios, output: p.output, rawOutput: raw });
  });
  return p;
}
