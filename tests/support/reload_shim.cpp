/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// C-linkage entry points into libril_dovix for tests that load it with dlopen(): looked up with
// dlsym() by plain names and called through pointers of their exact types. Loading this module
// loads the library; unloading it drops the library's last reference.

#include "HalDebug.h"

extern "C" {

__attribute__((visibility("default"))) HalDebug* reload_shim_get_instance() {
    return &HalDebug::getInstance();
}

__attribute__((visibility("default"))) void reload_shim_debug(HalDebug* hal, const char* msg,
                                                              int32_t buffer) {
    hal->debug(msg, static_cast<kestro_haldebug_buffer_e>(buffer));
}

__attribute__((visibility("default"))) int reload_shim_dump(HalDebug* hal, int fd) {
    return hal->dump(fd);
}

__attribute__((visibility("default"))) bool* reload_shim_enabled() {
    return &HalDebug::fEnabled;
}

__attribute__((visibility("default"))) int32_t* reload_shim_sizes() {
    return haldebug_buf_size_array;
}

}  // extern "C"
