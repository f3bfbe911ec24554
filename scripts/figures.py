#!/usr/bin/env python3
"""Turns the JSON output of the benchmark programs into the tables and plots
of docs/ (used by scripts/measure-figures.sh).

    figures.py RESULTS_DIR DOCS_DIR

RESULTS_DIR holds <program>.<n>.json, one file a pass, for this tree and,
when a baseline was measured, <program>.baseline.<n>.json from the other
build, run in turn with it.  Figures are medians over the passes.
"""
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load(results, program, baseline=False):
    """Median of every benchmark's time and counters over the passes."""
    tag = ".baseline." if baseline else "."
    passes = sorted(f for f in os.listdir(results)
                    if f.startswith(program + tag) and f[len(program + tag):-5].isdigit())
    if not passes:
        return None
    samples = {}
    for name in passes:
        with open(os.path.join(results, name)) as f:
            data = json.load(f)
        for run in data["benchmarks"]:
            if run.get("error_occurred") or run.get("run_type") == "aggregate":
                continue
            samples.setdefault(run["name"], []).append(run)
    medians = {}
    for name, runs in samples.items():
        merged = dict(runs[0])
        for key, value in runs[0].items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                merged[key] = statistics.median(r[key] for r in runs if key in r)
        medians[name] = merged
    return medians


def micros(run):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run.get("time_unit", "ns")]
    return run["real_time"] * scale


def fmt_us(value):
    if value is None:
        return "-"
    if value >= 1000:
        return f"{value / 1000:.2f} ms"
    return f"{value:.1f} µs"


def get(runs, name):
    if runs is None or name not in runs:
        return None
    return micros(runs[name])


def table(title, rows, runs, base, note=None):
    out = [f"### {title}", ""]
    if note:
        out += [note, ""]
    if base is not None:
        out += ["| Benchmark | before | after | after / before |", "|---|---|---|---|"]
    else:
        out += ["| Benchmark | time |", "|---|---|"]
    for label, name in rows:
        now = get(runs, name)
        if base is not None:
            old = get(base, name)
            ratio = f"{now / old:.2f}" if now is not None and old else "-"
            out.append(f"| {label} | {fmt_us(old)} | {fmt_us(now)} | {ratio} |")
        else:
            out.append(f"| {label} | {fmt_us(now)} |")
    return out + [""]


def scaling(results, docs):
    runs = load(results, "bench_scaling")
    base = load(results, "bench_scaling", baseline=True)
    if runs is None:
        return []
    counts = [1, 2, 4, 8, 16]
    families = [("ShowHide", "show or hide (overlay_set_visibility)"),
                ("CreateDestroy", "create or destroy of a raw overlay"),
                ("TextUpdate", "source text update with a new string")]
    out = ["### Client processes at once (`bench_scaling`)", "",
           "Each process calls for the same window with an overlay of its own on a channel "
           "of its own; calls per second are the total of all processes, p50 and p99 are of "
           "single calls.", ""]
    header = "| Calls | processes | calls/s | p50 | p99 |"
    if base is not None:
        header = "| Calls | processes | calls/s before | calls/s after | p50 after | p99 after |"
    out += [header, "|" + "---|" * (header.count("|") - 1)]
    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4))
    for (family, label), colour in zip(families, ("tab:blue", "tab:orange", "tab:green")):
        series = {"now": [], "base": []}
        for n in counts:
            name = f"BM_{family}Processes/processes:{n}/iterations:1/manual_time"
            run = runs.get(name)
            old = base.get(name) if base else None
            if run is None:
                continue
            series["now"].append((n, run["calls_per_s"], run["p50_us"], run["p99_us"]))
            if old is not None:
                series["base"].append((n, old["calls_per_s"], old["p50_us"], old["p99_us"]))
            if base is not None:
                before = f"{old['calls_per_s']:.0f}" if old else "-"
                out.append(f"| {label} | {n} | {before} | {run['calls_per_s']:.0f} | "
                           f"{fmt_us(run['p50_us'])} | {fmt_us(run['p99_us'])} |")
            else:
                out.append(f"| {label} | {n} | {run['calls_per_s']:.0f} | "
                           f"{fmt_us(run['p50_us'])} | {fmt_us(run['p99_us'])} |")
        for key, style in (("now", "-o"), ("base", ":x")):
            points = series[key]
            if not points:
                continue
            tag = "" if key == "now" else " (before)"
            xs = [p[0] for p in points]
            left.plot(xs, [p[1] for p in points], style, color=colour, label=label + tag)
            if key == "now":
                right.plot(xs, [p[2] for p in points], "-o", color=colour, label=label + ", p50")
                right.plot(xs, [p[3] for p in points], "--^", color=colour,
                           label=label + ", p99")
    for axis in (left, right):
        axis.set_xscale("log", base=2)
        axis.set_xticks(counts, [str(n) for n in counts])
        axis.set_xlabel("client processes")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=7)
    left.set_ylabel("calls per second, all processes")
    right.set_ylabel("µs per call")
    right.set_yscale("log")
    figure.tight_layout()
    figure.savefig(os.path.join(docs, "scaling-processes.png"), dpi=110)
    plt.close(figure)
    return out + ["", "![calls per second and latency against client processes]"
                  "(scaling-processes.png)", ""]


