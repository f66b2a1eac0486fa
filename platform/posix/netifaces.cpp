/*
 * Both tables come from getifaddrs, whose single list mixes entries of several address families.
 * The interface table keeps the AF_PACKET entries, which carry index, hardware type and physical
 * address; the address table keeps the AF_INET ones. Each reader clears its rows first, so they
 * are empty on error, and the list frees itself on return.
 */
#include "platform/posix/netifaces.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace oslayer {

namespace {

using AddressList = std::unique_ptr<ifaddrs, void (*)(ifaddrs*)>;

int ReadAddresses(AddressList& list) {
  ifaddrs* head = nullptr;
  // EIO stands in when errno is 0, because callers take 0 as success.
  if (getifaddrs(&head) != 0) return errno ? errno : EIO;
  list.reset(head);
  return 0;
}

std::uint32_t KindOf(unsigned short hatype) {
  switch (hatype) {
    case ARPHRD_ETHER:
    case ARPHRD_IEEE802:
      return kIfEthernet;
    case ARPHRD_IEEE802_TR:
      return kIfTokenRing;
    case ARPHRD_FDDI:
      return kIfFddi;
    case ARPHRD_PPP:
      return kIfPpp;
    case ARPHRD_LOOPBACK:
      return kIfLoopback;
    case ARPHRD_SLIP:
    case ARPHRD_CSLIP:
      return kIfSlip;
    default:
      return kIfOther;
  }
}

// Address labels such as "eth0:1" belong to the interface "eth0".
std::string InterfaceName(const char* label) {
  std::string name = label ? label : "";
  if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  return name;
}

}  // namespace

int ReadInterfaceTable(std::vector<InterfaceRow>& rows) {
  rows.clear();
  AddressList list(nullptr, freeifaddrs);
  if (const int err = ReadAddresses(list)) return err;
  for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
    // An entry may have no address at all, so the pointer is tested before the family.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    sockaddr_ll ll;
    std::memcpy(&ll, a->ifa_addr, sizeof ll);
    InterfaceRow row;
    row.index = static_cast<std::uint32_t>(ll.sll_ifindex);
    row.type = KindOf(ll.sll_hatype);
    // A 6-byte Ethernet address leaves the last two bytes zero; a longer length is cut to 8.
    std::copy_n(ll.sll_addr, std::min<std::size_t>(ll.sll_halen, row.address.size()), row.address.begin());
    rows.push_back(row);
  }
  return 0;
}

int ReadAddressTable(std::vector<AddressRow>& rows) {
  rows.clear();
  AddressList list(nullptr, freeifaddrs);
  if (const int err = ReadAddresses(list)) return err;
  std::set<std::string> seen;  // the first address of an interface is its primary one
  for (const ifaddrs* a = list.get(); a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    AddressRow row;
    sockaddr_in in;
    std::memcpy(&in, a->ifa_addr, sizeof in);
    std::memcpy(row.address.data(), &in.sin_addr, 4);
    // Without a netmask the row's mask stays all zero.
    if (a->ifa_netmask) {
      std::memcpy(&in, a->ifa_netmask, sizeof in);
      std::memcpy(row.mask.data(), &in.sin_addr, 4);
    }
    const std::string name = InterfaceName(a->ifa_name);
    // if_nametoindex gives 0 if the interface has gone in the meantime.
    row.interface_index = if_nametoindex(name.c_str());
    // If "eth0" and "eth0:1" are listed in that order, both reduce to "eth0" and only the first is
    // primary. A primary address on an interface that is not running gets 1 | 8 = 9.
    if (seen.insert(name).second) row.type |= kAddrPrimary;
    if (!(a->ifa_flags & IFF_RUNNING)) row.type |= kAddrDisconnected;
    rows.push_back(row);
  }
  return 0;
}

}  // namespace oslayer
