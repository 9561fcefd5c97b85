#!/usr/bin/env bash
# Builds the library and its device tests through the device branch of src/platform/platform.h
# against the platform's own liblog and libcutils headers (Debian's builds of them), as Soong
# builds them: each module's sources, include directories, cflags and cppflags (-std and -fno-rtti
# among them) and linker flags as Soong generated them from Android.bp (.ci/soong/soong.sh), clang
# with libc++, no exceptions, lld with Soong's --no-undefined, --no-undefined-version and
# --fatal-warnings, and the version script. GoogleTest is built from source with libc++ in the same
# way. Then runs the device tests and .ci/device/device_check.cpp against that build and the real
# liblog. libcutils on a host exports no property_get: .ci/device/ supplies it, and the
# <sys/system_properties.h> that cutils/properties.h includes.
set -euo pipefail
# Each list below is read from a command whose failure must end the stage: into a variable by an
# assignment, which set -e sees, never through a process substitution, which it does not.
shopt -s inherit_errexit
cd "$(dirname "$0")/../.."

source .ci/ensure-packages.sh
ensure_packages clang lld libc++-14-dev libc++abi-14-dev android-liblog-dev android-libcutils-dev \
    googletest
source .ci/soong/soong.sh
soong_project
ninja=$SOONG_NINJA

android_libs=/usr/lib/$(gcc -print-multiarch)/android
gtest_src=/usr/src/googletest/googletest
out=build/device-branch
rm -rf "$out"
mkdir -p "$out/obj"

module() { python3 .ci/soong/soong_ninja.py "$ninja" "$1" "$2"; }

# read_lines ARRAY COMMAND...: runs COMMAND and sets ARRAY to the lines it printed; fails as the
# command fails.
read_lines() {
    local -n into="$1"
    shift
    local text
    text=$("$@") || return 1
    into=()
    [ -z "$text" ] || mapfile -t into <<<"$text"
}

# keep_lines PATTERN TEXT / drop_lines PATTERN TEXT: the lines of TEXT that match the extended
# regex PATTERN, or that do not; none is no error.
keep_lines() { grep -E -- "$1" <<<"$2" || [ $? -eq 1 ]; }
drop_lines() { grep -vE -- "$1" <<<"$2" || [ $? -eq 1 ]; }

# What Soong itself adds to every device C++ compile that matters here.
soong_flags=(-Wall -Wextra -fno-exceptions -fPIC -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-strong
    -ffunction-sections -fdata-sections)
cxx=(clang++ -stdlib=libc++ "${soong_flags[@]}" -DRIL_DOVIX_DEVICE_PLATFORM -I.ci/device/include
    -I/usr/include/android)
# The check program shares its dump pattern with the package client.
check_includes=(-Iinclude -Itests/package/consumer)
link=(-fuse-ld=lld -Wl,--no-undefined -Wl,-z,defs)

# The flags of module NAME, each on a line: its include directories, cflags and cppflags. The
# define that tells GoogleTest it runs on Android's C library is not true here.
module_flags() {
    local includes cflags cppflags
    includes=$(module "$1" includes) || return 1
    cflags=$(module "$1" cflags) || return 1
    cppflags=$(module "$1" cppflags) || return 1
    if [ -n "$includes" ]; then sed 's/^/-I/' <<<"$includes" || return 1; fi
    if [ -n "$cflags" ]; then drop_lines '^-DGTEST_OS_LINUX_ANDROID$' "$cflags" || return 1; fi
    if [ -n "$cppflags" ]; then echo "$cppflags"; fi
}

# Soong's linker flags of module NAME that hold off Android too: not those of Android's own
# loader and relocation packing, nor its sysroot and target, nor the version script (a path in
# Soong's tree; the caller passes the project's).
module_link_flags() {
    local ldflags
    ldflags=$(module "$1" ldflags) || return 1
    ldflags=$(keep_lines '^(-Wl,|-shared$|-pie$|-fuse-ld=)' "$ldflags") || return 1
    drop_lines '--pack-dyn-relocs|--use-android-relr-tags|-dynamic-linker|--version-script' \
        "$ldflags"
}

# compile_module NAME: compiles the sources of module NAME into $out/obj/NAME and prints each
# object file on a line.
compile_module() {
    local name="$1" src object
    local -a flags srcs
    read_lines flags module_flags "$name" || return 1
    read_lines srcs module "$name" srcs || return 1
    [ "${#srcs[@]}" -gt 0 ] || { echo "device branch: $name has no sources" >&2; return 1; }
    mkdir -p "$out/obj/$name"
    for src in "${srcs[@]}"; do
        object="$out/obj/$name/$(basename "${src%.cpp}").o"
        "${cxx[@]}" "${flags[@]}" -c "$src" -o "$object" >&2 || return 1
        echo "$object"
    done
}

