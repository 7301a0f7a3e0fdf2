#!/usr/bin/env bash
# What the browser test needs beyond scripts/install-deps.sh: Debian's
# Chromium and w3m (the text browser whose view of a listing is checked),
# Node.js with npm when the machine has none, and the npm packages
# of package-lock.json (playwright-core drives the browser, axe-core checks
# accessibility). Installs nothing that is there already, so that it works
# offline once it has run.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly HERE
readonly STAMP="$HERE/node_modules/.installed-lock"

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then
  as_root=(sudo)
fi

missing=()
[[ -x /usr/bin/chromium ]] || missing+=(chromium)
command -v w3m >/dev/null || missing+=(w3m)
# Node.js may come from elsewhere than Debian (its npm then comes with it):
# only a machine without node gets Debian's.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]} > 0)); then
  echo "browser test: installing ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if cmp -s "$HERE/package-lock.json" "$STAMP"; then
  echo "browser test: npm packages are installed"
  exit 0
fi
echo "browser test: installing the npm packages of tests/browser/package-lock.json"
(cd "$HERE" && npm ci --prefer-offline --no-audit --no-fund --ignore-scripts --loglevel=error)
cp "$HERE/package-lock.json" "$STAMP"
