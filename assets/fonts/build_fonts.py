#!/usr/bin/env python3
"""Lays out the font files of the catalog, one folder per family with its
licence beside the files, for the build to install.

Each family comes from the first source this machine has:
  - files kept in this folder (assets/fonts/<Family>/),
  - a Debian package's files, when the package is installed,
  - the family's npm package, whose web subsets are merged back into one
    font file per weight. Merging is slow, so merged files are cached under
    --cache, keyed by package and version: a fresh clone reuses them.

  build_fonts.py --out DIR --cache DIR --modules DIR   lay out DIR
  build_fonts.py --needs-npm --cache DIR               exit 0 when some npm
                                                       family is not cached yet
"""

import argparse
import glob
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NANUM = "/usr/share/fonts/truetype/nanum"
WOOWA = "/usr/share/fonts/truetype/woowa-bm"

# Bumped when merging changes, so that cached files made the old way are redone.
MERGE_VERSION = 1

# Catalog family -> where it comes from. "debian": (package, [files]) pairs;
# "npm": (package, [weights]). A family listed with neither is kept here.
FAMILIES = {
    "Jua": {},
    "Pretendard": {},
    "Gaegu": {"npm": ("@fontsource/gaegu", [300, 400, 700])},
    "DoHyeon": {
        "debian": [("fonts-woowa-bm", [f"{WOOWA}/BMDOHYEON_ttf.ttf"])],
        "npm": ("@fontsource/do-hyeon", [400]),
    },
    "SingleDay": {"npm": ("@fontsource/single-day", [400])},
    "Orbit": {"npm": ("@fontsource/orbit", [400])},
    "CuteFont": {"npm": ("@fontsource/cute-font", [400])},
    "BlackHanSans": {"npm": ("@fontsource/black-han-sans", [400])},
    "GasoekOne": {"npm": ("@fontsource/gasoek-one", [400])},
    "BagelFatOne": {"npm": ("@fontsource/bagel-fat-one", [400])},
    "SongMyung": {"npm": ("@fontsource/song-myung", [400])},
    "Diphylleia": {"npm": ("@fontsource/diphylleia", [400])},
    "MoiraiOne": {"npm": ("@fontsource/moirai-one", [400])},
    "Sunflower": {"npm": ("@fontsource/sunflower", [300, 500, 700])},
    "GrandifloraOne": {"npm": ("@fontsource/grandiflora-one", [400])},
    "YeonSung": {
        "debian": [("fonts-woowa-bm", [f"{WOOWA}/BMYEONSUNG_ttf.ttf"])],
        "npm": ("@fontsource/yeon-sung", [400]),
    },
    "NanumPenScript": {
        "debian": [("fonts-nanum-extra", [f"{NANUM}/NanumPen.ttf"])],
        "npm": ("@fontsource/nanum-pen-script", [400]),
    },
    "NanumBrushScript": {
        "debian": [("fonts-nanum-extra", [f"{NANUM}/NanumBrush.ttf"])],
        "npm": ("@fontsource/nanum-brush-script", [400]),
    },
    "NanumGothic": {
        "debian": [
            ("fonts-nanum", [f"{NANUM}/NanumGothic.ttf", f"{NANUM}/NanumGothicBold.ttf"]),
            ("fonts-nanum-extra", [f"{NANUM}/NanumGothicExtraBold.ttf"]),
        ],
        "npm": ("@fontsource/nanum-gothic", [400, 700, 800]),
    },
    "GamjaFlower": {"npm": ("@fontsource/gamja-flower", [400])},
    "HiMelody": {"npm": ("@fontsource/hi-melody", [400])},
    "GowunDodum": {"npm": ("@fontsource/gowun-dodum", [400])},
    "KirangHaerang": {
        "debian": [("fonts-woowa-bm", [f"{WOOWA}/BMKIRANGHAERANG-TTF.ttf"])],
        "npm": ("@fontsource/kirang-haerang", [400]),
    },
    "PoorStory": {"npm": ("@fontsource/poor-story", [400])},
    # Dokdo, JejuGothic and JejuHallasan: neither Debian nor the npm
    # registry has them; the theme's fallbacks draw them.
}


def debian_files(source):
    """The Debian files and licence of a family, or None when not installed."""
    pairs = source.get("debian")
    if not pairs:
        return None
    files = [f for _, fs in pairs for f in fs]
    if not all(os.path.isfile(f) for f in files):
        return None
    return files, f"/usr/share/doc/{pairs[0][0]}/copyright"


