// The package commands against both fakes: the fake factory (application hello of project
// alpha, its branch files) and the fake agent whose gitpkgs/ and gitsources/ are the host trees.
import { join } from 'node:path';
import { run } from './helpers.mjs';
import { spawnPty } from './pty.mjs';
import { startFactory, DEFAULT_TOKEN } from '../fakes/factory.mjs';
import { IDS } from '../fakes/factory_routes/_lib.mjs';
import { localSetup } from './local_helpers.mjs';

export const HELLO = IDS.appHello;
export const ALPHA = IDS.projectAlpha;

export async function pkgWorld(t, opts = {}) {
  const f = await startFactory();
  t.after(() => f.close());
  const s = await localSetup(t, {
    factoryUrl: f.url,
    factory: { token: DEFAULT_TOKEN },
    config: { pkgsdir: '~/pkgs', sourcesdir: '~/sources', ...(opts.config ?? {}) },
  });
  const gitpkg = join(s.hostPkgs, 'alpha', 'hello');
  const sources = join(s.hostSources, 'alpha', 'hello');
  const env = { ...s.env, ...(opts.env ?? {}) };
  // Off a terminal, output split.
  const vn = (args, o = {}) => run(args, { home: s.home, env, ...o, env: { ...env, ...(o.env ?? {}) } });
  // On a terminal: { code, output }.
  const pty = async (args, o = {}) => {
    const p = spawnPty(args, { home: s.home, ...o, env: { ...env, ...(o.env ?? {}) } });
    const r = await p.exited;
    return { ...r, output: p.output };
  };
  const files = (branch = 'main') => f.state.files.get(`${HELLO}/${branch}`);
  const inits = () => s.agent.log.filter((e) => e.path.endsWith('/zorvik/init')).map((e) => e.json);
  return { f, ...s, gitpkg, sources, vn, pty, files, inits };
}

// Factory requests as "METHOD /path?query", the API prefix cut, registrations left out.
export function factoryRequests(f) {
  return f.log
    .filter((e) => !e.path.startsWith('/api/v1/events/'))
    .map((e) => {
      const q = [...new URLSearchParams(e.query)].map(([k, v]) => `${k}=${v}`).join('&');
      return `${e.method} ${e.path.slice('/api/v1'.length)}${q ? '?' + q : ''}`;
    });
}
