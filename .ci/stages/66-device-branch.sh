#!/usr/bin/env bash
# Builds the library through the device branch of src/platform/platform.h against the platform's
# own liblog and libcutils headers (Debian's builds of them), as Soong would: the sources, flags
# and cpp_std of Android.bp's libril_dovix, clang with libc++, no exceptions or RTTI, lld, the
# version script and --no-undefined. Then runs .ci/device/device_check.cpp against that build and
# the real liblog. libcutils on a host exports no property_get: .ci/device/ supplies it, and the
# <sys/system_properties.h> that cutils/properties.h includes.
set -euo pipefail
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages clang lld libc++-14-dev libc++abi-14-dev android-liblog-dev android-libcutils-dev

android_libs=/usr/lib/$(gcc -print-multiarch)/android
out=build/device-branch
rm -rf "$out"
mkdir -p "$out/obj"

bp() { python3 .ci/device/blueprint.py Android.bp libril_dovix "$1"; }
mapfile -t srcs < <(bp srcs)
mapfile -t cflags < <(bp cflags)
mapfile -t cppflags < <(bp cppflags)
cpp_std=$(bp cpp_std)
version_script=$(bp version_script)
[ -n "$cpp_std" ] || { echo "device branch: Android.bp sets no cpp_std"; exit 1; }

# What Soong itself adds to every device C++ compile that matters here.
soong_flags=(-Wall -Wextra -fno-exceptions -fno-rtti -fPIC -O2 -D_FORTIFY_SOURCE=2
    -fstack-protector-strong -ffunction-sections -fdata-sections)
cxx=(clang++ -stdlib=libc++ -std="$cpp_std" "${soong_flags[@]}" -Werror
    -DRIL_DOVIX_DEVICE_PLATFORM -Iinclude -I.ci/device/include -I/usr/include/android)
# The check program shares its dump pattern with the package client.
check_includes=(-Itests/package/consumer)
link=(-fuse-ld=lld -Wl,--no-undefined -Wl,-z,defs)

"${cxx[@]}" -shared -Wl,-soname,libproperty_shim.so "${link[@]}" .ci/device/property_shim.cpp \
    -o "$out/libproperty_shim.so"

# The sources must see the platform's headers through platform.h, never the host layer's.
headers=$("${cxx[@]}" -M -x c++ src/platform/radio_log.h -o - | tr -s ' \\\n' '\n')
if ! grep -qx /usr/include/android/log/log.h <<<"$headers" ||
    ! grep -qx /usr/include/android/cutils/properties.h <<<"$headers" ||
    grep -q 'platform/host/' <<<"$headers"; then
    echo "device branch: platform.h did not select the platform's headers"; exit 1
fi

objects=()
for src in "${srcs[@]}"; do
    object="$out/obj/$(basename "${src%.cpp}").o"
    "${cxx[@]}" "${cflags[@]}" "${cppflags[@]}" -c "$src" -o "$object"
    objects+=("$object")
done
"${cxx[@]}" -shared -Wl,-soname,libril_dovix.so "${link[@]}" \
    -Wl,--version-script="$version_script" "${objects[@]}" -o "$out/libril_dovix.so" \
    -L"$android_libs" -llog -L"$out" -lproperty_shim -pthread
echo "device branch: built $out/libril_dovix.so from ${#srcs[@]} sources with -std=$cpp_std"

# The radio log comes from the platform's liblog, the C++ library is libc++.
needed=$(readelf -d "$out/libril_dovix.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in liblog.so.0 libc++.so.1; do
    grep -qx "$library" <<<"$needed" || { echo "device branch: not linked to $library"; exit 1; }
done

"${cxx[@]}" "${check_includes[@]}" "${link[@]}" .ci/device/device_check.cpp -o "$out/device_check" \
    -L"$out" -lril_dovix -lproperty_shim -L"$android_libs" -llog \
    -Wl,-rpath,"$PWD/$out" -Wl,-rpath,"$android_libs"
"$out/device_check"
