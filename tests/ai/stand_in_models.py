#!/usr/bin/python3
"""Writes the stand-in ONNX models of the background-removal tests into a folder.

The stand-ins are not segmentation networks: each pixel's foreground value is its channel
maximum minus its channel minimum, so coloured artwork on a white or grey page is foreground.
Usage: stand_in_models.py <folder> [<name> ...] (every model when no name is given).
"""
import os
import sys

import onnx
from onnx import TensorProto, helper

FLOAT = TensorProto.FLOAT


def colourfulness(name, input_type, input_shape, output_type=FLOAT, output_nan=False):
    nodes = [
        helper.make_node("ReduceMax", ["image"], ["high"], axes=[1], keepdims=1),
        helper.make_node("ReduceMin", ["image"], ["low"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["high", "low"], ["spread"]),
    ]
    inputs = ["image"]
    if input_type != FLOAT:
        nodes.insert(0, helper.make_node("Cast", ["raw"], ["image"], to=FLOAT))
        inputs = ["raw"]
    last = "spread"
    if output_nan:  # the square root of a negative number
        nodes.append(helper.make_node("Constant", [], ["one"], value=helper.make_tensor("one", FLOAT, [], [1.0])))
        nodes.append(helper.make_node("Add", ["spread", "one"], ["shifted"]))
        nodes.append(helper.make_node("Neg", ["shifted"], ["negative"]))
        nodes.append(helper.make_node("Sqrt", ["negative"], ["nan"]))
        last = "nan"
    if output_type != FLOAT:
        nodes.append(helper.make_node("Cast", [last], ["probability_mask"], to=output_type))
    else:
        nodes.append(helper.make_node("Identity", [last], ["probability_mask"]))
    out_shape = [1, 1] + list(input_shape[2:])
    graph = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info(inputs[0], input_type, input_shape)],
        [helper.make_tensor_value_info("probability_mask", output_type, out_shape)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="qelvo stand-in")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


MODELS = {
    "ben2_base_fp16": lambda n: colourfulness(n, FLOAT, [1, 3, 1024, 1024]),
    "stand_in_dynamic": lambda n: colourfulness(n, FLOAT, [1, 3, "height", "width"]),
    "stand_in_64": lambda n: colourfulness(n, FLOAT, [1, 3, 64, 64]),
    "stand_in_half": lambda n: colourfulness(n, FLOAT, [1, 3, 1024, 1024], output_type=TensorProto.FLOAT16),
    "stand_in_nan": lambda n: colourfulness(n, FLOAT, [1, 3, 1024, 1024], output_nan=True),
    "broken_int": lambda n: colourfulness(n, TensorProto.INT32, [1, 3, 1024, 1024]),
    "broken_3d": lambda n: colourfulness(n, FLOAT, [1, 3, 64]),
    "broken_gray": lambda n: colourfulness(n, FLOAT, [1, 1, 64, 64]),
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    names = sys.argv[2:] or list(MODELS)
    os.makedirs(folder, exist_ok=True)
    for name in names:
        onnx.save(MODELS[name](name), os.path.join(folder, name + ".onnx"))


if __name__ == "__main__":
    main()