def locked_version(package):
    with open(os.path.join(HERE, "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    return lock["packages"][f"node_modules/{package}"]["version"]


def cache_dir(cache, package):
    slug = package.replace("@", "").replace("/", "-")
    return os.path.join(cache, f"{slug}-{locked_version(package)}-m{MERGE_VERSION}")


def merged_name(family, weight):
    return f"{family}-{weight}.ttf"


def npm_cached(cache, family, source):
    package, weights = source["npm"]
    d = cache_dir(cache, package)
    names = [merged_name(family, w) for w in weights] + ["LICENSE"]
    return all(os.path.isfile(os.path.join(d, n)) for n in names)


def merge_subsets(paths, target):
    from fontTools.merge import Merger  # only needed when not cached

    font = Merger().merge(paths)
    font.flavor = None  # a plain TrueType file, not WOFF2
    tmp = target + ".part"
    font.save(tmp)
    os.replace(tmp, target)


def fill_cache(cache, modules, family, source):
    package, weights = source["npm"]
    d = cache_dir(cache, package)
    os.makedirs(d, exist_ok=True)
    pkg = os.path.join(modules, package)
    if not os.path.isdir(pkg):
        sys.exit(f"build_fonts: {package} is not installed in {modules}")
    for w in weights:
        target = os.path.join(d, merged_name(family, w))
        if os.path.isfile(target):
            continue
        subsets = sorted(glob.glob(os.path.join(pkg, "files", f"*-{w}-normal.woff2")))
        if not subsets:
            sys.exit(f"build_fonts: {package} has no subsets of weight {w}")
        print(f"merging {len(subsets)} subsets of {family} {w}", flush=True)
        merge_subsets(subsets, target)
    shutil.copyfile(os.path.join(pkg, "LICENSE"), os.path.join(d, "LICENSE"))


def place(src, dst):
    """A hard link where the file system allows it (no second copy), else a copy."""
    if os.path.exists(dst):
        os.remove(dst)
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def sources(cache, modules):
    """Catalog family -> (font files, licence), merging what is not cached yet."""
    chosen = {}
    for family, source in FAMILIES.items():
        kept = os.path.join(HERE, family)
        deb = debian_files(source)
        if not source:
            files = [f for f in glob.glob(os.path.join(kept, "*")) if f.endswith((".ttf", ".otf"))]
            licence = os.path.join(kept, "OFL.txt")
        elif deb:
            files, licence = deb
        else:
            if not npm_cached(cache, family, source):
                fill_cache(cache, modules, family, source)
            d = cache_dir(cache, source["npm"][0])
            files = [os.path.join(d, merged_name(family, w)) for w in source["npm"][1]]
            licence = os.path.join(d, "LICENSE")
        chosen[family] = (sorted(files), licence)
    return chosen


def layout(out, cache, modules):
    chosen = sources(cache, modules)
    # An unchanged set is left alone, so the build copies nothing again.
    stamp = json.dumps(
        {fam: [(f, os.path.getsize(f), int(os.path.getmtime(f))) for f in fs + [lic]] for fam, (fs, lic) in chosen.items()},
        sort_keys=True,
    )
    stamp_file = os.path.join(out, ".stamp")
    if os.path.isfile(stamp_file):
        with open(stamp_file, encoding="utf-8") as f:
            if f.read() == stamp:
                return
    parent = os.path.dirname(os.path.abspath(out))
    os.makedirs(parent, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix=".fonts-", dir=parent)
    for family, (files, licence) in chosen.items():
        target = os.path.join(tmp, family)
        os.makedirs(target)
        for f in files:
            place(f, os.path.join(target, os.path.basename(f)))
        shutil.copy2(licence, os.path.join(target, "LICENSE.txt"))
    with open(os.path.join(tmp, ".stamp"), "w", encoding="utf-8") as f:
        f.write(stamp)
    # Swapped in whole, so the build never sees half a set.
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.replace(tmp, out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out")
    p.add_argument("--cache", required=True)
    p.add_argument("--modules", default=os.path.join(HERE, "node_modules"))
    p.add_argument("--needs-npm", action="store_true")
    a = p.parse_args()
    if a.needs_npm:
        missing = [
            f for f, s in FAMILIES.items() if "npm" in s and not debian_files(s) and not npm_cached(a.cache, f, s)
        ]
        sys.exit(0 if missing else 1)
    if not a.out:
        p.error("--out is required")
    layout(a.out, a.cache, a.modules)


if __name__ == "__main__":
    main()
