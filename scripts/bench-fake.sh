# Sourced by the benchmarks that drive vn-cli against the fake factory. Needs `here` (the
# repository) and `bench` (the script's name, for its messages) set by the caller. Gives a work
# directory removed on exit, fakes that stop when their standard input closes, a home with the
# saved connection to one of them, and the timing helpers.
work="$(mktemp -d)"
pids=()
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true # closing a fake's standard input stops it
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# serve_fake fd imports body: a fake factory (no events of its own) seeded by the JavaScript
# `body` (which sees `f`, the fake, after `imports`), its standard input on file descriptor fd.
serve_fake() {
  local fd=$1 imports=$2 body=$3
  mkfifo "$work/in$fd"
  node --input-type=module -e "
    import { startFactory } from '$here/tests/fakes/factory.mjs';
    $imports
    const f = await startFactory({ events: false });
    $body
    process.stdout.write('PORT ' + f.port + '\n');
    process.stdin.on('end', async () => { await f.close(); process.exit(0); });
    process.stdin.resume();
  " <"$work/in$fd" >"$work/port$fd" &
  pids+=($!)
  eval "exec $fd>\"$work/in$fd\""
}

# The port a fake started by serve_fake listens on.
port_of() {
  for _ in $(seq 600); do grep -q '^PORT ' "$work/port$1" 2>/dev/null && break; sleep 0.05; done
  awk '/^PORT /{print $2}' "$work/port$1"
}

# A home whose saved "default" connection names the fake on port $1.
home_for() {
  local h="$work/home$1"
  mkdir -p "$h/.velnora/vn-cli/cookies"
  printf '[{"alias":"default","serverurl":"http://127.0.0.1:%s","token":"vn-test-token","is_admin":false,"localbuilder_url":"","pkgsdir":"","sourcesdir":"","localbuilder_root_dir":""}]' \
    "$1" >"$h/.velnora/vn-cli/access_token.json"
  echo "$h"
}

# once want cmd...: one timed run, "<elapsed s> <peak RSS KiB>"; the command must print want lines.
once() {
  local want=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/t" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  local got
  got=$(wc -l <"$work/out")
  [[ $got -eq $want ]] || { echo "$bench: $* printed $got lines, not $want" >&2; exit 1; }
  cat "$work/t"
}

# better best t: true when t beats best (or there is none yet).
better() { [[ -z $1 ]] || awk -v a="$2" -v b="$1" 'BEGIN{exit !(a<b)}'; }

# measure key want cmd...: one timed run of cmd (which must print want lines); best[key] keeps
# the best time and rss[key] the largest peak RSS over the runs.
declare -A best rss
measure() {
  local key=$1 want=$2
  shift 2
  local t m
  read -r t m < <(once "$want" "$@")
  better "${best[$key]:-}" "$t" && best[$key]=$t
  ((m > ${rss[$key]:-0})) && rss[$key]=$m
  return 0
}
