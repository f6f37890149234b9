#!/usr/bin/python3
"""Gathers the built-in font files into render/fonts/ and writes SOURCES.md.

Run once by a developer after installing the Debian font packages named below and unpacking the
npm packages (`npm pack NAME && tar xzf ...`) into one folder:

    render/fonts/gather.py NPM_DIR

Needs python3-fonttools (WOFF 1.0 files are converted to plain TrueType/OpenType). The output is
committed; the build only embeds the files. Several slots share one file where no separate face
can be had; the slot table in render/fonts.cpp names the file of each slot.
"""
import os
import shutil
import sys

from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))

# (file written here, kind, source path, package, licence)
# kind "deb": a file of an installed Debian package; "npm": a file inside an unpacked npm package.
FILES = [
    ("DejaVuSansMono.ttf", "deb", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
     "fonts-dejavu-core", "Bitstream Vera Fonts licence (with DejaVu public-domain changes)"),
    ("FantasqueSansMono.ttf", "deb",
     "/usr/share/fonts/truetype/fantasque-sans/Normal/TTF/FantasqueSansMono-Regular.ttf",
     "fonts-fantasque-sans", "OFL-1.1"),
    ("FiraCode.ttf", "deb", "/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf",
     "fonts-firacode", "OFL-1.1"),
    ("Hack.ttf", "deb", "/usr/share/fonts/truetype/hack/Hack-Regular.ttf",
     "fonts-hack", "MIT and Bitstream Vera Fonts licence"),
    ("Inconsolata.otf", "deb", "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf",
     "fonts-inconsolata", "OFL-1.1"),
    ("JetBrainsMono.ttf", "deb", "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf",
     "fonts-jetbrains-mono", "OFL-1.1"),
    ("NotoMono.ttf", "deb", "/usr/share/fonts/truetype/noto/NotoMono-Regular.ttf",
     "fonts-noto-mono", "OFL-1.1"),
    ("NotoSansMono.ttf", "deb", "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
     "fonts-noto-mono", "OFL-1.1"),
    ("TerminusTTF.ttf", "deb", "/usr/share/fonts/truetype/terminus/TerminusTTF-4.46.0.ttf",
     "fonts-terminus", "OFL-1.1"),
    ("mononoki.ttf", "deb", "/usr/share/fonts/truetype/mononoki/mononoki-Regular.ttf",
     "fonts-mononoki", "OFL-1.1"),
    ("AnonymousPro.ttf", "deb", "/usr/share/fonts/truetype/anonymous-pro/Anonymous Pro.ttf",
     "fonts-anonymous-pro", "OFL-1.1"),
    ("LiberationMono.ttf", "deb", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
     "fonts-liberation2", "OFL-1.1"),
    ("SourceCodePro.ttf", "npm", "source-code-pro-2.42.0/package/TTF/SourceCodePro-Regular.ttf",
     "npm source-code-pro 2.42.0", "OFL-1.1"),
    ("IBMPlexMono.ttf", "npm", "ibm-plex-mono-2.5.0/package/fonts/complete/woff/IBMPlexMono-Regular.woff",
     "npm @ibm/plex-mono 2.5.0 (WOFF converted)", "OFL-1.1"),
    ("VictorMono.ttf", "npm", "victormono-1.5.6/package/dist/woff/VictorMono-Regular.woff",
     "npm victormono 1.5.6 (WOFF converted)", "OFL-1.1"),
    ("CascadiaCode.ttf", "npm", "fontsource-cascadia-code-5.3.0/package/files/cascadia-code-latin-400-normal.woff",
     "npm @fontsource/cascadia-code 5.3.0, Latin subset (WOFF converted)", "OFL-1.1"),
    ("Monoid.ttf", "deb", "/usr/share/fonts/truetype/monoid/Monoid-Regular.ttf",
     "fonts-monoid", "MIT or OFL-1.1"),
    ("MapleMono.ttf", "npm", "fontsource-maple-mono-5.3.0/package/files/maple-mono-latin-400-normal.woff",
     "npm @fontsource/maple-mono 5.3.0, Latin subset (WOFF converted)", "OFL-1.1"),
    ("MonaspaceNeon.otf", "npm", "fontsource-monaspace-neon-5.3.0/package/files/monaspace-neon-latin-400-normal.woff",
     "npm @fontsource/monaspace-neon 5.3.0, Latin subset (WOFF converted)", "OFL-1.1"),
    ("MonaspaceKrypton.otf", "npm",
     "fontsource-monaspace-krypton-5.2.5/package/files/monaspace-krypton-latin-400-normal.woff",
     "npm @fontsource/monaspace-krypton 5.2.5, Latin subset (WOFF converted)", "OFL-1.1"),
    ("RobotoMono.ttf", "npm", "fontsource-roboto-mono-5.3.0/package/files/roboto-mono-latin-400-normal.woff",
     "npm @fontsource/roboto-mono 5.3.0, Latin subset (WOFF converted)", "OFL-1.1"),
    ("SpaceMono.ttf", "npm", "fontsource-space-mono-5.3.0/package/files/space-mono-latin-400-normal.woff",
     "npm @fontsource/space-mono 5.3.0, Latin subset (WOFF converted)", "OFL-1.1"),
    ("UbuntuMono.ttf", "npm", "fontsource-ubuntu-mono-5.3.0/package/files/ubuntu-mono-latin-400-normal.woff",
     "npm @fontsource/ubuntu-mono 5.3.0, Latin subset (WOFF converted)", "Ubuntu Font Licence 1.0"),
]

