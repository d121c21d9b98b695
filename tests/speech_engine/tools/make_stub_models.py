#!/usr/bin/env python3
"""Tiny stand-ins of the speech model for the engine tests, written into the given folder.

They take the real model's inputs (tokens i64 [1, n], style f32 [1, 256], speed f32 [1]) and give
`audio`. stub.onnx echoes its input: the token ids times the speed, then the 256 style values.
The others give a wrong, an extreme or a silent output. variant.onnx answers differently from stub.onnx,
and variant.patch turns stub.onnx into it, in the form the processor-variant code reads.

Run with Debian's interpreter (python3-onnx): PYENV_VERSION=system python3 make_stub_models.py DIR
"""
import base64
import json
import os
import sys
import zlib

from onnx import TensorProto, checker, helper


def inputs():
    return [
        helper.make_tensor_value_info("tokens", TensorProto.INT64, [1, "n"]),
        helper.make_tensor_value_info("style", TensorProto.FLOAT, [1, 256]),
        helper.make_tensor_value_info("speed", TensorProto.FLOAT, [1]),
    ]


def save(path, nodes, initializers, out_type=TensorProto.FLOAT):
    graph = helper.make_graph(nodes, "stub", inputs(),
                              [helper.make_tensor_value_info("audio", out_type, ["samples"])],
                              initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    checker.check_model(model)
    with open(path, "wb") as f:
        f.write(model.SerializeToString())


def echo(negate=False, double=False):
    flat = helper.make_tensor("flat", TensorProto.INT64, [1], [-1])
    nodes = [
        helper.make_node("Cast", ["tokens"], ["ids"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["ids", "speed"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "flat"], ["spoken"]),
        helper.make_node("Reshape", ["style", "flat"], ["styled"]),
    ]
    last = "styled"
    if negate:
        nodes.append(helper.make_node("Neg", ["styled"], ["negated"]))
        last = "negated"
    if double:
        nodes.append(helper.make_node("Concat", ["spoken", last], ["floats"], axis=0))
        nodes.append(helper.make_node("Cast", ["floats"], ["audio"], to=TensorProto.DOUBLE))
        return nodes, [flat], TensorProto.DOUBLE
    nodes.append(helper.make_node("Concat", ["spoken", last], ["audio"], axis=0))
    return nodes, [flat], TensorProto.FLOAT


def expanded(samples):
    shape = helper.make_tensor("shape", TensorProto.INT64, [1], [samples])
    return [helper.make_node("Expand", ["speed", "shape"], ["audio"])], [shape]


def silent():
    zero = helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0])
    shape = helper.make_tensor("shape", TensorProto.INT64, [1], [300])
    return [helper.make_node("Expand", ["zero", "shape"], ["audio"])], [zero, shape]


def patch_between(source, target):
    """One record replacing the middle in which the two files differ."""
    head = 0
    while head < min(len(source), len(target)) and source[head] == target[head]:
        head += 1
    tail = 0
    while (tail < min(len(source), len(target)) - head
           and source[-1 - tail] == target[-1 - tail]):
        tail += 1
    records = [[head, len(source) - head - tail,
                base64.b64encode(target[head:len(target) - tail]).decode("ascii")]]
    return base64.b64encode(zlib.compress(json.dumps(records).encode("utf-8"))).decode("ascii")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name)
    nodes, inits, out = echo()
    save(at("stub.onnx"), nodes, inits, out)
    nodes, inits, out = echo(double=True)
    save(at("double.onnx"), nodes, inits, out)
    nodes, inits, out = echo(negate=True)
    save(at("variant.onnx"), nodes, inits, out)
    for name, samples in (("longest.onnx", 4320000), ("too_long.onnx", 4320001), ("empty.onnx", 0)):
        save(at(name), *expanded(samples))
    save(at("silent.onnx"), *silent())
    with open(at("garbage.onnx"), "wb") as f:
        f.write(b"\x08\x07garbage, not a model\xff\xfe" * 40)
    with open(at("stub.onnx"), "rb") as f:
        source = f.read()
    with open(at("variant.onnx"), "rb") as f:
        target = f.read()
    with open(at("variant.patch"), "w") as f:
        f.write(patch_between(source, target))


if __name__ == "__main__":
    main(sys.argv[1])
