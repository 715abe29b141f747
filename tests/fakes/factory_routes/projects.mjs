// Projects of the fake factory, with their environments, secrets, builds and statistics, export
// and import, released projects and repository files (distributions, their management, project
// repositories and releases: distributions.mjs).
import { Readable } from 'node:stream';

import { newBuild, buildBrief, launchBuilds } from './builds.mjs';
import { IDS, ME, NIL, Store, clone, found, listed, multipartParts, needBody, notify, now, page, slugify, typesOf, uuid } from './_lib.mjs';

const ARCHES = [
  { id: 'x86_64', uuid: 'c0c0c0c0-0000-4000-8000-000000000001', set: true, mandatory: true },
  { id: 'aarch64', uuid: 'c0c0c0c0-0000-4000-8000-000000000002', set: true, mandatory: false },
];

export function currentUserInfo(objectType, objectId, label = 'owner') {
  return {
    id: ME.id,
    pseudo: ME.pseudo,
    firstname: ME.firstname,
    lastname: ME.lastname,
    object_type: objectType,
    object_id: objectId,
    type: 'user',
    roles: [{ id: 'd0d0d0d0-0000-4000-8000-000000000001', name: 'Owner', label, object: objectType }],
    invitation_status: 'accepted',
  };
}

const distroRef = (d) => ({
  id: d.id,
  slug: d.slug,
  name: d.name,
  version: d.version,
  sub_version: d.sub_version,
  set: true,
  mandatory: false,
  description: d.description,
  arches: clone(d.arches),
  nb_rpms_per_arch: clone(d.nb_rpms_per_arch),
});

export function newProject(fields) {
  const id = fields.id && fields.id !== NIL ? fields.id : uuid();
  const slug = fields.slug || slugify(fields.name);
  const p = {
    obj_type: 'project',
    created_at: now(),
    updated_at: now(),
    state: 'stable',
    name: slug,
    version: '',
    sub_version: '',
    description: '',
    coverage: 0,
    type: 'standard',
    supported_objects: { applications: true, images: true, containers: false },
    is_distro: false,
    distros: [],
    arches: clone(ARCHES),
    user_creator_id: ME.id,
    pseudo_creator: ME.pseudo,
    short_release_naming: false,
    updated_by_user_id: ME.id,
    updated_by_user_pseudo: ME.pseudo,
    nb_apps: 0,
    nb_rpms_per_arch: {},
    bookmarked: false,
    environments: [],
    parent: null,
    full_data: true,
    current_user_info: null,
    dep_projects: [],
    repos: [],
    project_access_tokens: [],
    autorebuild_current_project_changes: null,
    autorebuild_parent_project_changes: null,
    ...fields,
    id,
    slug,
  };
  p.current_user_info = currentUserInfo('project', id);
  p.my_environment = { name: 'default', description: 'the project itself', project_id: id, project_slug: slug, default: true, un_protected: false, ...(fields.my_environment ?? {}) };
  p.my_environment.project_id = id;
  p.my_environment.project_slug = slug;
  return p;
}

// The projects of p's family: p and the projects holding the environments it names.
function familyOf(state, p) {
  const ids = new Set([p.id, ...p.environments.map((e) => e.project_id)]);
  return state.projects.items.filter((q) => ids.has(q.id));
}

// Every sibling's entry for p follows p's own environment.
function syncEnvironment(c, p) {
  for (const q of familyOf(c.state, p)) {
    if (q.id === p.id) continue;
    const i = q.environments.findIndex((e) => e.project_id === p.id);
    if (i < 0) continue;
    q.environments[i] = clone(p.my_environment);
    q.updated_at = now();
    notify(c, 'event:project-state-change', q);
  }
}

const FULL_KEYS = ['current_user_info', 'dep_projects', 'repos', 'project_access_tokens', 'autorebuild_current_project_changes', 'autorebuild_parent_project_changes'];
export function projectBrief(p) {
  const b = { ...p, full_data: false };
  for (const k of FULL_KEYS) delete b[k];
  return b;
}

