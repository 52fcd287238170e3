#!/usr/bin/env bash
# Installs what retraining the dirt network needs: PyTorch on the CPU and the Debian wallpaper
# packages whose photographs are the training and evaluation material.
# Not part of CI and not pulled by install-deps.sh (PyTorch is large).
set -euo pipefail

packages=(
  python3 python3-numpy python3-pil python3-torch python3-scipy
  # fonts of the text drawn into training crops (tools/training/keepers.py)
  fonts-dejavu-core fonts-dejavu-extra fonts-quicksand fonts-mathjax
  # training photographs
  mate-backgrounds ukui-wallpapers plasma-workspace-wallpapers
  # further training photographs (train.py --more-photos)
  enlightenment-data
  # held-out evaluation photographs (never used for training)
  lomiri-wallpapers-16.04 lomiri-wallpapers-20.04
  # clean photographs with faces, eyes, highlights and print for evaluate_dirt --damage (never
  # used for training)
  opencv-doc
)

"$(dirname "${BASH_SOURCE[0]}")/apt-install.sh" install-training-deps "${packages[@]}"
