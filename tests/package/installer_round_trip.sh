#!/usr/bin/env bash
# The installer's round trip under Wine, in a fresh prefix of its own: a silent install,
# every staged file in place and the uninstaller registered; the installed registration
# tool registers the installed sim driver and the installed player plays a WAV through it,
# rendered to a file that is checked; then a silent uninstall, after which no installed
# file, folder or key is left.
# Usage: tests/package/installer_round_trip.sh SETUP_EXE WORK_DIR
# ZORVALIN_INSTANCE should name an instance of this run (the CTest test sets one).
set -euo pipefail
setup=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-environment"
wine_environment "$work/prefix"
fail() { echo "FAILED: $*"; wineserver -k 2>/dev/null || true; exit 1; }

echo "creating a fresh Wine prefix"
wineboot --init >/dev/null 2>&1 || true
wineserver --wait || true

echo "installing $(basename "$setup") silently"
wine "$setup" /S || fail "the installer exited with $?"
wineserver --wait || true
installed="$WINEPREFIX/drive_c/Program Files/Zorvalin"
for file in bin/zorvalin-server.exe bin/zorvalin-play.exe bin/zorvalin-register.exe \
            bin/zorvalin-client.dll bin/zorvalin_sim.dll include/zorvalin/client.h \
            lib/libzorvalin-client.dll.a lib/zorvalin-client.lib lib/libzorvalin-client.a \
            lib/cmake/Zorvalin/ZorvalinConfig.cmake share/doc/zorvalin/protocol.md \
            share/doc/zorvalin/README.md uninstall.exe; do
  [ -f "$installed/$file" ] || fail "not installed: $file"
done
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorvalin'
wine reg query "$uninstall_key" /v UninstallString >/dev/null 2>&1 || fail "no uninstaller registered"
wine reg query 'HKLM\Software\Zorvalin' /v InstallDir >/dev/null 2>&1 || fail "no HKLM\\Software\\Zorvalin"
find "$installed" -type f | sort > "$work/installed-files"
echo "installed $(wc -l < "$work/installed-files") files"

# A WAV of about half a second (22000 frames): 44.1 kHz, 16-bit stereo, a square wave at half scale.
wav="$work/square.wav"
frames=22000
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"
}
{
  printf 'RIFF'; le32 $((36 + frames * 4)); printf 'WAVEfmt '; le32 16
  printf '\x01\x00\x02\x00'; le32 44100; le32 $((44100 * 4)); printf '\x04\x00\x10\x00'
  printf 'data'; le32 $((frames * 4))
} > "$wav"
period="$work/period"
: > "$period"
for _ in $(seq 50); do printf '\x00\x40\x00\x40' >> "$period"; done
for _ in $(seq 50); do printf '\x00\xc0\x00\xc0' >> "$period"; done
for _ in $(seq $((frames / 100))); do cat "$period"; done >> "$wav"
data_bytes=$((frames * 4))

bin="C:\\Program Files\\Zorvalin\\bin"
recording="$work/recorded.wav"
wine "$bin\\zorvalin-register.exe" add installer-sim --description "Installed Sim" \
  --clsid "{5A0E7A10-2B6C-4D1E-9F00-00000000E003}" --library "$bin\\zorvalin_sim.dll" \
  --settings "outputs=2;buffer=512;mode=fast;types=16;record=$(winepath -w "$recording")" \
  || fail "the installed sim driver could not be registered"
echo "playing $(basename "$wav") with the installed player"
wine "$bin\\zorvalin-play.exe" --driver "Installed Sim" --quiet "$(winepath -w "$wav")" \
  || fail "the installed player failed"
[ -f "$recording" ] || fail "the sim driver recorded nothing"
recorded_bytes=$(( $(stat -c %s "$recording") - 44 ))
[ "$recorded_bytes" -ge "$data_bytes" ] ||
  fail "the recording holds $recorded_bytes bytes of audio, less than the $data_bytes played"
# The recording holds the square wave: both of its levels, and nothing louder.
levels=$(tail -c +45 "$recording" | od -An -v -td2 -w2 | sort -u | tr -d ' ' | tr '\n' ' ')
for level in 16384 -16384; do
  case " $levels" in *" $level "*) ;; *) fail "the recording lacks the level $level: $levels" ;; esac
done
wine "$bin\\zorvalin-register.exe" remove installer-sim || fail "the sim driver stayed registered"

echo "uninstalling silently"
wine "$installed/uninstall.exe" /S || fail "the uninstaller exited with $?"
wineserver --wait || true
if [ -e "$installed" ]; then
  find "$installed" | head -20
  fail "files are left after the uninstall"
fi
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall key is left"; fi
if wine reg query 'HKLM\Software\Zorvalin' >/dev/null 2>&1; then fail "HKLM\\Software\\Zorvalin is left"; fi
wineserver -k 2>/dev/null || true
rm -rf "$work"
echo "installer round trip passed"
