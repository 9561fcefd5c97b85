#!/usr/bin/env bash
# Sourced by CI stages: runs Soong itself on the project's Android.bp.
#
# soong_tools builds, once per build directory, Soong's soong_build with its C++ module types,
# Soong's bpfix and .ci/soong/licenses, from the Go sources that Debian's packages install (GOPATH
# mode, nothing fetched); later calls reuse Go's build cache.
#
# run_soong ANDROID_BP OUT lays out a minimal source tree in OUT/tree: the project as
# vendor/ril_dovix (ANDROID_BP as its Android.bp, every other file a link into the checkout) and
# the stand-ins of .ci/soong/stand-ins as platform/stand-ins. It checks ANDROID_BP with bpfmt,
# bpfix and the license checker, then runs soong_build's analysis and ninja generation for an
# arm64 device with a 32-bit arm second ABI, writing OUT/out/build.ninja. Soong's messages name
# the file as Android.bp, with the lines and columns of ANDROID_BP. Returns non-zero on any fault.
#
# soong_project does both for the checkout's own Android.bp and sets SOONG_NINJA to the ninja file
# that Soong wrote. The analysis is kept in build/soong/check with a key of all it reads
# (Android.bp, .ci/soong, the tools built, the names of the checkout's files): the stages that
# read it share one run of Soong, and a changed input runs it again.

# The Python readers of Soong's output import each other: no bytecode left in the checkout.
export PYTHONDONTWRITEBYTECODE=1

soong_root() { echo "$PWD/build/soong"; }

soong_tools() {
    source .ci/ensure-packages.sh
    ensure_packages golang-go golang-android-soong-dev golang-github-google-blueprint-dev \
        golang-github-golang-protobuf-1-3-dev blueprint-tools
    local root gopath
    root=$(soong_root)
    gopath="$root/gopath"
    # soong_build's own main, with one file of ours that imports the C++ module types.
    mkdir -p "$gopath/src/soong_build" "$root/bin"
    rm -f "$gopath/src/soong_build/"*.go
    local source
    for source in /usr/share/gocode/src/android/soong/cmd/soong_build/*.go; do
        [[ $source == *_test.go ]] || ln -s "$source" "$gopath/src/soong_build/"
    done
    ln -s "$PWD/.ci/soong/primary/cc_modules.go" "$gopath/src/soong_build/"
    (
        export GO111MODULE=off GOPROXY=off GOFLAGS= GOENV=off GOPATH="$gopath:/usr/share/gocode" \
            GOCACHE="$root/go-cache"
        go build -o "$root/bin/soong_build" soong_build
        go build -o "$root/bin/bpfix" android/soong/bpfix/cmd
        cd .ci/soong/licenses && go build -o "$root/bin/bp_licenses" .
    )
}

run_soong() {
    local bp="$1" out="$2" bin
    bin="$(soong_root)/bin"
    local tree="$out/tree" project="$out/tree/vendor/ril_dovix"
    # Each step says when it fails: a caller may run this where set -e does not act.
    rm -rf "$out" || return 1
    mkdir -p "$project" "$tree/platform" "$out/out/bin" || return 1

    # Formatting and the fixes that bpfix would make; both exit 0 when they print a diff.
    local diff
    diff=$(bpfmt -d "$bp" && "$bin/bpfix" -d "$bp") || return 1
    if [ -n "$diff" ]; then
        printf 'Android.bp: bpfmt or bpfix would change it:\n%s\n' "$diff"
        return 1
    fi

    local entry
    for entry in *; do
        case "$entry" in Android.bp | build) continue ;; esac
        ln -s "$PWD/$entry" "$project/$entry" || return 1
    done
    # The package and license modules are newer than this Soong: checked here, then hidden.
    "$bin/bp_licenses" "$bp" "$project/Android.bp" 2>&1 | sed "s|$bp|Android.bp|g"
    [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
    cp -r .ci/soong/stand-ins "$tree/platform/stand-ins" || return 1
    touch "$tree/Android.bp" || return 1
    printf '%s\n' Android.bp vendor/ril_dovix/Android.bp platform/stand-ins/Android.bp \
        >"$out/out/modules.list" || return 1
    cp .ci/soong/soong.variables "$out/out/soong.variables" || return 1
    # soong_build finds its own path relative to the output directory.
    cp "$bin/soong_build" "$out/out/bin/soong_build" || return 1

    local log="$out/soong.log"
    if ! (cd "$tree" && ../out/bin/soong_build -b ../out -n ../out -l ../out/modules.list \
        -o ../out/build.ninja Android.bp) >"$log" 2>&1; then
        sed -e 's/\x1b\[[0-9;]*m//g' -e 's|vendor/ril_dovix/||g' "$log"
        return 1
    fi
}

# soong_key: a digest of everything the analysis of the checkout's Android.bp depends on.
soong_key() {
    local files
    files=$(git ls-files --cached --others --exclude-standard) || return 1
    {
        sha256sum Android.bp "$(soong_root)"/bin/* || return 1
        find .ci/soong -type f -print0 | sort -z | xargs -0 sha256sum || return 1
        echo "$files"
    } | sha256sum
}

soong_project() {
    soong_tools
    local out=build/soong/check key
    key=$(soong_key)
    if [ -f "$out/key" ] && [ "$(cat "$out/key")" = "$key" ]; then
        echo "soong: Android.bp as analysed before in this checkout ($out)"
    else
        run_soong Android.bp "$out"
        echo "$key" >"$out/key"
    fi
    SOONG_NINJA=$out/out/build.ninja
}
