// What a Renderer keeps besides its font and metrics, each part declared beside the code that
// fills it: the font cache, the backup font and the font list (render/fonts.h), the fallback
// fonts (render/fallback.h), the slot atlas
// (render/slot_atlas.h), the shaping row (render/shape.h), image textures and the drawing's
// scratch space (render/draw_pane.h).
#pragma once

#include "render/draw_pane.h"
#include "render/fallback.h"
#include "render/fonts.h"
#include "render/renderer.h"
#include "render/shape.h"
#include "render/slot_atlas.h"

struct RendererCaches {
    FontCache fonts;
    BackupFont backup;
    FallbackFonts fallback;
    FontList font_list;
    SlotAtlas slots;
    LigRow lig;
    ImageCache images;
    PaneScratch draw;
};
