#!/usr/bin/python3
"""Draws a 2-D mesh file's level set before and after reinitialization.

    plot_reinit.py MESH_FILE DISTANCES_FILE OUTPUT.png [--iso V]

DISTANCES_FILE is what `tharnwick-reinit MESH_FILE -o DISTANCES_FILE` writes:
one distance per line in node order. Both panels share one colour scale and
contour lines every 0.1, and show the iso-line in black. Needs Debian's python3-matplotlib.
"""
import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import matplotlib.tri as mtri  # noqa: E402
import numpy as np  # noqa: E402

NODES_PER_TYPE = {1: 3, 2: 4, 3: 4, 4: 6, 5: 8}


def read_mesh(path):
    """The node coordinates, phi values and triangles of a 2-D mesh file."""
    with open(path) as f:
        lines = f.read().splitlines()
    tokens = " ".join(lines).split()
    if tokens[:2] != ["THARNWICK_MESH_ASCII", "1"] or tokens[2] != "DIM" or tokens[3] != "2":
        raise SystemExit(f"{path}: not a 2-D mesh file")
    # The node block is line by line: find the line with the count.
    for line_number, line in enumerate(lines):
        words = line.split()
        if "NODES" in words:
            count = int(words[words.index("NODES") + 1])
            break
    rows = [line.split() for line in lines[line_number + 1:line_number + 1 + count]]
    xy = np.array([[float(r[0]), float(r[1])] for r in rows])
    phi = np.array([float(r[3]) for r in rows])
    rest = " ".join(lines[line_number + 1 + count:]).split()
    elements = int(rest[rest.index("ELEMENTS") + 1])
    at = rest.index("ELEMENTS") + 2
    triangles = []
    for _ in range(elements):
        code = int(rest[at])
        corners = [int(v) for v in rest[at + 1:at + 1 + NODES_PER_TYPE[code]]]
        at += 1 + NODES_PER_TYPE[code]
        if code == 1:
            triangles.append(corners)
        elif code == 2:
            triangles += [[corners[0], corners[1], corners[2]], [corners[0], corners[2], corners[3]]]
        else:
            raise SystemExit(f"{path}: element type {code} is not 2-D")
    return xy, phi, np.array(triangles)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mesh_file")
    parser.add_argument("distances_file")
    parser.add_argument("output")
    parser.add_argument("--iso", type=float, default=0.0)
    args = parser.parse_args()

    xy, phi, triangles = read_mesh(args.mesh_file)
    distance = np.loadtxt(args.distances_file)
    if distance.shape != phi.shape:
        raise SystemExit("the distances file does not have one line per node")
    triangulation = mtri.Triangulation(xy[:, 0], xy[:, 1], triangles)
    # The colour scale and the contour lines (every 0.1) follow the distances,
    # so that the level set as read shows how far from a distance it is.
    limit = abs(distance).max()
    levels = np.linspace(-limit, limit, 21)
    lines = np.arange(-np.ceil(abs(phi - args.iso).max() * 10), np.ceil(limit * 10) + 1) / 10
    lines = lines[lines != 0.0]

    figure, axes = plt.subplots(1, 2, figsize=(10, 4.6), constrained_layout=True)
    panels = [(phi - args.iso, "level set as read"), (distance, "after reinitialization")]
    for axis, (values, title) in zip(axes, panels):
        filled = axis.tricontourf(triangulation, values, levels=levels, cmap="RdBu_r",
                                  extend="both")
        axis.tricontour(triangulation, values, levels=lines, colors="0.3", linewidths=0.5)
        axis.tricontour(triangulation, values, levels=[0.0], colors="black", linewidths=2.0)
        axis.set_title(title)
        axis.set_aspect("equal")
        axis.set_xlabel("x")
        axis.set_ylabel("y")
    figure.colorbar(filled, ax=axes, shrink=0.9, label="value minus iso value (lines every 0.1)")
    figure.savefig(args.output, dpi=110)


if __name__ == "__main__":
    main()
