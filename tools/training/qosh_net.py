"""The dirt network as a graph of the inference runtime's layer codes.

Every layer here is one record of the model stream, and its PyTorch evaluation follows the
runtime's kernel formulas exactly (padding, stride offset, resampling), so that the exported
stream computes what was trained.

Layer records are plain dicts:
    {"code": "inpu", "channels": 3}
    {"code": "co2d", "in": [i], "out": C, "k": 3, "stride": 1, "dil": 1, "act": "relu"}
    {"code": "upsb" | "ups2" | "relu", "in": [i]}
    {"code": "add " | "conc", "in": [i, j]}
    {"code": "avg2", "in": [i]}  (strides 2, pool 2)
    {"code": "gavg", "in": [i]}
    {"code": "dens", "in": [i], "inputs": n, "out": C, "act": "line"}
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F


def _activation(x, act):
    if act == "line":
        return x
    if act == "relu":
        return F.relu(x)
    if act == "lre1":
        return F.leaky_relu(x, 0.1)
    if act == "lre3":
        return F.leaky_relu(x, 0.3)
    if act == "elu ":
        return F.elu(x)
    if act == "sigm":
        return torch.sigmoid(x)
    raise ValueError("unknown activation " + act)


def conv_like_engine(x, weight, bias, stride, dil, act):
    """Convolution as the runtime computes it (no stride-offset rewrite).

    Output (x, y) reads the input around (x*S + o, y*S + o) with o = S/2 for filters
    larger than 1x1 and o = 0 for 1x1 filters; taps run from -FW/2 to (FW-1)/2 (times the
    dilation); samples outside the input count as zero; the output is W/S x H/S.
    """
    _, _, h, w = x.shape
    fh, fw = weight.shape[2], weight.shape[3]
    out_h, out_w = h // stride, w // stride
    if fw == 1 and fh == 1:
        y = F.conv2d(x[:, :, ::stride, ::stride][:, :, :out_h, :out_w], weight, bias)
        return _activation(y, act)
    off = stride // 2
    hwc, hhc = fw // 2, fh // 2
    hwf, hhf = (fw - 1) // 2, (fh - 1) // 2
    pad_l = hwc * dil - off
    pad_t = hhc * dil - off
    pad_r = max(0, (out_w - 1) * stride + off + hwf * dil - (w - 1))
    pad_b = max(0, (out_h - 1) * stride + off + hhf * dil - (h - 1))
    if pad_l < 0 or pad_t < 0:
        x = x[:, :, max(0, -pad_t):, max(0, -pad_l):]
        pad_l, pad_t = max(0, pad_l), max(0, pad_t)
    x = F.pad(x, (pad_l, pad_r, pad_t, pad_b))
    y = F.conv2d(x, weight, bias, stride=stride, dilation=dil)
    return _activation(y[:, :, :out_h, :out_w], act)


class GraphNet(nn.Module):
    """Evaluates a list of layer records; holds the weights of "co2d" and "dens" layers."""

    def __init__(self, layers):
        super().__init__()
        self.layers = layers
        self.weights = nn.ParameterDict()
        self.biases = nn.ParameterDict()
        self.channels = GraphNet.channel_counts(layers)
        for i, layer in enumerate(layers):
            code = layer["code"]
            if code == "co2d":
                cin = self.channels[layer["in"][0]]
                k = layer["k"]
                w = torch.empty(layer["out"], cin, k, k)
                nn.init.normal_(w, 0.0, math.sqrt(2.0 / (cin * k * k)))
            elif code == "dens":
                w = torch.empty(layer["out"], layer["inputs"])
                nn.init.normal_(w, 0.0, math.sqrt(1.0 / layer["inputs"]))
            else:
                continue
            self.weights[str(i)] = nn.Parameter(w)
            self.biases[str(i)] = nn.Parameter(torch.zeros(layer["out"]))

    @staticmethod
    def channel_counts(layers):
        """The channel count of every layer's output."""
        channels = []
        for layer in layers:
            code = layer["code"]
            if code == "inpu":
                channels.append(layer["channels"])
            elif code in ("co2d", "dens"):
                channels.append(layer["out"])
            elif code == "conc":
                channels.append(sum(channels[j] for j in layer["in"]))
            else:
                channels.append(channels[layer["in"][0]])
        return channels

    def forward(self, x):
        values = []
        for i, layer in enumerate(self.layers):
            code = layer["code"]
            ins = [values[j] for j in layer.get("in", [])]
            if code == "inpu":
                v = x
            elif code == "co2d":
                v = conv_like_engine(ins[0], self.weights[str(i)], self.biases[str(i)],
                                     layer.get("stride", 1), layer.get("dil", 1), layer["act"])
            elif code == "relu":
                v = F.relu(ins[0])
            elif code == "upsb":
                v = F.interpolate(ins[0], scale_factor=2, mode="bilinear", align_corners=False)
            elif code == "ups2":
                v = F.interpolate(ins[0], scale_factor=2, mode="nearest")
            elif code == "avg2":
                v = F.avg_pool2d(ins[0], 2)
            elif code == "add ":
                v = ins[0] + ins[1]
            elif code == "conc":
                v = torch.cat(ins, dim=1)
            elif code == "gavg":
                v = ins[0].mean(dim=(2, 3), keepdim=True)
            elif code == "dens":
                # The runtime reads the input tensor in storage order (pixels, then channels).
                flat = ins[0].permute(0, 2, 3, 1).reshape(ins[0].shape[0], -1)
                v = _activation(flat @ self.weights[str(i)].t() + self.biases[str(i)], layer["act"])
                v = v[:, :, None, None]
            else:
                raise ValueError("unsupported code " + code)
            values.append(v)
        return values[-1]

    def multiply_adds_per_pixel(self, size=480):
        """Multiply-adds per input pixel for a size x size input."""
        scale = {}
        total = 0.0
        for i, layer in enumerate(self.layers):
            code = layer["code"]
            if code == "inpu":
                scale[i] = 1.0
                continue
            s = scale[layer["in"][0]]
            if code == "co2d":
                s = s / layer.get("stride", 1)
                cin = self.channels[layer["in"][0]]
                total += s * s * cin * layer["out"] * layer["k"] * layer["k"]
            elif code in ("upsb", "ups2"):
                s = s * 2
            elif code == "avg2":
                s = s / 2
            elif code == "dens":
                total += layer["inputs"] * layer["out"] / (size * size)
            elif code == "gavg":
                s = 1.0 / size
            scale[i] = s
        return total

    def parameter_count(self):
        return sum(p.numel() for p in self.parameters())


