#!/usr/bin/python3
# A stand-in for the outside upscaler with its command line (-i -o -n -s -f -m -g -v). It writes
# the source scaled by -s (nearest neighbour) as PNG and, with -v, prints GPU lines. It records
# every start (argument vector and working folder) in starts.jsonl beside itself and behaves as
# fake_config.json beside itself says:
#   exit_code        exit code of a run (default 0); exit_by_gpu {"1": 3} per -g value
#   output           "scaled" (default), "none", "empty" or "transparent"
#   gpu_lines        lines printed with -v; probe_padding: bytes of filler printed before them
#   probe_text       raw text printed with -v instead of the lines; probe_exit: exit code with -v
#   copy_input_to    copies the -i file there
#   hang             starts a grandchild (pid in grandchild.pid, written whole or not at all),
#                    then waits for ever; done before the slow imports, so a short time-out still
#                    finds the grandchild started unless the machine is very slow
#   hold             writes half of the PNG, creates "holding" and waits for a "release" file
import json
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
config = {}
config_path = os.path.join(here, "fake_config.json")
if os.path.exists(config_path):
    with open(config_path) as f:
        config = json.load(f)

argv = sys.argv[1:]
with open(os.path.join(here, "starts.jsonl"), "a") as f:
    f.write(json.dumps({"argv": argv, "cwd": os.getcwd()}) + "\n")

if config.get("hang"):
    child = subprocess.Popen(["sleep", "1000"])
    with open(os.path.join(here, "grandchild.pid.part"), "w") as f:
        f.write(str(child.pid))
    os.replace(os.path.join(here, "grandchild.pid.part"), os.path.join(here, "grandchild.pid"))
    open(os.path.join(here, "holding"), "w").close()
    while True:
        time.sleep(1)

from PIL import Image  # noqa: E402 (slow: only the runs that write an image need it)


def arg(name, default=None):
    if name in argv:
        i = argv.index(name)
        if i + 1 < len(argv):
            return argv[i + 1]
    return default


source = arg("-i")
output = arg("-o")
scale = int(arg("-s", "4"))
gpu = arg("-g")
verbose = "-v" in argv

if config.get("copy_input_to") and source:
    shutil.copyfile(source, config["copy_input_to"])

if verbose:
    sys.stdout.write("x" * int(config.get("probe_padding", 0)))
    if "probe_text" in config:
        sys.stdout.write(config["probe_text"])
    for line in config.get("gpu_lines", []):
        sys.stdout.write(line + "\n")
    sys.stdout.flush()

if verbose and "probe_exit" in config:
    sys.exit(int(config["probe_exit"]))

code = int(config.get("exit_code", 0))
if gpu is not None and gpu in config.get("exit_by_gpu", {}):
    code = int(config["exit_by_gpu"][gpu])
if code != 0:
    sys.exit(code)

mode = config.get("output", "scaled")
if mode == "none":
    if output and os.path.exists(output):
        os.remove(output)
    sys.exit(0)
if mode == "empty":
    open(output, "wb").close()
    sys.exit(0)

image = Image.open(source)
has_alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
image = image.convert("RGBA" if has_alpha else "RGB")
big = image.resize((image.width * scale, image.height * scale), Image.NEAREST)
if mode == "transparent":
    big = Image.new("RGBA", big.size, (0, 0, 0, 0))
dpi = image.info.get("dpi", (96, 96))
scratch = os.path.join(here, "last_output.png")
big.save(scratch, "PNG", dpi=dpi)
with open(scratch, "rb") as f:
    data = f.read()
with open(output, "wb") as f:
    if config.get("hold"):
        f.write(data[: len(data) // 2])
        f.flush()
        open(os.path.join(here, "holding"), "w").close()
        while not os.path.exists(os.path.join(here, "release")):
            time.sleep(0.01)
        f.write(data[len(data) // 2 :])
    else:
        f.write(data)
sys.exit(0)
