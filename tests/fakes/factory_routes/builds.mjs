// Builds, on-board test runs and the audit records of the fake factory (the audit routes are
// in audits.mjs, the test-run routes in build_tests.mjs).
import { IDS, ME, Store, clone, found, listed, needBody, notify, now, page } from './_lib.mjs';

let nextBuild = 1000;
let nextTest = 500;
let nextAudit = 70;

// The ID the next build gets (tests that need IDs of a given number of digits).
export function setNextBuildID(n) {
  nextBuild = n;
}

// A build record (with its task, as the full record carries it).
export function newBuild(state, fields) {
  const id = String(nextBuild++);
  const b = {
    id,
    obj_type: 'build',
    build_type: 'build-app',
    status: 'free',
    package_name: '',
    version: '1.0',
    release: '1',
    package_branch: 'main',
    revision: 'HEAD',
    sha_source: '',
    repo_uri: '',
    created_at: now(),
    completion_time: '0001-01-01T00:00:00Z',
    parent_type: 'application',
    parent: { srpm_id: 0 },
    distribution_id: IDS.distroVelnora,
    distribution_slug: 'velnora-9',
    full_data: true,
    comment: '',
    architecture: 'x86_64',
    user_launcher_id: ME.id,
    user_launcher_pseudo: ME.pseudo,
    started_by_other: false,
    ...fields,
  };
  b.task = {
    completion_time: '',
    id: Number(id) * 10,
    type: 'task',
    method: b.build_type,
    method_name: b.build_type,
    start_time: b.created_at,
    state: b.status,
    base_url: `https://kbuild.velnora.test/tasks/${id}`,
    subtasks: [],
    error: { fault_code: 0, fault_string: '' },
  };
  state.builds.items.push(b);
  return b;
}

// The list form of a build (no task).
export function buildBrief(b) {
  const { task, ...rest } = b;
  return { ...rest, full_data: false };
}

// ---- How started builds move on ------------------------------------------------------------
//
// A build request hands its new builds to launchBuilds, which plays the plan of the fake's
// state (`state.buildPlan`; the default takes every build to "building" then "done"): a list of
// steps played one after the other, each `delayMs` (10 by default) after the one before. A step
// changes one build (`build`: its index among the started ones, 0 by default) and announces it,
// as the factory does, to the clients that registered the event's name only:
//   { status, subtasks: [{label, state}], fault: {code, string}, comment, event: 'subtask' }
//     the record is updated (GET /builds/<id> answers it from then on) and sent whole in
//     "event:<kind>-build-info", or "event:<kind>-build-subtask-info" with event 'subtask'
//   { other: {id, status} }   an event about a build this request did not start
//   { error: {objectId, objectSlug, objectType, status, error, detailed, type} }   an "event:error"
//     (or the `type` given: "event:session-expired")
//   { raw: {type, data} }     a message as given (a payload the client cannot read, ...)
//   { quiet: {status, ...} }  the record changes, nothing is announced (a poll sees it)
// `state.buildPlan` may also be a function (started builds) => steps. `state.buildPlayed`
// counts the steps played.
const PLAN_DEFAULT = (made) => [...made.map((_, i) => ({ build: i, status: 'building' })), ...made.map((_, i) => ({ build: i, status: 'done' }))];

function subtask(b, i, { label, state }) {
  return {
    completion_time: '',
    id: b.task.id + i + 1,
    type: 'subtask',
    label,
    method: label,
    method_name: `${label} step`,
    parent: b.task.id,
    start_time: b.created_at,
    state,
    watchlog: '',
    error: { fault_code: 0, fault_string: '' },
    results: { srpms: [], check_deps: [], rpms: [], logs: [], files: [] },
    subtasks: [],
  };
}

function applyStep(b, step) {
  if (step.status !== undefined) {
    b.status = step.status;
    b.task.state = step.status;
  }
  if (step.subtasks) b.task.subtasks = step.subtasks.map((s, i) => subtask(b, i, s));
  if (step.fault) b.task.error = { fault_code: step.fault.code ?? 0, fault_string: step.fault.string ?? '' };
  if (step.comment !== undefined) b.comment = step.comment;
}