def text_curves(results, docs):
    runs = load(results, "bench_scaling")
    if runs is None:
        return []
    sizes = [16, 48, 120]
    lengths = [8, 29, 64]
    by_size = [get(runs, f"BM_TextUpdateBySize/size:{s}") for s in sizes]
    by_length = [get(runs, f"BM_TextUpdateByLength/chars:{n}") for n in lengths]
    out = ["### Text update against font size and length (`bench_scaling`)", "",
           "A shown source text updated with a new string (new driver overlay, layout, "
           "outlined 4-bit drawing, submit).", "",
           "| font size (29 characters) | time | | characters (48 px) | time |",
           "|---|---|---|---|---|"]
    for i in range(3):
        out.append(f"| {sizes[i]} px | {fmt_us(by_size[i])} | | {lengths[i]} | "
                   f"{fmt_us(by_length[i])} |")
    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6))
    if all(v is not None for v in by_size):
        left.plot(sizes, by_size, "-o")
    if all(v is not None for v in by_length):
        right.plot(lengths, by_length, "-o")
    left.set_xlabel("font size, px (29 characters)")
    right.set_xlabel("characters (48 px)")
    for axis in (left, right):
        axis.set_ylabel("µs per update")
        axis.set_ylim(bottom=0)
        axis.grid(True, alpha=0.3)
    figure.tight_layout()
    figure.savefig(os.path.join(docs, "text-update-curves.png"), dpi=110)
    plt.close(figure)
    return out + ["", "![text update against font size and length](text-update-curves.png)", ""]


MARKER = "<!-- Written by scripts/measure-figures.sh from here on: edit the text above only. -->"


