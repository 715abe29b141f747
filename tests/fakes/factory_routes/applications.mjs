// Applications of the fake factory: lists, samples, records, bookmarks, builds and audits, files
// per branch, the packaging-files archive, branches and actions. Requests about one application
// name the project environment in `env`; an unknown environment is refused as the factory does.
// One application is named in a path as the factory reads names: its UUID, its slug followed by
// "_" and its first 8 UUID digits, those 8 digits alone (answered by a redirect to the UUID when
// reading it), or a slug. A list's `type` is a set of project types: an application is listed
// when its project's type is one of them, and its parent's `sub_type` tells that type. Every
// change is announced with the event a factory sends about it, to the sessions that registered
// that event only.
import { branchArchive } from './app_files.mjs';
import { buildBrief, auditBrief, launchBuilds, newBuild } from './builds.mjs';
import { lookup } from './projects.mjs';
import { DISTRO_REF, IDS, ME, NIL, Store, clone, listed, multipartParts, needBody, notify, now, page, slugify, typesOf, uuid } from './_lib.mjs';

function newApp(project, fields) {
  const slug = fields.slug || slugify(fields.name);
  return {
    id: uuid(),
    obj_type: 'application',
    created_at: now(),
    updated_at: now(),
    state: 'stable',
    user_creator_id: ME.id,
    user_creator_pseudo: ME.pseudo,
    updated_by_user_id: ME.id,
    updated_by_user_pseudo: ME.pseudo,
    name: slug,
    package_name: fields.package_name || slug,
    description: '',
    coverage: 0,
    distros: clone(project.distros),
    auto_tests: { id: '', set: false, mandatory: false },
    auto_audits: { id: '', set: false, mandatory: false },
    audits_conf: '',
    tests_conf: '',
    auto_srpm_build_bit_field: 0,
    ignore_check_deps_result: false,
    ignore_missing_veltest_rpm: false,
    bookmarked: false,
    access_files: true,
    full_data: true,
    overrides: {},
    services: {},
    metadata: { version: '1.1.0', data: { revision: 'main', sources_uri: '', specfile_type: 'internal', specfile_location: '', specfile_authorization: '', build_type: 'build-app' } },
    package_active_branch: 'main',
    package_nb_branches: 1,
    ...fields,
    slug,
    parent: { id: project.id, slug: project.slug, env_name: '', type: 'project', sub_type: project.type ?? 'standard' },
  };
}

// An application put into the fake's world by a test, in the project of that UUID or slug, with
// every default a created one has (fields override them: overrides, services, metadata...).
export function addApplication(state, projectKey, fields) {
  const p = lookup(state.projects.items, projectKey);
  if (!p) throw new Error(`no project ${projectKey}`);
  const a = newApp(p, fields);
  if (fields.id) a.id = fields.id;
  state.applications.items.push(a);
  state.branches.set(a.id, clone(fields.branches ?? [{ name: 'main', default: true, protected: true, distributions: [] }]));
  delete a.branches;
  return a;
}

const FULL_KEYS = ['overrides', 'services', 'metadata', 'package_active_branch', 'package_nb_branches'];
const appBrief = (a) => {
  const b = { ...a, full_data: false };
  for (const k of FULL_KEYS) delete b[k];
  return b;
};

const EDITABLE = ['name', 'package_name', 'description', 'distros', 'auto_tests', 'auto_audits', 'audits_conf', 'tests_conf', 'auto_srpm_build_bit_field', 'ignore_check_deps_result', 'ignore_missing_veltest_rpm', 'overrides', 'services', 'metadata'];
function editable(body) {
  const out = {};
  for (const k of EDITABLE) if (body[k] !== undefined && body[k] !== null) out[k] = clone(body[k]);
  return out;
}

const file = (name, content, executable = false) => ({ id: uuid(), url: '', type: 'file', lfs: false, executable, name, size: Buffer.byteLength(content), content: Buffer.from(content).toString('base64') });
const fileBrief = ({ content, ...rest }) => rest;

