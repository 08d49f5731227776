# Sourced by the package tests that install packages: a copy of this machine's root that lives only
# as long as the mount namespace the caller runs in (an overlay over /, its changes in a tmpfs), with
# /proc, /sys, /dev and an empty /run and /tmp. Nothing of it reaches the machine's own root.
#   make_throwaway_root SCRATCH   mounts it at SCRATCH/root
make_throwaway_root() {
  local scratch=$1
  mount -t tmpfs tmpfs "$scratch"
  mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/root"
  mount -t proc proc "$scratch/root/proc"
  mount -t sysfs sysfs "$scratch/root/sys"
  mount --rbind /dev "$scratch/root/dev"
  mount -t tmpfs tmpfs "$scratch/root/run"
  mount -t tmpfs tmpfs "$scratch/root/tmp"
  # The manual pages' index is no part of what the tests look at, and dpkg's trigger rebuilds it.
  rm -f "$scratch/root/var/lib/man-db/auto-update"
  # A container image may hold a policy-rc.d that forbids the maintainer scripts to start, restart
  # or stop any service (exit 101); a Debian host has none, and the tests look at what they do.
  rm -f "$scratch/root/usr/sbin/policy-rc.d"
}
