#!/usr/bin/env bash
# The cache rules of scripts/build-windows-deps, with the builds themselves replaced by a stand-in: a complete
# prefix is reused without building, a prefix without its stamp is built again, a failed or interrupted build never
# leaves a prefix that counts as complete, and the key follows the script's own content.
# Usage: build_windows_deps_cache.sh <scripts/build-windows-deps>
set -euo pipefail
script="$(readlink -f "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME="$tmp/cache"
builds="$tmp/builds"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the script's main in a process of its own (so that its `set -e` holds whatever the caller tests) with
# stand-ins for the key, the sources and the builds. $1: what the stand-in build does ("ok", "fail", or "killed":
# the process ends between the rename and the stamp).
cat >"$tmp/run" <<'RUN'
set -euo pipefail
source "$SCRIPT"
compute_key() { echo testkey; }
source_dscs() { echo "stand-in.dsc"; }
write_toolchain() { :; }
build_all() {
  echo x >>"$BUILDS"
  echo "stand-in build" >"$LOGS/standin.log"
  mkdir -p "$(stage)/lib"
  echo built >"$(stage)/lib/libstandin.a"
  if [ "$MODE" = fail ]; then die "stand-in build failed"; fi
}
if [ "$MODE" = killed ]; then
  sync() { if [ "${2:-}" = "$PREFIX" ]; then kill -9 $$; fi; command sync "$@"; }
fi
main "$@"
RUN
run() {
  MODE="$1" SCRIPT="$script" BUILDS="$builds" bash "$tmp/run" "${@:2}"
}
count() { if [ -f "$builds" ]; then wc -l <"$builds"; else echo 0; fi; }
prefix="$XDG_CACHE_HOME/zelvaro/win-deps/testkey"

# A build from nothing: the prefix with its stamp, printed on stdout only.
out="$(run ok --print-prefix 2>/dev/null)"
[ "$out" = "$prefix" ] || fail "printed '$out', expected '$prefix'"
[ -f "$prefix/.complete" ] && [ -f "$prefix/lib/libstandin.a" ] || fail "no complete prefix after a build"
[ "$(count)" -eq 1 ] || fail "$(count) builds, expected 1"
# The second run builds nothing.
out="$(run fail --print-prefix 2>/dev/null)" || fail "a complete prefix was built again (and failed)"
[ "$out" = "$prefix" ] && [ "$(count)" -eq 1 ] || fail "a complete prefix was built again"

# A prefix without its stamp is built again from nothing.
rm "$prefix/.complete"
echo stale >"$prefix/lib/stale.a"
run ok >/dev/null 2>&1 || fail "rebuilding a prefix without its stamp failed"
[ "$(count)" -eq 2 ] || fail "a prefix without its stamp was used"
[ -f "$prefix/.complete" ] && [ ! -e "$prefix/lib/stale.a" ] || fail "the rebuilt prefix kept what the old one held"

# A failed build leaves no prefix, and says so.
rm -rf "$prefix"
if run fail >/dev/null 2>&1; then fail "a failed build reported success"; fi
[ ! -e "$prefix" ] || fail "a failed build left $prefix"
# Killed after the rename, before the stamp: the next run does not take that prefix.
if run killed >/dev/null 2>&1; then fail "the killed run reported success"; fi
[ -d "$prefix" ] && [ ! -e "$prefix/.complete" ] || fail "the killed run did not stop between rename and stamp"
n="$(count)"
run ok >/dev/null 2>&1 && [ "$(count)" -eq $((n + 1)) ] && [ -f "$prefix/.complete" ] ||
  fail "the prefix a killed run left was used"

# The key changes with the script's own content (and only the sources, the compiler and the script decide it).
key_of() { (source "$1" && compute_key); }
cp "$script" "$tmp/copy"
k1="$(key_of "$tmp/copy")"
[ "$(key_of "$tmp/copy")" = "$k1" ] || fail "the key changed without a change"
echo "# changed" >>"$tmp/copy"
[ "$(key_of "$tmp/copy")" != "$k1" ] || fail "the key did not change with the script"
echo "build-windows-deps cache rules: ok"
