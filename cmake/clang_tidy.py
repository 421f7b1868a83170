#!/usr/bin/env python3
"""clang-tidy over the project's own translation units, in parallel, with a
result cache.

A translation unit that passed is remembered under a hash of everything its
result depends on: the clang-tidy version, the .clang-tidy file, its compile
command and its source with every header it includes, read through the
preprocessor with comments kept (so a NOLINT counts). A later run skips it
until one of those changes. Only passes are cached; a unit with findings is
checked again every time.

With --fix, each unit's fixes are exported and applied once at the end by
clang-apply-replacements, so that a header fixed from several units is not
edited twice.
"""
import argparse
import hashlib
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CACHE_DAYS = 30


def tool_version(tool):
    return subprocess.run([tool, "--version"], capture_output=True, text=True, check=True).stdout


def preprocess_command(entry):
    """The compile command, turned into one that writes the preprocessed
    source with comments and unexpanded macros (cheap: directives only)."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-o"):
            continue
        out.append(a)
    return out + ["-E", "-C", "-fdirectives-only", "-o", "-"]


def unit_key(entry, salt):
    pp = subprocess.run(preprocess_command(entry), cwd=entry["directory"], capture_output=True)
    if pp.returncode != 0:
        return None  # let clang-tidy report what is wrong
    # Keyed without the checkout's own path, so a fresh clone elsewhere on the
    # machine (CI's) finds the passes of this one.
    root = str(ROOT).encode()
    h = hashlib.sha256(salt)
    h.update(entry["file"].encode().replace(root, b"@") + b"\0")
    h.update(entry.get("command", " ".join(entry.get("arguments", []))).encode().replace(root, b"@") + b"\0")
    h.update(pp.stdout.replace(root, b"@"))
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, help="build directory with compile_commands.json")
    ap.add_argument("--fix", action="store_true", help="apply the fixes clang-tidy offers")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--cache", default=os.path.join(os.environ.get("XDG_CACHE_HOME", str(Path.home() / ".cache")),
                                                    "mireo", "tidy"))
    ap.add_argument("--clang-tidy", default="clang-tidy")
    ap.add_argument("dirs", nargs="+", help="source folders, relative to the repository")
    opts = ap.parse_args()

    build = Path(opts.build).resolve()
    entries = json.loads((build / "compile_commands.json").read_text())
    prefixes = [str(ROOT / d) + os.sep for d in opts.dirs]
    units = sorted({e["file"]: e for e in entries
                    if any(e["file"].startswith(p) for p in prefixes) and not e["file"].startswith(str(build))}.values(),
                   key=lambda e: e["file"])
    if not units:
        sys.exit(f"clang_tidy.py: no translation units under {' '.join(opts.dirs)} in {build}")

    cache = Path(opts.cache)
    cache.mkdir(parents=True, exist_ok=True)
    salt = (tool_version(opts.clang_tidy) + (ROOT / ".clang-tidy").read_text()).encode()
    fixes_dir = Path(tempfile.mkdtemp(prefix="mireo-tidy-")) if opts.fix else None

    def check(i, entry):
        # A unit that passed has nothing to fix either.
        key = unit_key(entry, salt)
        stamp = cache / key if key else None
        if stamp and stamp.exists():
            stamp.touch()
            return entry, "cached", ""
        cmd = [opts.clang_tidy, "-p", str(build), "--quiet", "--warnings-as-errors=*", entry["file"]]
        if fixes_dir:
            cmd.insert(1, f"--export-fixes={fixes_dir / f'{i}.yaml'}")
        r = subprocess.run(cmd, capture_output=True, text=True)
        findings = r.stdout.strip()
        failed = r.returncode != 0 or "warning:" in findings or "error:" in findings
        if not failed and stamp:
            stamp.touch()
        return entry, "failed" if failed else "checked", findings + ("\n" + r.stderr.strip() if failed else "")

    start = time.monotonic()
    seen, failed, counts = set(), 0, {"cached": 0, "checked": 0, "failed": 0}
    with ThreadPoolExecutor(max_workers=opts.jobs) as pool:
        for entry, state, text in pool.map(lambda a: check(*a), enumerate(units)):
            counts[state] += 1
            if state != "failed":
                continue
            failed += 1
            # A header's finding is reported by every unit that includes it: print it once.
            block, blocks = [], []
            for line in text.splitlines() + ["\0"]:
                if line == "\0" or (": warning:" in line or ": error:" in line) and block:
                    blocks.append("\n".join(block))
                    block = []
                if line != "\0" and "warnings generated" not in line and "Suppressed" not in line \
                        and "Use -header-filter" not in line and "Treat warnings as errors" not in line \
                        and "warnings treated as errors" not in line and line.strip():
                    block.append(line)
            for b in blocks:
                if b and b not in seen:
                    seen.add(b)
                    print(b)
            print(f"clang-tidy: findings in {os.path.relpath(entry['file'], ROOT)}", file=sys.stderr)

    if fixes_dir:
        if any(fixes_dir.iterdir()):
            subprocess.run(["clang-apply-replacements", "--format", "--style=file", str(fixes_dir)], cwd=ROOT,
                           check=True)
        for f in fixes_dir.iterdir():
            f.unlink()
        fixes_dir.rmdir()

    # Forget passes not seen for a month.
    horizon = time.time() - CACHE_DAYS * 86400
    for f in cache.iterdir():
        if f.stat().st_mtime < horizon:
            f.unlink(missing_ok=True)

    print(f"clang-tidy: {len(units)} units, {counts['cached']} unchanged since a pass, {counts['checked']} passed, "
          f"{counts['failed']} with findings ({time.monotonic() - start:.0f} s)", file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