// Fields a client may set by creation or update.
const EDITABLE = ['name', 'description', 'version', 'sub_version', 'distros', 'arches', 'short_release_naming', 'parent', 'supported_objects', 'dep_projects', 'autorebuild_current_project_changes', 'autorebuild_parent_project_changes'];
function editable(body) {
  const out = {};
  for (const k of EDITABLE) if (body[k] !== undefined && body[k] !== null) out[k] = clone(body[k]);
  if (out.parent && (out.parent.id === NIL || !out.parent.id)) out.parent = null;
  return out;
}

export function rpm(name, arch, extra = {}) {
  return {
    id: `${name}-1.0-1.${arch}`,
    nvra: `${name}-1.0-1.${arch}`,
    evr: '1.0-1',
    name,
    description: `${name} package`,
    summary: `the ${name} tool`,
    version: '1.0',
    release: '1',
    license: 'MIT',
    vendor: 'velnora',
    size: 1024,
    arch,
    files: [`/usr/bin/${name}`, `/usr/share/doc/${name}/README`],
    sourcerpm: `${name}-1.0-1.src.rpm`,
    provides: [name],
    requires: ['glibc'],
    conflicts: [],
    obsoletes: [],
    enhances: [],
    recommends: [],
    suggests: [],
    supplements: [],
    ...extra,
  };
}

export function newReleaseProject(project, body) {
  const version = body.version || '1.0';
  return {
    obj_type: 'release-project',
    created_at: now(),
    updated_at: now(),
    state: 'stable',
    name: body.name || project.name,
    version,
    description: body.description ?? '',
    type: 'released',
    supported_objects: clone(project.supported_objects),
    is_distro: false,
    arches: clone(project.arches),
    user_creator_id: ME.id,
    pseudo_creator: ME.pseudo,
    short_release_naming: body.short_release_naming ?? false,
    bookmarked: false,
    parent: { id: project.id, slug: project.slug, env_name: '', type: 'project', sub_type: null },
    distribution_id: project.distros[0]?.id ?? NIL,
    distribution_slug: project.distros[0]?.slug ?? '',
    repo_url: `https://repos.velnora.test/${project.slug}/${version}`,
    apps: [],
    full_data: true,
    id: uuid(),
    slug: `${project.slug}-${slugify(version)}`,
    current_user_info: currentUserInfo('release-project', NIL),
    release_info: { status: 'done', release_state: 'released', error: '', version, arches: 'x86_64 aarch64', lookaside_repos: '', multilib_arches: '', multilib_method: 0, owner: ME.pseudo, results: [], sigkeys: '', source: '', source_type: 0, state_name: 'CLOSED', state_reason: '', target_dir: '', time_done: now(), time_started: now(), time_submitted: now(), time_to_expire: '0001-01-01T00:00:00Z' },
    project_access_tokens: [],
  };
}

const RELEASE_FULL = ['current_user_info', 'release_info', 'project_access_tokens'];
const releaseBrief = (r) => {
  const b = { ...r, full_data: false };
  for (const k of RELEASE_FULL) delete b[k];
  return b;
};

