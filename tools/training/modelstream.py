"""Writes the runtime's model stream (version 5, little-endian) from a GraphNet."""

import struct

import numpy as np

VERSION = 5


def _code(text):
    b = text.encode("ascii")
    if len(b) != 4:
        raise ValueError("four-character code expected: %r" % text)
    return b


def _i32(*values):
    return struct.pack("<%di" % len(values), *values)


def _f32(array):
    return np.ascontiguousarray(array, dtype="<f4").tobytes()


def model_stream(net, timestamp=1, stride_offset=0, outputs=None):
    """Bytes of a version-5 stream: header, output list, "LAYS", one record per layer."""
    layers = net.layers
    inputs = sum(1 for layer in layers if layer["code"] == "inpu")
    if outputs is None:
        outputs = [len(layers) - 1]
    out = bytearray()
    out += b"NNin" + _i32(VERSION)
    out += _i32(timestamp, inputs, stride_offset, 0, 0)
    out += _i32(len(layers))
    out += _i32(len(outputs), *outputs)
    out += b"LAYS"
    for i, layer in enumerate(layers):
        inbound = list(layer.get("in", []))
        if len(inbound) > 10:
            raise ValueError("more than ten inputs")
        out += _i32(*(inbound + [-1] * (10 - len(inbound))))
        code = layer["code"]
        out += _code(code)
        if code == "inpu":
            out += _i32(layer["channels"])
        elif code == "co2d":
            w = net.weights[str(i)].detach().cpu().numpy()  # out, in, fh, fw
            b = net.biases[str(i)].detach().cpu().numpy()
            cout, cin, fh, fw = w.shape
            stride, dil = layer.get("stride", 1), layer.get("dil", 1)
            out += _i32(stride, stride, dil, dil)
            out += _code(layer["act"])
            out += _i32(cout, fw, fh, cin)
            # element ((o * FH + y) * FW + x) * Cin + i
            out += _f32(w.transpose(0, 2, 3, 1))
            out += _i32(len(b)) + _f32(b)
        elif code == "dens":
            w = net.weights[str(i)].detach().cpu().numpy()  # out, in
            b = net.biases[str(i)].detach().cpu().numpy()
            out += _code(layer["act"])
            out += _i32(w.shape[1], w.shape[0])
            out += _f32(w.T)  # element i * Cout + o
            out += _i32(len(b)) + _f32(b)
        elif code == "avg2":
            out += _i32(2, 2, 2, 2)
        elif code in ("relu", "upsb", "ups2", "add ", "conc", "gavg"):
            pass
        else:
            raise ValueError("no writer for code " + code)
    return bytes(out)
