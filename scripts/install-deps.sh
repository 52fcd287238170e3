#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the tools and the benchmarks need.
# Non-interactive and idempotent; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format
  # inference runtime: OpenCL 1.2 on the CPU through PoCL
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo
  # platform and engine libraries
  libplist-dev libfreeimage-dev libtiff-dev liblcms2-dev liblodepng-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  # window layer
  libimgui-dev libstb-dev libglfw3-dev libgl1-mesa-dri libgtk-3-dev xvfb xauth
  # the window and file-dialog tests: input (xdotool), the close box and dropped files (python3-xlib)
  xdotool python3-xlib
  # resources
  fonts-quicksand
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev libjpeg-dev
  python3 python3-numpy python3-pil libimage-exiftool-perl
  # sanitizer builds and fuzz targets (libFuzzer from clang's runtime)
  clang libclang-rt-dev
)

"$(dirname "${BASH_SOURCE[0]}")/apt-install.sh" install-deps "${packages[@]}"