export function initialState() {
  const distro = newProject({
    id: IDS.distroVelnora,
    slug: 'velnora-9',
    name: 'Velnora',
    version: '9',
    sub_version: '2',
    description: 'Velnora 9 base distribution',
    type: 'external',
    is_distro: true,
    nb_rpms_per_arch: { x86_64: 1200, aarch64: 1100 },
  });
  const alpha = newProject({ id: IDS.projectAlpha, slug: 'alpha', name: 'Alpha', description: 'first project', distros: [distroRef(distro)] });
  const beta = newProject({ id: IDS.projectBeta, slug: 'beta', name: 'Beta', distros: [distroRef(distro)] });
  alpha.project_access_tokens = [{ id: 'e0e0e0e0-0000-4000-8000-000000000001', created_at: now(), updated_at: now(), last_used_at: now(), jwt: 'alpha-repo-token', expiration_time: '2030-01-01T00:00:00Z', object_type: 'project', project_id: alpha.id, image_id: null, updated_by_id: ME.id }];
  const projects = new Store([alpha, beta, distro]);
  const release = newReleaseProject(alpha, { version: '1.0' });
  release.id = IDS.releaseProject;
  release.apps = [{ application_id: IDS.appHello, package_name: 'hello', sha_git_pkg: 'abc123', branch: 'main', build_id: '1000' }];
  return {
    projects,
    secrets: new Map([[alpha.id, [{ id: 's-1', key: 'API_KEY', created_at: now(), data: 'hidden', parent: { id: alpha.id, slug: 'alpha', env_name: '', type: 'project', sub_type: null } }]]]),
    exports: new Map(),
    exportFailures: new Map(),
    exportDataBytes: 0,
    imports: new Map(),
    releaseProjects: new Store([release]),
    rpms: new Map([
      [release.id, [rpm('hello', 'x86_64'), rpm('hello', 'aarch64')]],
    ]),
  };
}

// ---- Handlers ------------------------------------------------------------------------------

// An object named in a path as the factory reads it, by the shape of the name: a UUID (either
// case), a slug followed by "_" and the first 8 digits of its UUID, those 8 digits alone (when
// only one object's UUID starts with them), or else a slug.
export function lookup(items, key) {
  const k = String(key);
  if (/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(k)) return items.find((r) => String(r.id) === k.toLowerCase());
  const su = /^([a-z0-9.\\-]+)_([0-9a-f]{8})$/.exec(k);
  if (su) return items.find((r) => r.slug === su[1] && String(r.id).startsWith(su[2]));
  if (/^[0-9a-f]{8}$/i.test(k)) {
    const hits = items.filter((r) => String(r.id).startsWith(k.toLowerCase()));
    return hits.length === 1 ? hits[0] : undefined;
  }
  return items.find((r) => r.slug === k);
}

// A project of any type, released projects included (they are projects of the type "released").
function anyProject(c, key) {
  const p = lookup(c.state.projects.items, key) ?? lookup(c.state.releaseProjects.items, key);
  if (!p) c.error(404, 'project not found');
  return p;
}

// A project put into the fake's world by a test, with every default a created one has.
export function addProject(state, fields) {
  const p = newProject(fields);
  state.projects.items.push(p);
  return p;
}

function listProjects(c) {
  const types = typesOf(c.query);
  const all = listed(c.state.projects.items, c.query).filter((p) => types.includes(p.type));
  const env = page(all, c.query, { ordered: true });
  env.data = env.data.map(projectBrief);
  c.json(200, env);
}

// Parents named by a creation or an update must exist, as projects or released projects.
function unknownParent(c, deps) {
  for (const d of deps ?? []) {
    if (!d || !c.state.projects.get(d.id) && !c.state.releaseProjects.get(d.id)) return d?.id ?? 'null';
  }
  return null;
}

function createProject(c) {
  if (!needBody(c)) return;
  const b = c.json_;
  if (!b.name) return c.error(400, 'a project needs a name');
  const slug = b.slug || slugify(b.name);
  if (c.state.projects.get(slug)) return c.error(400, `project slug ${slug} already exists`);
  const parent = unknownParent(c, b.dep_projects);
  if (parent) return c.error(400, `parent project ${parent} not found`);
  // Created at once, settled a moment later: the reply and the first event say "creating".
  const p = newProject({ ...editable(b), slug, type: b.type || 'standard', state: 'creating' });
  c.state.projects.items.push(p);
  c.json(200, p);
  notify(c, 'event:project-add', p);
  setImmediate(() => {
    p.state = 'stable';
    p.updated_at = now();
    notify(c, 'event:project-add', p);
  });
}

