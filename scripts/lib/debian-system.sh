# shellcheck shell=bash
# A throwaway Debian system made with debootstrap, for scripts that install or build in it.
# Sourced; needs root. The caller sets `system_root` with new_system, and every mount made
# through mount_into is undone by the EXIT trap new_system sets, whatever way the script ends.
# Nothing is ever deleted through a mount that is still there.

mounted=()

# new_system PREFIX: an empty folder under /var/tmp (device files allowed, room for a system)
# as `system_root`, removed at exit.
new_system() {
  system_root=$(mktemp -d "/var/tmp/$1.XXXXXX")
  # The system's / as any system has it: unprivileged users must pass through it.
  chmod 0755 "$system_root"
  trap system_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

system_cleanup() {
  local status=$? i m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount -R "$m" 2>/dev/null || umount -lR "$m" || true
  done
  mounted=()
  if [ -n "${system_root:-}" ] && [ -d "$system_root" ]; then
    if findmnt -rn -o TARGET | grep -q "^$system_root/"; then
      echo "debian-system: $system_root still has mounts; left in place" >&2
    else
      rm -rf --one-file-system "$system_root"
    fi
  fi
  exit $status
}

mount_into() { # mount_into PATH-IN-SYSTEM MOUNT-ARGS...
  local target=$system_root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

mount_system() {
  mount_into /proc -t proc proc
  mount_into /sys --rbind /sys
  mount --make-rslave "$system_root/sys"
  mount_into /dev --rbind /dev
  mount --make-rslave "$system_root/dev"
}

unmount_system() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}"; done
  mounted=()
}

# in_system COMMAND: a shell command in the system as root, with a clean environment.
in_system() {
  chroot "$system_root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -euo pipefail -c "$1"
}

# The archive is reached as from the host: its mirror, resolver and certificates.
network_files() {
  cp /etc/resolv.conf /etc/hosts "$system_root/etc/"
  if compgen -G '/usr/local/share/ca-certificates/*' >/dev/null; then
    mkdir -p "$system_root/usr/local/share/ca-certificates"
    cp -r /usr/local/share/ca-certificates/. "$system_root/usr/local/share/ca-certificates/"
  fi
}

host_mirror() {
  local mirror
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
    true)
  echo "${mirror:-http://deb.debian.org/debian}"
}

# A made system is kept as a tarball CACHE/NAME-KEY.tar.gz, KEY naming what made it (the
# functions below through `declare -f`, and what the caller adds), so that a later run only
# unpacks it.

# unpack_system TARBALL: the kept system into `system_root`, with the host's network files of
# today.
unpack_system() {
  tar -xzf "$1" --numeric-owner -C "$system_root"
  network_files
}

# keep_system TARBALL: the system, with nothing mounted, as TARBALL (NAME-KEY.tar.gz), in place
# of those kept under the same NAME for another key.
keep_system() {
  local tarball=$1
  rm -f "${tarball%-*}"-*.tar.gz
  tar -czf "$tarball.part" --numeric-owner -C "$system_root" .
  mv "$tarball.part" "$tarball"
}

# newest_kept CACHE/NAME: the newest tarball kept under NAME whatever its key, or nothing.
newest_kept() {
  # shellcheck disable=SC2012 # the names are this library's own
  ls -t "$1"-*.tar.gz 2>/dev/null | head -n1 || true
}

# debootstrap_system SUITE: a minbase system of SUITE (bookworm, trixie) with the host's
# sources, renamed to SUITE, and its certificates ready.
debootstrap_system() {
  local suite=$1
  debootstrap --variant=minbase --include=ca-certificates "$suite" "$system_root" \
    "$(host_mirror)" >/dev/null
  rm -f "$system_root/etc/apt/sources.list"
  sed -e "s/bookworm-security/$suite-security/; s/bookworm-updates/$suite-updates/" \
    -e "s/\bbookworm\b/$suite/" /etc/apt/sources.list.d/debian.sources \
    >"$system_root/etc/apt/sources.list.d/debian.sources"
  network_files
  mount_system
  in_system 'update-ca-certificates >/dev/null'
  unmount_system
}
