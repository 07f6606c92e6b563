// The communications layer's address record of a loopback TCP engine, as
// tests and benchmarks put it into the layer's table.
#ifndef QXTEST_NLADDRESS_H
#define QXTEST_NLADDRESS_H

#include <arpa/inet.h>
#include <qlnet/qlnet.h>

#include <cstdint>

namespace qxtest {

// 127.0.0.1 or ::1 and a port.
inline NL_NET_ADDRESS tcpAddress(uint16_t port, bool v6 = false, uint32_t resolution = NL_DNS_ADDR_RES) {
  NL_NET_ADDRESS a{};
  a.addressFamily = NL_TCPIP;
  a.address[0] = static_cast<uint8_t>(port >> 8);
  a.address[1] = static_cast<uint8_t>(port);
  if (v6) {
    inet_pton(AF_INET6, "::1", a.address + 6);
    a.addressLength = a.addressLength2 = 26;
  } else {
    inet_pton(AF_INET, "127.0.0.1", a.address + 2);
    a.addressLength = a.addressLength2 = 6;
  }
  a.addrResolutionType = resolution;
  return a;
}

}  // namespace qxtest

#endif  // QXTEST_NLADDRESS_H
