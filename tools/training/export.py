"""Exports the trained dirt network and the face-size network as model streams, with the fixtures
the network tests compare the runtime against.

    /usr/bin/python3 tools/training/export.py runs/qosh/net_003600.pt

Writes resources/Qosh.cnn, resources/regression_facesize.cnn and, under tests/network/fixtures/,
qosh_input.bin (64 x 64 x 3 float32), qosh_expected.bin (64 x 64 x 4 float32: PyTorch's output
for that input) and facesize_expected.txt (PyTorch's value for the generated input below).
"""

import argparse
import os

import numpy as np
import torch

import modelstream
import qosh_net
import synth

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
FIXTURES = os.path.join(ROOT, "tests", "network", "fixtures")
FIXTURE_PHOTO = "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg"  # held-out package


def facesize_input():
    """The face-size test input, exactly representable and the same in C++:
    sample (x, y, c) = ((7x + 13y + 5c) mod 17) / 16."""
    y, x, c = np.meshgrid(np.arange(256), np.arange(256), np.arange(3), indexing="ij")
    return (((7 * x + 13 * y + 5 * c) % 17) / 16.0).astype(np.float32)


def run(net, hwc):
    with torch.no_grad():
        out = net(torch.from_numpy(hwc).permute(2, 0, 1)[None])
    return out[0].permute(1, 2, 0).contiguous().numpy()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("checkpoint")
    ap.add_argument("--timestamp", type=int, default=1)
    ap.add_argument("--widths", default=",".join(map(str, qosh_net.WIDTHS)),
                    help="channels at full, 1/2, 1/4 and 1/8 resolution")
    ap.add_argument("--mask-offset", type=float, default=0.0,
                    help="added to the mask's bias: below 0 the mask opens a little later, "
                         "trading some removed dirt for fewer changes on dense texture")
    ap.add_argument("--mask-threshold", type=float, default=0.5,
                    help="with --mask-sharpness: the mask value at which the decision is half open")
    ap.add_argument("--mask-sharpness", type=float, default=1.0,
                    help="the mask becomes SHARPNESS x (mask - THRESHOLD) + 0.5 (qosh_net.sharpen_mask)")
    ap.add_argument("--candidate", metavar="FILE",
                    help="write only the dirt network, to FILE (a candidate for evaluate_dirt); "
                         "the shipped files and fixtures stay as they are")
    args = ap.parse_args()
    torch.manual_seed(0)

    state = torch.load(args.checkpoint)
    net = qosh_net.network_for(state["net"] if "net" in state else state,
                               qosh_net.parse_widths(args.widths))
    with torch.no_grad():
        qosh_net.mask_bias(net).add_(args.mask_offset)
    qosh_net.sharpen_mask(net, args.mask_threshold, args.mask_sharpness)
    net.eval()
    stream = modelstream.model_stream(net, timestamp=args.timestamp)
    with open(args.candidate or os.path.join(ROOT, "resources", "Qosh.cnn"), "wb") as f:
        f.write(stream)
    if args.candidate:
        return
    print("Qosh.cnn: %d bytes, %d parameters, %.0f multiply-adds per pixel"
          % (len(stream), net.parameter_count(), net.multiply_adds_per_pixel()))

    # The face-size network is not trained: seeded weights, the right shape for the engine.
    torch.manual_seed(20261214)
    face = qosh_net.GraphNet(qosh_net.facesize_layers())
    face.eval()
    face_stream = modelstream.model_stream(face, timestamp=args.timestamp)
    with open(os.path.join(ROOT, "resources", "regression_facesize.cnn"), "wb") as f:
        f.write(face_stream)
    print("regression_facesize.cnn: %d bytes" % len(face_stream))

    os.makedirs(FIXTURES, exist_ok=True)
    rng = np.random.default_rng(5)
    photo = synth.load_photo(FIXTURE_PHOTO, max_side=640)
    y0, x0 = photo.shape[0] // 2 - 32, photo.shape[1] // 2 - 32
    tile = photo[y0:y0 + 64, x0:x0 + 64].astype(np.float32) / 255.0
    synth.add_dirt(rng, tile, 1, count=6, fibres=1)
    tile = np.ascontiguousarray(tile, dtype="<f4")
    tile.tofile(os.path.join(FIXTURES, "qosh_input.bin"))
    run(net, tile).astype("<f4").tofile(os.path.join(FIXTURES, "qosh_expected.bin"))
    value = run(face, facesize_input()).reshape(-1)[0]
    with open(os.path.join(FIXTURES, "facesize_expected.txt"), "w") as f:
        f.write("%.9g\n" % value)
    print("fixtures written; face-size value %.6f" % value)


if __name__ == "__main__":
    main()
