// The network interface and address tables.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace oslayer {

// Interface kinds, numbered as the environment expects them.
inline constexpr std::uint32_t kIfOther = 1;
inline constexpr std::uint32_t kIfEthernet = 6;
inline constexpr std::uint32_t kIfTokenRing = 9;
inline constexpr std::uint32_t kIfFddi = 15;
inline constexpr std::uint32_t kIfPpp = 23;
inline constexpr std::uint32_t kIfLoopback = 24;
inline constexpr std::uint32_t kIfSlip = 28;

// Address states.
inline constexpr std::uint16_t kAddrPrimary = 1;
inline constexpr std::uint16_t kAddrDynamic = 4;
inline constexpr std::uint16_t kAddrDisconnected = 8;
inline constexpr std::uint16_t kAddrDeleted = 64;
inline constexpr std::uint16_t kAddrTransient = 128;

struct InterfaceRow {
  std::uint32_t index = 0;
  std::uint32_t type = kIfOther;
  std::array<std::uint8_t, 8> address{};  // the physical address, zero-padded
};

struct AddressRow {
  std::array<std::uint8_t, 4> address{};  // network byte order
  std::array<std::uint8_t, 4> mask{};
  std::uint16_t type = 0;
  std::uint32_t interface_index = 0;
};

// Each answers 0 and fills the rows in the system's order, or an error number.
int ReadInterfaceTable(std::vector<InterfaceRow>& rows);
int ReadAddressTable(std::vector<AddressRow>& rows);

}  // namespace oslayer