function updateProject(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p || !needBody(c)) return;
  if (c.query.get('action') === 'change_build_type') {
    const { build_type, applications } = c.json_;
    if (!build_type) return c.error(400, 'build_type is missing');
    const mine = (c.state.applications?.items ?? []).filter((a) => a.parent.id === p.id);
    // null: every application of the project; a list: those named, none when it is empty.
    const wanted = applications === null || applications === undefined ? mine : mine.filter((a) => applications.some((x) => x.application_id === a.id));
    for (const app of wanted) app.metadata.data.build_type = build_type;
    p.updated_at = now();
    c.json(200, p);
    return notify(c, 'event:project-state-change', p);
  }
  const parent = unknownParent(c, c.json_.dep_projects);
  if (parent) return c.error(400, `parent project ${parent} not found`);
  const mine = c.json_.my_environment;
  if (mine && mine.name && mine.name !== p.my_environment.name && p.environments.some((e) => e.name === mine.name))
    return c.error(400, `environment ${mine.name} already exists`);
  Object.assign(p, editable(c.json_), { updated_at: now() });
  if (c.json_.state) p.state = c.json_.state;
  if (mine) {
    for (const k of ['name', 'description', 'un_protected']) if (mine[k] !== undefined && mine[k] !== null && mine[k] !== '') p.my_environment[k] = mine[k];
    if (mine.description === '') p.my_environment.description = '';
  }
  c.json(200, p);
  notify(c, 'event:project-state-change', p);
  if (mine) syncEnvironment(c, p);
}

function statsBuilds(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const builds = c.state.builds.items.filter((b) => b.parent.project_id === p.id);
  const count = (list) => ({
    nb_total: list.length,
    nb_failed: list.filter((b) => b.status === 'failed').length,
    nb_done: list.filter((b) => b.status === 'done').length,
    nb_canceled: list.filter((b) => b.status === 'canceled').length,
  });
  const apps = (c.state.applications?.items ?? []).filter((a) => a.parent.id === p.id);
  c.json(200, {
    project_id: p.id,
    project_slug: p.slug,
    ...count(builds),
    app_stats: apps.map((a) => ({
      application_id: a.id,
      application_slug: a.slug,
      application_name: a.name,
      package_name: a.package_name,
      ...count(builds.filter((b) => b.parent.application_id === a.id)),
    })),
  });
}

function statsTests(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const n = parseInt(c.query.get('nb-last') ?? '0', 10);
  const last = (list) => {
    const newest = [...list].reverse();
    return n > 0 ? newest.slice(0, n) : newest;
  };
  const tests = c.state.tests.items.filter((t) => t.parent.project_id === p.id);
  const count = (list) => ({
    nb_total: list.length,
    nb_failed: list.filter((t) => t.status === 'failed').length,
    nb_succeeded: list.filter((t) => t.status === 'success').length,
    nb_canceled: list.filter((t) => t.status === 'aborted').length,
  });
  const apps = (c.state.applications?.items ?? []).filter((a) => a.parent.id === p.id);
  const images = (c.state.images?.items ?? []).filter((i) => i.parent.id === p.id);
  c.json(200, {
    project_id: p.id,
    ...count(tests),
    app_stats: apps.map((a) => {
      const mine = tests.filter((t) => t.parent.application_id === a.id);
      const audits = c.state.audits.items.filter((x) => x.parent.application_id === a.id);
      return { app_id: a.id, app_slug: a.slug, package_name: a.package_name, ...count(mine), last_tests: last(mine), last_audit_tests: last(audits) };
    }),
    image_stats: images.map((i) => {
      const mine = tests.filter((t) => t.image_id === i.id);
      return { image_id: i.id, image_slug: i.slug, ...count(mine), last_tests: last(mine) };
    }),
  });
}

