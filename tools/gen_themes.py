#!/usr/bin/env python3
"""Generates the built-in colour themes from published, permissively licensed packages.

Writes, relative to the repository root:
  term/themes/<name>.theme   one theme text per theme (background, foreground, cursor,
                             color00..color15, each RRGGBB in lower case)
  term/themes_data.inc       k_embedded_themes: {name, text} pairs sorted by name in byte order,
                             the texts being the .theme files verbatim
  term/themes/SOURCES.md     for every theme: package, version, file within it, licence

Usage: tools/gen_themes.py [--cache DIR]
  Packages are fetched by name and pinned version with their ordinary clients into a temporary
  folder (or DIR, which is kept and reused): `npm pack NAME@VERSION` for npm packages, and for
  Debian packages the installed files when the pinned version is installed, otherwise
  `apt-get download NAME=VERSION` unpacked with `dpkg-deb -x`. Nothing is installed system-wide
  and nothing is written into the repository except the three outputs above.

Sources (every colour value comes from one of these files; none is made up):
  deb foot-themes 1.13.1-2+deb12u1   usr/share/foot/themes/*        Expat (debian/copyright, Files: *)
  deb node-base16 1.0.0+~cs1.0.2-3   usr/share/nodejs/base16/lib/*.js  Expat (package.json MIT)
  deb vim-airline-themes 0+git.20220712-55bad92-1
                                     usr/share/vim-airline/autoload/airline/themes/base16_*.vim
                                                                    Expat (debian/copyright, Files: *)
  npm base16-builder 1.3.0           db/schemes/*.yml                MIT
  npm highlight.js 11.12.0           styles/base16/*.css             BSD-3-Clause package; each file
                                                                    carries "License: ~ MIT (or more
                                                                    permissive)" for its scheme
  npm alacritty-themes 6.0.2         themes/*.toml                   MIT
  npm xterm-theme 1.1.0              index.js                        ISC

Licence checks: the package licence (package.json "license", or the "Files: *" stanza of the
Debian copyright file) must be permissive (MIT, Expat, ISC, BSD, Apache, zlib, CC0, Unlicense).
Each file is then searched for a licence statement of its own ("License:", "Licence",
"SPDX-License-Identifier", "GPL"); a file whose own statement is not permissive is skipped,
and a theme with no remaining candidate stops the run with an error.

Mapping rules, per source format:
  base16 scheme (base00..base0F; node-base16 .js, base16-builder .yml, highlight.js .css
  comment block, vim-airline-themes s:guiNN):
      background = base00, foreground = base05, cursor = base08,
      color0 = base00, color8 = base03, color1 = color9 = base08, color2 = color10 = base0B,
      color3 = color11 = base0A, color4 = color12 = base0D, color5 = color13 = base0E,
      color6 = color14 = base0C, color7 = base05, color15 = base07.
  foot theme (INI): [colors] background, foreground, regular0..7 -> color0..7,
      bright0..7 -> color8..15; cursor = the second value of [cursor] color=TEXT CURSOR.
  alacritty theme (TOML): colors.primary background/foreground; colors.normal
      black, red, green, yellow, blue, magenta, cyan, white -> color0..7, colors.bright the
      same -> color8..15; cursor = colors.cursor.cursor when it is a colour. "#rrggbb" and
      "0xrrggbb" are both read.
  xterm.js theme object: foreground, background, cursor; black..white -> color0..7,
      brightBlack..brightWhite -> color8..15.
  Everywhere: a source without a cursor colour (or with one that is not a colour) gets
  cursor = foreground, the same rule the theme parser applies to a text without "cursor".

Which scheme backs which name:
  - "base16-NAME": the base16 scheme NAME, taken from the first of node-base16, base16-builder,
    highlight.js, vim-airline-themes that has it, passing over the files BASE16_WRONG lists
    because they carry another scheme's values. Where the newer collections spell the scheme
    differently (they split dark and light variants), BASE16_ALIASES gives the dark variant's
    file name ("materialer" is the collapsed spelling of material-darker).
  - the twelve tempus_* themes: foot-themes tempus-*. (Their author's own repository is
    GPL-3.0; the copies foot ships state no licence of their own and fall under the package's
    "Files: *" Expat stanza, which is what the check above reads.)
  - the other fixed names: FIXED below ("3024" is the base16 scheme 3024, which gives the
    documented example exactly).
  - two further collections, ALACRITTY (61 themes from alacritty-themes) and XTERMJS
    (59 themes from xterm-theme), named in lower case with words joined by '-'.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DEB = {
    "foot-themes": "1.13.1-2+deb12u1",
    "node-base16": "1.0.0+~cs1.0.2-3",
    "vim-airline-themes": "0+git.20220712-55bad92-1",
}
NPM = {
    "base16-builder": "1.3.0",
    "highlight.js": "11.12.0",
    "alacritty-themes": "6.0.2",
    "xterm-theme": "1.1.0",
}

BASE16_NAMES = """
3024 apathy ashes atelier-cave atelier-dune atelier-estuary atelier-forest atelier-heath
atelier-lakeside atelier-plateau atelier-savanna atelier-seaside atelier-sulphurpool bespin
black-metal black-metal-bathory black-metal-burzum black-metal-funeral black-metal-gorgoroth
black-metal-immortal black-metal-khold black-metal-marduk black-metal-mayhem black-metal-nile
black-metal-venom brewer bright brogrammer brushtrees chalk circus classic codeschool colors
darkmoss darkviolet decaf default dracula edge eighties embers equilibrium equilibrium-gray
espresso flat framer gigavolt google grayscale greenscreen gruvbox-hard gruvbox-medium
gruvbox-pale gruvbox-soft hardcore harmonic heetch helios hopscotch horizon humanoid ia icy
irblack isotope londontube macintosh marrakesh materia material material-palenight materialer
mellow-purple mocha monokai nord ocean oceanicnext onedark outrun papercolor paraiso phd pico
pop porple railscasts rebecca sandcastle seti shapeshifter snazzy solarflare solarized
spacemacs summercamp summerfruit synth-midnight tomorrow-night tomorrow-night-eighties tube
twilight unikitty vulcan woodland xcode-dusk zenburn
""".split()

# Spelling of a scheme in highlight.js and vim-airline-themes when it differs from ours.
BASE16_ALIASES = {
    "black-metal-funeral": "black-metal-dark-funeral",
    "brushtrees": "brush-trees-dark",
    "classic": "classic-dark",
    "darkviolet": "dark-violet",
    "default": "default-dark",
    "edge": "edge-dark",
    "equilibrium": "equilibrium-dark",
    "equilibrium-gray": "equilibrium-gray-dark",
    "google": "google-dark",
    "grayscale": "grayscale-dark",
    "greenscreen": "green-screen",
    "gruvbox-hard": "gruvbox-dark-hard",
    "gruvbox-medium": "gruvbox-dark-medium",
    "gruvbox-pale": "gruvbox-dark-pale",
    "gruvbox-soft": "gruvbox-dark-soft",
    "harmonic": "harmonic16-dark",
    "heetch": "heetch-dark",
    "horizon": "horizon-dark",
    "humanoid": "humanoid-dark",
    "ia": "ia-dark",
    "icy": "icy-dark",
    "irblack": "ir-black",
    "londontube": "london-tube",
    "materialer": "material-darker",
    "outrun": "outrun-dark",
    "papercolor": "papercolor-dark",
    "seti": "seti-ui",
    "solarflare": "solar-flare",
    "solarized": "solarized-dark",
    "summerfruit": "summerfruit-dark",
    "synth-midnight": "synth-midnight-terminal-dark",
    "unikitty": "unikitty-dark",
}

# Files known to carry another scheme's values: highlight.js's base16 tomorrow-night.css holds
# the Tomorrow Night Eighties palette (2d2d2d background), not Tomorrow Night (1d1f21).
BASE16_WRONG = {("highlight.js", "tomorrow-night")}

TEMPUS = "autumn classic day dusk future night rift spring summer tempest warp winter".split()

# name -> (kind, file or scheme)
FIXED = {
    "3024": ("base16", "3024"),
    "ashes": ("base16", "ashes"),
    "base16tooth": ("base16", "darktooth"),
    "darktooth": ("alacritty", "Darktooth.toml"),
    "gruvbox": ("foot", "gruvbox-dark"),
    # No package carries hybrid-material under that name; Material Theme is its palette's
    # origin and shares its #263238 background.
    "hybrid-material": ("alacritty", "Material-Theme.toml"),
    "monokai": ("alacritty", "Monokai.dark.toml"),
    "smyck": ("xtermjs", "Smyck"),
    "solarized": ("foot", "solarized-dark"),
    "vscode": ("alacritty", "vscode.dark.toml"),
    "wild-cherry": ("xtermjs", "WildCherry"),
    "zenburn": ("xtermjs", "Zenburn"),
}

# 61 themes from alacritty-themes: our name -> file.
ALACRITTY = {
    "afterglow": "Afterglow.toml",
    "alabaster": "Alabaster.toml",
    "alabaster-dark": "Alabaster.dark.toml",
    "argonaut": "Argonaut.toml",
    "ayu-dark": "Ayu-Dark.toml",
    "ayu-mirage": "Ayu-Mirage.toml",
    "breeze": "Breeze.toml",
    "campbell": "Campbell.toml",
    "catppuccin-frappe": "Catppuccin-Frappe.toml",
    "catppuccin-latte": "Catppuccin-Latte.toml",
    "catppuccin-macchiato": "Catppuccin-Macchiato.toml",
    "catppuccin-mocha": "Catppuccin-Mocha.toml",
    "challenger-deep": "Challenger-Deep.toml",
    "cobalt-2": "Cobalt-2.toml",
    "dawn": "Dawn.toml",
    "dracula": "Dracula.toml",
    "garuda": "Garuda.dr460nized.toml",
    "github-dark": "github_dark.toml",
    "github-dimmed": "github_dimmed.toml",
    "github-light": "github_light.toml",
    "gotham": "Gotham.toml",
    "gruvbox-light": "Gruvbox-Light.toml",
    "hund": "Hund.toml",
    "iceberg-dark": "Iceberg-Dark.toml",
    "iceberg-light": "Iceberg-Light.toml",
    "jellybeans": "Jellybeans.toml",
    "kanagawa": "Kanagawa.toml",
    "kasugano": "Kasugano.toml",
    "molokai": "Molokai.toml",
    "monokai-pro": "Monokai-Pro.toml",
    "moonlight-ii": "Moonlight-II-VSCode.toml",
    "navy-and-ivory": "Navy-and-ivory.toml",
    "nightfly": "Nightfly.toml",
    "nord": "Nord.toml",
    "nova": "Nova.toml",
    "numix-darkest": "NumixDarkest.toml",
    "oceanic-next": "Oceanic-Next.toml",
    "one-dark": "One-Dark.toml",
    "one-light": "One-Light.toml",
    "oxide": "Oxide.toml",
    "palenight": "Palenight.toml",
    "panda": "Panda.toml",
    "paper": "paper-theme.toml",
    "pencil-dark": "Pencil-Dark.toml",
    "pencil-light": "Pencil-Light.toml",
    "pop-os": "Pop!-OS.toml",
    "seoul256": "Seoul256.toml",
    "shades-of-purple": "ShadesOfPurple.toml",
    "snazzy": "Snazzy.toml",
    "solarized-light": "Solarized-Light.toml",
    "sourcerer": "Sourcerer.toml",
    "substrata": "Substrata.toml",
    "tango": "Tango.toml",
    "tender": "Tender.toml",
    "tokyonight-day": "Tokyonight_Day.toml",
    "tokyonight-night": "Tokyonight_Night.toml",
    "tokyonight-storm": "Tokyonight_Storm.toml",
    "tomorrow-night": "Tomorrow-Night.toml",
    "ubuntu": "Ubuntu.toml",
    "wombat": "Wombat.toml",
    "xterm": "XTerm.toml",
}

# 59 themes from xterm-theme: our name -> exported object name.
XTERMJS = {
    "adventure-time": "AdventureTime",
    "atom": "Atom",
    "batman": "Batman",
    "belafonte-night": "Belafonte_Night",
    "birds-of-paradise": "BirdsOfParadise",
    "borland": "Borland",
    "bright-lights": "Bright_Lights",
    "c64": "C64",
    "chalkboard": "Chalkboard",
    "ciapre": "Ciapre",
    "dark-pastel": "Dark_Pastel",
    "darkside": "Darkside",
    "desert": "Desert",
    "dimmed-monokai": "DimmedMonokai",
    "duotone-dark": "Duotone_Dark",
    "earthsong": "Earthsong",
    "elemental": "Elemental",
    "elementary": "Elementary",
    "encom": "ENCOM",
    "espresso-libre": "Espresso_Libre",
    "firefox-dev": "FirefoxDev",
    "firewatch": "Firewatch",
    "floraverse": "Floraverse",
    "forest-blue": "ForestBlue",
    "front-end-delight": "FrontEndDelight",
    "galaxy": "Galaxy",
    "glacier": "Glacier",
    "harper": "Harper",
    "highway": "Highway",
    "homebrew": "Homebrew",
    "idle-toes": "idleToes",
    "japanesque": "Japanesque",
    "later-this-evening": "Later_This_Evening",
    "lavandula": "Lavandula",
    "liquid-carbon": "LiquidCarbon",
    "man-page": "Man_Page",
    "mathias": "Mathias",
    "medallion": "Medallion",
    "misterioso": "Misterioso",
    "neutron": "Neutron",
    "novel": "Novel",
    "obsidian": "Obsidian",
    "ollie": "Ollie",
    "one-half-dark": "OneHalfDark",
    "one-half-light": "OneHalfLight",
    "pandora": "Pandora",
    "paul-millr": "PaulMillr",
    "red-alert": "Red_Alert",
    "ryuuko": "Ryuuko",
    "seafoam-pastel": "Seafoam_Pastel",
    "spacedust": "Spacedust",
    "square": "Square",
    "sundried": "Sundried",
    "symfonic": "Symfonic",
    "treehouse": "Treehouse",
    "under-the-sea": "UnderTheSea",
    "vaughn": "Vaughn",
    "vibrant-ink": "VibrantInk",
    "warm-neon": "WarmNeon",
}

EXPECTED_TOTAL = 252

# The documented first theme; the generated text must match it byte for byte.
EXAMPLE_3024 = """background=090300
foreground=a5a2a2
cursor=db2d20
color00=090300
color01=db2d20
color02=01a252
color03=fded02
color04=01a0e4
color05=a16a94
color06=b5e4f4
color07=a5a2a2
color08=5c5855
color09=db2d20
color10=01a252
color11=fded02
color12=01a0e4
color13=a16a94
color14=b5e4f4
color15=f7f7f7
"""


class GenError(Exception):
    pass


# --- Licences ---------------------------------------------------------------------------------

PERMISSIVE = re.compile(r"\b(MIT|Expat|ISC|BSD|Apache|zlib|CC0|Unlicense|more permissive)\b", re.I)
LICENCE_LINE = re.compile(r"(SPDX-License-Identifier|Licen[cs]e\s*:|\bGPL\b|\bLGPL\b|\bAGPL\b|"
                          r"\bCC[- ]BY|\blicen[cs]ed under\b)[^\n]*", re.I)


def file_licence(text, package_licence):
    """The licence a file states for itself, else the package's; None when not permissive."""
    statements = [m.group(0).strip() for m in LICENCE_LINE.finditer(text)]
    for st in statements:
        if re.search(r"\b(A|L)?GPL\b|CC[- ]BY[- ]?(NC|SA|ND)", st, re.I) or not PERMISSIVE.search(st):
            return None
    if statements:
        return f"{package_licence}; the file states \"{statements[0][:80]}\""
    return package_licence


