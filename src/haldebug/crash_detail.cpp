/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The buffers' crash details: the run-time look-up, who may read them, registration and end.

#include "crash_detail.h"

#include <dlfcn.h>
#include <string.h>

#include <algorithm>

#include "../platform/radio_log.h"
#include "buffer_set.h"
#include "crash_window.h"

namespace ril_dovix {

CrashWindow* gCrashWindows[kBufferCount] = {};
bool gCrashDetailsOn = false;

namespace {

// The C library's crash detail functions (Android 15 and later), declared here by their
// signatures, with the detail, opaque to its callers, as an untyped pointer: a call through a
// pointer of any other type is undefined (and caught by the sanitizers).
using PlatformCrashDetail = void;
using RegisterFunction = PlatformCrashDetail* (*)(const void* name, size_t nameSize,
                                                  const void* data, size_t dataSize);
using UnregisterFunction = void (*)(PlatformCrashDetail* detail);
// Called as the window's PublishWindow.
using ReplaceDataFunction = PublishWindow;

struct CrashDetailFunctions {
    RegisterFunction registerDetail = nullptr;
    UnregisterFunction unregisterDetail = nullptr;
    ReplaceDataFunction replaceData = nullptr;
};

// The radio's lines can hold subscriber identities, and a crash report travels further than a
// bug report: only a debuggable build shows them, unless the switch says otherwise.
constexpr char kSwitchProperty[] = "persist.vendor.radio.haldebug.crashdetail";
constexpr char kDebuggableProperty[] = "ro.debuggable";

// "libril_dovix " and the buffer's name, cut to fit.
constexpr char kNamePrefix[] = "libril_dovix ";
constexpr size_t kNameBytes = 64;

struct BufferDetail {
    PlatformCrashDetail* detail = nullptr;  // Null: none registered.
    size_t nameLength = 0;
    char name[kNameBytes] = {};
    CrashWindow window;
};

// Static storage: a block registered here stays valid as long as the library is mapped.
BufferDetail gDetails[kBufferCount];
CrashDetailFunctions gFunctions;

// Looked up at run time, never linked: the same build runs where the C library lacks them.
bool lookUpFunctions(CrashDetailFunctions* functions) {
    functions->registerDetail = reinterpret_cast<RegisterFunction>(
            dlsym(RTLD_DEFAULT, "android_crash_detail_register"));
    functions->unregisterDetail = reinterpret_cast<UnregisterFunction>(
            dlsym(RTLD_DEFAULT, "android_crash_detail_unregister"));
    functions->replaceData = reinterpret_cast<ReplaceDataFunction>(
            dlsym(RTLD_DEFAULT, "android_crash_detail_replace_data"));
    return functions->registerDetail != nullptr && functions->unregisterDetail != nullptr &&
           functions->replaceData != nullptr;
}

// The switch: "on" and "off" decide; unset or empty leaves it to ro.debuggable being "1"; any
// other value is reported and counts as unset.
bool crashDetailsAllowed() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(kSwitchProperty, value, "");
    if (strcmp(value, "on") == 0) return true;
    if (strcmp(value, "off") == 0) return false;
    if (value[0] != '\0')
        RIL_LOGE("crash detail switch is neither on nor off, read value %s", value);
    char debuggable[PROPERTY_VALUE_MAX] = {};
    property_get(kDebuggableProperty, debuggable, "");
    return strcmp(debuggable, "1") == 0;
}

// Whether this process registers crash details: decided on the first call.
bool crashDetailsAvailable() {
    static const bool available = lookUpFunctions(&gFunctions) && crashDetailsAllowed();
    return available;
}

}  // namespace

void startCrashDetail(kestro_haldebug_buffer_e value, const std::string& name, uint64_t limit) {
    const size_t capacity = static_cast<size_t>(std::min<uint64_t>(CrashWindow::kMaxBytes, limit));
    // A window of fewer than 2 bytes holds no line with its terminating zero.
    if (capacity < 2 || !crashDetailsAvailable()) return;
    BufferDetail& shown = gDetails[value];
    const size_t prefix = sizeof(kNamePrefix) - 1;
    const size_t length = std::min(name.size(), kNameBytes - prefix);
    memcpy(shown.name, kNamePrefix, prefix);
    memcpy(shown.name + prefix, name.data(), length);
    shown.nameLength = prefix + length;
    shown.window.start(capacity);
    shown.detail = gFunctions.registerDetail(shown.name, shown.nameLength, shown.window.data(),
                                             shown.window.size());
    if (shown.detail == nullptr) return;
    shown.window.attach(gFunctions.replaceData, shown.detail);
    gCrashWindows[value] = &shown.window;
    gCrashDetailsOn = true;
}

void endCrashDetail(kestro_haldebug_buffer_e value) {
    BufferDetail& shown = gDetails[value];
    PlatformCrashDetail* const detail = shown.detail;
    if (detail == nullptr) return;
    gCrashWindows[value] = nullptr;
    shown.detail = nullptr;
    gFunctions.unregisterDetail(detail);
}

}  // namespace ril_dovix