// A project build: builds of the project's applications (those named, every one when the list
// is empty) on each distribution asked (every selected one by default), or of its images (those
// named, every one when none is named); they then move on as the build plan says.
function projectBuilds(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p || !needBody(c)) return;
  const req = c.json_;
  const type = req.build_type || 'build-app';
  const made = [];
  if (type === 'build-image') {
    const mine = (c.state.images?.items ?? []).filter((i) => i.parent.id === p.id);
    for (const id of req.images ?? []) if (!mine.some((i) => i.id === id)) return c.error(404, `image ${id} not found in project ${p.slug}`);
    const images = req.images?.length ? mine.filter((i) => req.images.includes(i.id)) : mine;
    for (const i of images)
      made.push(newBuild(c.state, { build_type: 'build-image', parent_type: 'image', package_name: i.slug, comment: req.comment ?? '', parent: { srpm_id: 0, application_id: NIL, application_slug: '', project_id: p.id, project_slug: p.slug, image_id: i.id, image_slug: i.slug, env_name: 'default' } }));
  } else {
    // An environment builds the applications of the project it is an environment of.
    const home = p.parent?.env_name ? p.parent.id : p.id;
    const mine = (c.state.applications?.items ?? []).filter((a) => a.parent.id === home);
    for (const id of req.apps ?? []) if (!mine.some((a) => a.id === id)) return c.error(404, `application ${id} not found in project ${p.slug}`);
    const apps = req.apps?.length ? mine.filter((a) => req.apps.includes(a.id)) : mine;
    const distros = req.distros?.length ? req.distros : p.distros.filter((d) => d.set !== false);
    for (const a of apps)
      for (const d of distros)
        made.push(
          newBuild(c.state, {
            build_type: type,
            package_name: a.package_name,
            comment: req.comment ?? '',
            distribution_id: d.id,
            distribution_slug: d.slug,
            parent: { srpm_id: 0, application_id: a.id, application_slug: a.slug, project_id: p.id, project_slug: p.slug, env_name: p.my_environment.name, image_id: NIL, image_slug: '' },
          }),
        );
  }
  c.json(200, { data: made.map(buildBrief), page: 1, per_page: made.length, reverse: false, total_entries: made.length });
  launchBuilds(c, made);
}

function newEnv(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p || !needBody(c)) return;
  const name = c.json_.name;
  if (!name) return c.error(400, 'an environment needs a name');
  const family = familyOf(c.state, p);
  if (family.some((q) => q.my_environment.name === name)) return c.error(400, `environment ${name} already exists`);
  const envProject = newProject({
    name: `${p.name} ${name}`,
    slug: `${p.slug}-${slugify(name)}`,
    distros: clone(p.distros),
    parent: { id: p.id, slug: p.slug, env_name: name, type: 'project', sub_type: null },
    my_environment: { name, description: c.json_.description ?? '', default: false, un_protected: !!c.json_.un_protected },
    environments: family.map((q) => clone(q.my_environment)),
  });
  c.state.projects.items.push(envProject);
  for (const q of family) {
    q.environments.push(clone(envProject.my_environment));
    q.updated_at = now();
  }
  c.json(200, p);
  notify(c, 'event:project-add', envProject);
  for (const q of family) notify(c, 'event:project-state-change', q);
}

function bookmark(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  p.bookmarked = !p.bookmarked;
  c.json(200, { id: uuid(), created_at: now(), updated_at: now(), user_id: ME.id, user_pseudo: ME.pseudo, project_id: p.id, project_slug: p.slug });
  notify(c, 'event:project-state-change', p);
}

// A project export: started ("running"), then "done" with its archive, or "failed" when a test
// put the project into state.exportFailures (project UUID -> error text).
const ZERO_TIME = '0001-01-01T00:00:00Z';
const exportReply = ({ id, start_date, end_date, status, elapsed_at, error }) => ({ id, start_date, end_date, status, elapsed_at, error });
const importReply = ({ id, start_date, end_date, status, error }) => ({ id, start_date, end_date, status, error });

