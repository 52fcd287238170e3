#!/usr/bin/env bash
# Installs what retraining the dirt network needs: PyTorch on the CPU and the Debian wallpaper
# packages whose photographs are the training and evaluation material.
# Not part of CI and not pulled by install-deps.sh (PyTorch is large).
set -euo pipefail

packages=(
  python3 python3-numpy python3-pil python3-torch
  # training photographs
  mate-backgrounds ukui-wallpapers plasma-workspace-wallpapers
  # held-out evaluation photographs (never used for training)
  lomiri-wallpapers-16.04 lomiri-wallpapers-20.04
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-training-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
