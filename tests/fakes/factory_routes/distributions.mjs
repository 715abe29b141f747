// Distributions of the fake factory (its projects of type "external"): their import and refresh,
// each settled a moment later with a "stable" state change; the RPM repositories every project
// keeps per distribution and architecture, with the package queries on them; and the release of
// a project, whose two state changes (the project's, the released project's) go out in the order
// state.releaseEventOrder says.
import { IDS, clone, found, needBody, notify, now, page, slugify } from './_lib.mjs';
import { newProject, newReleaseProject, rpm } from './projects.mjs';

// Repositories: project UUID -> distribution slug -> packages (each with its arch). A
// distribution's own repository is filed under its own slug.
export function addPackages(state, projectId, distroSlug, packages) {
  if (!state.repos.has(projectId)) state.repos.set(projectId, new Map());
  const byDistro = state.repos.get(projectId);
  if (!byDistro.has(distroSlug)) byDistro.set(distroSlug, []);
  byDistro.get(distroSlug).push(...packages);
}

export function initialState() {
  const state = { repos: new Map(), releaseEventOrder: ['project', 'release'] };
  addPackages(state, IDS.projectAlpha, 'velnora-9', [
    rpm('hello', 'x86_64'),
    rpm('hello', 'aarch64'),
    rpm('hello-devel', 'x86_64'),
    rpm('world', 'x86_64', { files: ['/usr/bin/world', '/etc/world.conf'] }),
  ]);
  addPackages(state, IDS.distroVelnora, 'velnora-9', [
    rpm('bash', 'x86_64', { files: ['/usr/bin/bash', '/usr/bin/sh', '/etc/bashrc', '/usr/share/doc/bash/README'] }),
    rpm('glibc', 'x86_64', { files: ['/usr/lib64/libc.so.6', '/usr/lib64/libm.so.6'] }),
    rpm('glibc-devel', 'x86_64', { files: ['/usr/include/stdio.h'] }),
    rpm('bash', 'aarch64'),
  ]);
  return state;
}

// The repository a query reads: the project's for the distribution named (one of the
// distributions it builds for, or itself when it is one), by default its first one.
function repositoryOf(c, p) {
  const named = c.query.get('distro') ?? '';
  const own = p.type === 'external' ? [p.slug] : [];
  const allowed = [...own, ...p.distros.filter((d) => d.set !== false).map((d) => d.slug)];
  const distro = named || allowed[0] || '';
  if (named && !allowed.includes(named)) {
    c.error(400, `distribution ${named} is not one of the project ${p.slug}`);
    return null;
  }
  return c.state.repos.get(p.id)?.get(distro) ?? [];
}

function parsed(c, key) {
  const text = c.query.get(key);
  if (!text) return { value: null };
  try {
    return { value: JSON.parse(text) };
  } catch {
    c.error(400, `${key} is not JSON`);
    return null;
  }
}

function repoInfo(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  let list = repositoryOf(c, p);
  if (!list) return;
  const arch = c.query.get('arch') ?? '';
  if (arch) list = list.filter((r) => r.arch === arch || r.arch === 'noarch');
  const filter = parsed(c, 'filter');
  const infos = parsed(c, 'infos');
  if (!filter || !infos) return;
  const f = filter.value ?? {};
  if (typeof f.name === 'string') list = list.filter((r) => r.name === f.name);
  if (typeof f.name__substr === 'string') list = list.filter((r) => r.name.includes(f.name__substr));
  if (typeof f.file__substr === 'string') list = list.filter((r) => r.files.some((x) => x.includes(f.file__substr)));
  if (Array.isArray(infos.value)) list = list.map((r) => Object.fromEntries(infos.value.filter((k) => k in r).map((k) => [k, r[k]])));
  const env = c.query.has('page') ? page(list, c.query) : { data: list, page: 1, per_page: list.length, total_entries: list.length };
  delete env.reverse;
  c.json(200, { ...env, arch });
}

// The numbers of packages per architecture of a distribution's own repository.
function countRpms(state, p) {
  const counts = {};
  for (const r of state.repos.get(p.id)?.get(p.slug) ?? []) counts[r.arch] = (counts[r.arch] ?? 0) + 1;
  return counts;
}

// Settles a distribution a moment after the reply: "stable", announced as a state change.
function settle(c, p) {
  setImmediate(() => {
    p.state = 'stable';
    p.updated_at = now();
    notify(c, 'event:project-state-change', p);
  });
}

function mngtImport(c) {
  if (!needBody(c)) return;
  const name = c.query.get('name') ?? '';
  if (!name) return c.error(400, 'a distribution needs a name');
  const version = c.query.get('version') ?? '';
  const subVersion = c.query.get('sub_version') ?? '';
  const tag = c.query.get('tag') ?? '';
  const slug = slugify([name, version].filter(Boolean).join('-'));
  if (c.state.projects.get(slug)) return c.error(400, `distribution ${slug} already exists`);
  const p = newProject({ name, slug, version, sub_version: subVersion, type: 'external', is_distro: true, description: c.json_.description ?? '', state: 'importing' });
  p.koji_tag = tag;
  c.state.projects.items.push(p);
  c.json(200, p);
  notify(c, 'event:project-add', p);
  settle(c, p);
}

function mngtRefresh(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  if (p.type !== 'external') return c.error(400, `${p.slug} is not a distribution`);
  p.state = 'refreshing';
  p.nb_rpms_per_arch = countRpms(c.state, p);
  p.updated_at = now();
  c.json(200, p);
  settle(c, p);
}

// A release: the released project is created at once ("creating") while the project is being
// released; both become "stable" a moment later, announced in state.releaseEventOrder.
function release(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p || !needBody(c)) return;
  const distro = c.state.projects.get(c.json_.distribution_id ?? '');
  if (!distro || distro.type !== 'external') return c.error(400, `distribution ${c.json_.distribution_id} not found`);
  if (!c.json_.version) return c.error(400, 'a release needs a version');
  const r = newReleaseProject(p, c.json_);
  Object.assign(r, { distribution_id: distro.id, distribution_slug: distro.slug, state: 'creating' });
  if (c.state.releaseProjects.get(r.slug)) return c.error(400, `release ${r.slug} already exists`);
  c.state.releaseProjects.items.push(r);
  c.state.rpms.set(r.id, clone(c.state.repos.get(p.id)?.get(distro.slug) ?? []));
  p.state = 'releasing';
  c.json(200, r);
  notify(c, 'event:release-project-add', r);
  setImmediate(() => {
    p.state = 'stable';
    r.state = 'stable';
    p.updated_at = r.updated_at = now();
    for (const which of c.state.releaseEventOrder) {
      if (which === 'project') notify(c, 'event:project-state-change', p);
      else notify(c, 'event:release-project-state-change', r);
    }
  });
}

export const routes = [
  ['GET', '/projects/:id/repo_info', repoInfo],
  ['POST', '/projects/:id/release', release],
  ['POST', '/projects-mngt/import', mngtImport],
  ['PUT', '/projects-mngt/:id/refresh', mngtRefresh],
];
