#!/usr/bin/env bats
# The directories on the way to a destination, in a tree that another,
# unprivileged user prepared beforehand: that user's links are followed
# only into that user's own directories, and so is every ".." after such a
# link; a directory they made first in a sticky directory that they may
# write (as everyone, as a group member, or by an ACL entry) is not taken
# for install's own.
# Links of root's and of the user running install are followed as always:
# a merged /usr, /var/run and /usr/local as links keep working. A source
# reached through that user's link, or through a directory on its way, is
# read only when that user may read it. A scratch tree of root's
# directories stands for /etc and the rest.
#
# locale runs: three

load lib/cases
load lib/install_rows

setup() {
    use_suite_locale
    make_scratch
}

teardown() {
    remove_scratch
}

# planted COMMAND... : the command run as the other user, who prepares the
# tree before install runs.
planted() {
    as_unprivileged "$@"
}

# A tree of root's (etc, private, a merged usr with bin and lib as links, a
# usr/local that is a link, var/run to run, a link of root's to etc), a
# home of the other user's with their links, and a sticky directory where
# they made a directory first.
make_fixture() {
    mkdir etc private usr usr/bin usr/lib opt opt/local opt/local/bin run var
    printf 'root:x:0:0' >etc/passwd
    chmod 644 etc/passwd
    chmod 700 private
    ln -s usr/bin bin
    ln -s usr/lib lib
    ln -s ../opt/local usr/local
    ln -s ../run var/run
    ln -s etc rootlink
    printf 'template' >tmpl
    chmod 644 tmpl
    printf 'root secret' >secret
    chmod 600 secret
    printf 'group secret' >etc/group_only
    chmod 640 etc/group_only
    printf 'key' >private/key
    chmod 600 private/key
    cp /usr/bin/true secret_tool
    chmod 700 secret_tool
    mkdir -p home/alice sticky/rootdir
    chmod 1777 sticky
    if ((EUID == 0)); then
        chown "$unprivileged_user:nogroup" home/alice
        planted ln -s ../../etc home/alice/.ssh
        planted ln -s ../../private home/alice/cache
        planted mkdir home/alice/own
        planted ln -s own home/alice/ownlink
        planted mkdir -m 777 sticky/private
        # A link of root's that leads on through one of the other user's.
        ln -s home/alice/.ssh tolink
        # The other user's link into their own home, in a directory of
        # root's, and sticky directories that are not everyone's: one a
        # group of theirs may write, where they made a directory first.
        mkdir shared
        ln -s ../home/alice shared/lnk
        chown -h "$unprivileged_user:nogroup" shared/lnk
        mkdir -p team/rootdir
        chgrp nogroup team
        chmod 1775 team
        planted mkdir -m 777 team/private
        # Sources: links to what only root may read, and to what they may.
        planted ln -s ../../secret home/alice/README
        planted ln -s /proc/self/environ home/alice/NEWS
        planted ln -s ../../etc/group_only home/alice/group
        planted ln -s ../../tmpl home/alice/COPYING
        planted ln -s ../../secret_tool home/alice/tool
        planted sh -c 'printf mine >home/alice/own/notes && chmod 600 home/alice/own/notes'
        planted ln -s own/notes home/alice/notes
        ln -s home/alice/README toreadme
    fi
}

# acl_fixture : a sticky directory of root's that only an ACL entry lets
# the other user write, where they made a directory first.
acl_fixture() {
    printf 'template' >tmpl
    chmod 644 tmpl
    mkdir -p acl/rootdir
    chmod 1755 acl
    "$HELPERS_DIR/grant_acl" acl "$(id -u "$unprivileged_user")" 7 || return
    planted mkdir -m 777 acl/private
}

link_refused() {
    printf "install: not following symbolic link '%s' owned by another user" "$1"
}

above_link_refused() {
    printf "install: not using directory '%s' reached through a symbolic link owned by another user" "$1"
}

directory_refused() {
    printf "install: not using directory '%s' owned by another user in a sticky directory" "$1"
}

@test "another user's link to root's directory is not followed by -d or -D" {
    needs_root "planting links as another user"
    row 1 "$(link_refused home/alice/.ssh)" '' '' -d -o nobody -g nogroup -m 700 home/alice/.ssh
    row 1 "$(link_refused home/alice/cache)" '' '' -d home/alice/cache
    row 1 "$(link_refused home/alice/.ssh)" '' '' -d home/alice/.ssh/sub
    row 1 "$(link_refused home/alice/.ssh)" '' '' -d -v home/alice/.ssh/a/b
    row 1 "$(link_refused home/alice/.ssh)" '' '' -D tmpl home/alice/.ssh/sub/app.conf
    row 1 "$(link_refused home/alice/.ssh)" '' '' -d tolink/sub
    # The next operand goes on.
    row 1 "$(link_refused home/alice/.ssh)" '' 'home/alice/new/ 0755' -d home/alice/.ssh home/alice/new
    finish_table
}