def main():
    results, docs = sys.argv[1], sys.argv[2]
    os.makedirs(docs, exist_ok=True)
    text = load(results, "bench_text")
    text_base = load(results, "bench_text", baseline=True)
    glyph = load(results, "bench_glyphcast")
    glyph_base = load(results, "bench_glyphcast", baseline=True)
    api = load(results, "bench_api")
    api_base = load(results, "bench_api", baseline=True)
    registry = load(results, "bench_registry")
    registry_base = load(results, "bench_registry", baseline=True)

    out = ["# Measured figures", "",
           "Written by `scripts/measure-figures.sh`: medians over the passes of each "
           "program; figures side by side were measured together"
           + (" (before: the baseline build, its passes taken in turn with this one's)."
              if text_base is not None else "."), ""]
    if text is not None:
        out += table("Text paths (`bench_text`)", [
            ("registry envelope (map, lock, peek, unlock, unmap)", "BM_RegistryEnvelope"),
            ("cached redraw of the same string, plain", "BM_CachedRedraw/outline:0"),
            ("cached redraw of the same string, outlined", "BM_CachedRedraw/outline:1"),
            ("source clock update with a new string, plain", "BM_SourceClockNewString/outline:0"),
            ("source clock update with a new string, outlined",
             "BM_SourceClockNewString/outline:1"),
            ("update that only moves the text", "BM_SourceTextMoveOnly"),
            ("stream text updated in place", "BM_StreamTextInPlaceRedraw"),
            ("canvas text change (edit + drawing 640 x 360), plain", "BM_CanvasTextChange/outline:0"),
            ("canvas text change (edit + drawing 640 x 360), outlined",
             "BM_CanvasTextChange/outline:1"),
            ("full-HD canvas of four 48 px texts", "BM_CanvasFullHd"),
        ], text, text_base)
        goal = []
        for kind, arg in (("plain", 0), ("outlined", 1)):
            update = get(text, f"BM_SourceClockNewString/outline:{arg}")
            redraw = get(text, f"BM_CachedRedraw/outline:{arg}")
            envelope = get(text, "BM_RegistryEnvelope")
            if None not in (update, redraw, envelope):
                bound = 2 * (redraw + 2 * envelope)
                goal.append(f"| {kind} | {fmt_us(update)} | {fmt_us(bound)} | "
                            f"{update / bound:.2f} |")
        if goal:
            out += ["Clock update with a new string against 2 x (cached redraw + two "
                    "envelopes), same run:", "",
                    "| | update | 2 x (redraw + 2 envelopes) | ratio |", "|---|---|---|---|"]
            out += goal + [""]
    if glyph is not None:
        out += table("Text renderer (`bench_glyphcast`), 48 px clock string, 4-bit", [
            ("cached redraw, same context (warm), plain", "BM_GlyphcastCachedRedraw/outline:0"),
            ("cached redraw, same context (warm), outlined", "BM_GlyphcastCachedRedraw/outline:1"),
            ("fresh context, process cache warm, plain", "BM_GlyphcastFreshContext/outline:0"),
            ("fresh context, process cache warm, outlined", "BM_GlyphcastFreshContext/outline:1"),
            ("fresh context, process cache emptied (cold), plain",
             "BM_GlyphcastColdCache/outline:0"),
            ("fresh context, process cache emptied (cold), outlined",
             "BM_GlyphcastColdCache/outline:1"),
            ("FreeType renders every glyph every time, plain", "BM_FreetypeEveryGlyph/outline:0"),
            ("FreeType renders every glyph every time, outlined",
             "BM_FreetypeEveryGlyph/outline:1"),
            ("pango-cairo, whole string, packed to 4 bits, plain", "BM_PangoCairo/outline:0"),
            ("pango-cairo, whole string, packed to 4 bits, outlined", "BM_PangoCairo/outline:1"),
        ], glyph, glyph_base)
        ratios = []
        for kind, arg in (("plain", 0), ("outlined", 1)):
            pango = get(glyph, f"BM_PangoCairo/outline:{arg}")
            warm = get(glyph, f"BM_GlyphcastCachedRedraw/outline:{arg}")
            fresh = get(glyph, f"BM_GlyphcastFreshContext/outline:{arg}")
            cold = get(glyph, f"BM_GlyphcastColdCache/outline:{arg}")
            if None not in (pango, warm, fresh, cold):
                ratios.append(f"| {kind} | {warm / pango:.3f} | {fresh / pango:.3f} | "
                              f"{cold / pango:.3f} |")
        if ratios:
            out += ["Against pango-cairo, same run (time / pango-cairo's):", "",
                    "| | warm (cached redraw) | fresh context | cold (cache emptied) |",
                    "|---|---|---|---|"] + ratios + [""]
    if api is not None:
        out += table("Public calls (`bench_api`)", [
            ("registry envelope", "BM_RegistryEnvelope"),
            ("show+hide, overlay of every stream of its channel", "BM_VisibilityShowHide/source:0"),
            ("show+hide, source overlay", "BM_VisibilityShowHide/source:1"),
            ("show+hide beside 5 registry objects in /dev/shm",
             "BM_ShowHideBesideObjects/objects:5"),
            ("show+hide beside 405 registry objects in /dev/shm",
             "BM_ShowHideBesideObjects/objects:405"),
            ("get-fill-submit of a 640 x 360 ARGB raw overlay", "BM_GetFillSubmit640x360"),
        ], api, api_base)
    if registry is not None:
        out += table("Registry (`bench_registry`)", [
            ("bare system calls of a call envelope", "BM_RawCallEnvelope"),
            ("bare copy of 8 slots, mapped and locked", "BM_RawCopyOfEightSlots"),
            ("call envelope (map, lock, peek, unlock, unmap)", "BM_RegistryCallEnvelope"),
            ("`overlay_table_get_entries`, 24 listed, mapped and locked", "BM_GetEntries"),
            ("the same inside a full envelope", "BM_RegistryEnvelopeWithGetEntries"),
        ], registry, registry_base)
    canvas = load(results, "bench_canvas")
    canvas_base = load(results, "bench_canvas", baseline=True)
    if canvas is not None:
        out += table("Pictures and canvases (`bench_canvas`)", [
            ("canvas visibility edit", "BM_CanvasVisibility"),
            ("canvas add + remove of a text", "BM_CanvasAddRemove"),
            ("picture create + destroy", "BM_ImageCreateDestroy"),
        ], canvas, canvas_base)
    out += scaling(results, docs)
    out += text_curves(results, docs)
    # The page's text above the marker is written by hand; the tables after it
    # are replaced on every run.
    path = os.path.join(docs, "figures.md")
    kept = ""
    if os.path.exists(path):
        with open(path) as f:
            page = f.read()
        at = page.find(MARKER)
        if at != -1:
            kept = page[:at + len(MARKER)] + "\n\n"
            out = out[2:]  # the page has its own title
    with open(path, "w") as f:
        f.write(kept + "\n".join(out).rstrip() + "\n")


if __name__ == "__main__":
    main()