export function initialState() {
  const project = { id: IDS.projectAlpha, slug: 'alpha', distros: [clone(DISTRO_REF)] };
  const hello = newApp(project, { name: 'Hello', slug: 'hello', description: 'says hello' });
  hello.id = IDS.appHello;
  const world = newApp(project, { name: 'World', slug: 'world' });
  world.id = IDS.appWorld;
  const files = new Map([
    [`${hello.id}/main`, [file('hello.spec', 'Name: hello\nVersion: 1.0\n'), file('run.sh', '#!/bin/sh\necho hello\n', true), file('.velnora/ci.yml', 'tests: []\n'), file('hello.spec.orig', 'old\n')]],
    [`${hello.id}/devel`, [file('hello.spec', 'Name: hello\nVersion: 1.1\n')]],
    [`${world.id}/main`, [file('world.spec', 'Name: world\n')]],
  ]);
  const branches = new Map([
    [hello.id, [{ name: 'main', default: true, protected: true, distributions: ['velnora-9'] }, { name: 'devel', default: false, protected: false, distributions: [] }]],
    [world.id, [{ name: 'main', default: true, protected: true, distributions: [] }]],
  ]);
  hello.package_nb_branches = 2;
  return {
    applications: new Store([hello, world]),
    files,
    branches,
    samples: [
      { name: 'C hello', package_name: 'sample-c-hello', description: 'a C program', metadata: { version: '1.1.0', data: { build_type: 'build-app' } }, services: {}, distros: [], arches: [], auto_tests: { id: '', set: false, mandatory: false }, auto_audits: { id: '', set: false, mandatory: false }, auto_srpm_build_bit_field: 0, package_active_branch: 'main' },
      { name: 'Python hello', package_name: 'sample-py-hello', description: 'a Python program', metadata: { version: '1.1.0', data: { build_type: 'build-app' } }, services: {}, distros: [], arches: [], auto_tests: { id: '', set: false, mandatory: false }, auto_audits: { id: '', set: false, mandatory: false }, auto_srpm_build_bit_field: 0, package_active_branch: 'main' },
    ],
  };
}

// The application of the path in the environment of the query; answers the error otherwise.
function appIn(c) {
  const a = lookup(c.state.applications.items, c.params.id);
  if (!a) {
    c.error(404, 'application not found');
    return null;
  }
  const env = c.query.get('env');
  if (env !== null && env !== 'default') {
    const p = c.state.projects.get(a.parent.id);
    if (!p?.environments.some((e) => e.name === env)) {
      c.error(404, `environment '${env}' not found`);
      return null;
    }
  }
  return a;
}

const branchesOf = (c, a) => {
  if (!c.state.branches.has(a.id)) c.state.branches.set(a.id, [{ name: 'main', default: true, protected: true, distributions: [] }]);
  return c.state.branches.get(a.id);
};
// The branch of the query (the default one when empty); answers 404 for an unknown branch.
function branchOf(c, a) {
  const list = branchesOf(c, a);
  const want = c.query.get('package_active_branch') || list.find((b) => b.default)?.name || 'main';
  if (!list.some((b) => b.name === want)) {
    c.error(404, `branch '${want}' not found`);
    return null;
  }
  return want;
}
const filesOf = (c, a, branch) => {
  const key = `${a.id}/${branch}`;
  if (!c.state.files.has(key)) c.state.files.set(key, []);
  return c.state.files.get(key);
};

function listApps(c) {
  const types = typesOf(c.query);
  let all = c.state.applications.items;
  if (c.params.project !== undefined) {
    const p = lookup(c.state.projects.items, c.params.project);
    if (!p) return c.error(404, 'project not found');
    all = all.filter((a) => a.parent.id === p.id);
  }
  const typeOf = new Map(c.state.projects.items.map((p) => [p.id, p.type]));
  all = listed(all, c.query).filter((a) => types.includes(typeOf.get(a.parent.id) ?? 'standard'));
  const env = page(all, c.query);
  env.data = env.data.map(appBrief);
  c.json(200, env);
}

function getApp(c) {
  const a = appIn(c);
  if (!a) return;
  if (/^[0-9a-f]{8}$/i.test(c.params.id)) {
    const to = c.req.url.replace(/\/applications\/[^/?]+/, `/applications/${a.id}`);
    return c.send(302, '', { Location: to });
  }
  const branch = branchOf(c, a);
  if (branch) c.json(200, { ...a, package_active_branch: branch });
}

function createApp(c) {
  const p = lookup(c.state.projects.items, c.params.project);
  if (!p) return c.error(404, 'project not found');
  if (!needBody(c)) return;
  const b = c.json_;
  if (!b.name) return c.error(400, 'an application needs a name');
  const slug = b.slug || slugify(b.name);
  if (c.state.applications.items.some((a) => a.slug === slug && a.parent.id === p.id)) return c.error(400, `application ${slug} already exists`);
  const branch = c.query.get('package_active_branch') || 'main';
  const a = newApp(p, { ...editable(b), slug, name: b.name, package_active_branch: branch });
  if (!a.distros?.length) a.distros = clone(p.distros);
  c.state.applications.items.push(a);
  c.state.branches.set(a.id, [{ name: branch, default: true, protected: true, distributions: [] }]);
  p.nb_apps = (p.nb_apps ?? 0) + 1;
  c.json(200, a);
  notify(c, 'event:application-add', { ...a, state: 'creating' });
  notify(c, 'event:application-state-change', a);
}