@test "another user's link to root's directory is not followed to a file's directory" {
    needs_root "planting links as another user"
    row 1 "$(link_refused home/alice/.ssh)" '' '' -o nobody -m 600 tmpl home/alice/.ssh/app.conf
    row 1 "$(link_refused home/alice/.ssh)" '' '' -T tmpl home/alice/.ssh/app.conf
    row 1 "$(link_refused home/alice/.ssh)" '' '' tmpl home/alice/.ssh
    row 1 "$(link_refused home/alice/.ssh)" '' '' tmpl tmpl home/alice/.ssh
    row 1 "$(link_refused home/alice/.ssh)" '' '' -t home/alice/.ssh tmpl
    row 1 "$(link_refused home/alice/.ssh)" '' '' -D -t home/alice/.ssh/new tmpl
    row 1 "$(link_refused home/alice/.ssh)" '' '' -t tolink tmpl
    finish_table
}

@test "another user's link into their own directory is followed" {
    needs_root "planting links as another user"
    row 0 '' '' 'home/alice/own/tmpl 0755 template' -t home/alice/ownlink tmpl
    row 0 '' '' 'home/alice/own/app.conf 0755 template' tmpl home/alice/ownlink/app.conf
    row 0 '' '' 'home/alice/own/a/ 0755; home/alice/own/a/b 0755 template' -D tmpl home/alice/ownlink/a/b
    row 0 '' '' 'home/alice/own/x/ 0755' -d home/alice/ownlink/x
    finish_table
}

# sticky_rows DIR : the rows of a sticky directory DIR that the other user
# may write, where they made DIR/private first beside root's DIR/rootdir.
sticky_rows() {
    local dir=$1
    row 1 "$(directory_refused "$dir/private")" '' '' -d -m 700 "$dir/private"
    row 1 "$(directory_refused "$dir/private")" '' '' -d "$dir/private/sub"
    row 1 "$(directory_refused "$dir/private")" '' '' -D tmpl "$dir/private/app.conf"
    row 1 "$(directory_refused "$dir/private")" '' '' -t "$dir/private" tmpl
    row 0 '' '' "$dir/rootdir/ 0700" -d -m 700 "$dir/rootdir"
    row 0 '' '' "$dir/new/ 0755" -d "$dir/new"
}

@test "what .. leads to from another user's link must be theirs too" {
    needs_root "planting links as another user"
    row 1 "$(above_link_refused shared/lnk/..)" '' '' -d -m 777 shared/lnk/..
    row 1 "$(above_link_refused shared/lnk/..)" '' '' -d shared/lnk/../new
    row 1 "$(above_link_refused shared/lnk/..)" '' '' -D tmpl shared/lnk/../new/app.conf
    row 1 "$(above_link_refused shared/lnk/..)" '' '' -t shared/lnk/.. tmpl
    row 1 "$(above_link_refused shared/lnk/..)" '' '' tmpl shared/lnk/../app.conf
    row 1 "$(above_link_refused shared/lnk/own/../..)" '' '' -d -m 777 shared/lnk/own/../..
    # Within their own tree ".." is theirs.
    row 0 '' '' 'home/alice/new/ 0755' -d shared/lnk/own/../new
    row 0 '' '' 'home/alice/own/tmpl 0755 template' -t shared/lnk/own/../own tmpl
    finish_table
}

@test "a directory another user made first in a sticky directory their group may write is not adopted or entered" {
    needs_root "making directories as another user"
    sticky_rows team
    finish_table
}

@test "a directory another user made first in a sticky directory an ACL lets them write is not adopted" {
    needs_root "making directories as another user"
    local probe=$scratch/acl-probe status=0
    mkdir "$probe"
    "$HELPERS_DIR/grant_acl" "$probe" 0 7 2>/dev/null || status=$?
    ((status != 97)) || skip_or_fail "the scratch file system keeps no ACLs"
    fixture=acl_fixture
    sticky_rows acl
    finish_table
}

