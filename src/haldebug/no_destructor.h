/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#pragma once

// An object that is built in place and never destroyed.

#include <new>
#include <utility>

namespace ril_dovix {

// Holds a T that lives until the process ends or the library is unmapped, for state that threads
// may still reach while the exit-time destructors run: its mutexes are never destroyed, which
// some libcs punish by aborting the next caller. Trivially destructible itself, so a static one
// registers nothing at exit.
template <typename T>
class NoDestructor {
  public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T& operator*() { return *get(); }
    T* operator->() { return get(); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace ril_dovix
