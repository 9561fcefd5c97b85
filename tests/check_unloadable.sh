#!/usr/bin/env bash
# Fails if anything in the shared library would keep dlclose() from unloading it: GNU unique
# symbols, the NODELETE flag, fork handlers not tied to the library (pthread_atfork imported from
# libc instead of registered with the library's own handle) or thread_local destructors.
set -euo pipefail
lib="$1"
status=0
if readelf --dyn-syms -W "$lib" | grep -q ' UNIQUE '; then
    echo "GNU unique symbols:"; readelf --dyn-syms -W "$lib" | grep ' UNIQUE '; status=1
fi
if readelf -d -W "$lib" | grep -E 'FLAGS' | grep -q 'NODELETE'; then
    echo "DF_1_NODELETE is set"; status=1
fi
undefined="$(nm -D --undefined-only "$lib")"
for symbol in pthread_atfork __cxa_thread_atexit __cxa_thread_atexit_impl; do
    if grep -qw "$symbol" <<<"$undefined"; then
        echo "imports $symbol"; status=1
    fi
done
[ "$status" -eq 0 ] && echo "$lib can be unloaded"
exit "$status"
