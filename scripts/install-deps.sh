#!/usr/bin/env bash
# Installs the Debian packages that QUELB's build, tests and benchmarks need.
# Idempotent and quiet: when everything is present it only asks dpkg and exits.
#   scripts/install-deps.sh           build, tests, benchmarks
#   scripts/install-deps.sh --fuzz    also clang 19 with libFuzzer, and the symbolizer
#                                     that names the frames of a crash's stack
set -euo pipefail

packages=(
  cmake ninja-build g++ lld make pkg-config ccache
  libboost1.81-dev libboost-json1.81-dev
  libicu-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libdeflate-dev libbrotli-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libgoogle-perftools-dev
  7zip zip unzip
  nodejs npm chromium fonts-noto-cjk
  minisign
  stress-ng  # the load that scripts/load-check.sh runs beside the suite
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb x11-utils libxtst-dev libpng-dev
  dpkg-dev lintian desktop-file-utils appstream
  xdg-utils  # the generic xdg-open that the package checks open a diz: link with
  clang-format-19 clang-tidy-19  # the C++ layout and lint checks, one version for every machine
)
for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang-19 libclang-rt-19-dev llvm-19) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  # A node and npm installed outside Debian's packages serve as well.
  if [[ "$p" == nodejs || "$p" == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "install-deps.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The front end's npm packages, exactly as the lockfile names them; again only
# when the lockfile changed since the last install.
frontend="$(cd "$(dirname "$0")/../frontend" && pwd)"
if [[ ! -f "$frontend/node_modules/.package-lock.json" || "$frontend/package-lock.json" -nt "$frontend/node_modules/.package-lock.json" ]]; then
  echo "install-deps.sh: npm ci in frontend/"
  (cd "$frontend" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
