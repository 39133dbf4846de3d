// The machine's IPv4 address on its local network, shown to the browser page.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "app/utilities.h"

namespace Utilities {

// Returns the first usable address in list order, or "" when none qualifies, so the list's order
// decides among several.
std::string ChooseLocalIPv4(const std::vector<InterfaceAddress>& addresses) {
    for (const InterfaceAddress& entry : addresses) {
        // Skips entries without an address and those that are down, not running, loopback or not
        // IPv4.
        if (!entry.hasAddress || !entry.up || !entry.running || entry.loopback || !entry.ipv4) continue;
        in_addr address{};
        // Addresses are kept in host order, so they are turned back to network order for
        // inet_ntop.
        address.s_addr = htonl(entry.addressHostOrder);
        char text[INET_ADDRSTRLEN] = {0};
        if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) continue;
        std::string dotted(text);
        if (dotted.rfind("169.254.", 0) == 0) continue;  // link-local
        return dotted;
    }
    return {};
}

std::vector<InterfaceAddress> ListInterfaceAddresses() {
    std::vector<InterfaceAddress> list;
    ifaddrs* head = nullptr;
    // A failing getifaddrs gives an empty list, so getLocalIP returns "".
    if (getifaddrs(&head) != 0) return list;
    for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
        InterfaceAddress entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.hasAddress = it->ifa_addr != nullptr;
        entry.up = (it->ifa_flags & IFF_UP) != 0;
        entry.running = (it->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr may be null, so the family is read only when an address is present.
        entry.ipv4 = entry.hasAddress && it->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            entry.addressHostOrder = ntohl(v4->sin_addr.s_addr);
        }
        list.push_back(std::move(entry));
    }
    // The entries hold their own copies of the names, so the system list can be freed here.
    freeifaddrs(head);
    return list;
}

std::string getLocalIP() { return ChooseLocalIPv4(ListInterfaceAddresses()); }

}  // namespace Utilities
