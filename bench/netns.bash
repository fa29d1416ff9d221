# shellcheck shell=bash
# Sourced by the benchmarks that run in a network namespace of their own:
# loopback up, and an address of each family on a veth pair that stays
# inside the namespace (glibc's lookups skip a family with no address but
# loopback's).
namespace_network() {
  ip link set lo up
  ip link add vmtr0 type veth peer name vmtr1
  ip link set vmtr0 up
  ip link set vmtr1 up
  ip addr add 198.18.0.1/32 dev vmtr0
  ip -6 addr add fd00:766d::1/128 dev vmtr0 nodad
}
