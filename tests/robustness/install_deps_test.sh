#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg-query and apt-get: nothing
# is installed (and no package list fetched) when every package is there; only
# the missing ones are installed otherwise.
set -euo pipefail
script="$1/scripts/install-deps.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
package="${!#}"
if grep -qx "$package" "$MISSING_FILE" 2>/dev/null; then exit 1; fi
printf 'install ok installed'
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >> "$CALLS_FILE"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/usr/bin/env bash
"$@"
STUB
chmod +x "$work/bin/"*
export CALLS_FILE="$work/calls" MISSING_FILE="$work/missing"
fail() { echo "FAIL: $*"; cat "$CALLS_FILE" 2>/dev/null || true; exit 1; }

# Everything installed: apt-get is never called.
: > "$MISSING_FILE"; : > "$CALLS_FILE"
PATH="$work/bin:$PATH" bash "$script"
[ ! -s "$CALLS_FILE" ] || fail "apt-get ran although every package is installed"

# Two packages missing: one update, one install of just those two.
printf 'sysstat\nlibjs-dygraphs\n' > "$MISSING_FILE"; : > "$CALLS_FILE"
PATH="$work/bin:$PATH" bash "$script" >/dev/null
[ "$(grep -c '^apt-get update' "$CALLS_FILE")" = 1 ] || fail "expected one apt-get update"
install_line="$(grep '^apt-get install' "$CALLS_FILE")" || fail "no install"
case "$install_line" in
  *" sysstat libjs-dygraphs") ;;
  *) fail "installs more than the missing packages: $install_line" ;;
esac
echo "install-deps: ok"
