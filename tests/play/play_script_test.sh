#!/usr/bin/env bash
# scripts/play refuses a mistyped option or an unreadable file before it installs, builds or
# removes anything, so the last render stays as it was; and it knows every option that
# zorvalin-play --help lists, with the right arity.
# Usage: play_script_test.sh SOURCE_DIR PLAYER WORK_DIR
set -u
root=$1
player=$2
work=$3
rm -rf "$work"
mkdir -p "$work/build"
render="$work/build/zorvalin-play-output.wav"
printf 'the previous render' > "$render"
touch -d '2001-02-03 04:05:06' "$render"
before=$(stat -c '%s %Y' "$render")
printf 'RIFF' > "$work/a.wav"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expected exit code, then the arguments
refused() {
  local expected=$1
  shift
  local code=0
  (cd "$work" && ZORVALIN_BUILD_DIR="$work/build" timeout 60 bash "$root/scripts/play" "$@" \
     > "$work/out.txt" 2> "$work/err.txt") || code=$?
  [ "$code" -eq "$expected" ] || fail "scripts/play $*: exit $code, not $expected: $(cat "$work/err.txt")"
  [ -s "$work/err.txt" ] || fail "scripts/play $*: no message"
  [ "$(stat -c '%s %Y' "$render" 2>/dev/null)" = "$before" ] || fail "scripts/play $*: the last render was touched"
  # Nothing configured or built: the build folder holds the render alone.
  [ "$(ls -A "$work/build")" = "zorvalin-play-output.wav" ] || fail "scripts/play $*: it built before checking"
}

refused 2 --bogus a.wav
refused 2 a.wav -x
refused 2 --quiet --bogus=1 a.wav
refused 2 a.wav --driver
refused 1 a.wav missing.wav
refused 1 --driver Sim missing.wav
refused 1 -- --quiet
refused 1 "$work"

# Every option of the player's help, as the script's tables hold it.
valued=$(grep '^valued_options=' "$root/scripts/play")
flags=$(grep '^flag_options=' "$root/scripts/play")
listed=0
while read -r option arity; do
  listed=$((listed + 1))
  table=$flags
  [ "$arity" = valued ] && table=$valued
  [[ "$table" == *" $option "* ]] || fail "$option ($arity) is not among the script's $arity options"
done < <("$player" --help | awk '$1 ~ /^-/ {
    for (i = 1; i <= NF && $i ~ /^-/; i++) {
      option = $i; sub(/,$/, "", option)
      options[i] = option
    }
    arity = (i <= NF && $i ~ /^[A-Z]/) ? "valued" : "flag"
    for (j = 1; j < i; j++) print options[j], arity
  }')
[ "$listed" -ge 20 ] || fail "only $listed options read from zorvalin-play --help"

rm -rf "$work"
[ "$failures" -eq 0 ] || exit 1
echo "scripts/play checks its command line first"