function updateApp(c) {
  const a = appIn(c);
  if (!a || !needBody(c)) return;
  const branch = c.query.get('package_active_branch') ? branchOf(c, a) : a.package_active_branch;
  if (!branch) return;
  Object.assign(a, editable(c.json_), { updated_at: now() });
  c.json(200, { ...a, package_active_branch: branch });
  notify(c, 'event:application-state-change', a);
}

function buildApp(c) {
  const a = appIn(c);
  if (!a || !needBody(c)) return;
  const type = c.query.get('build_type');
  if (!type) return c.error(400, 'build_type is missing');
  const distros = c.json_.distros?.length ? c.json_.distros : a.distros;
  const made = distros.map((d) =>
    newBuild(c.state, {
      build_type: type,
      package_name: a.package_name,
      comment: c.json_.comment ?? '',
      distribution_id: d.id,
      distribution_slug: d.slug,
      parent: { srpm_id: 0, application_id: a.id, application_slug: a.slug, project_id: a.parent.id, project_slug: a.parent.slug, env_name: c.query.get('env') ?? 'default', image_id: NIL, image_slug: '' },
    }),
  );
  c.json(200, { data: made.map(buildBrief), page: 1, per_page: made.length, reverse: false, total_entries: made.length });
  launchBuilds(c, made);
}

const sorted = (list, query) => (query.get('sort') === 'desc' ? [...list].reverse() : list);

function appBuilds(c) {
  const a = appIn(c);
  if (!a) return;
  const type = c.query.get('build_type') ?? '';
  const all = c.state.builds.items.filter((b) => b.parent.application_id === a.id && (!type || b.build_type === type));
  c.json(200, page(sorted(all, c.query).map(buildBrief), c.query));
}

function appAudits(c) {
  const a = appIn(c);
  if (!a) return;
  const all = c.state.audits.items.filter((x) => x.parent.application_id === a.id);
  c.json(200, page(sorted(all, c.query).map(auditBrief), c.query));
}

const hidden = (name) => name.startsWith('.') || name.includes('/.');

function listFiles(c) {
  const a = appIn(c);
  if (!a) return;
  const branch = branchOf(c, a);
  if (!branch) return;
  let all = filesOf(c, a, branch);
  if (c.query.get('show_hidden') !== 'true') all = all.filter((f) => !hidden(f.name));
  all = listed(all, c.query).map(fileBrief);
  const env = page(all, c.query);
  c.json(200, { page: env.page, order: 'name', filters: c.query.get('filters') ?? '', per_page: env.per_page, reverse: false, data: env.data, total_entries: env.total_entries });
}

function getFile(c) {
  const a = appIn(c);
  if (!a) return;
  const branch = branchOf(c, a);
  if (!branch) return;
  const f = filesOf(c, a, branch).find((x) => x.name === c.query.get('name'));
  if (!f) return c.error(404, 'file not found');
  c.send(200, Buffer.from(f.content, 'base64'), { 'Content-Type': 'application/octet-stream' });
}

function deleteFile(c) {
  const a = appIn(c);
  if (!a) return;
  const branch = branchOf(c, a);
  if (!branch) return;
  const list = filesOf(c, a, branch);
  const i = list.findIndex((x) => x.name === c.query.get('name'));
  if (i < 0) return c.error(404, 'file not found');
  list.splice(i, 1);
  c.json(200, { status: 'OK' });
  notify(c, 'event:application-package-files-change', a);
}

function uploadFiles(c) {
  const a = appIn(c);
  if (!a) return;
  const branch = branchOf(c, a);
  if (!branch) return;
  const parts = multipartParts(c).filter((p) => p.name === 'file' && p.filename);
  if (parts.length === 0) return c.error(400, 'no file in the form field "file"');
  const list = filesOf(c, a, branch);
  for (const p of parts) {
    const i = list.findIndex((x) => x.name === p.filename);
    const f = file(p.filename, p.content);
    if (i < 0) list.push(f);
    else list[i] = f;
  }
  c.json(200, { ...a, package_active_branch: branch });
  notify(c, 'event:application-package-files-change', a);
}

function exportArchive(c) {
  const a = appIn(c);
  if (!a) return;
  const branch = branchOf(c, a);
  if (!branch) return;
  c.send(200, branchArchive(c.state, a, filesOf(c, a, branch)), { 'Content-Type': 'application/gzip', 'Content-Disposition': `attachment; filename="${a.slug}.tar.gz"` });
}

function bookmarkApp(c) {
  const a = appIn(c);
  if (!a) return;
  a.bookmarked = !a.bookmarked;
  c.json(200, { id: uuid(), created_at: now(), updated_at: now(), user_id: ME.id, user_pseudo: ME.pseudo, application_id: a.id, application_slug: a.slug });
  notify(c, 'event:application-state-change', a);
}

