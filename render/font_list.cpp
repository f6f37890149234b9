// The font list of the settings screen: the built-in fonts and the monospace-looking font files
// of a few well-known directories, ligature fonts first.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/paths.h"
#include "render/fonts.h"

FontListEntry g_fonts[kFontListMax];
int g_font_count = 0;
int g_font_selected = -1;

namespace {

// Substrings of a file name that suggest a monospace face (case-sensitive).
const char *kMonoHints[] = {
    "Mono", "Menlo", "Monaco", "Consolas", "Courier", "Code", "Fira", "JetBrains", "Hack", "Inconsolata",
    "Terminus", "Fixed", "Source Code", "Anonymous", "Noto Sans Mono", "SF Mono", "SFMono", "Iosevka",
    "Cascadia", "IBMPlex", "Plex", "RobotoMono", "Roboto Mono", "SpaceMono", "Space Mono", "Victor",
    "Ubuntu Mono", "Liberation", "DejaVu", "Nimbus", "Office Code Pro", "OfficeCodePro", "GoMono", "Go Mono",
    "Iosevka", "Envy", "Pragmata", "Terminess", "Mononoki", "MPlus", "M+", "TerminalVector",
};

// Substrings of a display name or path of fonts known to carry programming ligatures.
const char *kLigatureHints[] = {
    "FiraCode", "Fira Code", "FiraMono", "Fira Mono", "JetBrains", "JetBrainsMono", "Cascadia", "Caskaydia",
    "CaskaydiaCove", "Iosevka", "Monaspace", "Hasklig", "Victor Mono", "VictorMono", "Maple", "MapleMono",
    "Monoid", "0xProto", "Pragmata", "Recursive", "Comic Mono", "ComicMono",
};

bool has_any(const char *s, const char *const *hints, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (std::strstr(s, hints[i])) return true;
    return false;
}

bool ends_with_ci(const char *s, const char *suffix) {
    size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

bool listed(const char *name) {
    for (int i = 0; i < g_font_count; i++)
        if (std::strcmp(g_fonts[i].name, name) == 0) return true;
    return false;
}

std::string_view program_dir() {
    static char dir[4096] = {};
    if (!dir[0]) {
        ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
        if (n <= 0) return {};
        dir[n] = 0;
        char *slash = std::strrchr(dir, '/');
        if (slash) slash[1] = 0;  // keep the trailing '/'
    }
    return dir;
}

}  // namespace

bool font_name_has_ligatures(const char *s) {
    return s && has_any(s, kLigatureHints, sizeof kLigatureHints / sizeof *kLigatureHints);
}

int scan_font_dir(const char *dir) {
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d) return 0;
    int added = 0;
    while (dirent *de = readdir(d)) {
        const char *fn = de->d_name;
        if (g_font_count >= kFontListMax) break;
        if (std::strlen(fn) < 4) continue;
        if (!ends_with_ci(fn, ".ttf") && !ends_with_ci(fn, ".otf") && !ends_with_ci(fn, ".ttc")) continue;
        if (!has_any(fn, kMonoHints, sizeof kMonoHints / sizeof *kMonoHints)) continue;
        char name[128];
        std::snprintf(name, sizeof name, "%.*s", int(std::strlen(fn) - 4), fn);
        size_t nl = std::strlen(name);
        if (nl > 8 && std::strcmp(name + nl - 8, "-Regular") == 0) name[nl - 8] = 0;
        if (listed(name)) continue;
        FontListEntry &e = g_fonts[g_font_count];
        e = FontListEntry{};
        std::snprintf(e.name, sizeof e.name, "%s", name);
        std::snprintf(e.path, sizeof e.path, "%s/%s", dir, fn);
        std::snprintf(e.ext, sizeof e.ext, "%s", fn + std::strlen(fn) - 3);
        e.ligatures = font_name_has_ligatures(e.name) || font_name_has_ligatures(e.path);
        g_font_count++;
        added++;
    }
    closedir(d);
    return added;
}

int cmp_font_grouped(const void *a, const void *b) {
    const auto *x = static_cast<const FontListEntry *>(a);
    const auto *y = static_cast<const FontListEntry *>(b);
    if (x->ligatures != y->ligatures) return x->ligatures ? -1 : 1;
    return strcasecmp(x->name, y->name);
}

void fonts_load(const char *selected_path) {
    for (int i = 0; i < g_font_count; i++) {
        if (g_fonts[i].preview) {
            font_atlas_free(g_fonts[i].preview);
            delete g_fonts[i].preview;
        }
        g_fonts[i] = FontListEntry{};
    }
    g_font_count = 0;
    g_font_selected = -1;

    const EmbeddedFont *t = embedded_fonts();
    for (int i = 0; i < kEmbeddedFontCount; i++) {
        FontListEntry &e = g_fonts[g_font_count++];
        std::snprintf(e.name, sizeof e.name, "%s", t[i].name);
        std::snprintf(e.path, sizeof e.path, "embedded:%s", t[i].name);
        e.data = t[i].data;
        e.len = t[i].size;
        std::snprintf(e.ext, sizeof e.ext, "%s", t[i].format);
        e.ligatures = font_name_has_ligatures(e.name);
    }

    char path[4096];
    std::string_view exe = program_dir();
    if (!exe.empty()) {
        for (const char *sub : {"fonts", "assets/fonts", "../Resources/fonts"}) {
            std::snprintf(path, sizeof path, "%.*s%s", int(exe.size()), exe.data(), sub);
            scan_font_dir(path);
        }
    }
    for (const char *dir : {"assets/fonts", "fonts", "/usr/share/fonts", "/usr/share/fonts/truetype/dejavu",
                            "/usr/share/fonts/truetype/liberation", "/usr/share/fonts/TTF", "/usr/local/share/fonts"})
        scan_font_dir(dir);
    std::string home = home_dir();
    if (!home.empty()) {
        for (const char *sub : {"/.local/share/fonts", "/.fonts"}) {
            std::snprintf(path, sizeof path, "%s%s", home.c_str(), sub);
            scan_font_dir(path);
        }
    }
    std::qsort(g_fonts, size_t(g_font_count), sizeof(FontListEntry), cmp_font_grouped);
    if (selected_path)
        for (int i = 0; i < g_font_count; i++)
            if (std::strcmp(g_fonts[i].path, selected_path) == 0) g_font_selected = i;
}

int font_display_to_idx(int row) {
    int lig = 0;
    for (int i = 0; i < g_font_count; i++) lig += g_fonts[i].ligatures ? 1 : 0;
    int other = g_font_count - lig;
    // Rows: [header "Programming / ligatures"] lig entries [header "Classic monospace"] others;
    // each header only when its group is non-empty.
    int r = row;
    if (lig > 0) {
        if (r == 0) return -1;
        r -= 1;
        if (r < lig) return r;
        r -= lig;
    }
    if (other > 0) {
        if (r == 0) return -1;
        r -= 1;
        if (r < other) return lig + r;
    }
    return -1;
}
