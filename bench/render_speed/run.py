#!/usr/bin/env python3
"""The page-speed benchmark: wall time and peak memory of whole vorn runs.

  run.py VORN[,VORN2...] TOOLS_DIR WORK_DIR [--refs DIR] [--compare DIR] [--repeat N] [--best cpu]

With several builds (comma-separated), each case runs them in turn, so that
a busy machine treats them alike; each figure is the best of N runs.

TOOLS_DIR holds vorn_bench_write_cmyk_profile and vorn_bench_png_same (the
build's bench folder with -DVORN_BENCH=ON).
Every case runs with the formula CMYK profile, so that the colour-managed
pipeline is measured whether or not the machine has a system profile.
--refs keeps the pages of the pixel cases in DIR; --compare checks them
against the pages kept there by an earlier run (identical RGBA expected).
--best cpu keeps each build's run of least CPU time instead of wall time.
"""
import argparse, os, resource, shutil, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_docs  # noqa: E402


def run(cmd, cwd):
    t0 = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    dt = time.monotonic() - t0
    lines = p.stderr.strip().splitlines()
    fields = lines[-1].split() if lines else []
    peak_kb = int(fields[0]) if len(fields) == 3 else -1
    cpu = float(fields[1]) + float(fields[2]) if len(fields) == 3 else -1.0
    if p.returncode != 0:
        sys.stderr.write(p.stderr[-2000:])
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return dt, peak_kb, cpu


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vorn")
    ap.add_argument("tools")
    ap.add_argument("work")
    ap.add_argument("--refs")
    ap.add_argument("--compare")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--only", default="")
    # On a machine shared with other work, CPU time says more than wall time.
    ap.add_argument("--best", choices=("wall", "cpu"), default="wall")
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    docs = os.path.join(a.work, "docs")
    make_docs.main_into(docs)
    profile = os.path.join(a.work, "cmyk.icc")
    subprocess.run([os.path.join(a.tools, "vorn_bench_write_cmyk_profile"), profile], check=True)

    cases = []
    for doc in ("light-loop-50", "light-dsc-50", "light-loop-200", "light-dsc-200"):
        cases.append((f"{doc} png 150dpi", doc, ["--device", "png", "--dpi", "150"]))
    for dpi in (150, 300, 600):
        for t in (1, 2, 4, 8):
            cases.append((f"heavy png {dpi}dpi {t}T", "heavy", ["--device", "png", "--dpi", str(dpi), "--threads", str(t)]))
    cases.append(("heavy unshown png 300dpi 1T", "heavy-unshown", ["--device", "png", "--dpi", "300", "--threads", "1"]))
    cases.append(("empty png 600dpi", "empty", ["--device", "png", "--dpi", "600"]))
    for doc in ("light-loop-50", "light-loop-200", "light-loop-400"):
        cases.append((f"{doc} null", doc, ["--device", "null", "--dpi", "150"]))
    cases.append(("heavy null", "heavy", ["--device", "null", "--dpi", "300"]))
    cases.append(("start-up, empty file, null", "empty", ["--device", "null"]))

    vorns = [os.path.abspath(v) for v in a.vorn.split(",")]
    # Wall seconds, peak MB and CPU seconds (user + system) of the fastest run.
    print(f"{'case':32}" + "".join(f" {'s':>7} {'MB':>6} {'cpu':>6}" for _ in vorns) + "   " + " | ".join(vorns))
    for name, doc, opts in cases:
        if a.only and a.only not in name:
            continue
        best = [None] * len(vorns)
        for _ in range(a.repeat):
            for k, v in enumerate(vorns):
                run_dir = os.path.join(a.work, "run")
                shutil.rmtree(run_dir, ignore_errors=True)
                os.makedirs(run_dir)
                src = os.path.join(run_dir, doc + ".ps")
                shutil.copy(os.path.join(docs, doc + ".ps"), src)
                r = run([v, "--cmyk-profile", profile] + opts + [src], run_dir)
                key = 0 if a.best == "wall" else 2
                if best[k] is None or r[key] < best[k][key]:
                    best[k] = r
        print(f"{name:32}" + "".join(f" {b[0]:7.2f} {b[1] / 1024:6.1f} {b[2]:6.2f}" for b in best), flush=True)
    shutil.rmtree(os.path.join(a.work, "run"), ignore_errors=True)
    vorn = vorns[-1]

    if a.refs or a.compare:
        pixel_cases = [("heavy", d) for d in (72, 150, 300, 600)] + [("light-dsc-50", 72), ("light-loop-50", 150)]
        failures = 0
        for doc, dpi in pixel_cases:
            run_dir = os.path.join(a.work, "run")
            shutil.rmtree(run_dir, ignore_errors=True)
            os.makedirs(run_dir)
            src = os.path.join(run_dir, doc + ".ps")
            shutil.copy(os.path.join(docs, doc + ".ps"), src)
            run([vorn, "--cmyk-profile", profile, "--device", "png", "--dpi", str(dpi), src], run_dir)
            pages = sorted(f for f in os.listdir(run_dir) if f.endswith(".png"))
            for page in pages:
                kept = f"{dpi}-{page}"
                if a.refs:
                    os.makedirs(a.refs, exist_ok=True)
                    shutil.copy(os.path.join(run_dir, page), os.path.join(a.refs, kept))
                if a.compare:
                    p = subprocess.run([os.path.join(a.tools, "vorn_bench_png_same"), os.path.join(a.compare, kept),
                                        os.path.join(run_dir, page)], capture_output=True, text=True)
                    if p.returncode != 0:
                        failures += 1
                        print(f"DIFFERS {kept}: {p.stdout.strip()}")
            print(f"pixels {doc} {dpi}dpi: {len(pages)} pages" + (" compared" if a.compare else " kept"))
        if a.compare:
            print("pixels identical" if failures == 0 else f"{failures} pages differ")
            if failures:
                raise SystemExit(1)


if __name__ == "__main__":
    main()