function branchPost(c) {
  const a = appIn(c);
  if (!a || !needBody(c)) return;
  const { source, destination, distributions, default: isDefault } = c.json_;
  const list = branchesOf(c, a);
  if (!destination) return c.error(400, 'a branch needs a destination name');
  let b = list.find((x) => x.name === destination);
  if (!b) {
    const from = source ? list.find((x) => x.name === source) : list.find((x) => x.default);
    if (source && !from) return c.error(404, `branch '${source}' not found`);
    b = { name: destination, default: false, protected: false, distributions: [] };
    list.push(b);
    c.state.files.set(`${a.id}/${destination}`, clone(filesOf(c, a, from?.name ?? 'main')));
  }
  if (distributions) b.distributions = distributions;
  if (isDefault) for (const x of list) x.default = x === b;
  a.package_nb_branches = list.length;
  c.json(200, { status: 'OK' });
}

function branchDelete(c) {
  const a = appIn(c);
  if (!a || !needBody(c)) return;
  const list = branchesOf(c, a);
  const i = list.findIndex((x) => x.name === c.json_.name);
  if (i < 0) return c.error(404, `branch '${c.json_.name}' not found`);
  if (list[i].default) return c.error(400, 'the default branch cannot be removed');
  list.splice(i, 1);
  c.state.files.delete(`${a.id}/${c.json_.name}`);
  a.package_nb_branches = list.length;
  c.json(200, { status: 'OK' });
}

function action(c) {
  const a = appIn(c);
  if (!a) return;
  const name = c.query.get('action');
  const branch = branchOf(c, a);
  if (!branch) return;
  const files = filesOf(c, a, branch);
  switch (name) {
    case 'copy': {
      if (!needBody(c)) return;
      const p = c.state.projects.get(c.json_.destination ?? '');
      if (!p) return c.error(404, 'destination project not found');
      if (c.state.applications.items.some((x) => x.slug === a.slug && x.parent.id === p.id)) return c.error(400, `application ${a.slug} already exists in ${p.slug}`);
      const copy = newApp(p, { ...editable(a), name: a.name, slug: a.slug });
      c.state.applications.items.push(copy);
      c.state.branches.set(copy.id, clone(branchesOf(c, a)));
      for (const b of branchesOf(c, a)) c.state.files.set(`${copy.id}/${b.name}`, clone(filesOf(c, a, b.name)));
      break;
    }
    case 'refresh_files_package':
      break;
    case 'move_file': {
      if (!needBody(c)) return;
      const f = files.find((x) => x.name === c.json_.source);
      if (!f) return c.error(404, `file '${c.json_.source}' not found`);
      if (!c.json_.destination) return c.error(400, 'a destination name is needed');
      f.name = c.json_.destination;
      break;
    }
    case 'exec_file': {
      if (!needBody(c)) return;
      const f = files.find((x) => x.name === c.json_.name);
      if (!f) return c.error(404, `file '${c.json_.name}' not found`);
      f.executable = !!c.json_.enable;
      break;
    }
    default:
      return c.error(400, `unknown action ${name}`);
  }
  const ended = { id: a.id, slug: a.slug, action: name, error: null, parent: a.parent };
  c.json(200, ended);
  notify(c, 'event:application-action-ended', ended);
}

const one = (fn) => (c) => {
  const a = appIn(c);
  if (a) fn(c, a);
};

export const routes = [
  ['GET', '/applications', listApps],
  ['GET', '/projects/:project/applications', listApps],
  ['POST', '/projects/:project/applications', createApp],
  ['GET', '/applications/samples', (c) => c.json(200, c.state.samples)],
  ['GET', '/applications/:id', getApp],
  ['PUT', '/applications/:id', updateApp],
  [
    'DELETE',
    '/applications/:id',
    one((c, a) => {
      c.state.applications.items.splice(c.state.applications.items.indexOf(a), 1);
      c.json(200, a);
      notify(c, 'event:application-delete', a);
    }),
  ],
  ['POST', '/applications/:id/bookmark', bookmarkApp],
  ['POST', '/applications/:id/builds', buildApp],
  ['GET', '/applications/:id/builds', appBuilds],
  ['GET', '/applications/:id/audits', appAudits],
  ['GET', '/applications/:id/listfile', listFiles],
  ['GET', '/applications/:id/file', getFile],
  ['DELETE', '/applications/:id/file', deleteFile],
  ['POST', '/applications/:id/file', uploadFiles],
  ['GET', '/applications/:id/export', exportArchive],
  ['GET', '/applications/:id/branches', one((c, a) => c.json(200, { list_branches: branchesOf(c, a), package_active_branch: branchesOf(c, a).find((b) => b.default)?.name ?? '' }))],
  ['POST', '/applications/:id/branches', branchPost],
  ['DELETE', '/applications/:id/branches', branchDelete],
  ['POST', '/applications/:id/action', action],
];