function exportStart(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const e = { id: p.id, start_date: now(), end_date: ZERO_TIME, status: 'running', elapsed_at: now(), error: '', shallow: c.query.get('shallow') === 'true', archive: null };
  c.state.exports.set(p.id, e);
  c.json(200, exportReply(e));
  notify(c, 'event:project-export', exportReply(e));
  setImmediate(() => {
    const failure = c.state.exportFailures.get(p.id);
    if (failure !== undefined) Object.assign(e, { status: 'failed', error: failure });
    else Object.assign(e, { status: 'done', archive: { project: clone(p), shallow: e.shallow } });
    Object.assign(e, { end_date: now(), elapsed_at: now() });
    notify(c, 'event:project-export', exportReply(e));
  });
}

function exportState(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const e = c.state.exports.get(p.id);
  if (!e) return c.error(404, 'no export of this project');
  c.json(200, exportReply(e));
}

// The archive of a done export: one line of JSON naming the project, then the data, as many
// bytes as state.exportDataBytes says (a fixed pattern), streamed as the socket takes them.
function exportDownload(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const e = c.state.exports.get(p.id);
  if (!e?.archive) return c.error(404, 'no export archive for this project');
  const head = Buffer.from(JSON.stringify({ kind: 'velnora-project-export', ...e.archive }) + '\n');
  const size = c.state.exportDataBytes ?? 0;
  function* archive() {
    yield head;
    const chunk = Buffer.alloc(Math.min(size, 1 << 20));
    for (let i = 0; i < chunk.length; i++) chunk[i] = (i * 7 + 3) & 0xff;
    for (let left = size; left > 0; left -= chunk.length) yield left >= chunk.length ? chunk : chunk.subarray(0, left);
  }
  c.stream(200, Readable.from(archive()), {
    'Content-Type': 'application/zip',
    'Content-Length': String(head.length + size),
    'Content-Disposition': `attachment; filename="${p.slug}_export.zip"`,
  });
}

// The manifest of an uploaded archive, or null when it is none of ours.
function manifestOf(content) {
  const nl = content.indexOf(0x0a);
  if (nl < 0) return null;
  try {
    const m = JSON.parse(content.subarray(0, nl).toString('utf8'));
    return m?.kind === 'velnora-project-export' && m.project?.slug ? m : null;
  } catch {
    return null;
  }
}

// An import: the upload ("uploaded"), the processing of the archive ("upload_manage_info_done",
// or "upload_manage_info_failed" for a file that is no export), the import request ("running"),
// then "done" once the project exists, or "failed" when its slug is taken.
function importUpload(c) {
  const parts = multipartParts(c).filter((x) => x.name === 'upload' && x.filename);
  if (parts.length !== 1) return c.error(400, 'one file in the form field "upload" is expected');
  const manifest = manifestOf(parts[0].content);
  const st = { id: uuid(), start_date: now(), end_date: ZERO_TIME, status: 'uploaded', error: '', manifest, size: parts[0].content.length };
  c.state.imports.set(st.id, st);
  c.json(200, importReply(st));
  setImmediate(() => {
    if (manifest) st.status = 'upload_manage_info_done';
    else Object.assign(st, { status: 'upload_manage_info_failed', error: 'the archive is not a project export' });
    notify(c, 'event:project-import', importReply(st));
  });
}

function importStart(c) {
  const st = c.state.imports.get(c.params.id);
  if (!st) return c.error(404, 'no uploaded archive for this project');
  if (st.status !== 'upload_manage_info_done') return c.error(400, `the uploaded archive cannot be imported (status ${st.status})`);
  st.status = 'running';
  c.json(200, importReply(st));
  notify(c, 'event:project-import', importReply(st));
  setImmediate(() => {
    const { project } = st.manifest;
    if (c.state.projects.get(project.slug)) {
      Object.assign(st, { status: 'failed', error: `project slug ${project.slug} already exists`, end_date: now() });
    } else {
      const { id, environments, my_environment, current_user_info, ...kept } = clone(project);
      c.state.projects.items.push(newProject({ ...kept, id: st.id, state: 'stable' }));
      Object.assign(st, { status: 'done', end_date: now() });
    }
    notify(c, 'event:project-import', importReply(st));
  });
}

