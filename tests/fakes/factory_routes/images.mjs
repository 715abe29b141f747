// System images of the fake factory, their builds and SBOM/VEX reports, and released images.
// One image is named in a path by its UUID, its slug followed by "_" and its first 8 UUID digits,
// those 8 digits alone or its slug; the direct read of the two short forms answers with a
// redirection to the UUID. Every change of an image is announced as a factory does
// (event:image-add, event:image-state-change, event:image-delete, carrying the image), to the
// sessions that registered the event only. A test can make the next image change fail
// asynchronously instead: failImageChanges(f.state, { by: 'id' | 'slug' | 'session', ... }).
import { buildBrief, launchBuilds, newBuild } from './builds.mjs';
import { currentUserInfo, lookup } from './projects.mjs';
import { DISTRO_REF, IDS, ME, NIL, Store, clone, found, listed, needBody, notify, now, page, slugify, typesOf, uuid } from './_lib.mjs';

const MKOSI = { mkosi_git_url: '', mkosi_config: '', mkosi_reference: '', mkosi_profiles: [], mkosi_environments: [], mkosi_packages: [] };
const ANACONDA = { kick_url: '', kick_reference: '', kick_relative_path: '', kickstart: '', install_tree_url: '' };

function newImage(project, fields) {
  const slug = fields.slug || slugify(fields.name);
  const id = fields.id && fields.id !== NIL ? fields.id : uuid();
  return {
    name: slug,
    obj_type: 'image',
    created_at: now(),
    updated_at: now(),
    distribution_id: DISTRO_REF.id,
    distribution_slug: DISTRO_REF.slug,
    version: '1.0',
    state: 'stable',
    architecture: 'x86_64',
    security_model: 'none',
    user_creator_id: ME.id,
    pseudo_creator: ME.pseudo,
    url: '',
    type: 'standard',
    disabled: false,
    full_data: true,
    updated_by_user_id: ME.id,
    updated_by_user_pseudo: ME.pseudo,
    ignore_vexmex_result: false,
    auto_tests: false,
    tests_conf: '',
    image_build_type: 'mkosi',
    ...MKOSI,
    ...ANACONDA,
    image_access_tokens: [],
    ...fields,
    id,
    slug,
    parent: project ? { id: project.id, slug: project.slug, env_name: '', type: 'project', sub_type: null } : { id: NIL, slug: '', env_name: '', type: '', sub_type: null },
    current_user_info: currentUserInfo('image', id),
  };
}

const imageBrief = ({ current_user_info, image_access_tokens, ...rest }) => ({ ...rest, full_data: false });

// An image put into the fake's world by a test, with every default a created one has; `project`
// is a project record ({id, slug}) or null.
export function addImage(state, project, fields) {
  const i = newImage(project, fields);
  state.images.items.push(i);
  return i;
}

// Makes the image changes that follow (`times` of them, 1 by default) end with the event a
// factory sends when the work behind an accepted request fails, in place of the change's own
// event: an "event:error" naming the image by its id (by: 'id') or by its slug only
// (by: 'slug'), or an "event:session-expired" (by: 'session'). The change itself is kept.
export function failImageChanges(state, { by = 'id', status = '500', error = 'image operation failed', detailed = '', times = 1 } = {}) {
  state.imageFailures.push({ by, status, error, detailed, times });
}

// The change's own event, or the failure a test asked for.
function announceImage(c, name, image) {
  const failure = c.state.imageFailures[0];
  if (!failure) return notify(c, name, image);
  if (--failure.times <= 0) c.state.imageFailures.shift();
  const vn_error = { status: failure.status, error: failure.error, detailed_error: failure.detailed };
  if (failure.by === 'session') return notify(c, 'event:session-expired', { object_type: 'session', object_slug: '', vn_error });
  const data = { object_type: 'image', object_slug: failure.by === 'slug' ? image.slug : '', vn_error };
  if (failure.by === 'id') data.object_id = image.id;
  return notify(c, 'event:error', data);
}

// How a release reports itself: the image and the new released image each reach "stable", the
// image first unless `releaseFirst`; with `otherStatesFirst` both pass through "releasing" before.
// planImageRelease(f.state, {...}) changes it for the next releases.
export function planImageRelease(state, { releaseFirst = false, otherStatesFirst = false } = {}) {
  state.imageReleasePlan = { releaseFirst, otherStatesFirst };
}

function announceRelease(c, image, release) {
  const { releaseFirst = false, otherStatesFirst = false } = c.state.imageReleasePlan ?? {};
  const imageIn = (st) => () => {
    image.state = st;
    return notify(c, 'event:image-state-change', image);
  };
  const releaseIn = (st) => () => {
    release.state = st;
    return notify(c, 'event:release-image-state-change', release);
  };
  const steps = releaseFirst ? [releaseIn('stable'), imageIn('stable')] : [imageIn('stable'), releaseIn('stable')];
  if (otherStatesFirst) steps.unshift(imageIn('releasing'), releaseIn('releasing'));
  for (const s of steps) s();
}