def debian_files_star_licence(copyright_text):
    m = re.search(r"^Files:\s*\*\s*$.*?^License:\s*(\S+)", copyright_text, re.M | re.S)
    if not m:
        raise GenError("no 'Files: *' stanza in a Debian copyright file")
    return m.group(1)


def require_permissive(what, lic):
    if not PERMISSIVE.search(lic or ""):
        raise GenError(f"{what}: licence {lic!r} is not permissive")
    return lic


# --- Fetching ---------------------------------------------------------------------------------

def run(cmd, cwd):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise GenError(f"{' '.join(cmd)} failed: {r.stderr.strip()[-400:]}")
    return r.stdout


def installed_version(pkg):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status} ${Version}", pkg],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    parts = r.stdout.split()
    return parts[-1] if r.returncode == 0 and parts[:3] == ["install", "ok", "installed"] else None


def fetch_deb(pkg, ver, cache):
    """Root folder holding the package's files (usr/share/...)."""
    if installed_version(pkg) == ver:
        return "/"
    dest = os.path.join(cache, f"deb-{pkg}-{ver}")
    if not os.path.isdir(dest):
        work = tempfile.mkdtemp(dir=cache)
        run(["apt-get", "download", f"{pkg}={ver}"], work)
        debs = [f for f in os.listdir(work) if f.endswith(".deb")]
        if len(debs) != 1:
            raise GenError(f"apt-get download {pkg}={ver} gave {debs}")
        run(["dpkg-deb", "-x", os.path.join(work, debs[0]), work + "/root"], work)
        os.rename(work + "/root", dest)
        shutil.rmtree(work)
    return dest


