// Shared pieces of the hardening tests: a home with saved connections, and a run of the real
// binary that also samples its peak resident memory from /proc/<pid>/status.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, run } from './helpers.mjs';
import { DEFAULT_TOKEN } from '../fakes/factory.mjs';

export const cfgDir = (home) => join(home, '.velnora/vn-cli');
export const factoryFile = (home) => join(cfgDir(home), 'access_token.json');
export const localFile = (home) => join(cfgDir(home), 'local_builder.json');
export const cookieFile = (home, alias = 'default') => join(cfgDir(home), 'cookies', `${alias}_cookie_file.gb`);

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];

// A connection record with every key, in file order.
export function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

// The configuration directory with the records given (the default alias on url when only url).
export function setup(home, { url, factory, local } = {}) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  const records = factory ?? (url ? [rec({ alias: 'default', serverurl: url, token: DEFAULT_TOKEN })] : null);
  if (records) writeFileSync(factoryFile(home), JSON.stringify(records, null, '\t'), { mode: 0o600 });
  if (local) writeFileSync(localFile(home), JSON.stringify(local, null, '\t'), { mode: 0o600 });
}

export const readRecords = (path) => JSON.parse(readFileSync(path, 'utf8'));

// Peak resident set of a process in KiB (VmHWM), or 0 once it is gone.
function peakKiB(pid) {
  try {
    const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// run() that also reports peakKiB: the highest VmHWM seen while the process lived (sampled
// every few milliseconds, the high-water mark itself never goes down).
export async function runMeasured(args, opts) {
  let peak = 0;
  let timer;
  const r = await run(args, {
    ...opts,
    onSpawn: (child) => {
      // A run that refuses its input early closes standard input on the rest of it.
      child.stdin.on('error', () => {});
      timer = setInterval(() => {
        peak = Math.max(peak, peakKiB(child.pid));
      }, 5);
      opts.onSpawn?.(child);
    },
  });
  clearInterval(timer);
  return { ...r, peakKiB: peak };
}

// Standard error without the log lines.
export const errorLines = (r) => r.stderr.replace(/^time=.*\n/gm, '');

// A memory bound in KiB for the binary under test: a sanitized build (build-asan/, or
// VN_TEST_SANITIZED=1) has shadow memory and a quarantine of freed blocks on top, so its bound is
// four times wider, plus the 320 MiB or so it holds from the start (`help` alone); growth in GiB,
// the fault these bounds catch, still breaks it.
export const sanitized = /asan/.test(binary) || process.env.VN_TEST_SANITIZED === '1';
export const memoryBoundKiB = (kib) => (sanitized ? 4 * kib + 384 * 1024 : kib);
