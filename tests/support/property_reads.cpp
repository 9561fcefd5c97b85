/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support/property_reads.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "thread_annotations.h"

namespace ril_dovix_test {
namespace {

std::mutex gLock;

std::vector<std::string>& Reads() REQUIRES(gLock) {
    static std::vector<std::string> keys;
    return keys;
}

std::map<std::string, int>& Delays() REQUIRES(gLock) {
    static std::map<std::string, int> milliseconds;
    return milliseconds;
}

using PropertyGet = int (*)(const char*, char*, const char*);

// The next definition after this program's own: the host layer's.
PropertyGet HostPropertyGet() {
    static const PropertyGet next = reinterpret_cast<PropertyGet>(dlsym(RTLD_NEXT, "property_get"));
    if (next == nullptr) abort();
    return next;
}

}  // namespace

std::vector<std::string> PropertyReads() {
    std::lock_guard<std::mutex> lock(gLock);
    return Reads();
}

int PropertyReadCount(const std::string& key) {
    const std::vector<std::string> keys = PropertyReads();
    return static_cast<int>(std::count(keys.begin(), keys.end(), key));
}

void DelayPropertyReads(const std::string& key, int milliseconds) {
    std::lock_guard<std::mutex> lock(gLock);
    Delays()[key] = milliseconds;
}

}  // namespace ril_dovix_test

extern "C" __attribute__((visibility("default"))) int property_get(const char* key, char* value,
                                                                   const char* default_value) {
    using namespace ril_dovix_test;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(gLock);
        const auto it = Delays().find(key);
        if (it != Delays().end()) delay = it->second;
    }
    const int length = HostPropertyGet()(key, value, default_value);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard<std::mutex> lock(gLock);
    Reads().push_back(key);
    return length;
}
