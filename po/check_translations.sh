#!/usr/bin/env bash
# Checks the translations against the sources: the committed .pot is what xgettext makes of them
# now, and every po/LANG.po translates each of its texts, none fuzzy, none left empty.
# Usage: check_translations.sh XGETTEXT WORK_DIR XGETTEXT_ARGS... -- SOURCES...
set -euo pipefail
xgettext=$1 work=$2; shift 2
fresh=$work/fresh.pot
"$(dirname "$0")/make_pot.sh" "$xgettext" "$fresh" "$@"
status=0
# The creation date differs at every run; everything else must match.
if ! diff -q <(grep -v '^"POT-Creation-Date:' "$fresh") <(grep -v '^"POT-Creation-Date:' po/vantorell-launcher.pot) >/dev/null; then
  echo "po/vantorell-launcher.pot is out of date: run the build's 'pot' target and update the .po files (msgmerge)"
  status=1
fi
shopt -s nullglob  # no language yet: only the .pot is checked
for po in po/*.po; do
  lang=$(basename "$po" .po)
  if ! msgcmp "$po" "$fresh" 2>"$work/$lang.cmp"; then
    echo "$lang: texts of the sources missing from $po:"; head -n 20 "$work/$lang.cmp"; status=1
  fi
  stats=$(LC_ALL=C msgfmt --check --statistics -o /dev/null "$po" 2>&1)
  case "$stats" in
    *fuzzy*|*untranslated*) echo "$lang: $stats"; status=1 ;;
    *) echo "$lang: $stats" ;;
  esac
done
[ $status = 0 ] && echo "translations: complete"
exit $status