def fetch_npm(pkg, ver, cache):
    """The unpacked package folder (the tarball's package/)."""
    dest = os.path.join(cache, f"npm-{pkg}-{ver}")
    if not os.path.isdir(dest):
        work = tempfile.mkdtemp(dir=cache)
        out = run(["npm", "pack", "--silent", f"{pkg}@{ver}"], work).strip().splitlines()
        tgz = os.path.join(work, out[-1])
        with tarfile.open(tgz) as t:
            t.extractall(work + "/x", filter="data")
        os.rename(work + "/x/package", dest)
        shutil.rmtree(work)
    return dest


# --- Readers: each returns (bg, fg, cursor or None, [16 colours]) -------------------------------

HEX6 = re.compile(r"^(?:#|0x)?([0-9a-fA-F]{6})$")


def colour(v):
    m = HEX6.match(v.strip()) if isinstance(v, str) else None
    return m.group(1).lower() if m else None


def from_base16(b):
    need = [f"base0{i:X}" for i in range(16)]
    missing = [k for k in need if k not in b]
    if missing:
        raise GenError(f"base16 scheme lacks {missing}")
    c = [b["base00"], b["base08"], b["base0B"], b["base0A"], b["base0D"], b["base0E"], b["base0C"], b["base05"],
         b["base03"], b["base08"], b["base0B"], b["base0A"], b["base0D"], b["base0E"], b["base0C"], b["base07"]]
    return b["base00"], b["base05"], b["base08"], c


