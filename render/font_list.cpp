// The font list of the settings screen: the built-in fonts and the monospace-looking font files
// of a few well-known directories, ligature fonts first.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/paths.h"
#include "render/fonts.h"

namespace {

// Substrings of a file name that suggest a monospace face (case-sensitive).
const char *kMonoHints[] = {
    "Mono",           "Menlo",       "Monaco",          "Consolas",      "Courier",  "Code",        "Fira",
    "JetBrains",      "Hack",        "Inconsolata",     "Terminus",      "Fixed",    "Source Code", "Anonymous",
    "Noto Sans Mono", "SF Mono",     "SFMono",          "Iosevka",       "Cascadia", "IBMPlex",     "Plex",
    "RobotoMono",     "Roboto Mono", "SpaceMono",       "Space Mono",    "Victor",   "Ubuntu Mono", "Liberation",
    "DejaVu",         "Nimbus",      "Office Code Pro", "OfficeCodePro", "GoMono",   "Go Mono",     "Iosevka",
    "Envy",           "Pragmata",    "Terminess",       "Mononoki",      "MPlus",    "M+",          "TerminalVector",
};

// Substrings of a display name or path of fonts known to carry programming ligatures.
const char *kLigatureHints[] = {
    "FiraCode",      "Fira Code", "FiraMono",  "Fira Mono", "JetBrains",   "JetBrainsMono", "Cascadia", "Caskaydia",
    "CaskaydiaCove", "Iosevka",   "Monaspace", "Hasklig",   "Victor Mono", "VictorMono",    "Maple",    "MapleMono",
    "Monoid",        "0xProto",   "Pragmata",  "Recursive", "Comic Mono",  "ComicMono",
};

// True when any of the first `n` hints is a substring of `s`. The match is case-sensitive, so
// "mono" in a lower-case file name matches no hint.
bool has_any(const char *s, const char *const *hints, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (std::strstr(s, hints[i])) return true;
    return false;
}

// Compares the last strlen(suffix) characters of `s`, ignoring case, so "Hack.TTF" ends with
// ".ttf". A string shorter than the suffix never matches.
bool ends_with_ci(const char *s, const char *suffix) {
    size_t n = std::strlen(s), m = std::strlen(suffix);
    return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

// An exact, case-sensitive name match over the whole list. A name already taken from an earlier
// directory, or from a built-in font, keeps that first entry.
bool listed(const FontList &list, const char *name) {
    for (const FontListEntry &e : list.entries)
        if (std::strcmp(e.name, name) == 0) return true;
    return false;
}

// The directory of the running program, with its trailing '/'; empty when it cannot be read.
std::string program_dir() {
    char dir[4096];
    // readlink does not end the text with a zero, so one byte is held back for it. A longer path
    // is cut short.
    ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n <= 0) return {};
    dir[n] = 0;
    char *slash = std::strrchr(dir, '/');
    // The trailing '/' stays, so fonts_load can append "fonts" straight after it.
    if (slash) slash[1] = 0;  // keep the trailing '/'
    return dir;
}

}  // namespace

// A null name has no ligatures. Otherwise any ligature hint appearing as a substring of the name
// counts.
bool font_name_has_ligatures(const char *s) {
    return s && has_any(s, kLigatureHints, sizeof kLigatureHints / sizeof *kLigatureHints);
}

// Adds the matching files found directly in `dir` (it does not look in subdirectories) and returns
// how many it added. A null or unreadable directory adds nothing. Scanning stops once the list
// holds kFontListMax entries.
int scan_font_dir(FontList *list, const char *dir) {
    DIR *d = dir ? opendir(dir) : nullptr;
    if (!d) return 0;
    int added = 0;
    while (dirent *de = readdir(d)) {
        const char *fn = de->d_name;
        if (list->entries.size() >= size_t(kFontListMax)) break;
        // At least four characters are needed, because the extension is cut off below by length
        // alone.
        if (std::strlen(fn) < 4) continue;
        if (!ends_with_ci(fn, ".ttf") && !ends_with_ci(fn, ".otf") && !ends_with_ci(fn, ".ttc")) continue;
        if (!has_any(fn, kMonoHints, sizeof kMonoHints / sizeof *kMonoHints)) continue;
        char name[128];
        // The name is the file name less its four-character extension, cut to 127 characters. For
        // example "Hack-Regular.ttf" becomes "Hack-Regular", and then just "Hack" below.
        std::snprintf(name, sizeof name, "%.*s", int(std::strlen(fn) - 4), fn);
        size_t nl = std::strlen(name);
        // "-Regular" is dropped only when something comes before it, so a bare "-Regular" name is
        // kept as it is.
        if (nl > 8 && std::strcmp(name + nl - 8, "-Regular") == 0) name[nl - 8] = 0;
        if (listed(*list, name)) continue;
        FontListEntry &e = list->entries.emplace_back();
        std::snprintf(e.name, sizeof e.name, "%s", name);
        std::snprintf(e.path, sizeof e.path, "%s/%s", dir, fn);
        // The format is the file name's last three characters, in their own case, for example
        // "ttf" or "OTF".
        std::snprintf(e.ext, sizeof e.ext, "%s", fn + std::strlen(fn) - 3);
        // The path is checked as well, so a font kept in a folder such as ".../FiraCode/" is
        // marked as having ligatures even when its file name gives no sign of it.
        e.ligatures = font_name_has_ligatures(e.name) || font_name_has_ligatures(e.path);
        added++;
    }
    closedir(d);
    return added;
}

