// The font files compiled into the program (generated table, see render/CMakeLists.txt).
#pragma once

#include <cstdint>

struct EmbeddedFile {
    const char *name;  // file name under render/fonts/
    const uint8_t *begin, *end;
};
extern const EmbeddedFile g_embedded_files[];
extern const int g_embedded_file_count;