def base16_pairs(text, pattern):
    out = {}
    for k, v in re.findall(pattern, text):
        key = "base0" + k[-1].upper()
        val = colour(v)
        if val:
            out[key] = val
    return out


def read_node_base16(text):
    return from_base16(base16_pairs(text, r"(base0[0-9A-Fa-f])\s*:\s*'(#[0-9a-fA-F]{6})'"))


def read_base16_yaml(text):
    return from_base16(base16_pairs(text, r'(?m)^(base0[0-9A-Fa-f])\s*:\s*"([0-9a-fA-F]{6})"'))


def read_hljs_css(text):
    head = text.split("*/", 3)
    block = "*/".join(head[:3])  # the comment blocks before the rules
    return from_base16(base16_pairs(block, r"(?m)^(base0[0-9A-Fa-f])\s+(#[0-9a-fA-F]{6})"))


def read_airline(text):
    return from_base16(base16_pairs(text, r"let s:gui(0[0-9A-Fa-f])\s*=\s*'(#[0-9a-fA-F]{6})'"))


def read_foot(text):
    section, vals, cursor = None, {}, None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line.strip("[]").strip()
            continue
        if "=" not in line:
            continue
        k, v = (x.strip() for x in line.split("=", 1))
        if section == "colors":
            vals[k] = colour(v)
        elif section == "cursor" and k == "color":
            parts = v.split()
            if len(parts) == 2:
                cursor = colour(parts[1])
    keys = ["background", "foreground"] + [f"regular{i}" for i in range(8)] + [f"bright{i}" for i in range(8)]
    if any(not vals.get(k) for k in keys):
        raise GenError("foot theme lacks " + ", ".join(k for k in keys if not vals.get(k)))
    return vals["background"], vals["foreground"], cursor, [vals[k] for k in keys[2:]]


