"""Reads the weights of a version-5 model stream back into a GraphNet of the same graph.

The shipped resources/Qosh.cnn is the only lasting record of a trained network; this turns it
into a PyTorch state again, so that training can go on from it:

    /usr/bin/python3 streamreader.py ../../resources/Qosh.cnn checkpoints/shipped.pt

It reads exactly what modelstream.py writes (and checks the graph against qosh_layers).
"""

import argparse
import struct

import numpy as np
import torch

import qosh_net


class _Cursor:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("stream ends early at byte %d" % self.at)
        b = self.data[self.at:self.at + n]
        self.at += n
        return b

    def i32(self, n=1):
        v = struct.unpack("<%di" % n, self.take(4 * n))
        return v if n > 1 else v[0]

    def code(self):
        return self.take(4).decode("ascii")

    def f32(self, n):
        return np.frombuffer(self.take(4 * n), dtype="<f4").astype(np.float32)


def read_stream(data):
    """Layer records (as qosh_net builds them) and {layer index: (weight, bias)} of a stream."""
    c = _Cursor(data)
    if c.take(4) != b"NNin" or c.i32() != 5:
        raise ValueError("not a version-5 model stream")
    c.i32(5)  # timestamp, inputs, stride offset, two reserved words
    count = c.i32()
    for _ in range(c.i32()):
        c.i32()  # output layer indices
    if c.take(4) != b"LAYS":
        raise ValueError("layer section missing")
    layers, params = [], {}
    for i in range(count):
        inbound = [j for j in c.i32(10) if j >= 0]
        code = c.code()
        rec = {"code": code}
        if inbound:
            rec["in"] = inbound
        if code == "inpu":
            rec["channels"] = c.i32()
        elif code == "co2d":
            sx, _, dx, _ = c.i32(4)
            rec["act"] = c.code()
            cout, fw, fh, cin = c.i32(4)
            w = c.f32(cout * fh * fw * cin).reshape(cout, fh, fw, cin).transpose(0, 3, 1, 2)
            b = c.f32(c.i32())
            rec.update({"out": cout, "k": fw, "stride": sx, "dil": dx})
            params[i] = (w, b)
        elif code == "dens":
            rec["act"] = c.code()
            n_in, n_out = c.i32(2)
            w = c.f32(n_in * n_out).reshape(n_in, n_out).T
            b = c.f32(c.i32())
            rec.update({"inputs": n_in, "out": n_out})
            params[i] = (w, b)
        elif code == "avg2":
            c.i32(4)
        elif code not in ("relu", "upsb", "ups2", "add ", "conc", "gavg"):
            raise ValueError("no reader for code " + code)
        layers.append(rec)
    if c.at != len(data):
        raise ValueError("%d bytes after the last layer" % (len(data) - c.at))
    return layers, params


def _graph_fields(rec):
    """What a layer record says about the graph (stride and dilation default to 1)."""
    return (rec["code"], rec.get("in"), rec.get("channels"), rec.get("out"), rec.get("k"),
            rec.get("stride", 1), rec.get("dil", 1), rec.get("act"))


def load_into(net, data):
    """Copies a stream's weights into `net`; the stream must have exactly net's graph."""
    layers, params = read_stream(data)
    if len(layers) != len(net.layers):
        raise ValueError("stream has %d layers, the network %d" % (len(layers), len(net.layers)))
    for i, (got, want) in enumerate(zip(layers, net.layers)):
        if _graph_fields(got) != _graph_fields(want):
            raise ValueError("layer %d differs: %r / %r" % (i, got, want))
    with torch.no_grad():
        for i, (w, b) in params.items():
            net.weights[str(i)].copy_(torch.from_numpy(np.ascontiguousarray(w)))
            net.biases[str(i)].copy_(torch.from_numpy(b))
    return net


def load_network(path, widths=qosh_net.WIDTHS):
    """A GraphNet of qosh_layers(widths) holding the weights of the stream file at path."""
    net = qosh_net.GraphNet(qosh_net.qosh_layers(widths))
    with open(path, "rb") as f:
        return load_into(net, f.read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stream")
    ap.add_argument("checkpoint")
    ap.add_argument("--widths", default=",".join(map(str, qosh_net.WIDTHS)))
    args = ap.parse_args()
    net = load_network(args.stream, qosh_net.parse_widths(args.widths))
    torch.save({"net": net.state_dict(), "step": 0}, args.checkpoint)
    print("%s: %d parameters -> %s" % (args.stream, net.parameter_count(), args.checkpoint))


if __name__ == "__main__":
    main()
