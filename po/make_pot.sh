#!/usr/bin/env bash
# Makes the catalogue template from the sources: xgettext over tr(), trn(), tr_noop(), trl(), tr_text()
# and trn_text(),
# then a label's "##id" (or "###id") taken off its key, as trl() looks it up, and the entries that
# leaves equal merged into one.
# Usage: make_pot.sh XGETTEXT OUT XGETTEXT_ARGS... -- SOURCES...
set -euo pipefail
xgettext=$1 out=$2; shift 2
args=()
while [ "$1" != -- ]; do args+=("$1"); shift; done
shift
raw=$(mktemp "${out}.XXXXXX")
trap 'rm -f "$raw"' EXIT
"$xgettext" "${args[@]}" -o "$raw" "$@"
sed -E -i -e '/^msgid "[^#"]/s/##[^"]*"$/"/' -e 's/charset=CHARSET/charset=UTF-8/' "$raw"
msguniq --no-wrap --sort-by-file -o "$out" "$raw"
