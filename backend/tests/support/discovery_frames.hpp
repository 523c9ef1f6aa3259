// Switch announcements as they travel on the wire, shared by the decoder and session tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vl::test {

// Ethernet II, Src: 00:1a:2b:3c:4d:5e, Dst: 01:80:c2:00:00:0e (LLDP_Multicast), Type: 0x88cc
// Link Layer Discovery Protocol
//   Chassis Subtype = MAC address, Id: 00:1a:2b:3c:4d:00
//   Port Subtype = Interface name, Id: Gi1/0/12
//   Time To Live = 120 sec
//   Port Description = GigabitEthernet1/0/12
//   System Name = sw-core1
//   System Description = Cisco IOS 15
//   Capabilities: supported Bridge, Router; enabled Bridge
//   Management Address: IPv4 192.0.2.10, ifIndex 4, OID length 0
//   IEEE 802.1 - Port VLAN ID: 100
//   End of LLDPDU
inline const std::vector<std::uint8_t> kLldpFrame = {
    0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x88, 0xcc,
    0x02, 0x07, 0x04, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x00,                      // chassis id
    0x04, 0x09, 0x05, 'G', 'i', '1', '/', '0', '/', '1', '2',                  // port id
    0x06, 0x02, 0x00, 0x78,                                                    // ttl
    0x08, 0x15, 'G', 'i', 'g', 'a', 'b', 'i', 't', 'E', 't', 'h', 'e', 'r', 'n', 'e', 't',
    '1', '/', '0', '/', '1', '2',                                              // port description
    0x0a, 0x08, 's', 'w', '-', 'c', 'o', 'r', 'e', '1',                        // system name
    0x0c, 0x0c, 'C', 'i', 's', 'c', 'o', ' ', 'I', 'O', 'S', ' ', '1', '5',    // system description
    0x0e, 0x04, 0x00, 0x14, 0x00, 0x04,                                        // capabilities
    0x10, 0x0c, 0x05, 0x01, 0xc0, 0x00, 0x02, 0x0a, 0x02, 0x00, 0x00, 0x00, 0x04, 0x00,  // mgmt
    0xfe, 0x06, 0x00, 0x80, 0xc2, 0x01, 0x00, 0x64,                            // port vlan id
    0x00, 0x00,                                                                // end
};

// IEEE 802.3 Ethernet, Src: 00:1b:54:aa:bb:cc, Dst: 01:00:0c:cc:cc:cc (CDP/VTP/DTP/PAgP/UDLD)
// Logical-Link Control: DSAP SNAP, SSAP SNAP, UI; Organization Code: Cisco (0x00000c), PID: CDP
// Cisco Discovery Protocol, Version: 2, TTL: 180 seconds, Checksum: 0x1234 (not verified)
//   Device ID: sw-access
//   Addresses: 2 (802.2 IPv6 2001:db8::1, NLPID IP 192.0.2.20)
//   Port ID: GigabitEthernet0/1
//   Capabilities: 0x00000029 (Router, Switch, IGMP capable)
//   Software Version: Cisco IOS (padded with two NUL bytes)
//   Platform: cisco WS-C2960
//   Native VLAN: 10
inline const std::vector<std::uint8_t> kCdpFrame = {
    0x01, 0x00, 0x0c, 0xcc, 0xcc, 0xcc, 0x00, 0x1b, 0x54, 0xaa, 0xbb, 0xcc, 0x00, 0x8a,
    0xaa, 0xaa, 0x03, 0x00, 0x00, 0x0c, 0x20, 0x00,                            // LLC/SNAP
    0x02, 0xb4, 0x12, 0x34,                                                    // version, ttl, checksum
    0x00, 0x01, 0x00, 0x0d, 's', 'w', '-', 'a', 'c', 'c', 'e', 's', 's',      // device id
    0x00, 0x02, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x02,                            // addresses
    0x02, 0x08, 0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x86, 0xdd, 0x00, 0x10,
    0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
    0x01, 0x01, 0xcc, 0x00, 0x04, 0xc0, 0x00, 0x02, 0x14,
    0x00, 0x03, 0x00, 0x16, 'G', 'i', 'g', 'a', 'b', 'i', 't', 'E', 't', 'h', 'e', 'r', 'n', 'e', 't',
    '0', '/', '1',                                                             // port id
    0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x29,                            // capabilities
    0x00, 0x05, 0x00, 0x0f, 'C', 'i', 's', 'c', 'o', ' ', 'I', 'O', 'S', 0x00, 0x00,  // software
    0x00, 0x06, 0x00, 0x12, 'c', 'i', 's', 'c', 'o', ' ', 'W', 'S', '-', 'C', '2', '9', '6', '0',
    0x00, 0x0a, 0x00, 0x06, 0x00, 0x0a,                                        // native vlan
};

}  // namespace vl::test
