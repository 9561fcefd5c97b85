#!/usr/bin/env bash
# Fails if anything in the shared library would keep dlclose() from unloading it: GNU unique
# symbols, the NODELETE flag, fork handlers not tied to the library (pthread_atfork imported from
# libc instead of registered with the library's own handle) or thread_local destructors.
set -euo pipefail
lib="$1"
status=0
# Each output is read whole first: grep -q at the end of a pipeline may stop its writer early,
# and pipefail would then take a match for none.
symbols="$(readelf --dyn-syms -W "$lib")"
dynamic="$(readelf -d -W "$lib")"
if grep -q ' UNIQUE ' <<<"$symbols"; then
    echo "GNU unique symbols:"; grep ' UNIQUE ' <<<"$symbols"; status=1
fi
if grep -qE 'FLAGS.*NODELETE' <<<"$dynamic"; then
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