"${cxx[@]}" -std=c++17 -shared -Wl,-soname,libproperty_shim.so "${link[@]}" \
    .ci/device/property_shim.cpp -o "$out/libproperty_shim.so"

# The sources must see the platform's headers through platform.h, never the host layer's.
headers=$("${cxx[@]}" -std=c++17 -M -x c++ src/platform/radio_log.h -o - | tr -s ' \\\n' '\n')
if ! grep -qx /usr/include/android/log/log.h <<<"$headers" ||
    ! grep -qx /usr/include/android/cutils/properties.h <<<"$headers" ||
    grep -q 'platform/host/' <<<"$headers"; then
    echo "device branch: platform.h did not select the platform's headers"; exit 1
fi

read_lines objects compile_module libril_dovix
read_lines lib_link module_link_flags libril_dovix
version_script=$(module libril_dovix version_script)
"${cxx[@]}" "${link[@]}" "${lib_link[@]}" -Wl,--version-script="$version_script" \
    "${objects[@]}" -o "$out/libril_dovix.so" \
    -L"$android_libs" -llog -L"$out" -lproperty_shim -pthread
cpp_std=$(module libril_dovix cppflags | sed -n 's/^-std=//p')
for flag in -Wl,--no-undefined -Wl,--no-undefined-version -Wl,--fatal-warnings; do
    grep -qx -- "$flag" <<<"$(printf '%s\n' "${lib_link[@]}")" ||
        { echo "device branch: Soong's link of libril_dovix has no $flag"; exit 1; }
done
echo "device branch: built $out/libril_dovix.so from ${#objects[@]} sources with -std=$cpp_std" \
    "and ${#lib_link[@]} of Soong's linker flags"

# The radio log comes from the platform's liblog, the C++ library is libc++.
needed=$(readelf -d "$out/libril_dovix.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in liblog.so.0 libc++.so.1; do
    grep -qx "$library" <<<"$needed" || { echo "device branch: not linked to $library"; exit 1; }
done

# GoogleTest as Soong's libgtest and libgtest_main: libc++, no exceptions, the tests' own flags.
read_lines test_flags module_flags libril_dovix_test
read_lines gtest_flags keep_lines '^-(std=|fno-|D)' "$(printf '%s\n' "${test_flags[@]}")"
for part in gtest-all gtest_main; do
    "${cxx[@]}" "${gtest_flags[@]}" -w -I"$gtest_src/include" -I"$gtest_src" \
        -c "$gtest_src/src/$part.cc" -o "$out/obj/$part.o"
done
ar rcs "$out/libgtest.a" "$out/obj/gtest-all.o"
ar rcs "$out/libgtest_main.a" "$out/obj/gtest_main.o"

# Each cc_test, linked with what Soong links it with; the C and C++ libraries are the host's.
tests=$(python3 - "$ninja" <<'PY'
import sys
sys.path.insert(0, ".ci/soong")
from soong_ninja import SoongNinja
modules = SoongNinja(sys.argv[1]).project_modules()
print("\n".join(sorted(n for n, m in modules.items() if m.type == "cc_test")))
PY
)
[ -n "$tests" ] || { echo "device branch: Soong generated no cc_test module"; exit 1; }
for test in $tests; do
    read_lines test_objects compile_module "$test"
    read_lines test_libs module "$test" libs
    libs=()
    for lib in "${test_libs[@]}"; do
        case "${lib%%/*}" in
            libril_dovix) libs+=(-L"$out" -lril_dovix) ;;
            libgtest | libgtest_main) libs+=("$out/${lib##*/}") ;;
            libc | libc.llndk | libm.llndk | libdl.llndk | libc++ | libc++demangle) ;;
            *) echo "device branch: $test links ${lib%%/*}, which has no host build here"; exit 1 ;;
        esac
    done
    read_lines test_link module_link_flags "$test"
    "${cxx[@]}" -I"$gtest_src/include" "${link[@]}" "${test_link[@]}" "${test_objects[@]}" \
        -o "$out/$test" "${libs[@]}" -L"$out" -lproperty_shim -L"$android_libs" -llog -pthread \
        -Wl,-rpath,"$PWD/$out" -Wl,-rpath,"$android_libs"
    echo "device branch: running $test"
    "$out/$test" --gtest_brief=1
done

"${cxx[@]}" -std="$cpp_std" "${check_includes[@]}" "${link[@]}" .ci/device/device_check.cpp \
    -o "$out/device_check" -L"$out" -lril_dovix -lproperty_shim -L"$android_libs" -llog \
    -Wl,-rpath,"$PWD/$out" -Wl,-rpath,"$android_libs"
"$out/device_check"
