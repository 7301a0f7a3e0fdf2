#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` builds it: its files and metadata,
# its maintainer scripts, and its systemd unit checked by systemd-analyze
# with the package's own files in place.
#   package_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_private_network "$@"
readonly BUILD="$(realpath "$1")"

scratch_dir dir
log "cpack -G DEB"
(cd "$BUILD" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$dir/package" >"$dir/cpack.log") ||
  { cat "$dir/cpack.log"; die "cpack failed"; }
deb="$(ls "$dir"/package/tabloteka-web_*_amd64.deb)"
echo "built $(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb -c "$deb" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }' | sed 's#^\./#/#' >"$dir/contents"
dpkg-deb -f "$deb" Depends >"$dir/depends"

for path in /usr/bin/tabloteka-web /usr/bin/tabloteka-web-templates /usr/sbin/tabloteka-web-password \
  /usr/lib/systemd/system/tabloteka-web.service /usr/lib/systemd/system/tabloteka-web.socket \
  /etc/nginx/sites-available/tabloteka-web \
  /usr/share/tabloteka-web/errors/404.html /usr/share/tabloteka-web/errors/500.html \
  /usr/share/tabloteka-web/postgresql/tabloteka-web.sql /usr/share/tabloteka-web/postgresql/schema.sql \
  /usr/share/tabloteka-web/postgresql/demo-data.sql /etc/tabloteka-web/templates/ \
  /usr/share/doc/tabloteka-web/README.md /usr/share/doc/tabloteka-web/operations.md \
  "/usr/share/tabloteka-web/web/data -> /etc/tabloteka-web/templates"; do
  check "package holds $path" grep -qxF "$path" "$dir/contents"
done
shipped="$(cd "$REPO/web/tpl" && ls -- *.html)"
packaged="$(sed -n 's#^/usr/share/tabloteka-web/web/tpl/##p' "$dir/contents" | grep . || true)"
check "package holds every shipped template" [ "$shipped" = "$packaged" ]
# libstdc++6 for the template checker; the site carries jemalloc and its C++
# runtime linked in, and loads libsystemd only for its readiness call.
for dep in libc6 libpq5 libstdc++6 libsystemd0 adduser; do
  check "depends on $dep" grep -q "\b$dep\b" "$dir/depends"
done
check "does not depend on libjemalloc2" bash -c "! grep -q '\blibjemalloc2\b' '$dir/depends'"
check "the site loads no libstdc++, jemalloc or libsystemd at start" bash -c \
  "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/bin/tabloteka-web >'$dir/site-binary' &&
   ! readelf -d '$dir/site-binary' | grep -E 'NEEDED.*(libstdc|jemalloc|systemd)'"
dpkg-deb -e "$deb" "$dir/control"
check "nginx site file is a conffile" grep -qx /etc/nginx/sites-available/tabloteka-web "$dir/control/conffiles"
for script in postinst prerm postrm; do
  check "$script is valid sh" sh -n "$dir/control/$script"
done
check "tabloteka-web-password is valid sh" bash -c "dpkg-deb --fsys-tarfile '$deb' |
  tar -xO ./usr/sbin/tabloteka-web-password | sh -n"

log "the unit, with the package's files in place"
dpkg-deb -x "$deb" "$dir/root"
unit="$dir/root/usr/lib/systemd/system/tabloteka-web.service"
# systemd-analyze looks for ExecStart's binary at its installed path: lay the
# package's /usr/bin over the host's in a private mount namespace.
check "systemd-analyze verify" unshare -m bash -c "mount --make-rprivate / &&
  mount -t overlay overlay -o lowerdir='$dir/root/usr/bin':/usr/bin /usr/bin &&
  systemd-analyze verify '$unit'"
systemd-analyze security --offline=true "$unit" >"$dir/security" 2>&1 || true
echo "systemd-analyze security: $(grep -o 'Overall exposure level.*' "$dir/security")"
check "exposure 1.0 or less" systemd-analyze security --offline=true --threshold=10 "$unit" >/dev/null 2>&1
check "Type=notify" grep -qx 'Type=notify' "$unit"
check "socket unit holds 127.0.0.1:8080" grep -qx 'ListenStream=127.0.0.1:8080' "${unit%.service}.socket"
check "the template check runs before start and never fails it" \
  grep -qx 'ExecStartPre=-/usr/bin/tabloteka-web-templates --warn' "$unit"
check "password from a credential" grep -qx 'LoadCredential=pgpass:/etc/tabloteka-web/pgpass' "$unit"
check "libpq reads the credential" grep -qx 'Environment=PGPASSFILE=%d/pgpass' "$unit"
check "no password in the unit" bash -c "! grep -qiE 'PASSWORD=|EnvironmentFile' '$unit'"
check "runs as its own user" grep -qx 'User=tabloteka-web' "$unit"
# WorkingDirectory is where ./web/tpl resolves; the packaged checker loads
# the packaged templates from there as the site will.
workdir="$(sed -n 's/^WorkingDirectory=//p' "$unit")"
check "WorkingDirectory holds web/tpl" [ -f "$dir/root$workdir/web/tpl/home.html" ]
check "packaged templates render from WorkingDirectory" bash -c "cd '$dir/root$workdir' &&
  '$dir/root/usr/bin/tabloteka-web-templates' >'$dir/checker.out'" || cat "$dir/checker.out"

finish
