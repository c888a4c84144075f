#!/usr/bin/env bash
# The resources of the Windows executables, read from the files as Explorer and the loader
# read them: the manifest (as XML, with what it must and must not hold), the version (the
# fixed numbers and the texts) and the icon group with all its sizes.
# Usage: resources_test.sh VERSION EXE DISPLAY_NAME [EXE DISPLAY_NAME ...]
set -euo pipefail

version="$1"
shift
product="Обновление прошивки Велкор-17"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL ${exe##*/}: $*" >&2
    failures=$((failures + 1))
}

# XPath over the manifest, namespaces ignored: each must be true.
manifest_checks=(
    "count(//*[local-name()='requestedExecutionLevel'][@level='asInvoker'][@uiAccess='false'])=1 and count(//*[local-name()='requestedExecutionLevel'])=1"
    "count(//*[local-name()='dependentAssembly']/*[local-name()='assemblyIdentity'][@name='Microsoft.Windows.Common-Controls'][@version='6.0.0.0'][@publicKeyToken='6595b64144ccf1df'])=1"
    "count(//*[local-name()='supportedOS'][@Id='{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'])=1"
    "normalize-space(//*[local-name()='activeCodePage'])='UTF-8'"
    # Qt sets the DPI awareness itself, and warns when a manifest has done it first.
    "count(//*[local-name()='dpiAware' or local-name()='dpiAwareness'])=0"
)

# The text after KEY in a version resource dumped as UTF-8 with NULs as line ends: each
# entry's header words come out as a few characters before its key.
version_text() {
    awk -v key="$1" 'found && $0 != "" { print; exit } $0 ~ (key "$") { found = 1 }' \
        "${work}/version.txt"
}
# A little-endian word of the fixed version block, N 32-bit words after its signature.
fixed_word() {
    local hex
    hex="$(od -An -v -tx1 "${work}/version.bin" | tr -d ' \n' | grep -o 'bd04effe.*')"
    hex="${hex:$((8 * $1)):8}"
    echo $((16#${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}))
}

while (($# > 0)); do
    exe="$1" display_name="$2"
    shift 2
    rm -rf "${work:?}"/*
    listing="$(wrestool -l "$exe" 2>&1)" || true
    for resource in "--type=24 --name=1 " "--type=16 --name=1 " "--type=14 --name='IDI_ICON1' "; do
        [[ "$listing" == *"$resource"* ]] || fail "no resource ${resource}in: ${listing}"
    done

    wrestool -x --raw -t 24 "$exe" >"${work}/manifest.xml" || true
    if xmllint --noout "${work}/manifest.xml"; then
        for check in "${manifest_checks[@]}"; do
            [[ "$(xmllint --xpath "$check" "${work}/manifest.xml")" == true ]] ||
                fail "the manifest fails ${check}"
        done
    else
        fail "the manifest is not XML"
    fi

    wrestool -x --raw -t 16 "$exe" >"${work}/version.bin" || true
    iconv -c -f UTF-16LE -t UTF-8 "${work}/version.bin" | tr '\0' '\n' >"${work}/version.txt"
    IFS=. read -r major minor patch <<<"$version"
    expected="$(((major << 16) | minor)) $((patch << 16)) $(((major << 16) | minor)) $((patch << 16))"
    [[ "$(fixed_word 2) $(fixed_word 3) $(fixed_word 4) $(fixed_word 5)" == "$expected" ]] ||
        fail "the fixed file and product versions are not ${version}.0"
    for entry in "ProductName=${product}" "ProductVersion=${version}" "FileVersion=${version}" \
        "FileDescription=${display_name}" "OriginalFilename=${exe##*/}" \
        "LegalCopyright=© 2026 The velkor-updater developers, MIT License"; do
        key="${entry%%=*}" value="${entry#*=}"
        [[ "$(version_text "$key")" == "$value" ]] ||
            fail "${key} is '$(version_text "$key")', not '${value}'"
    done

    wrestool -x -t 14 -o "$work" "$exe" 2>/dev/null || true
    sizes="$(icotool -l "$work"/*.ico 2>/dev/null | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' |
        sort -n | tr '\n' ' ')"
    [[ "$sizes" == "16 24 32 48 256 " ]] || fail "the icon's sizes are '${sizes}', not 16 24 32 48 256"
done
((failures == 0))
