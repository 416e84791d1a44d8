#!/usr/bin/env bash
# fetch_debian_sources.sh CACHE PACKAGE... : makes sure that CACHE/sources/
# PACKAGE holds the Debian source package PACKAGE of the machine's own
# release (its .dsc and every file the .dsc names), and prints the .dsc's
# path, one line a package.
#
# The package archive is asked through a private apt configuration kept in
# CACHE/apt: its source list is the machine's own list of binary archives
# turned into source archives, with its own state and cache folders, so the
# machine's apt configuration is read and never changed. A package already
# in the cache is not downloaded again; the archive index is fetched only
# when it is missing or when a download fails with the index in hand (the
# archive may have moved on to a newer revision).
#
# Exit status: 0 when every package is in the cache; 2 when the archive or
# the tools needed to reach it are not available (the reason on standard
# error); 1 for any other failure.
set -uo pipefail

if (($# < 2)); then
    echo "usage: $0 CACHE PACKAGE..." >&2
    exit 1
fi
cache=$1
shift

unavailable() {
    echo "$*" >&2
    exit 2
}

for tool in apt-get flock; do
    command -v "$tool" >/dev/null || unavailable "$tool is not installed"
done

apt_root=$cache/apt
mkdir -p "$apt_root/sources.d" "$apt_root/state/lists/partial" \
    "$apt_root/cache/archives/partial" "$cache/sources" || exit 1

# The cache may be shared by suites running at once.
exec 9>"$cache/lock" || exit 1
flock 9 || exit 1

apt_options=(
    -o "Dir::Etc::SourceList=$apt_root/sources.list"
    -o "Dir::Etc::SourceParts=$apt_root/sources.d"
    -o "Dir::State=$apt_root/state"
    -o "Dir::Cache=$apt_root/cache"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=$(id -un)"
    -qq
)

# make_source_list : the machine's binary archives, each as a source archive.
make_source_list() {
    local file
    : >"$apt_root/sources.list" || return 1
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$apt_root/sources.list" || return 1
    done
    rm -f "$apt_root/sources.d/"*.sources
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_root/sources.d/${file##*/}" || return 1
    done
    if [[ ! -s $apt_root/sources.list ]] && ! compgen -G "$apt_root/sources.d/*.sources" >/dev/null; then
        echo "the machine lists no Debian archive" >&2
        return 1
    fi
}

have_index() {
    compgen -G "$apt_root/state/lists/*Sources*" >/dev/null
}

index_fetched=false
fetch_index() {
    make_source_list || unavailable "no archive to take source packages from"
    # An archive that cannot be reached is only a warning to apt-get update.
    if ! apt-get "${apt_options[@]}" update >"$apt_root/update.log" 2>&1 || ! have_index; then
        unavailable "the package archive cannot be reached: $(grep -m 1 '^[WE]:' "$apt_root/update.log")"
    fi
    index_fetched=true
}

# download PACKAGE : the package's files into its cache folder, once.
download() {
    local folder=$cache/sources/$1 partial=$cache/sources/$1.partial
    if compgen -G "$folder/*.dsc" >/dev/null; then
        return 0
    fi
    rm -rf "$partial" && mkdir -p "$partial" || return 1
    if ! (cd "$partial" && apt-get "${apt_options[@]}" source --download-only "$1") >"$partial.log" 2>&1; then
        rm -rf "$partial"
        return 3
    fi
    mv "$partial" "$folder" && rm -f "$partial.log"
}

have_index || fetch_index
for package in "$@"; do
    download "$package"
    result=$?
    if ((result == 3)) && [[ $index_fetched == false ]]; then
        fetch_index
        download "$package"
        result=$?
    fi
    case $result in
    0) ;;
    3) unavailable "apt-get source $package failed: $(grep -m 1 '^E:' "$cache/sources/$package.partial.log")" ;;
    *) exit 1 ;;
    esac
    dsc=("$cache/sources/$package"/*.dsc)
    printf '%s\n' "${dsc[0]}"
done
