/*
 * Turns key codes into the names the key-binding file uses and help screens show. Letters, digits,
 * function keys and keypad digits are computed from their ranges. Every other key is looked up in
 * the spelling table, and an unknown code falls back to a numeric form.
 */
#include "input/key_names.h"

#include <cstdio>

#include "gfx/window.h"

// A linear scan in key_to_name returns the first entry for a key, so order decides what is shown.
// KEY_EQUAL is listed as "equal", "=" and "plus", and it always displays as "equal".
const KeyName kKeyNames[] = {
    {"space", KEY_SPACE},
    {"apostrophe", KEY_APOSTROPHE},
    {"'", KEY_APOSTROPHE},
    {"comma", KEY_COMMA},
    {",", KEY_COMMA},
    {"minus", KEY_MINUS},
    {"-", KEY_MINUS},
    {"period", KEY_PERIOD},
    {".", KEY_PERIOD},
    {"slash", KEY_SLASH},
    {"/", KEY_SLASH},
    {"semicolon", KEY_SEMICOLON},
    {";", KEY_SEMICOLON},
    {"equal", KEY_EQUAL},
    {"=", KEY_EQUAL},
    {"plus", KEY_EQUAL},
    {"left_bracket", KEY_LEFT_BRACKET},
    {"[", KEY_LEFT_BRACKET},
    {"backslash", KEY_BACKSLASH},
    {"\\", KEY_BACKSLASH},
    {"right_bracket", KEY_RIGHT_BRACKET},
    {"]", KEY_RIGHT_BRACKET},
    {"grave", KEY_GRAVE_ACCENT},
    {"`", KEY_GRAVE_ACCENT},
    {"escape", KEY_ESCAPE},
    {"esc", KEY_ESCAPE},
    {"enter", KEY_ENTER},
    {"return", KEY_ENTER},
    {"tab", KEY_TAB},
    {"backspace", KEY_BACKSPACE},
    {"insert", KEY_INSERT},
    {"delete", KEY_DELETE},
    {"right", KEY_RIGHT},
    {"left", KEY_LEFT},
    {"down", KEY_DOWN},
    {"up", KEY_UP},
    {"page_up", KEY_PAGE_UP},
    {"pageup", KEY_PAGE_UP},
    {"page_down", KEY_PAGE_DOWN},
    {"pagedown", KEY_PAGE_DOWN},
    {"home", KEY_HOME},
    {"end", KEY_END},
    {"kp_decimal", KEY_KP_DECIMAL},
    {"kp_divide", KEY_KP_DIVIDE},
    {"kp_multiply", KEY_KP_MULTIPLY},
    {"kp_subtract", KEY_KP_SUBTRACT},
    {"kp_add", KEY_KP_ADD},
    {"kp_enter", KEY_KP_ENTER},
    {"kp_equal", KEY_KP_EQUAL},
};
const size_t kKeyNameCount = sizeof kKeyNames / sizeof kKeyNames[0];

// With a zero cap, buf is returned unwritten. Otherwise snprintf cuts longer names to cap-1 bytes
// and always terminates them.
const char *key_to_name(int key, char *buf, size_t cap) {
    if (cap == 0) return buf;
    if (key >= KEY_A && key <= KEY_Z) {
        std::snprintf(buf, cap, "%c", char(key - KEY_A + 'a'));
    } else if (key >= KEY_0 && key <= KEY_9) {
        // The key code itself is printed as the character, so KEY_0 to KEY_9 must hold the ASCII
        // digit codes.
        std::snprintf(buf, cap, "%c", char(key));
    } else if (key >= KEY_F1 && key <= KEY_F25) {
        std::snprintf(buf, cap, "f%d", key - KEY_F1 + 1);
    } else if (key >= KEY_KP_0 && key <= KEY_KP_9) {
        std::snprintf(buf, cap, "kp_%d", key - KEY_KP_0);
    } else {
        for (size_t i = 0; i < kKeyNameCount; i++)
            if (kKeyNames[i].key == key) {
                std::snprintf(buf, cap, "%s", kKeyNames[i].name);
                return buf;
            }
        // Codes found in no range and no table entry print as their number, for example 300 gives
        // "key300".
        std::snprintf(buf, cap, "key%d", key);
    }
    return buf;
}
