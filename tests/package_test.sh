#!/bin/sh
# Builds the Debian package from a build tree with CPack, checks what it
# holds and declares, lints it, installs it with dpkg into a scratch root,
# runs what it installed, and removes it again.
# Usage: package_test.sh BUILD_DIR [ARCHITECTURE [RUNNER...]]: a cross
# build's package is for ARCHITECTURE and its tool runs under RUNNER (qemu).
# Exits 77 (skipped) without dpkg-deb, dpkg-shlibdeps or lintian.
set -eu
build=$1
architecture=${2:-$(dpkg --print-architecture)}
shift $(($# < 2 ? $# : 2))
runner="$*"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v $tool >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/wavwrap_${version}_${architecture}.deb"
[ -f "$deb" ] || fail "no $deb; made: $(ls "$work/out")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wavwrap ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version is $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture is $(field Architecture)"
# Dependencies as dpkg-shlibdeps finds them: none for a static binary, libc
# (and whatever else it links) for a dynamic one.
dpkg-deb -x "$deb" "$work/files"
# The Python module, where the build made one: Debian's python3 of its
# version, and what the module links.
module=$(cd "$work/files" && find . -path '*/dist-packages/wavwrap/*' -type f | sort)
if [ -n "$module" ]; then
  field Depends | grep -q 'python3 (>= ' || fail "a module without python3 in Depends: $(field Depends)"
  field Depends | grep -q libstdc++6 || fail "a module without libstdc++6 in Depends"
elif readelf -d "$work/files/usr/bin/wavwrap" 2>/dev/null | grep -q NEEDED; then
  field Depends | grep -q libc6 || fail "a dynamic binary without libc6 in Depends"
else
  [ -z "$(field Depends)" ] || fail "a static binary with Depends: $(field Depends)"
fi

contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected="./usr/bin/wavwrap
./usr/share/bash-completion/completions/wavwrap
./usr/share/doc/wavwrap/changelog.gz
./usr/share/doc/wavwrap/copyright
./usr/share/fish/vendor_completions.d/wavwrap.fish
./usr/share/lintian/overrides/wavwrap
./usr/share/man/man1/wavwrap.1.gz
./usr/share/zsh/vendor-completions/_wavwrap"
[ -z "$module" ] || expected=$(printf '%s\n%s\n' "$expected" "$module" | sort)
[ "$contents" = "$expected" ] || fail "the package holds:
$contents"
gzip -t "$work/files/usr/share/man/man1/wavwrap.1.gz"

# No errors and no warnings; notes at the info level are allowed.
lintian --allow-root --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports problems"; }

# Installed by dpkg itself, into a root of its own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
force="--force-depends"  # the scratch root has no packages of its own
[ "$architecture" = "$(dpkg --print-architecture)" ] || force="$force --force-architecture"
[ "$(id -u)" -eq 0 ] || force="$force --force-not-root"
dpkg --root="$root" $force --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install it"; }
$runner "$root/usr/bin/wavwrap" --version | grep -qx "wavwrap $version" ||
  fail "the installed tool runs wrong"
printf 'abc' | $runner "$root/usr/bin/wavwrap" - "$work/out.wav" 8000
[ "$(head -c 4 "$work/out.wav")" = RIFF ] || fail "the installed tool wrote no WAV file"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/wavwrap.1.gz" 2>/dev/null | grep -q 'EXIT STATUS' ||
    fail "the installed manual page does not render"
fi
[ -z "$runner" ] || { dpkg --root="$root" $force --log=/dev/null -r wavwrap >/dev/null 2>&1;
  echo "package: $(basename "$deb") builds, lints, installs and runs under $runner"; exit 0; }
if [ -n "$module" ]; then
  # The module imports from where the package put it, with Debian's python3.
  # Under the sanitizers, their runtime first (WAVWRAP_PYTHON_PRELOAD).
  version_said=$(PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    ${WAVWRAP_PYTHON_PRELOAD:+env LD_PRELOAD=$WAVWRAP_PYTHON_PRELOAD ASAN_OPTIONS=detect_leaks=0} \
    /usr/bin/python3 -c \
    'import wavwrap; print(wavwrap.__version__, wavwrap.guess("'"$work/out.wav"'").container)')
  [ "$version_said" = "$version wav" ] || fail "the installed module says: $version_said"
fi
formats=$(PATH="$root/usr/bin:$PATH" bash -c '
  . "$1/usr/share/bash-completion/completions/wavwrap"
  COMP_WORDS=(wavwrap -f s16); COMP_CWORD=2; _wavwrap; echo "${COMPREPLY[*]}"' - "$root")
[ "$formats" = "s16le s16be" ] || fail "the installed completion offers: $formats"
dpkg --root="$root" $force --log=/dev/null -r wavwrap >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not remove it"; }
[ ! -e "$root/usr/bin/wavwrap" ] || fail "removing the package left the tool"
echo "package: $(basename "$deb") builds, lints, installs, runs and goes"