function importState(c) {
  const st = c.state.imports.get(c.params.id) ?? c.state.imports.get(c.state.projects.get(c.params.id)?.id ?? lookup(c.state.projects.items, c.params.id)?.id);
  if (!st) return c.error(404, 'no import of this project');
  c.json(200, importReply(st));
}

const secretsOf = (c, p) => {
  if (!c.state.secrets.has(p.id)) c.state.secrets.set(p.id, []);
  return c.state.secrets.get(p.id);
};
const secretBrief = ({ data, ...rest }) => rest;

function secretsList(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (p) c.json(200, page(secretsOf(c, p).map(secretBrief), c.query));
}

function secretCreate(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p || !needBody(c)) return;
  const { key, data } = c.json_;
  if (!key) return c.error(400, 'a secret needs a key');
  if (data === undefined || data === null) return c.error(400, 'a secret needs a value');
  const list = secretsOf(c, p);
  if (list.some((s) => s.key === key)) return c.error(400, `secret ${key} already exists`);
  const s = { id: uuid(), key, created_at: now(), data, parent: { id: p.id, slug: p.slug, env_name: '', type: 'project', sub_type: null } };
  list.push(s);
  c.json(200, secretBrief(s));
}

function secretDelete(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const list = secretsOf(c, p);
  const i = list.findIndex((s) => s.key === c.query.get('key'));
  if (i < 0) return c.error(404, 'secret not found');
  list.splice(i, 1);
  c.send(200, 'deleted', { 'Content-Type': 'text/plain' });
}

function releaseUpdate(c) {
  const r = found(c, c.state.releaseProjects, c.params.id, 'released project');
  if (!r || !needBody(c)) return;
  for (const k of ['name', 'description', 'short_release_naming', 'bookmarked']) if (c.json_[k] !== undefined) r[k] = c.json_[k];
  r.updated_at = now();
  c.json(200, r);
}

function deploy(c) {
  const r = found(c, c.state.releaseProjects, c.params.id, 'released project');
  if (!r || !needBody(c)) return;
  const boards = c.json_.boards_id ?? [];
  if (boards.length === 0) return c.error(400, 'no board to deploy on');
  const d = c.state.deployments.add({
    obj_type: 'deployment',
    status: 'in_progress',
    user_launcher_id: ME.id,
    user_launcher_pseudo: ME.pseudo,
    project_deployed: { id: r.id, slug: r.slug, env_name: '', type: 'release-project', sub_type: null },
    nb_boards: boards.length,
    device_type: c.state.boards?.get(boards[0])?.device_type ?? '',
    full_data: true,
    name: `deployment of ${r.slug}`,
    created_ts: now(),
    finished_ts: '0001-01-01T00:00:00Z',
    deployments_per_board: boards.map((b) => ({ board_id: b, status: 'pending', logs: '' })),
    archi: c.json_.archi ?? '',
    rpms: c.json_.rpms ?? [],
  });
  const { archi, rpms, ...reply } = d;
  c.json(200, reply);
}

function rpmsOf(c, id, { paged }) {
  let list = c.state.rpms.get(id) ?? [];
  const arch = c.query.get('arch') ?? '';
  if (arch) list = list.filter((r) => r.arch === arch || r.arch === 'noarch');
  const filter = c.query.get('filter');
  if (filter) {
    let f;
    try {
      f = JSON.parse(filter);
    } catch {
      return c.error(400, 'filter is not JSON');
    }
    if (typeof f.name === 'string') list = list.filter((r) => r.name === f.name);
    if (typeof f.name__substr === 'string') list = list.filter((r) => r.name.includes(f.name__substr));
    if (typeof f.file__substr === 'string') list = list.filter((r) => r.files.some((x) => x.includes(f.file__substr)));
  }
  const infos = c.query.get('infos');
  if (infos) {
    let keys;
    try {
      keys = JSON.parse(infos);
    } catch {
      return c.error(400, 'infos is not JSON');
    }
    list = list.map((r) => Object.fromEntries(keys.filter((k) => k in r).map((k) => [k, r[k]])));
  }
  const env = paged ? page(list, c.query) : { data: list, page: 1, per_page: list.length, total_entries: list.length };
  delete env.reverse;
  c.json(200, { ...env, arch });
}

