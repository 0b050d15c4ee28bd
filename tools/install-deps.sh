#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Quick when everything is there: one dpkg-query, no apt.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config nodejs npm
  # native libraries
  libgtest-dev libgmock-dev libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libbrotli-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libgmime-3.0-dev libpsl-dev libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libstb-dev
  libexif-dev libzxing-dev libzbar-dev libtesseract-dev libleptonica-dev tesseract-ocr-eng libdlib-dev libpcre2-dev libcpp-httplib-dev libidn2-dev
  # test services: display, session bus, keyring, browsers, WebDriver
  xvfb xauth x11-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools chromium webkit2gtk-driver imagemagick brotli
  python3-gi gir1.2-glib-2.0
  openssl ca-certificates
  # the mailbox check: the public suffix list, a loopback IMAP server
  publicsuffix dovecot-imapd
  # the fuzz targets (libFuzzer)
  clang libclang-rt-dev
  # the picture check's fixtures (tools/make-picture-fixtures.sh) and the command-line
  # pipeline its benchmark compares against
  libimage-exiftool-perl qrencode zbar-tools tesseract-ocr fonts-dejavu-core
  # the everyday-pictures benchmark exports the earlier commit it compares against
  git
  # drawing the page's mark, film and poster (tools/media/make-media.sh)
  librsvg2-bin ffmpeg
)

missing=()
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' 2>/dev/null | awk '$2=="installed"{print $1}')
for p in "${packages[@]}"; do
  grep -qx -- "$p" <<<"$installed" || missing+=("$p")
done
# node and npm may come from elsewhere on a developer machine.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u | sed '/^$/d')

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing Debian packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  SUDO=sudo
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
