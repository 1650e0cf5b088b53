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
  xvfb xauth chromium
  libsecret-1-dev gnome-keyring dbus-daemon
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

# npm packages of the tests, pinned; installed into the build folder, never into the source tree:
# a JSON-RPC client nobody here wrote drives the service, and puppeteer-core drives Debian's
# Chromium with the browser extension loaded.
TARVIK_NPM_PACKAGES=(aria2@4.1.2 puppeteer-core@24.8.2)

tarvik_npm_packages_present() {
  local folder=$1 package name version
  for package in "${TARVIK_NPM_PACKAGES[@]}"; do
    name=${package%@*}
    version=${package##*@}
    grep -q "\"version\": \"$version\"" "$folder/node_modules/$name/package.json" 2>/dev/null ||
      return 1
  done
}

tarvik_install_npm_packages() {
  local folder=$1/npm
  command -v npm >/dev/null 2>&1 || tarvik_install_packages nodejs npm
  tarvik_npm_packages_present "$folder" && return 0
  mkdir -p "$folder"
  (cd "$folder" && npm install --no-audit --no-fund --ignore-scripts --no-save --silent \
    "${TARVIK_NPM_PACKAGES[@]}") ||
    echo "npm could not install ${TARVIK_NPM_PACKAGES[*]}: the tests that need them fail or are skipped"
}

tarvik_configure_and_build() {
  local build_dir=$1
  shift
  cmake -S "$TARVIK_ROOT" -B "$build_dir" -G Ninja "$@"
  cmake --build "$build_dir" --parallel "$(nproc)"
}