# The 37 slots in table order: (name, file, note). The note says why a slot holds a substitute.
SLOTS = [
    ("0xProto", "mononoki.ttf", "substitute: 0xProto is not packaged; mononoki is the closest coding face"),
    ("CaskaydiaCoveNerdFont", "CascadiaCode.ttf",
     "Cascadia Code itself; the Nerd Font icons are not packaged (powerline separators are drawn as geometry)"),
    ("DejaVuSansMono", "DejaVuSansMono.ttf", ""),
    ("FantasqueSansMono", "FantasqueSansMono.ttf", ""),
    ("FiraCode-Kawkab", "FiraCode.ttf", "substitute: the Arabic companion is not packaged; plain Fira Code"),
    ("FiraCode", "FiraCode.ttf", ""),
    ("FiraCode-Vazir", "FiraCode.ttf", "substitute: the Persian companion is not packaged; plain Fira Code"),
    ("Hack", "Hack.ttf", ""),
    ("Hasklig", "SourceCodePro.ttf", "substitute: Hasklig is Source Code Pro with ligatures; Source Code Pro"),
    ("IBMPlexMono", "IBMPlexMono.ttf", ""),
    ("Inconsolata", "Inconsolata.otf", "the packaged file is OpenType/CFF"),
    ("IntelOneMono", "NotoSansMono.ttf", "substitute: Intel One Mono is not packaged; Noto Sans Mono"),
    ("Iosevka-Nerd-Font", "Monoid.ttf",
     "substitute: the packaged Iosevka subset is 6.8 MB; Monoid, a narrow face with ligatures"),
    ("JetBrains-Mono-Kawkab", "JetBrainsMono.ttf", "substitute: plain JetBrains Mono"),
    ("JetBrains-Mono-Vazir", "JetBrainsMono.ttf", "substitute: plain JetBrains Mono"),
    ("JetBrainsMono", "JetBrainsMono.ttf", ""),
    ("MapleMono", "MapleMono.ttf", "Latin subset"),
    ("MonaspaceArgon", "MonaspaceNeon.otf", "substitute: Argon is not packaged; Monaspace Neon"),
    ("MonaspaceArgonNF", "MonaspaceNeon.otf", "substitute: Monaspace Neon"),
    ("MonaspaceKrypton", "MonaspaceKrypton.otf", "Latin subset"),
    ("MonaspaceKryptonNF", "MonaspaceKrypton.otf", "Monaspace Krypton without the Nerd Font icons"),
    ("MonaspaceNeon", "MonaspaceNeon.otf", "Latin subset"),
    ("MonaspaceNeonNF", "MonaspaceNeon.otf", "Monaspace Neon without the Nerd Font icons"),
    ("MonaspaceRadon", "MonaspaceNeon.otf", "substitute: Radon is not packaged; Monaspace Neon"),
    ("MonaspaceRadonNF", "MonaspaceNeon.otf", "substitute: Monaspace Neon"),
    ("MonaspaceXenon", "MonaspaceKrypton.otf", "substitute: Xenon is not packaged; Monaspace Krypton"),
    ("MonaspaceXenonNF", "MonaspaceKrypton.otf", "substitute: Monaspace Krypton"),
    ("NotoMono", "NotoMono.ttf", ""),
    ("ProFontWindows", "AnonymousPro.ttf", "substitute: ProFont is not packaged; Anonymous Pro"),
    ("RecursiveMono", "VictorMono.ttf",
     "substitute: the packaged Recursive is its proportional default instance; Victor Mono"),
    ("RobotoMono", "RobotoMono.ttf", "Latin subset"),
    ("SFMono", "LiberationMono.ttf", "substitute: SF Mono is not freely licensed; Liberation Mono"),
    ("SourceCodePro", "SourceCodePro.ttf", ""),
    ("SpaceMono", "SpaceMono.ttf", "Latin subset"),
    ("TerminusTTF-4.40.1", "TerminusTTF.ttf", "Terminus TTF 4.46.0, the packaged version"),
    ("UbuntuMono-R", "UbuntuMono.ttf", "Latin subset"),
    ("VictorMono", "VictorMono.ttf", ""),
]


def is_monospace(path):
    f = TTFont(path)
    cmap = f.getBestCmap()
    hmtx = f["hmtx"]
    widths = {hmtx[cmap[c]][0] for c in range(0x21, 0x7F) if c in cmap}
    return len(widths) == 1


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gather.py NPM_DIR")
    npm_dir = sys.argv[1]
    for name, kind, src, _pkg, _lic in FILES:
        path = src if kind == "deb" else os.path.join(npm_dir, src)
        out = os.path.join(HERE, name)
        if path.endswith(".woff"):
            font = TTFont(path)
            font.flavor = None
            font.save(out)
        else:
            shutil.copyfile(path, out)
        if not is_monospace(out):
            sys.exit(f"{name}: not a monospace face")
    by_file = {f[0]: f for f in FILES}
    lines = [
        "# Built-in fonts",
        "",
        "Written by `gather.py`. Each of the 37 slots of the built-in table (render/fonts.cpp) names",
        "the file that fills it; slots whose face is not available from Debian bookworm or npm hold a",
        "freely licensed substitute of the same family or the closest monospace face.",
        "",
        "| # | Slot | File | Source package | Licence | Note |",
        "|---|---|---|---|---|---|",
    ]
    for i, (slot, fname, note) in enumerate(SLOTS):
        f = by_file[fname]
        lines.append(f"| {i} | {slot} | {fname} | {f[3]} | {f[4]} | {note} |")
    lines += ["", "## Files", "", "| File | Bytes | Taken from |", "|---|---|---|"]
    for name, kind, src, pkg, _lic in FILES:
        size = os.path.getsize(os.path.join(HERE, name))
        lines.append(f"| {name} | {size} | `{src}` ({pkg}) |")
    with open(os.path.join(HERE, "SOURCES.md"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