@test "another user's link is followed to a source only when that user may read it" {
    needs_root "planting links as another user"
    row 1 "$(link_refused home/alice/README)" '' '' -m 644 home/alice/README etc/README
    row 1 "$(link_refused home/alice/NEWS)" '' '' -m 644 home/alice/NEWS etc/NEWS
    # A root:root 0640 file: root's own groups would read it, theirs do not.
    row 1 "$(link_refused home/alice/group)" '' '' -m 644 home/alice/group etc/group
    # Their link as a directory on the way to a file of root's.
    row 1 "$(link_refused home/alice/cache)" '' '' -m 644 home/alice/cache/key etc/key
    row 1 "$(link_refused home/alice/README)" '' '' -m 644 toreadme etc/README
    row 1 "$(link_refused home/alice/README)" '' '' -C -m 644 home/alice/README etc/README
    # A program only root may read, to be stripped and made 0755.
    row 1 "$(link_refused home/alice/tool)" '' '' -s -m 755 home/alice/tool etc/tool
    # The next operand goes on.
    row 1 "$(link_refused home/alice/README)" '' 'etc/COPYING 0644 template' \
        -m 644 -t etc home/alice/README home/alice/COPYING
    row 0 '' '' 'etc/COPYING 0644 template' -m 644 home/alice/COPYING etc/COPYING
    row 0 '' '' 'etc/notes 0644 mine' -m 644 home/alice/notes etc/notes
    finish_table
}

@test "a directory another user made first in a sticky directory is not made, adopted or entered" {
    needs_root "making directories as another user"
    row 1 "$(directory_refused sticky/private)" '' '' -d -m 700 sticky/private
    row 1 "$(directory_refused sticky/private)" '' '' -d sticky/private/sub
    row 1 "$(directory_refused sticky/private)" '' '' -D tmpl sticky/private/app.conf
    row 1 "$(directory_refused sticky/private)" '' '' -t sticky/private tmpl
    # The one-file form names the directory to hold its file and neither
    # makes nor adopts it: only the rule for links applies to it.
    row 0 '' '' 'sticky/private/app.conf 0755 template' tmpl sticky/private/app.conf
    row 0 '' '' 'sticky/private/app.conf 0755 template' -T tmpl sticky/private/app.conf
    # One of root's there is used as always.
    row 0 '' '' 'sticky/rootdir/ 0700' -d -m 700 sticky/rootdir
    row 0 '' '' 'sticky/rootdir/tmpl 0755 template' -t sticky/rootdir tmpl
    row 0 '' '' 'sticky/new/ 0755; sticky/new/x/ 0755' -d sticky/new/x
    finish_table
}

@test "root's links on the way are followed: the one-file form, -t, -D and -d" {
    row 0 '' '' 'etc/app.conf 0755 template' tmpl rootlink/app.conf
    row 0 '' '' 'etc/app.conf 0755 template' -T tmpl rootlink/app.conf
    row 0 '' '' 'etc/tmpl 0755 template' -t rootlink tmpl
    row 0 '' '' 'etc/tmpl 0755 template' tmpl rootlink
    row 0 '' '' 'etc/a/ 0755; etc/a/b 0755 template' -D tmpl rootlink/a/b
    row 0 '' '' 'etc/q/ 0700' -d -m 700 rootlink/q
    row 0 '' '' 'etc/ 0700' -d -m 700 rootlink
    finish_table
}

@test "a merged /usr, /usr/local as a link and /var/run keep working" {
    row 0 '' '' 'usr/bin/tool 0755 template' -D tmpl bin/tool
    row 0 '' '' 'usr/lib/tmpl 0755 template' -t lib tmpl
    row 0 '' '' 'usr/lib/x/ 0755; usr/lib/x/y/ 0755' -d lib/x/y
    row 0 '' '' 'opt/local/bin/tmpl 0755 template' -t usr/local/bin tmpl
    row 0 '' '' 'opt/local/share/ 0755; opt/local/share/t 0755 template' -D tmpl usr/local/share/t
    row 0 '' '' 'run/app/ 0755' -d var/run/app
    row 0 '' '' 'run/app.pid 0755 template' tmpl var/run/app.pid
    finish_table
}

# make_own_fixture : a tree of the user running install, with their links.
make_own_fixture() {
    mkdir own
    ln -s own mylink
    ln -s mylink chain
    printf 'template' >tmpl
    chmod 644 tmpl
}

@test "the user's own links are followed when install runs as that user" {
    fixture=make_own_fixture
    run_unprivileged
    row 0 '' '' 'own/tmpl 0755 template' -t mylink tmpl
    row 0 '' '' 'own/tmpl 0755 template' tmpl chain
    row 0 '' '' 'own/f 0755 template' tmpl mylink/f
    row 0 '' '' 'own/a/ 0755; own/a/b 0755 template' -D tmpl chain/a/b
    row 0 '' '' 'own/x/ 0755; own/x/y/ 0755' -d mylink/x/y
    row 0 '' '' 'own/ 0700' -d -m 700 chain
    finish_table
}