// The image a path names, or a 404 reply (undefined then).
function imageOf(c) {
  const i = lookup(c.state.images.items, c.params.id);
  if (!i) c.error(404, 'image not found');
  return i;
}

const EDITABLE = ['name', 'distribution_id', 'distribution_slug', 'version', 'architecture', 'security_model', 'url', 'type', 'disabled', 'ignore_vexmex_result', 'auto_tests', 'tests_conf', 'image_build_type', ...Object.keys(MKOSI), ...Object.keys(ANACONDA)];
function editable(body) {
  const out = {};
  for (const k of EDITABLE) if (body[k] !== undefined && body[k] !== null) out[k] = clone(body[k]);
  if (out.distribution_id === NIL) delete out.distribution_id;
  if (out.distribution_slug === '') delete out.distribution_slug;
  return out;
}

function newReleaseImage(image, body) {
  const version = body.version || image.version;
  return {
    id: uuid(),
    slug: `${image.slug}-${slugify(version)}`,
    obj_type: 'release-image',
    created_at: now(),
    updated_at: now(),
    state: 'stable',
    name: body.name || image.name,
    version,
    type: image.type,
    architecture: image.architecture,
    security_model: image.security_model,
    user_creator_id: ME.id,
    pseudo_creator: ME.pseudo,
    parent: { id: image.id, slug: image.slug, env_name: '', type: 'image', sub_type: null },
    distribution_id: image.distribution_id,
    distribution_slug: image.distribution_slug,
    build_image_id: body.build_image_id ?? '',
    url: `https://images.velnora.test/${image.slug}/${version}`,
    full_data: true,
    current_user_info: currentUserInfo('release-image', NIL),
    release_info: { error: '', list_files: [`${image.slug}.raw.xz`, `${image.slug}.sbom.json`] },
    image_access_tokens: [],
  };
}
const releaseBrief = ({ current_user_info, release_info, image_access_tokens, ...rest }) => ({ ...rest, full_data: false });

export function initialState() {
  const alpha = { id: IDS.projectAlpha, slug: 'alpha' };
  const core = newImage(alpha, { id: IDS.imageCore, slug: 'core', name: 'Core' });
  const rel = newReleaseImage(core, { version: '1.0' });
  rel.id = IDS.releaseImage;
  return { images: new Store([core]), releaseImages: new Store([rel]), reports: [], imageFailures: [] };
}

function listImages(c) {
  const types = typesOf(c.query);
  let all = c.state.images.items;
  if (c.params.project !== undefined) {
    const p = found(c, c.state.projects, c.params.project, 'project');
    if (!p) return;
    all = all.filter((i) => i.parent.id === p.id);
  }
  all = listed(all, c.query).filter((i) => types.includes(i.type || 'standard'));
  c.json(200, page(all.map(imageBrief), c.query));
}

function createImage(c, project) {
  if (!needBody(c)) return;
  const b = c.json_;
  if (!b.name) return c.error(400, 'an image needs a name');
  const slug = b.slug || slugify(b.name);
  if (c.state.images.items.some((i) => i.slug === slug)) return c.error(400, `image ${slug} already exists`);
  // Without a version of its own, an image takes its distribution's.
  const distro = c.state.projects.get(b.distribution_id ?? '');
  const version = b.version || distro?.version || '1.0';
  const i = newImage(project, { ...editable(b), slug, name: b.name, version });
  c.state.images.items.push(i);
  c.json(200, i);
  announceImage(c, 'event:image-add', i);
}

function buildImage(c) {
  const i = found(c, c.state.images, c.params.id, 'image');
  if (!i || !needBody(c)) return;
  if (i.disabled) return c.error(400, `image ${i.slug} is disabled`);
  const b = newBuild(c.state, {
    build_type: 'build-image',
    parent_type: 'image',
    package_name: i.slug,
    comment: c.json_.comment ?? '',
    distribution_id: i.distribution_id,
    distribution_slug: i.distribution_slug,
    architecture: i.architecture,
    parent: { srpm_id: 0, application_id: NIL, application_slug: '', project_id: i.parent.id, project_slug: i.parent.slug, env_name: 'default', image_id: i.id, image_slug: i.slug },
  });
  // A test may ask for a factory that accepts the request without starting anything.
  if (c.state.imageBuildsStartNothing) {
    c.state.builds.remove(b.id);
    return c.json(200, { data: [], page: 1, per_page: 0, reverse: false, total_entries: 0 });
  }
  c.json(200, { data: [buildBrief(b)], page: 1, per_page: 1, reverse: false, total_entries: 1 });
  launchBuilds(c, [b]);
}