ANSI = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]


def read_alacritty(text):
    c = tomllib.loads(text).get("colors", {})
    prim, norm, bright = c.get("primary", {}), c.get("normal", {}), c.get("bright", {})
    bg, fg = colour(prim.get("background")), colour(prim.get("foreground"))
    pal = [colour(norm.get(n)) for n in ANSI] + [colour(bright.get(n)) for n in ANSI]
    if not bg or not fg or not all(pal):
        raise GenError("alacritty theme lacks colours")
    return bg, fg, colour(c.get("cursor", {}).get("cursor")), pal


def read_xtermjs_bundle(text):
    objs = dict(re.findall(r'([A-Za-z_$][\w$]*)=\{((?:\w+:"#[0-9a-fA-F]+",?)+)\}', text))
    themes = {}
    for name, var in re.findall(r"\be\.(\w+)=([A-Za-z_$][\w$]*)[,;)]", text):
        if var in objs:
            themes[name] = {k: colour(v) for k, v in re.findall(r'(\w+):"(#[0-9a-fA-F]+)"', objs[var])}
    return themes


def from_xtermjs(d):
    keys = ANSI + ["bright" + n.capitalize() for n in ANSI]
    if not d.get("background") or not d.get("foreground") or not all(d.get(k) for k in keys):
        raise GenError("xterm.js theme lacks colours")
    return d["background"], d["foreground"], d.get("cursor"), [d[k] for k in keys]


