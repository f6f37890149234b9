// Names of keys as the key-binding file writes them and as help screens show them.
#pragma once

#include <cstddef>

struct KeyName {
    const char *name;
    int key;
};

// Every named key with all its spellings. Several names may share a key; the first one
// listed for a key is the one shown for it.
extern const KeyName kKeyNames[];
extern const size_t kKeyNameCount;

// The key's display name in buf (cut to cap): a letter in lower case, a digit, "f1"-"f25",
// "kp_0"-"kp_9", the first table name, else "key<code>". Returns buf.
const char *key_to_name(int key, char *buf, size_t cap);