// qsort order: ligature fonts first, then by name ignoring case. Entries that compare equal may
// end up in either order.
int cmp_font_grouped(const void *a, const void *b) {
    const auto *x = static_cast<const FontListEntry *>(a);
    const auto *y = static_cast<const FontListEntry *>(b);
    if (x->ligatures != y->ligatures) return x->ligatures ? -1 : 1;
    return strcasecmp(x->name, y->name);
}

// Frees each preview atlas the list owns. Afterwards nothing is selected.
void font_list_release(FontList *list) {
    for (FontListEntry &e : list->entries) {
        if (!e.preview) continue;
        font_atlas_free(e.preview);
        delete e.preview;
    }
    list->entries.clear();
    list->selected = -1;
}

// Rebuilds the list from nothing. Built-in fonts go in first, so they keep their names against
// files with the same name. Then come the program's own folders, folders relative to the working
// directory, system folders and the home folders, in that order. The list is then sorted, and the
// entry whose path equals `selected_path` is selected; if none matches, the selection stays -1.
void fonts_load(FontList *list, const char *selected_path) {
    font_list_release(list);
    const EmbeddedFont *t = embedded_fonts();
    for (int i = 0; i < kEmbeddedFontCount; i++) {
        FontListEntry &e = list->entries.emplace_back();
        std::snprintf(e.name, sizeof e.name, "%s", t[i].name);
        // The path "embedded:<name>" is the prefix that renderer_set_font_path and
        // embedded_font_lookup recognise.
        std::snprintf(e.path, sizeof e.path, "embedded:%s", t[i].name);
        e.data = t[i].data;
        e.len = t[i].size;
        std::snprintf(e.ext, sizeof e.ext, "%s", t[i].format);
        e.ligatures = font_name_has_ligatures(e.name);
    }

    char path[4096];
    const std::string exe = program_dir();
    if (!exe.empty()) {
        for (const char *sub : {"fonts", "assets/fonts", "../Resources/fonts"}) {
            std::snprintf(path, sizeof path, "%s%s", exe.c_str(), sub);
            scan_font_dir(list, path);
        }
    }
    // Relative entries are resolved against the working directory. Subdirectories are not scanned,
    // so well-known subfolders of /usr/share/fonts are listed one by one.
    for (const char *dir : {"assets/fonts", "fonts", "/usr/share/fonts", "/usr/share/fonts/truetype/dejavu",
                            "/usr/share/fonts/truetype/liberation", "/usr/share/fonts/TTF", "/usr/local/share/fonts"})
        scan_font_dir(list, dir);
    std::string home = home_dir();
    if (!home.empty()) {
        for (const char *sub : {"/.local/share/fonts", "/.fonts"}) {
            std::snprintf(path, sizeof path, "%s%s", home.c_str(), sub);
            scan_font_dir(list, path);
        }
    }
    std::qsort(list->entries.data(), list->entries.size(), sizeof(FontListEntry), cmp_font_grouped);
    if (selected_path)
        for (size_t i = 0; i < list->entries.size(); i++)
            if (std::strcmp(list->entries[i].path, selected_path) == 0) list->selected = int(i);
}

// Turns a display row into an entry index, and returns -1 for a header row or a row past the end.
// It relies on the ligatures-first order that fonts_load sorts into. With 2 ligature fonts and 3
// others: row 0 is a header (-1), row 1 is entry 0, row 3 is a header, row 4 is entry 2, and row 7
// is -1.
int font_display_to_idx(const FontList &list, int row) {
    int lig = 0;
    for (const FontListEntry &e : list.entries) lig += e.ligatures ? 1 : 0;
    int other = int(list.entries.size()) - lig;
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
