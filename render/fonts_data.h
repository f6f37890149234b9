// The font files compiled into the program (generated table, see render/CMakeLists.txt).
#pragma once

#include <cstdint>

struct EmbeddedFile {
    const char *name;  // file name under render/fonts/
    const uint8_t *begin, *end;
};
// Global because it is a constant of the program: the bytes are assembled into it.
extern const EmbeddedFile g_embedded_files[];
extern const int g_embedded_file_count;
