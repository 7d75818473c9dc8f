#!/bin/bash
# checkExports.sh LIBRARY HEADER MACRO [LIBRARY HEADER MACRO ...]
# Each shared library exports exactly the functions its public header marks with MACRO: no
# function of its interface is missing and nothing of its insides (zq::, zqtest::, the standard
# library's templates) leaks out. Prints what differs.
set -euo pipefail

status=0
while [ $# -ge 3 ]; do
  library=$1 header=$2 macro=$3
  shift 3
  # Declarations span lines; the name is the identifier right before the first "(".
  declared=$(grep -v '^#' "$header" | tr '\n' ' ' | grep -oE "$macro [^;(]*\(" |
    sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort -u)
  exported=$(nm -D --defined-only "$library" | awk 'NF == 3 { print $3 }' | sort -u)
  if [ -z "$declared" ]; then
    echo "$header: no function marked $macro"
    status=1
    continue
  fi
  missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
  extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
  if [ -n "$missing" ]; then
    echo "$(basename "$library") does not export, although $(basename "$header") declares it:"
    echo "$missing" | sed 's/^/  /'
    status=1
  fi
  if [ -n "$extra" ]; then
    echo "$(basename "$library") exports beyond $(basename "$header"):"
    echo "$extra" | c++filt | sed 's/^/  /'
    status=1
  fi
  [ -n "$missing$extra" ] ||
    echo "$(basename "$library"): exports the $(echo "$declared" | wc -l) functions of $(basename "$header")"
done
[ $# -eq 0 ] || { echo "usage: $0 LIBRARY HEADER MACRO ..." >&2; exit 2; }
exit $status
