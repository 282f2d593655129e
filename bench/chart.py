#!/usr/bin/python3
"""Draws a benchmark result file's table as an SVG chart beside it:
bench/chart.py bench/results/bench-<stamp>.txt [...] writes bench-<stamp>.svg.

One group of bars per scenario, one bar per tool: the median wall time, the
minimum-maximum range as error bars, ours in one colour and the others in
greys. A result file without the download table (verified installs only)
gets no chart. bench.py calls chart_for() after writing each result file."""

import re
import sys
from pathlib import Path

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the back end)

# scenario, tool, wall median [min-max]: a row of the table bench.py writes.
ROW = re.compile(r"^(\S+)\s+(ours|curl|wget|lftp)\s+([\d.]+) \[([\d.]+)-([\d.]+)\]")
OURS = "#1e50c8"  # the program's icon blue
OTHERS = ["#5a5a5a", "#8c8c8c", "#bdbdbd"]


def read_rows(text):
    """[(scenario, tool, median, low, high)] in the table's order."""
    rows = []
    for line in text.splitlines():
        m = ROW.match(line)
        if m:
            rows.append((m[1], m[2], float(m[3]), float(m[4]), float(m[5])))
    return rows


def kind(rows):
    """"TLS" when every scenario runs over TLS, else "plain"."""
    return "TLS" if all(r[0].endswith("-tls") for r in rows) else "plain"


def chart_for(result):
    """Writes the chart of the result file `result`; its path, or None
    when the file holds no download table."""
    result = Path(result)
    text = result.read_text()
    rows = read_rows(text)
    if not rows:
        return None
    scenarios = list(dict.fromkeys(r[0] for r in rows))
    tools = list(dict.fromkeys(r[1] for r in rows))
    others = [t for t in tools if t != "ours"]
    colours = {t: OTHERS[i % len(OTHERS)] for i, t in enumerate(others)}
    colours["ours"] = OURS
    width = 0.8 / len(tools)
    fig, ax = plt.subplots(figsize=(max(4.0, 1.6 * len(scenarios) + 1.5), 4.2))
    for i, tool in enumerate(tools):
        xs, medians, below, above = [], [], [], []
        for j, scenario in enumerate(scenarios):
            for s, t, median, low, high in rows:
                if (s, t) == (scenario, tool):
                    xs.append(j + (i - (len(tools) - 1) / 2) * width)
                    medians.append(median)
                    below.append(median - low)
                    above.append(high - median)
        ax.bar(xs, medians, width * 0.92, yerr=[below, above], capsize=3, label=tool,
               color=colours[tool], edgecolor="black", linewidth=0.4,
               error_kw={"elinewidth": 0.8, "ecolor": "black"})
    ax.set_xticks(range(len(scenarios)))
    ax.set_xticklabels(scenarios)
    ax.set_xlabel("scenario")
    ax.set_ylabel("wall time, median (s); bars: min–max")
    runs = re.search(r"(\d+) runs? per tool", text)
    stamp = result.stem.split("-", 1)[-1]
    ax.set_title("Download benchmark, %s, %s%s" % (kind(rows), stamp,
                                                  ", %s runs" % runs[1] if runs else ""), fontsize=10)
    ax.set_ylim(bottom=0)
    ax.grid(axis="y", linewidth=0.3)
    ax.set_axisbelow(True)
    ax.legend(title="tool", fontsize=8, title_fontsize=8)
    fig.tight_layout()
    path = result.with_suffix(".svg")
    # A fixed id and no date, so that drawing the same table again gives the same file.
    plt.rcParams["svg.hashsalt"] = "kvn7"
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)
    return path


def main():
    for name in sys.argv[1:]:
        path = chart_for(name)
        print("%s: %s" % (name, path if path else "no download table, no chart"))


if __name__ == "__main__":
    main()
