/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "property_shim.h"

#include <cutils/properties.h>
#include <string.h>

namespace {

// A few fixed slots: the check sets at most the library's two keys, before the library reads them.
struct Property {
    char key[PROPERTY_KEY_MAX + 64];
    char value[PROPERTY_VALUE_MAX];
};
Property gProperties[4];

Property* find(const char* key) {
    for (Property& p : gProperties) {
        if (strcmp(p.key, key) == 0) return &p;
    }
    return nullptr;
}

// Copies text, cut to size - 1 bytes, into out. Returns the length copied.
int copyCut(char* out, size_t size, const char* text) {
    const size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    const Property* p = find(key);
    if (p != nullptr && p->value[0] != '\0') return copyCut(value, PROPERTY_VALUE_MAX, p->value);
    if (default_value != nullptr) return copyCut(value, PROPERTY_VALUE_MAX, default_value);
    value[0] = '\0';
    return 0;
}

extern "C" int shim_property_set(const char* key, const char* value) {
    if (strlen(value) >= PROPERTY_VALUE_MAX || strlen(key) >= sizeof(Property::key)) return -1;
    Property* p = find(key);
    if (p == nullptr) p = find("");
    if (p == nullptr) return -1;
    copyCut(p->key, sizeof(p->key), key);
    copyCut(p->value, sizeof(p->value), value);
    return 0;
}