function reposInheritance(c) {
  const p = found(c, c.state.projects, c.params.id, 'project');
  if (!p) return;
  const base = c.query.get('baseurl') ?? '';
  const withToken = c.query.get('with_token') === 'true';
  const chain = [p, ...(c.query.get('inherit') === 'true' ? p.distros.map((d) => c.state.projects.get(d.id)).filter(Boolean) : [])];
  const text = chain
    .map((x) => {
      const lines = [`[${x.slug}]`, `name=${x.name}`, `baseurl=${base}/${c.query.get('compo_type') ?? 'repo'}/${x.slug}/$basearch`];
      if (withToken) lines.push(`token=${x.project_access_tokens[0]?.jwt ?? 'public'}`);
      return lines.join('\n');
    })
    .join('\n\n');
  c.send(200, text + '\n', { 'Content-Type': 'text/plain' });
}

export const routes = [
  ['GET', '/projects', listProjects],
  ['POST', '/projects', createProject],
  ['POST', '/projects/import', importUpload],
  [
    'GET',
    '/projects/:id',
    (c) => {
      const p = anyProject(c, c.params.id);
      if (p) c.json(200, p);
    },
  ],
  ['PUT', '/projects/:id', updateProject],
  [
    'DELETE',
    '/projects/:id',
    (c) => {
      const p = found(c, c.state.projects, c.params.id, 'project');
      if (!p) return;
      const family = familyOf(c.state, p);
      c.state.projects.remove(p.id);
      c.state.secrets.delete(p.id);
      for (const q of family) {
        if (q.id === p.id) continue;
        q.environments = q.environments.filter((e) => e.project_id !== p.id);
        q.updated_at = now();
      }
      c.json(200, p);
      // Its last word on the project: deleted, and so at rest.
      notify(c, 'event:project-delete', { ...p, state: 'stable' });
    },
  ],
  ['POST', '/projects/:id/bookmark', bookmark],
  ['POST', '/projects/:id/builds', projectBuilds],
  ['GET', '/projects/:id/builds/stats', statsBuilds],
  ['GET', '/projects/:id/tests/stats', statsTests],
  ['POST', '/projects/:id/new-env', newEnv],
  ['POST', '/projects/:id/export', exportStart],
  ['GET', '/projects/:id/export', exportState],
  ['GET', '/projects/:id/export/download', exportDownload],
  ['POST', '/projects/:id/import', importStart],
  ['GET', '/projects/:id/import', importState],
  ['GET', '/projects/:id/secrets', secretsList],
  ['POST', '/projects/:id/secrets', secretCreate],
  ['DELETE', '/projects/:id/secrets', secretDelete],
  ['GET', '/projects/:id/repos_inheritances', reposInheritance],
  ['GET', '/release-projects', (c) => c.json(200, page(listed(c.state.releaseProjects.items, c.query).map(releaseBrief), c.query, { ordered: true }))],
  [
    'GET',
    '/release-projects/:id',
    (c) => {
      const r = lookup(c.state.releaseProjects.items, c.params.id);
      if (r) c.json(200, r);
      else c.error(404, 'released project not found');
    },
  ],
  ['PUT', '/release-projects/:id', releaseUpdate],
  [
    'DELETE',
    '/release-projects/:id',
    (c) => {
      const r = found(c, c.state.releaseProjects, c.params.id, 'released project');
      if (!r) return;
      c.state.releaseProjects.remove(r.id);
      c.json(200, r);
    },
  ],
  ['POST', '/release-projects/:id/deployments', deploy],
  [
    'GET',
    '/release-projects/:id/repo_info',
    (c) => {
      const r = found(c, c.state.releaseProjects, c.params.id, 'released project');
      if (r) rpmsOf(c, r.id, { paged: false });
    },
  ],
];
