#!/usr/bin/env bash
# The checks of the Debian package (ctest label `package`).
#   check-package.sh build <check folder> <build folder>
#       makes the package from the build with CPack into the check folder (made
#       anew) and unpacks it into <check folder>/root
#   check-package.sh files <check folder> <this folder>
#       the package holds exactly the files of expected-files.txt, with their
#       modes and links
#   check-package.sh lintian <check folder> <this folder>
#       lintian finds no error
#   check-package.sh metadata <check folder> <this folder>
#       the desktop entry and the AppStream metainfo pass their validators
set -euo pipefail
what=$1
check=$2

package() {
  local found=("$check"/quelb_*_amd64.deb)
  [[ -f "${found[0]}" ]] || { echo "no package in $check" >&2; exit 1; }
  echo "${found[0]}"
}

case "$what" in
  build)
    build=$3
    [[ -f "$build/CPackConfig.cmake" && "$check" == */package-check ]] || { echo "usage: $0 build <check folder> <build folder>" >&2; exit 2; }
    rm -rf "$check"
    mkdir -p "$check"
    # cpack installs from the build as it stands: the programs are not built again.
    cpack --config "$build/CPackConfig.cmake" -B "$check" >"$check/cpack.log" 2>&1 || { cat "$check/cpack.log"; exit 1; }
    deb=$(package)
    dpkg-deb -x "$deb" "$check/root"
    dpkg-deb -I "$deb"
    ;;
  files)
    # Type and mode, owner, and the name (with a link's target).
    actual=$(dpkg-deb -c "$(package)" | awk '{ $3 = $4 = $5 = ""; print }' | sed -E 's/ +/ /g')
    if ! diff -u "$3/expected-files.txt" <(printf '%s\n' "$actual"); then
      echo "the package's files differ from expected-files.txt (- expected, + packaged)" >&2
      exit 1
    fi
    ;;
  lintian)
    # Run as root, lintian asks to be run otherwise; the package is the same.
    lintian --allow-root --fail-on error --display-info "$(package)"
    ;;
  metadata)
    root=$check/root
    desktop-file-validate "$root/usr/share/applications/com.kelvoran.brumo-gui.desktop"
    appstreamcli validate --no-net --pedantic --explain "$root/usr/share/metainfo/com.kelvoran.brumo-gui.metainfo.xml"
    ;;
  *)
    echo "check-package.sh: unknown check $what" >&2
    exit 2
    ;;
esac