# Channel widths (full, 1/2, 1/4, 1/8 resolution) of the narrower network (the default of train.py
# and export.py; stages 1 to 7 and 9 to 21) and of the one it was widened from. The shipped network
# is wider: --widths 32,48,64,80 (tools/training/README.md).
WIDTHS = (24, 32, 48, 64)
FIRST_WIDTHS = (8, 16, 32, 48)


def qosh_layers(widths=WIDTHS, full_depth=1):
    """Encoder-decoder with three downsampling levels; output: corrected RGB and a mask logit.

    `full_depth` 3 x 3 convolutions run at full resolution after the input is joined in (the
    shipped network has one); more give a speck of one or two pixels more context at its own
    resolution.

    RGB = input + predicted change (so the identity is easy); the fourth channel is not
    squashed: the engine clamps the whole result to [0, 1], so a negative value means
    "leave this pixel exactly as it was".
    """
    c0, c1, c2, c3 = widths
    L = []

    def add(rec):
        L.append(rec)
        return len(L) - 1

    def conv(i, out, stride=1, dil=1, act="relu", k=3):
        return add({"code": "co2d", "in": [i], "out": out, "k": k, "stride": stride, "dil": dil, "act": act})

    x = add({"code": "inpu", "channels": 3})
    e1 = conv(x, c1, stride=2)            # 1/2
    e2 = conv(e1, c1)                     # 1/2
    e3 = conv(e2, c2, stride=2)           # 1/4
    e4 = conv(e3, c2)                     # 1/4
    e5 = conv(e4, c3, stride=2)           # 1/8
    e6 = conv(e5, c3)                     # 1/8
    e7 = conv(e6, c3, dil=2)              # 1/8, wider context
    t1 = conv(e7, c2, k=1, act="line")
    u1 = add({"code": "upsb", "in": [t1]})  # 1/4
    s1 = add({"code": "add ", "in": [u1, e4]})
    d1 = conv(s1, c2)                     # 1/4
    t2 = conv(d1, c1, k=1, act="line")
    u2 = add({"code": "upsb", "in": [t2]})  # 1/2
    s2 = add({"code": "add ", "in": [u2, e2]})
    d2 = conv(s2, c1)                     # 1/2
    t3 = conv(d2, c0, k=1, act="line")
    u3 = add({"code": "upsb", "in": [t3]})  # 1/1
    j3 = add({"code": "conc", "in": [u3, x]})
    d3 = conv(j3, c0)                     # full resolution
    for _ in range(full_depth - 1):
        d3 = conv(d3, c0)
    delta = conv(d3, 3, act="line")
    rgb = add({"code": "add ", "in": [delta, x]})
    mask = conv(d3, 1, act="line")
    add({"code": "conc", "in": [rgb, mask]})
    return L


def full_depth_of(state):
    """How many full-resolution convolutions the network of a state dict has (see qosh_layers):
    each one more adds one convolution to the graph."""
    base = sum(1 for layer in qosh_layers() if layer["code"] == "co2d")
    return 1 + sum(1 for key in state if key.startswith("weights.")) - base


