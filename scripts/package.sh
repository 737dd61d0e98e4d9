#!/usr/bin/env bash
# Builds the release packages into dist/:
#   projector-upgrade_<version>_amd64.deb           both programs under
#       /usr/lib/projector-upgrade, /usr/bin links, desktop entry, icon,
#       manual pages, copyright, changelog and lintian overrides
#   projector-upgrade-<version>-Linux-x86_64.tar.gz the Linux program folder,
#       its licence, README.md with docs/, and manual pages
#   projector-upgrade-<version>-win64.zip           the Windows program folder
#       and its licence
# each with its .sha256; lintian checks the .deb (any error or warning
# fails). Builds in build-pkg/ (Release) and build-win/ (mingw-w64, through
# scripts/build-windows.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
WITH_WINDOWS=1 bash "$top/scripts/setup.sh"
dist=$top/dist
build=${PKG_BUILD_DIR:-$top/build-pkg}
win=${WIN_BUILD_DIR:-$top/build-win}

# The packages' maintainer, "Name <address>", when given (see docs/packages.md).
maintainer=()
[ -n "${PACKAGE_MAINTAINER:-}" ] && maintainer=("-DPACKAGE_MAINTAINER=$PACKAGE_MAINTAINER")

# cpack installs what the last build made: only the shipped targets are built.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${maintainer[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target upgrader vt5280isp package_files
WIN_BUILD_DIR=$win bash "$top/scripts/build-windows.sh"

mkdir -p "$dist"
for folder in "$build" "$win"; do
  rm -rf "$folder/cpack"
  (cd "$folder" && cpack -B "$folder/cpack" >"$folder/cpack.log" 2>&1) ||
    { cat "$folder/cpack.log" >&2; exit 1; }
  for f in "$folder"/cpack/*.deb "$folder"/cpack/*.tar.gz "$folder"/cpack/*.zip; do
    [ -e "$f" ] || continue
    cp "$f" "$f.sha256" "$dist/"
    # The checksum file names the package where cpack made it.
    sed -i "s|  .*/|  |" "$dist/$(basename "$f").sha256"
  done
done
lintian --fail-on error,warning "$build"/cpack/*.deb
echo "Packages in $dist:"
(cd "$dist" && ls -l -- *.deb *.tar.gz *.zip && sha256sum -c --quiet -- *.sha256)
