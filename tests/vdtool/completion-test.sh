#!/usr/bin/env bash
# vdtool's bash completion: option names, and option values both as bash
# splits the words by default ("--tracks" "=" "8") and whole ("--tracks=8").
# Usage: completion-test.sh COMPLETION-FILE
set -uo pipefail
source "$1"
# compopt acts only inside a completion bash runs itself.
compopt() { :; }
failures=0
expect() {
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _vdtool
    if [ "${COMPREPLY[*]}" != "$want" ]; then
        echo "completing '$*': '${COMPREPLY[*]}', expected '$want'" >&2
        failures=$((failures + 1))
    fi
}
expect "read"                                   vdtool re
expect "--drive-type="                          vdtool read --dr
expect "360 1200 720 1440"                      vdtool read --drive-type =
expect "1200 1440"                              vdtool read --drive-type = 1
expect "--drive-type=1200 --drive-type=1440"    vdtool read --drive-type=1
expect "ignore"                                 vdtool write --on-error = i
expect "80"                                     vdtool read --tracks = 8
expect "--png="                                 vdtool map --p
expect "convert"                                vdtool con
expect "--help"                                 vdtool convert --
expect ""                                       vdtool check --tracks = 8  # not an option of check
# Filenames mode quotes '=' in the replies ("--drive-type\="): only file names get it.
if complete -p vdtool | grep -q -- '-o filenames'; then
    echo "the completion is registered with -o filenames" >&2
    failures=$((failures + 1))
fi
exit $((failures > 0))