export function launchBuilds(c, made) {
  const plan = c.state.buildPlan ?? PLAN_DEFAULT;
  const steps = typeof plan === 'function' ? plan(made) : plan;
  c.state.buildPlayed = c.state.buildPlayed ?? 0;
  let chain = Promise.resolve();
  for (const step of steps) {
    chain = chain
      .then(() => new Promise((ok) => setTimeout(ok, step.delayMs ?? 10).unref()))
      .then(() => {
        const b = made[step.build ?? 0];
        const kind = b?.parent_type === 'image' ? 'image' : 'application';
        if (step.raw) return notify(c, step.raw.type, step.raw.data);
        if (step.error) {
          const e = step.error;
          const data = { object_type: e.objectType ?? 'application', object_slug: e.objectSlug ?? '', vn_error: { status: e.status ?? '500', error: e.error ?? 'failure', detailed_error: e.detailed ?? '' } };
          if (e.objectId) data.object_id = e.objectId;
          return notify(c, e.type ?? 'event:error', data);
        }
        if (step.other) return notify(c, `event:${kind}-build-info`, { ...clone(b), ...step.other });
        if (step.quiet) return applyStep(b, step.quiet);
        applyStep(b, step);
        return notify(c, `event:${kind}-build${step.event === 'subtask' ? '-subtask' : ''}-info`, b);
      })
      .then(() => c.state.buildPlayed++);
  }
  return chain;
}

export function newTest(state, build, start) {
  const t = {
    id: String(nextTest++),
    obj_type: 'test',
    created_at: now(),
    started_at: '0001-01-01T00:00:00Z',
    ended_at: '0001-01-01T00:00:00Z',
    status: 'free',
    error_message: '',
    total_tests_nb: 0,
    succeeded_tests_nb: 0,
    failed_tests_nb: 0,
    skipped_tests_nb: 0,
    user_launcher_id: ME.id,
    user_launcher_pseudo: ME.pseudo,
    model_board_id: start.target_model_id ?? IDS.modelRpi,
    model_board_slug: state.modelBoards?.get(start.target_model_id ?? '')?.slug ?? 'rpi4',
    board_id: IDS.boardOne,
    board_slug: 'board-one',
    parent: {
      id: build.parent.application_id ?? build.parent.image_id,
      slug: build.parent.application_slug ?? build.parent.image_slug ?? '',
      env_name: build.parent.env_name ?? 'default',
      type: build.parent_type,
      sub_type: null,
      build_id: build.id,
      application_id: build.parent.application_id ?? '00000000-0000-0000-0000-000000000000',
      application_slug: build.parent.application_slug ?? '',
      image_id: build.parent.image_id ?? start.image_id ?? '00000000-0000-0000-0000-000000000000',
      image_slug: build.parent.image_slug ?? '',
      project_id: build.parent.project_id,
      project_slug: build.parent.project_slug,
    },
    image_id: start.image_id ?? build.parent.image_id ?? '00000000-0000-0000-0000-000000000000',
    comment: start.comment ?? '',
  };
  state.tests.items.push(t);
  return t;
}

export function newAudit(state, build, request) {
  const a = {
    id: nextAudit++,
    obj_type: 'audit',
    created_at: now(),
    updated_at: now(),
    started_at: '0001-01-01T00:00:00Z',
    ended_at: '0001-01-01T00:00:00Z',
    audit_category: request.audit?.[0]?.type ?? 'code',
    status: 'free',
    total_nb: 0,
    success_nb: 0,
    failed_nb: 0,
    skipped_nb: 0,
    user_launcher_id: ME.id,
    user_launcher_pseudo: ME.pseudo,
    parent: {
      id: build.parent.application_id,
      slug: build.parent.application_slug,
      env_name: build.parent.env_name ?? 'default',
      type: 'application',
      sub_type: null,
      build_srpm_id: build.id,
      application_id: build.parent.application_id,
      application_slug: build.parent.application_slug,
      project_id: build.parent.project_id,
      project_slug: build.parent.project_slug,
    },
    full_data: true,
    base_url: `https://audits.velnora.test/${build.id}`,
    logs: ['audit.log'],
    result: clone(request),
    error: { fault_code: 0, fault_string: '' },
  };
  state.audits.items.push(a);
  return a;
}

