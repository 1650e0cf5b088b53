# Shared by scripts/run and scripts/test: installs the Debian packages the build needs.
# Sourced, not run.

TARVIK_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev zlib1g-dev libssl-dev libpsl-dev publicsuffix
  qt6-base-dev libgl-dev fonts-dejavu-core libqt6svg6
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
  nginx python3 python3-pyftpdlib tinyproxy microsocks lighttpd openssl gzip curl
  man-db groff-base clang-format zsh fish
  qt6-httpserver-dev qt6-websockets-dev
  xvfb xauth
  dpkg-dev file desktop-file-utils
)

# Only scripts/fuzz needs these: clang with libFuzzer's runtime, and llvm's symbolizer for the
# reports.
TARVIK_FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)

tarvik_missing_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

tarvik_install_packages() {
  local missing
  missing=$(tarvik_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing: $missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  # shellcheck disable=SC2086
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends $missing
}

# npm packages of the tests that drive the JSON-RPC service with a client nobody here wrote,
# pinned; installed into the build folder, never into the source tree.
TARVIK_NPM_PACKAGES=(aria2@4.1.2)

tarvik_install_npm_packages() {
  local folder=$1/npm
  command -v npm >/dev/null 2>&1 || tarvik_install_packages nodejs npm
  if [ -f "$folder/node_modules/aria2/package.json" ] &&
    grep -q '"version": "4.1.2"' "$folder/node_modules/aria2/package.json"; then
    return 0
  fi
  mkdir -p "$folder"
  (cd "$folder" && npm install --no-audit --no-fund --ignore-scripts --no-save --silent \
    "${TARVIK_NPM_PACKAGES[@]}") ||
    echo "npm could not install ${TARVIK_NPM_PACKAGES[*]}: the test of the npm aria2 client is skipped"
}

tarvik_configure_and_build() {
  local build_dir=$1
  shift
  cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja "$@"
  cmake --build "$build_dir" --parallel "$(nproc)"
}
