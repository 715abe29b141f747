// The standalone mode both fakes share: `node <fake>.mjs --serve [--port N] [--exit-with-stdin]
// [options of the fake]`. The fake listens on 127.0.0.1 (port N, or one the system chooses),
// prints "PORT <n>" on its standard output, and serves until SIGINT or SIGTERM; with
// --exit-with-stdin also until its standard input closes, which is how the test programs that
// start it as a child make sure it never outlives them. Without that flag the standard input is
// left alone, so `node factory.mjs --serve --port 18001 &` keeps serving in a script or a
// terminal.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// True when the module at url is the script node was started with, in --serve mode.
export function isServeMain(url) {
  return (
    process.argv[1] !== undefined &&
    fileURLToPath(url) === path.resolve(process.argv[1]) &&
    process.argv.includes('--serve')
  );
}

// The value following name on the command line, or undefined.
export function arg(name) {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
}

// The --port value as a number (0, the system's choice, when absent).
export function portArg() {
  const p = arg('--port');
  if (p === undefined) return 0;
  const n = Number(p);
  if (!Number.isInteger(n) || n < 0 || n > 65535) {
    process.stderr.write(`not a port number: ${p}\n`);
    process.exit(2);
  }
  return n;
}

// Announces the port and keeps the fake running until it is told to stop.
export function serve(fake) {
  process.stdout.write(`PORT ${fake.port}\n`);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await fake.close();
    process.exit(0);
  };
  if (process.argv.includes('--exit-with-stdin')) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
