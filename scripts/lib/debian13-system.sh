# shellcheck shell=bash
# The Debian 13 (trixie) system that scripts/test-debian13 tests in and scripts/package
# --debian13 builds in: a minbase system with every package scripts/install-deps names (its
# base and the groups below), kept as a tarball in the cache folder. Sourced after
# debian-system.sh, from the project's root, once new_system has made `system_root`.

# shellcheck disable=SC2154 # system_root comes from new_system

# The Wayland tests' KDE session and the GNOME session.
debian13_groups="wayland gnome"

# Makes the system from nothing (mounts undone again).
make_debian13() {
  echo "== debian13: debootstrap trixie from $(host_mirror)"
  debootstrap_system trixie
  mount_system
  # install-deps from a folder without the page: the packages only, no npm work.
  mkdir -p "$system_root/opt/orlune-deps/scripts"
  cp scripts/install-deps scripts/fuzz-clang "$system_root/opt/orlune-deps/scripts/"
  in_system "/opt/orlune-deps/scripts/install-deps $debian13_groups && apt-get clean &&
    dbus-uuidgen --ensure=/etc/machine-id"
  unmount_system
}

# debian13_system CACHE: the system in `system_root`, unpacked from CACHE/debian13-KEY.tar.gz
# (KEY from what makes it, so that a change to how the system is used keeps it), or made and
# kept there. A system kept for an earlier install-deps serves too: `install-deps
# $debian13_groups` in it installs what it lacks, which takes minutes where making the system
# again takes about twenty minutes.
debian13_system() {
  local cache=$1 key tarball
  key=$({
    cat scripts/install-deps scripts/fuzz-clang
    echo "$debian13_groups"
    declare -f make_debian13 debootstrap_system host_mirror network_files mount_system in_system
  } | sha256sum | cut -c1-16)
  mkdir -p "$cache"
  tarball=$cache/debian13-$key.tar.gz
  [ -f "$tarball" ] || tarball=$(newest_kept "$cache/debian13")
  if [ -n "$tarball" ]; then
    echo "== debian13: unpacking the cached system $(basename "$tarball")"
    unpack_system "$tarball"
  else
    tarball=$cache/debian13-$key.tar.gz
    make_debian13
    echo "== debian13: keeping the system in $tarball"
    keep_system "$tarball"
  fi
}
