#!/usr/bin/env bash
# cmake --install into a fresh prefix: the deliverables and the libraries they
# load land there, find one another through their $ORIGIN-relative RUNPATH
# alone (no path into the build tree), and run without the build tree's help.
# Usage: install_test.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_tests: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/loopback-recorder lib/signin-addon.node lib/notify-status-addon.node \
  lib/libglass-overlay.so; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
for file in "$prefix"/bin/* "$prefix"/lib/*; do
  runpath=$(readelf -d "$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in
    *:/*) fail "$file has an absolute RUNPATH entry: $runpath" ;;
  esac
done
missing=$(ldd "$prefix/bin/loopback-recorder" "$prefix"/lib/libglass-overlay.so | grep 'not found' || true)
[ -z "$missing" ] || fail "unresolved libraries: $missing"
if ldd "$prefix/bin/loopback-recorder" | grep -F "$(realpath "$build")/"; then
  fail "the recorder loads a library from the build tree"
fi

# Without a sound server the permission request answers DENIED and exits 0.
answer=$(env -i PATH=/usr/bin:/bin PULSE_SERVER="unix:$prefix/no-server" \
  "$prefix/bin/loopback-recorder" --request-screen-permission)
[ "$answer" = DENIED ] || fail "the installed recorder answered '$answer'"
status=$(env -i PATH=/usr/bin:/bin node -e \
  "console.log(require('$prefix/lib/notify-status-addon.node').getAuthorizationStatus())")
[ "$status" = unsupported ] || fail "the installed addon answered '$status'"
echo "install_tests: $(find "$prefix" -type f | wc -l) files installed, each runs from $prefix"
