// The packaging-files archive of an application's branch, as the fake factory hands it out: a
// gzipped ustar archive of the branch's files (mode 0755 for those marked executable, 0644 for
// the others), followed by the members a test adds to make it hostile. No routes of its own:
// applications.mjs serves it.
import zlib from 'node:zlib';

// The members put after the branch's files, per application UUID: a test sets
// f.state.archiveExtras.set(appId, [{ name: '../x', content: 'y' }, { name: 'l', type: '2', linkname: '/tmp' }]).
export function initialState() {
  return { archiveExtras: new Map() };
}

function octal(n, width) {
  return n.toString(8).padStart(width - 1, '0') + '\0';
}

// One ustar header. A name longer than 100 bytes is split into prefix and name at a slash.
function header({ name, size, mode, type, linkname }) {
  const h = Buffer.alloc(512);
  let prefix = '';
  let base = name;
  if (Buffer.byteLength(name) > 100) {
    const cut = name.lastIndexOf('/', 155);
    if (cut <= 0 || Buffer.byteLength(name.slice(cut + 1)) > 100) throw new Error(`name too long for ustar: ${name}`);
    prefix = name.slice(0, cut);
    base = name.slice(cut + 1);
  }
  h.write(base, 0, 100);
  h.write(octal(mode, 8), 100);
  h.write(octal(0, 8), 108);
  h.write(octal(0, 8), 116);
  h.write(octal(size, 12), 124);
  h.write(octal(Math.floor(Date.now() / 1000), 12), 136);
  h.write('        ', 148);
  h.write(type, 156);
  if (linkname) h.write(linkname, 157, 100);
  h.write('ustar\0' + '00', 257);
  if (prefix) h.write(prefix, 345, 155);
  let sum = 0;
  for (const b of h) sum += b;
  h.write(sum.toString(8).padStart(6, '0') + '\0 ', 148);
  return h;
}

// A gzipped ustar archive of entries {name, content, mode, type ('0' file, '5' directory,
// '2' symbolic link, '1' hard link), linkname}.
export function tarGzEntries(entries) {
  const blocks = [];
  for (const e of entries) {
    const type = e.type ?? '0';
    const data = type === '0' ? Buffer.from(e.content ?? '') : Buffer.alloc(0);
    blocks.push(header({ name: e.name, size: data.length, mode: e.mode ?? (type === '5' ? 0o755 : 0o644), type, linkname: e.linkname }));
    blocks.push(data, Buffer.alloc((512 - (data.length % 512)) % 512));
  }
  blocks.push(Buffer.alloc(1024));
  return zlib.gzipSync(Buffer.concat(blocks), { level: 1 });
}

// The archive of a branch: its files as stored (content in base64), each directory listed
// before the first file in it as archivers do, then the test's extras.
export function branchArchive(state, app, files) {
  const entries = [];
  const dirs = new Set();
  for (const f of files) {
    const parts = f.name.split('/').slice(0, -1);
    for (let i = 1; i <= parts.length; i++) {
      const d = parts.slice(0, i).join('/') + '/';
      if (!dirs.has(d)) entries.push({ name: d, type: '5' });
      dirs.add(d);
    }
    entries.push({ name: f.name, content: Buffer.from(f.content, 'base64'), mode: f.executable ? 0o755 : 0o644 });
  }
  return tarGzEntries([...entries, ...(state.archiveExtras?.get(app.id) ?? [])]);
}
