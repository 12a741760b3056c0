#!/bin/sh
# Makes the catalogue of the tests' pseudo-language from the template: every
# text wrapped in ⟦ ⟧, so that a text shown without the markers is one that
# bypassed the catalogue.
#   po/pseudo.sh TEMPLATE.pot OUTPUT.mo
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/charset=CHARSET/charset=UTF-8/' -e 's/nplurals=INTEGER; plural=EXPRESSION;/nplurals=2; plural=(n != 1);/' \
  "$1" > "$work/template.pot"
msgen --output-file="$work/copied.po" "$work/template.pot"
msgfilter --keep-header --input="$work/copied.po" --output-file="$work/wrapped.po" sed -e 's/^/⟦/' -e 's/$/⟧/'
msgfmt --output-file="$2" "$work/wrapped.po"
