#!/bin/sh
# Installs into a scratch prefix, checks the files land where a Unix tool's
# belong, and renders the manual page with every groff warning turned on.
# Usage: install_test.sh BUILD_DIR
set -eu
command -v man >/dev/null 2>&1 || { echo "skipped: man is not installed"; exit 77; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/wavwrap"
"$prefix/bin/wavwrap" --version
# The completions where bash, zsh and fish look for them.
test -f "$prefix/share/bash-completion/completions/wavwrap"
test -f "$prefix/share/zsh/vendor-completions/_wavwrap"
test -f "$prefix/share/fish/vendor_completions.d/wavwrap.fish"
# The Python module, where the build made one: it runs the program installed with it.
if [ -d "$1/python/wavwrap" ]; then
  module=$(find "$prefix/lib" -name __init__.py -path '*/wavwrap/*')
  [ -n "$module" ] || { echo "the Python module was not installed"; exit 1; }
  printf 'abc' >"$prefix/a.raw"
  # Under the sanitizers, their runtime first (WAVWRAP_PYTHON_PRELOAD).
  said=$(PYTHONPATH=$(dirname "$(dirname "$module")") \
    ${WAVWRAP_PYTHON_PRELOAD:+env LD_PRELOAD=$WAVWRAP_PYTHON_PRELOAD ASAN_OPTIONS=detect_leaks=0} \
    /usr/bin/python3 -c \
    'import sys, wavwrap; print(wavwrap.wrap(sys.argv[1], sys.argv[2], 8000).info()["frames"],
                          wavwrap._ENGINE)' "$prefix/a.raw" "$prefix/a.wav")
  [ "$said" = "3 $prefix/bin/wavwrap" ] || { echo "the installed module says: $said"; exit 1; }
fi
page="$prefix/share/man/man1/wavwrap.1.gz"
test -f "$page"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'the manual page renders with warnings:\n%s\n' "$warnings"
  exit 1
fi
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS'
