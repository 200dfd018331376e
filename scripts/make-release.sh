#!/usr/bin/env bash
# Builds a release package of Velmoa and its update manifest.
#
#   scripts/make-release.sh --key SECRET_KEY --base-url https://HOST/PATH \
#       [--notes FILE] [--build-dir DIR] [--out DIR] [--no-build] [-- CMAKE_ARGS...]
#
# 1. Configures and builds a release build in --build-dir (default
#    build-release/); CMAKE_ARGS after "--" go to cmake, for the maker's build
#    settings (-DVELMOA_UPDATE_ENDPOINT=..., -DVELMOA_UPDATE_PUBKEY=...,
#    -DVELMOA_WEBSITE_DOMAIN=..., ...). --no-build takes the build directory
#    as it is.
# 2. Installs it with `cmake --install` into one application folder,
#    velmoa-VERSION-PLATFORM/, and packs that folder into
#    velmoa-VERSION-PLATFORM.tar.gz in --out (default dist-release/).
# 3. Signs the package with the minisign tool and the secret key
#    (velmoa-VERSION-PLATFORM.tar.gz.minisig; minisign asks for the key's
#    password when it has one).
# 4. Writes latest.json, the manifest that the update endpoint serves: the
#    version, the notes (from --notes, optional), and for this platform the
#    package's address (--base-url + "/" + the package's name) and its
#    signature.
#
# Upload the package beside latest.json's address; the package must be
# reachable at the address written into the manifest.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,5p' "$0" >&2; exit 2; }

key="" base_url="" notes="" build_dir="build-release" out="dist-release" build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?}; shift 2 ;;
    --base-url) base_url=${2:?}; shift 2 ;;
    --notes) notes=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --no-build) build=0; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) echo "unknown option: $1" >&2; usage ;;
  esac
done
[ -n "$key" ] && [ -n "$base_url" ] || usage
[ -f "$key" ] || { echo "no secret key at $key" >&2; exit 1; }
case "$base_url" in https://*) ;; *) echo "--base-url must be an https address" >&2; exit 1 ;; esac
[ -z "$notes" ] || [ -f "$notes" ] || { echo "no notes file at $notes" >&2; exit 1; }
command -v minisign >/dev/null || { echo "minisign is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

if [ "$build" = 1 ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVELMOA_BUILD_TESTS=OFF -DVELMOA_BUILD_BENCH=OFF "$@"
  cmake --build "$build_dir" --parallel "$(nproc)"
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build_dir" --prefix "$stage/app" --strip >/dev/null

read -r version platform < <(python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
print(r["version"], r["platform"])' "$stage/app/release.json")
name="velmoa-$version-$platform"
mv "$stage/app" "$stage/$name"

mkdir -p "$out"
package="$out/$name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$stage" -czf "$package" "$name"
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "velmoa $version $platform" >/dev/null

python3 - "$out/latest.json" "$version" "$platform" "${base_url%/}/$name.tar.gz" "$package.minisig" "$notes" <<'PY'
import json, sys
path, version, platform, url, sig_file, notes_file = sys.argv[1:]
manifest = {
    "version": version,
    "notes": open(notes_file, encoding="utf-8").read() if notes_file else None,
    "platforms": {platform: {"url": url, "signature": open(sig_file, encoding="utf-8").read()}},
}
with open(path, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
PY
echo "$package"
echo "$package.minisig"
echo "$out/latest.json"
