#!/usr/bin/env bash
# A fresh-prefix install of a build: the expected files and nothing else,
# and vdtool runs from there with the build's version.
# Usage: install-test.sh BUILD-FOLDER VERSION WITH-DOS(ON|OFF)
set -euo pipefail
build=$1 version=$2 with_dos=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
expected="bin/vdread
bin/vdtool
bin/vdwrite
share/bash-completion/completions/vdtool
share/man/man1/vdread.1
share/man/man1/vdtool.1
share/man/man1/vdwrite.1"
if [ "$with_dos" = ON ]; then
    expected+="
share/vdtools/dos/VDREAD.COM
share/vdtools/dos/VDTOOLS.IMG
share/vdtools/dos/VDWRITE.COM"
fi
actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
    echo "installed files differ:" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
out=$("$prefix/bin/vdtool" --version)
if [ "$out" != "vdtool (vdtools) $version" ]; then
    echo "vdtool --version from the prefix: '$out'" >&2
    exit 1
fi
# The completion loads and offers the commands.
completions=$(bash -c "source '$prefix/share/bash-completion/completions/vdtool'; COMP_WORDS=(vdtool re); COMP_CWORD=1; _vdtool; echo \"\${COMPREPLY[*]}\"")
if [ "$completions" != "read" ]; then
    echo "completion of 're': '$completions'" >&2
    exit 1
fi
echo "install: $(echo "$actual" | wc -l) files, $out"
