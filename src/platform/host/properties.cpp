/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host layer's property store.

#include "properties.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "host_locks.h"

namespace {

// Built on first use rather than at load, so that loading the library runs no code.
std::map<std::string, std::string>& store() REQUIRES(ril_dovix_host::propertyStoreLock()) {
    static std::map<std::string, std::string> values;
    return values;
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    std::string found;
    {
        std::lock_guard<std::mutex> lock(ril_dovix_host::propertyStoreLock());
        auto it = store().find(key);
        if (it != store().end()) {
            found = it->second;
        } else if (default_value != nullptr) {
            found = default_value;
        }
    }
    size_t length = found.size();
    if (length > PROPERTY_VALUE_MAX - 1) length = PROPERTY_VALUE_MAX - 1;
    memcpy(value, found.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return -1;
    if (strlen(value) >= PROPERTY_VALUE_MAX) return -1;
    std::lock_guard<std::mutex> lock(ril_dovix_host::propertyStoreLock());
    store()[key] = value;
    return 0;
}
