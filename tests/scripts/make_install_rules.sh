#!/usr/bin/env bash
# make_install_rules.sh COUNT FOLDER : writes into FOLDER a Makefile of
# COUNT install rules that share their directories, the sources the rules
# copy (FOLDER/src), and the tree the rules must leave in FOLDER/out:
# FOLDER/expected.tree, one line an entry as `find -printf '%y %m %P\n'`
# shows it, and FOLDER/expected.sums, the md5sum lines of every file.
#
# Even rules copy a file with -D -m 644 into out/aA/bB/cC, whose
# directories they share with one another; odd rules make a directory of
# their own out/aA/bB/dN with -d -m 750, together with out/aA/bB/eE that
# several of them name at once. A and B are shared by both kinds, so the
# same directories are made by -D and -d rules racing each other. Every
# rule is a target of its own, all of them prerequisites of `all`; the
# Makefile takes the program from INSTALL.
set -euo pipefail

count=$1 folder=$2
sources=50
mkdir -p "$folder/src"
declare -a sums=()
for ((k = 0; k < sources; k++)); do
    printf 'source %d\n' "$k" >"$folder/src/f$k"
    sums[k]=$(md5sum <"$folder/src/f$k")
    sums[k]=${sums[k]%% *}
done

declare -A directories=()
{
    printf 'INSTALL = false\n.PHONY: all'
    for ((i = 0; i < count; i++)); do
        printf ' r%d' "$i"
    done
    printf '\nall:'
    for ((i = 0; i < count; i++)); do
        printf ' r%d' "$i"
    done
    printf '\n'
    # shellcheck disable=SC2016 # $(INSTALL) is make's, not the shell's
    for ((i = 0; i < count; i++)); do
        a=a$((i % 7)) b=b$((i % 11))
        directories[$a]=755 directories[$a/$b]=755
        if ((i % 2 == 0)); then
            c=c$((i % 13)) k=$((i % sources))
            directories[$a/$b/$c]=755
            printf 'r%d:\n\t$(INSTALL) -D -m 644 src/f%d out/%s/%s/%s/f%d\n' "$i" "$k" "$a" "$b" "$c" "$i"
            printf 'f 644 %s/%s/%s/f%d\n' "$a" "$b" "$c" "$i" >&3
            printf '%s  %s/%s/%s/f%d\n' "${sums[k]}" "$a" "$b" "$c" "$i" >&4
        else
            e=e$((i % 5))
            directories[$a/$b/d$i]=750 directories[$a/$b/$e]=750
            printf 'r%d:\n\t$(INSTALL) -d -m 750 out/%s/%s/d%d out/%s/%s/%s\n' "$i" "$a" "$b" "$i" "$a" "$b" "$e"
        fi
    done
} >"$folder/Makefile" 3>"$folder/files.unsorted" 4>"$folder/sums.unsorted"
for directory in "${!directories[@]}"; do
    printf 'd %s %s\n' "${directories[$directory]}" "$directory"
done | cat - "$folder/files.unsorted" | LC_ALL=C sort >"$folder/expected.tree"
LC_ALL=C sort -k 2 "$folder/sums.unsorted" >"$folder/expected.sums"
rm "$folder/files.unsorted" "$folder/sums.unsorted"
