#!/usr/bin/env bash
# Puts the ONNX Runtime library of the offline speech engine into <build>/lib/. It comes from the
# npm package onnxruntime-node, packed but never installed (its install script downloads more and
# fails here); only the Linux x86-64 library is taken out, and it must match the known digest.
# A present file that matches is not fetched again. BUILD_DIR overrides the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
version=1.30.0
member=package/bin/napi-v6/linux/x64/libonnxruntime.so.1
sha256=ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23
target=$build/lib/libonnxruntime.so.1

matches() { [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$sha256" ]; }

matches "$target" && exit 0
mkdir -p "$build/lib"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && npm pack --silent "onnxruntime-node@$version" >/dev/null)
tar -xzf "$scratch/onnxruntime-node-$version.tgz" -C "$scratch" "$member"
if ! matches "$scratch/$member"; then
  echo "fetch-onnxruntime: $member of onnxruntime-node $version has an unexpected digest" >&2
  exit 1
fi
mv "$scratch/$member" "$target.part"
mv "$target.part" "$target"