# --- Output -----------------------------------------------------------------------------------

def theme_text(bg, fg, cursor, pal):
    if not cursor or cursor == "000000":
        cursor = fg
    lines = [f"background={bg}", f"foreground={fg}", f"cursor={cursor}"]
    lines += [f"color{i:02d}={c}" for i, c in enumerate(pal)]
    return "\n".join(lines) + "\n"


def c_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


# --- Main -------------------------------------------------------------------------------------

class Sources:
    def __init__(self, cache):
        self.cache = cache
        self.deb = {p: fetch_deb(p, v, cache) for p, v in DEB.items()}
        self.npm = {p: fetch_npm(p, v, cache) for p, v in NPM.items()}
        self.pkg_licence = {}
        for p in DEB:
            doc = os.path.join(self.deb[p], "usr/share/doc", p, "copyright")
            self.pkg_licence[p] = require_permissive(p, debian_files_star_licence(open(doc).read()))
        for p in NPM:
            meta = json.load(open(os.path.join(self.npm[p], "package.json")))
            self.pkg_licence[p] = require_permissive(p, meta.get("license"))
        self._xtermjs = None

    def version(self, pkg):
        return f"deb {pkg} {DEB[pkg]}" if pkg in DEB else f"npm {pkg} {NPM[pkg]}"

    def read(self, pkg, rel):
        root = self.deb[pkg] if pkg in DEB else self.npm[pkg]
        path = os.path.join(root, rel)
        if not os.path.isfile(path):
            return None
        return open(path, encoding="utf-8").read()

    def candidates(self, kind, key):
        """(package, file, reader) in order of preference."""
        if kind == "base16":
            alias = BASE16_ALIASES.get(key, key)
            node = "threezerotwofour" if key == "3024" else key
            found = [
                ("node-base16", f"usr/share/nodejs/base16/lib/{node}.js", read_node_base16),
                ("base16-builder", f"db/schemes/{key}.yml", read_base16_yaml),
                ("highlight.js", f"styles/base16/{alias}.css", read_hljs_css),
                ("vim-airline-themes", "usr/share/vim-airline/autoload/airline/themes/base16_"
                 + alias.replace("-", "_") + ".vim", read_airline),
            ]
            return [c for c in found if (c[0], key) not in BASE16_WRONG]
        if kind == "foot":
            return [("foot-themes", f"usr/share/foot/themes/{key}", read_foot)]
        if kind == "alacritty":
            return [("alacritty-themes", f"themes/{key}", read_alacritty)]
        if kind == "xtermjs":
            return [("xterm-theme", "index.js", lambda text: from_xtermjs(self.xtermjs(text)[key]))]
        raise GenError(kind)

    def xtermjs(self, text):
        if self._xtermjs is None:
            self._xtermjs = read_xtermjs_bundle(text)
        return self._xtermjs

    def resolve(self, name, kind, key):
        tried = []
        for pkg, rel, reader in self.candidates(kind, key):
            text = self.read(pkg, rel)
            if text is None:
                tried.append(f"{pkg}:{rel} (absent)")
                continue
            lic = file_licence(text, self.pkg_licence[pkg])
            if lic is None:
                print(f"gen_themes: skipping {pkg}:{rel}: its own licence is not permissive", file=sys.stderr)
                tried.append(f"{pkg}:{rel} (licence)")
                continue
            try:
                colours = reader(text)
            except (GenError, KeyError) as e:
                tried.append(f"{pkg}:{rel} ({e})")
                continue
            where = rel if kind != "xtermjs" else f"{rel} (export {key})"
            return theme_text(*colours), (self.version(pkg), where, lic)
        raise GenError(f"{name}: no usable source; tried {'; '.join(tried)}")