export function auditBrief(a) {
  const { base_url, logs, result, error, ...rest } = a;
  return { ...rest, full_data: false };
}

const FINAL = new Set(['done', 'failed', 'canceled', 'already built', 'closed']);

export function initialState() {
  const state = { builds: new Store(), tests: new Store(), audits: new Store() };
  const parent = {
    srpm_id: 0,
    application_id: IDS.appHello,
    application_slug: 'hello',
    project_id: IDS.projectAlpha,
    project_slug: 'alpha',
    env_name: 'default',
    image_id: '00000000-0000-0000-0000-000000000000',
    image_slug: '',
  };
  const b1 = newBuild(state, { package_name: 'hello', status: 'done', parent: { ...parent }, comment: 'first' });
  newBuild(state, { package_name: 'hello', status: 'failed', parent: { ...parent }, distribution_slug: 'velnora-10' });
  newBuild(state, { package_name: 'world', status: 'free', parent: { ...parent, application_id: IDS.appWorld, application_slug: 'world' } });
  const t = newTest(state, b1, { target_model_id: IDS.modelRpi, comment: 'smoke' });
  Object.assign(t, { status: 'success', total_tests_nb: 3, succeeded_tests_nb: 3 });
  newAudit(state, b1, { audit: [{ type: 'code', entry: { arch: 'x86_64', tools: ['cppcheck'] } }] });
  const img = newBuild(state, {
    build_type: 'build-image',
    parent_type: 'image',
    package_name: 'core',
    status: 'done',
    parent: { srpm_id: 0, application_id: '00000000-0000-0000-0000-000000000000', application_slug: '', project_id: IDS.projectAlpha, project_slug: 'alpha', env_name: 'default', image_id: IDS.imageCore, image_slug: 'core' },
  });
  Object.assign(newTest(state, img, { target_model_id: IDS.modelRpi, image_id: IDS.imageCore, comment: 'boot' }), { status: 'failed', total_tests_nb: 2, failed_tests_nb: 1, succeeded_tests_nb: 1 });
  return state;
}

// A cancellation, announced as every change of a build is.
function cancelled(c, b) {
  b.status = 'canceled';
  b.task.state = 'canceled';
  notify(c, `event:${b.parent_type === 'image' ? 'image' : 'application'}-build-info`, b);
}

const buildsOf = (c) => {
  let all = listed(c.state.builds.items, c.query);
  if (c.query.get('last_build_per_distro') === 'true') {
    const last = new Map();
    for (const b of all) last.set(`${b.parent.application_id ?? b.parent.image_id}/${b.distribution_slug}`, b);
    all = [...last.values()];
  }
  return all.map(buildBrief);
};

// The requests, log files and cancellation of test runs are in build_tests.mjs.
export const routes = [
  ['GET', '/builds', (c) => c.json(200, page(buildsOf(c), c.query))],
  [
    'POST',
    '/builds/cancel',
    (c) => {
      if (!Array.isArray(c.json_) || c.json_.some((x) => typeof x !== 'string')) return c.error(400, 'a list of build ids is expected');
      for (const id of c.json_) {
        const b = c.state.builds.get(id);
        if (b && !FINAL.has(b.status)) cancelled(c, b);
      }
      return c.json(200, { status: 'OK' });
    },
  ],
  [
    'GET',
    '/builds/:id',
    (c) => {
      const b = found(c, c.state.builds, c.params.id, 'build');
      if (b) c.json(200, b);
    },
  ],
  [
    'POST',
    '/builds/:id/cancel',
    (c) => {
      const b = found(c, c.state.builds, c.params.id, 'build');
      if (!b) return;
      if (FINAL.has(b.status)) return c.error(400, `build ${b.id} is already ${b.status}`);
      cancelled(c, b);
      c.json(200, b);
    },
  ],
  [
    'GET',
    '/tests/:id',
    (c) => {
      const t = found(c, c.state.tests, c.params.id, 'test');
      if (t) c.json(200, t);
    },
  ],
];