def network_for(state, widths):
    """A GraphNet of the graph `state` was trained as, holding its weights."""
    net = GraphNet(qosh_layers(widths, full_depth_of(state)))
    net.load_state_dict(state)
    return net


def deepen(net, shallow_state, widths):
    """Loads a network with fewer full-resolution convolutions into `net` so that it computes
    exactly what the shallow one did: the added convolutions start as the identity, which a ReLU
    after a ReLU keeps, and every later layer keeps its weights, moved past the added ones."""
    shallow_depth = full_depth_of(shallow_state)
    added = full_depth_of(net.state_dict()) - shallow_depth
    # The last full-resolution convolution of the shallow graph: the input is joined in at the
    # same place at every depth, and every layer up to that convolution keeps its index.
    joined = next(i for i, layer in enumerate(qosh_layers(widths)) if layer["code"] == "conc")
    last_full = joined + shallow_depth
    with torch.no_grad():
        for key, value in shallow_state.items():
            kind, index = key.split(".")
            index = int(index)
            moved = index if index <= last_full else index + added
            getattr(net, kind)[str(moved)].copy_(value)
        for index in range(last_full + 1, last_full + 1 + added):
            w = net.weights[str(index)]
            w.zero_()
            centre = w.shape[-1] // 2
            w[torch.arange(w.shape[0]), torch.arange(w.shape[0]), centre, centre] = 1.0
            net.biases[str(index)].zero_()


def parse_widths(text):
    """Widths given on a command line as "24,32,48,64"."""
    return tuple(int(v) for v in text.split(","))


def mask_bias(net):
    """The bias of the mask channel: the one-channel convolution before the final concatenation."""
    return net.biases[str(len(net.layers) - 2)]


def sharpen_mask(net, threshold, sharpness):
    """Rewrites the mask channel m as sharpness x (m - threshold) + 0.5: the blend (the mask
    clamped to [0, 1]) then opens from threshold - 0.5 / sharpness and is whole from threshold +
    0.5 / sharpness, a crisper decision at a chosen confidence."""
    index = str(len(net.layers) - 2)
    with torch.no_grad():
        net.weights[index].mul_(sharpness)
        net.biases[index].copy_(sharpness * (net.biases[index] - threshold) + 0.5)


def channel_map(narrow_widths, wide_widths):
    """For every layer of the network built with `narrow_widths`, the index of each of its
    channels in the same graph built with `wide_widths`: widened layers keep their leading
    channels, a concatenation places its parts after the wider parts before them."""
    narrow = qosh_layers(narrow_widths)
    wide_channels = GraphNet.channel_counts(qosh_layers(wide_widths))
    maps = []
    for layer in narrow:
        code = layer["code"]
        if code == "inpu":
            maps.append(list(range(layer["channels"])))
        elif code == "co2d":
            maps.append(list(range(layer["out"])))
        elif code == "conc":
            m, offset = [], 0
            for j in layer["in"]:
                m += [offset + c for c in maps[j]]
                offset += wide_channels[j]
            maps.append(m)
        else:
            maps.append(maps[layer["in"][0]])
    return narrow, maps


def widen(net, wide_widths, narrow_state, narrow_widths):
    """Loads the weights of a narrower network of the same graph into `net` (built with
    `wide_widths`) so that it computes exactly what the narrow one did: the old weights keep
    their places and the weights that read the new channels start at zero. The new channels'
    own filters keep their random start, so they learn from the first step."""
    narrow, maps = channel_map(narrow_widths, wide_widths)
    with torch.no_grad():
        for i, layer in enumerate(narrow):
            if layer["code"] != "co2d":
                continue
            w_old, b_old = narrow_state["weights.%d" % i], narrow_state["biases.%d" % i]
            w, b = net.weights[str(i)], net.biases[str(i)]
            old_cols = set(maps[layer["in"][0]])
            rows = torch.arange(w_old.shape[0])
            cols = torch.tensor(maps[layer["in"][0]])
            new_cols = torch.tensor([c for c in range(w.shape[1]) if c not in old_cols],
                                    dtype=torch.long)
            w[rows[:, None], new_cols[None, :]] = 0.0
            w[rows[:, None], cols[None, :]] = w_old
            b[rows] = b_old


def facesize_layers():
    """256 x 256 x 3 -> 1 x 1 x 1: eight strided 3 x 3 convolutions, the last with a sigmoid."""
    L = [{"code": "inpu", "channels": 3}]
    widths = [4, 8, 8, 8, 8, 8, 8]
    for w in widths:
        L.append({"code": "co2d", "in": [len(L) - 1], "out": w, "k": 3, "stride": 2, "dil": 1, "act": "relu"})
    L.append({"code": "co2d", "in": [len(L) - 1], "out": 1, "k": 3, "stride": 2, "dil": 1, "act": "sigm"})
    return L
