#!/bin/sh
# Installs what the build and the tests need.  As root it uses apt-get;
# otherwise it only names the packages that are missing.
set -e
PKGS="cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev faketime strace valgrind util-linux clang libclang-rt-14-dev man-db groff-base dosbox clang-format"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || true
  apt-get install -y -q $missing
else
  echo "Missing packages:$missing" >&2
  echo "Install them as root: apt-get install$missing" >&2
  exit 1
fi
