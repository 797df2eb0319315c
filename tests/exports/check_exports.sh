#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY=NAMESPACE...
# Each production library exports its own interface only: nothing outside its
# namespace but the layer's C interface (corvan_*), and no test double.
set -euo pipefail

status=0
for entry in "$@"; do
  library=${entry%=*}
  namespace=${entry##*=}
  symbols=$(nm -DC --defined-only "$library" | cut -d' ' -f3-)
  doubles=$(grep -Ei 'scripted|fieldsChangedFromDefaults' <<<"$symbols" || true)
  foreign=$(grep -Ev "^corvan_|^((typeinfo|typeinfo name|vtable|VTT|guard variable) for |(non-)?virtual thunk to |TLS (init|wrapper) function for )?${namespace}::" <<<"$symbols" || true)
  if [ -n "$doubles" ]; then
    printf '%s exports test doubles:\n%s\n' "$library" "$doubles"
    status=1
  fi
  if [ -n "$foreign" ]; then
    printf '%s exports symbols outside %s:\n%s\n' "$library" "$namespace" "$foreign"
    status=1
  fi
done
exit $status
