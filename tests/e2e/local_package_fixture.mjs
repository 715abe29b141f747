// Package workspaces for the `local package` end-to-end tests: the fake agent and HOME of
// localSetup, the roots in the configuration file, and packages whose local build configuration
// is written as `local package init` writes it.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { localSetup } from './local_helpers.mjs';
import { spawnPty } from './pty.mjs';

export async function packageWorld(t, opts = {}) {
  const s = await localSetup(t, { config: { pkgsdir: '~/pkgs', sourcesdir: '~/sources', ...(opts.config ?? {}) } });
  s.addPackage = (p = {}) => addPackage(s, p);
  return s;
}

// A package <project>/<app>: its gitpkg directory with .vn-cli/ and, unless sources is false, a
// git clone with one commit as its sources.
export function addPackage(s, { project = 'prj', app = 'app', distros = ['vl-9'], archs = ['x86_64', 'aarch64'], sources = true, secrets = false, pkgsRoot = s.hostPkgs, sourcesRoot = s.hostSources } = {}) {
  const gitpkg = join(pkgsRoot, project, app);
  mkdirSync(join(gitpkg, '.vn-cli'), { recursive: true });
  const cfg = {
    sources_dir: sourcesRoot,
    packages_dir: pkgsRoot,
    branch: '',
    app_pkg_name: app,
    app_slug: app,
    project_slug: project,
    distros_list: distros,
    archs_list: archs,
  };
  writeFileSync(join(gitpkg, '.vn-cli', 'local_build_config.json'), JSON.stringify(cfg, null, '\t'));
  writeFileSync(join(gitpkg, 'app.spec'), 'Name: app\n');
  if (secrets) writeFileSync(join(gitpkg, '.vn-cli', 'secrets.json'), '{}');
  const src = join(sourcesRoot, project, app);
  if (sources) {
    rmSync(src, { recursive: true, force: true });
    mkdirSync(src, { recursive: true });
    const git = (...a) => execFileSync('git', ['-C', src, ...a], { stdio: 'pipe' });
    git('init', '-q');
    writeFileSync(join(src, 'main.c'), 'int main(void) { return 0; }\n');
    git('add', '.');
    git('-c', 'user.name=t', '-c', 'user.email=t@t', 'commit', '-qm', 'init');
  }
  return { gitpkg, src, agentDir: join(s.root, 'gitpkgs', project, app) };
}

// vn-cli local package <args> on a pseudo-terminal; resolves with its end.
export function pkgRun(s, args, opts = {}) {
  const p = spawnPty(['local', 'package', ...args], { home: s.home, env: s.env, ...opts });
  return opts.live ? p : p.exited;
}

// The bodies of the agent's requests to /zorvik/<sub>.
export const zorvikBodies = (agent, sub) => agent.log.filter((e) => e.path === `/api/v1/zorvik/${sub}`).map((e) => e.json);
