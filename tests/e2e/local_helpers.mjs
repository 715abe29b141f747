// Set-up shared by the local-builder end-to-end tests: a fresh HOME with the factory and
// local-builder records, the fake agent, and an agent build root whose gitpkgs/ and gitsources/
// are the host trees (symbolic links standing for the agent's mounts).
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freshHome } from './helpers.mjs';
import { startAgent } from '../fakes/agent.mjs';

export const API_KEY = 'QWERT';
export const LB_TOKEN = 'lb-e2e-token';

const KEYS = ['alias', 'serverurl', 'token', 'is_admin', 'localbuilder_url', 'pkgsdir', 'sourcesdir', 'localbuilder_root_dir'];
export function rec(fields) {
  const r = {};
  for (const k of KEYS) r[k] = k === 'is_admin' ? false : '';
  return { ...r, ...fields };
}

export const cfgDir = (home) => join(home, '.velnora/vn-cli');

export function writeCfg(home, name, value) {
  mkdirSync(join(cfgDir(home), 'cookies'), { recursive: true });
  writeFileSync(join(cfgDir(home), name), typeof value === 'string' ? value : JSON.stringify(value, null, '\t'), {
    mode: 0o600,
  });
}

// opts: factory (extra fields of the factory record, or a whole list of records), config (the
// configuration file; {} by default), saveRoot (false: no localbuilder_root_dir saved, so the
// pre-run probes the candidates), agent (options of startAgent), factoryUrl.
export async function localSetup(t, opts = {}) {
  const agent = await startAgent({ apiKey: API_KEY, token: LB_TOKEN, ...(opts.agent ?? {}) });
  t.after(() => agent.close());
  const home = freshHome(t);
  const root = mkdtempSync(join(tmpdir(), 'vn-agent-root-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const hostPkgs = join(home, 'pkgs');
  const hostSources = join(home, 'sources');
  mkdirSync(join(hostPkgs, 'prj', 'app'), { recursive: true });
  mkdirSync(join(hostSources, 'prj', 'app'), { recursive: true });
  symlinkSync(hostPkgs, join(root, 'gitpkgs'));
  symlinkSync(hostSources, join(root, 'gitsources'));
  const factory = Array.isArray(opts.factory)
    ? opts.factory
    : [
        rec({
          alias: 'default',
          serverurl: opts.factoryUrl ?? 'http://127.0.0.1:9',
          token: 'factory-token',
          localbuilder_root_dir: opts.saveRoot === false ? '' : root,
          ...(opts.factory ?? {}),
        }),
      ];
  writeCfg(home, 'access_token.json', factory);
  writeCfg(home, 'local_builder.json', [rec({ alias: 'local_builder', serverurl: agent.url, token: LB_TOKEN })]);
  writeCfg(home, 'vn-cli-config.json', opts.config ?? {});
  const env = { VN_LOCALBUILDER_APIKEY: API_KEY };
  return { agent, home, root, hostPkgs, hostSources, env };
}

// The requests the agent received, as "METHOD path".
export const agentRequests = (agent) => agent.log.map((e) => `${e.method} ${e.path}`);

// The processes started by a command line other than the build-root probe.
export const started = (agent) => agent.processes.filter((p) => !p.line.startsWith('ls '));

// Polls until pred() holds.
export async function until(pred, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Waits until the relay has put the terminal in raw mode.
export const rawMode = (p) => until(async () => !(await p.termios()).icanon);