def all_names():
    table = dict(FIXED)
    table.update({f"tempus_{t}": ("foot", f"tempus-{t}") for t in TEMPUS})
    table.update({f"base16-{n}": ("base16", n) for n in BASE16_NAMES})
    for coll, kind in ((ALACRITTY, "alacritty"), (XTERMJS, "xtermjs")):
        for name, key in coll.items():
            if name in table:
                raise GenError(f"{name} is named twice")
            table[name] = (kind, key)
    return table


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", help="folder for fetched packages (kept); default: a temporary folder")
    args = ap.parse_args()

    counts = (len(FIXED), len(TEMPUS), len(BASE16_NAMES), len(ALACRITTY), len(XTERMJS))
    if counts != (12, 12, 108, 61, 59):
        raise GenError(f"collection sizes are {counts}")
    table = all_names()
    if len(table) != EXPECTED_TOTAL:
        raise GenError(f"{len(table)} themes, expected {EXPECTED_TOTAL}")

    cache = args.cache or tempfile.mkdtemp(prefix="gen_themes.")
    os.makedirs(cache, exist_ok=True)
    try:
        src = Sources(cache)
        themes = {}
        for name, (kind, key) in table.items():
            if not re.fullmatch(r"[a-z0-9_][a-z0-9_.-]{0,62}", name):
                raise GenError(f"bad theme name {name!r}")
            themes[name] = src.resolve(name, kind, key)
    finally:
        if not args.cache:
            shutil.rmtree(cache, ignore_errors=True)

    if themes["3024"][0] != EXAMPLE_3024:
        raise GenError("3024 does not reproduce the documented example")

    names = sorted(themes, key=lambda n: n.encode())
    out_dir = os.path.join(ROOT, "term", "themes")
    os.makedirs(out_dir, exist_ok=True)
    for f in os.listdir(out_dir):
        if f.endswith(".theme") and f[:-6] not in themes:
            os.remove(os.path.join(out_dir, f))
    for n in names:
        with open(os.path.join(out_dir, n + ".theme"), "w") as f:
            f.write(themes[n][0])

    # The table is built from the files just written, so it always matches them.
    inc = ["// Generated by tools/gen_themes.py from term/themes/*.theme; do not edit.",
           f"// {len(names)} built-in themes sorted by name in byte order.",
           "static const EmbeddedTheme k_embedded_themes[] = {"]
    for n in names:
        text = open(os.path.join(out_dir, n + ".theme")).read()
        inc.append(f"    {{{c_string(n)}, {c_string(text)}}},")
    inc.append("};")
    with open(os.path.join(ROOT, "term", "themes_data.inc"), "w") as f:
        f.write("\n".join(inc) + "\n")

    md = ["# Sources of the built-in themes", "",
          "Generated by `tools/gen_themes.py`, which also records how each source format is mapped",
          "to the theme text. Every colour is taken from the named file of the named package.", "",
          "| Theme | Package | File | Licence |", "|---|---|---|---|"]
    for n in names:
        pkg, where, lic = themes[n][1]
        md.append(f"| {n} | {pkg} | {where} | {lic} |")
    with open(os.path.join(out_dir, "SOURCES.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print(f"gen_themes: wrote {len(names)} themes")


if __name__ == "__main__":
    try:
        main()
    except GenError as e:
        sys.exit(f"gen_themes: {e}")