function imageBuilds(c) {
  const i = found(c, c.state.images, c.params.id, 'image');
  if (!i) return;
  let all = c.state.builds.items.filter((b) => b.parent.image_id === i.id);
  if (c.query.get('sort') === 'desc') all = [...all].reverse();
  c.json(200, page(all.map(buildBrief), c.query));
}

const report = (kind) => (c) => {
  const i = found(c, c.state.images, c.params.id, 'image');
  if (!i || !needBody(c)) return;
  const { build_id, created_reason } = c.json_;
  if (typeof build_id !== 'number') return c.error(400, 'build_id must be a number');
  const b = c.state.builds.get(String(build_id));
  if (!b || b.parent.image_id !== i.id) return c.error(404, `build ${build_id} of image ${i.slug} not found`);
  c.state.reports.push({ kind, image_id: i.id, build_id, created_reason });
  c.json(200, { status: 'OK' });
  // The report is made by the build's own task: the build runs again and is announced as any.
  launchBuilds(c, [b]);
};

export const routes = [
  ['GET', '/images', listImages],
  ['GET', '/projects/:project/images', listImages],
  [
    'POST',
    '/projects/:project/images',
    (c) => {
      // The nil UUID: an image linked to no project.
      if (c.params.project === NIL) return createImage(c, null);
      const p = found(c, c.state.projects, c.params.project, 'project');
      if (p) createImage(c, p);
    },
  ],
  [
    'POST',
    '/images-mngt/import',
    (c) => {
      if (!needBody(c)) return;
      const named = c.json_.parent?.id ?? NIL;
      if (named === NIL && !c.json_.parent?.slug) return createImage(c, null);
      const p = c.state.projects.get(named) ?? c.state.projects.get(c.json_.parent?.slug ?? '');
      if (!p) return c.error(400, 'the image description names no known parent project');
      createImage(c, p);
    },
  ],
  [
    'GET',
    '/images/:id',
    (c) => {
      const i = imageOf(c);
      if (!i) return;
      if (i.id !== c.params.id.toLowerCase() && i.slug !== c.params.id) {
        const to = c.req.url.replace(/\/images\/[^/?]+/, `/images/${i.id}`);
        return c.send(302, '', { Location: to });
      }
      c.json(200, i);
    },
  ],
  [
    'PUT',
    '/images/:id',
    (c) => {
      const i = imageOf(c);
      if (!i || !needBody(c)) return;
      const b = c.json_;
      const parent = b.parent?.id;
      if (parent !== undefined && parent !== i.parent.id) {
        const p = parent === NIL ? null : c.state.projects.get(parent);
        if (p === undefined) return c.error(400, `parent project ${parent} not found`);
        i.parent = p ? { ...i.parent, id: p.id, slug: p.slug } : { ...i.parent, id: NIL, slug: '' };
      }
      Object.assign(i, editable(b), { updated_at: now() });
      c.json(200, i);
      announceImage(c, 'event:image-state-change', i);
    },
  ],
  [
    'DELETE',
    '/images/:id',
    (c) => {
      const i = imageOf(c);
      if (!i) return;
      c.state.images.remove(i.id);
      c.json(200, i);
      announceImage(c, 'event:image-delete', i);
    },
  ],
  ['POST', '/images/:id/builds', buildImage],
  ['GET', '/images/:id/builds', imageBuilds],
  ['POST', '/images/:id/builds/sbom', report('sbom')],
  ['POST', '/images/:id/builds/vex', report('vex')],
  [
    'POST',
    '/images/:id/release',
    (c) => {
      const i = found(c, c.state.images, c.params.id, 'image');
      if (!i || !needBody(c)) return;
      const r = newReleaseImage(i, c.json_);
      if (c.state.releaseImages.get(r.slug)) return c.error(400, `release ${r.slug} already exists`);
      r.state = 'releasing';
      c.state.releaseImages.items.push(r);
      c.json(200, r);
      notify(c, 'event:release-image-add', r);
      announceRelease(c, i, r);
    },
  ],
  ['GET', '/release-images', (c) => c.json(200, page(listed(c.state.releaseImages.items, c.query).map(releaseBrief), c.query, { ordered: true }))],
  [
    'GET',
    '/release-images/:id',
    (c) => {
      const r = found(c, c.state.releaseImages, c.params.id, 'released image');
      if (r) c.json(200, r);
    },
  ],
  [
    'PUT',
    '/release-images/:id',
    (c) => {
      const r = found(c, c.state.releaseImages, c.params.id, 'released image');
      if (!r || !needBody(c)) return;
      for (const k of ['name', 'url']) if (c.json_[k]) r[k] = c.json_[k];
      r.updated_at = now();
      c.json(200, r);
    },
  ],
  [
    'DELETE',
    '/release-images/:id',
    (c) => {
      const r = found(c, c.state.releaseImages, c.params.id, 'released image');
      if (!r) return;
      c.state.releaseImages.remove(r.id);
      c.json(200, r);
      notify(c, 'event:release-image-delete', r);
    },
  ],
];
