// The checks of the texts that name a computer of the grid, as tables:
// - node addresses: dotted IPv4 in its one spelling, not unspecified,
//   loopback, multicast or reserved; host names, IPv6 forms, zero bytes and
//   every other spelling refused;
// - node keys: an address, or "local" and "api" only where allowed;
// - endpoints: "tcp://<that address>:<port 1-65535>" exactly.
#include "grid_test_support.h"

#include "orvo/grid/grid_address.h"

namespace
{
using namespace grid_test;

// A text of exactly these bytes, zero bytes included.
string_t Bytes(const std::string& text)
{
    return string_make(text.data(), text.size());
}

// This is built with the count constructor because a "\0" literal would make an empty std::string,
// and the zero-byte cases would then test nothing.
const std::string ZERO(1, '\0');

TEST(GridAddress, ANodeAddressIsDottedIPv4OfAnotherComputer)
{
    // Each row pairs the text with a short reason, which also names the row when it fails.
    struct case_t
    {
        const char* why;
        std::string text;
        bool accepted;
    };
    const std::vector<case_t> cases = {
        {"the plain case", "198.51.100.7", true},
        {"the smallest numbers", "1.0.0.0", true},
        {"the largest unicast", "223.255.255.255", true},
        {"link-local: a node may have nothing else", "169.254.3.4", true},
        {"private ranges", "10.0.0.1", true},
        {"empty", "", false},
        {"unspecified: dialled as this computer", "0.0.0.0", false},
        {"anything in 0/8", "0.1.2.3", false},
        {"loopback: this computer's own sockets", "127.0.0.1", false},
        {"anything in 127/8", "127.255.0.2", false},
        {"multicast", "224.0.0.1", false},
        {"the discovery group", "239.3.6.8", false},
        {"reserved", "240.0.0.1", false},
        {"broadcast", "255.255.255.255", false},
        {"an octet past 255", "198.51.100.256", false},
        {"a leading zero: a second spelling of one address", "198.51.100.07", false},
        {"octal to some readers", "010.0.0.1", false},
        {"three parts", "198.51.100", false},
        {"five parts", "198.51.100.7.1", false},
        {"an empty part", "198..100.7", false},
        {"a trailing dot", "198.51.100.7.", false},
        {"a sign", "+198.51.100.7", false},
        {"blanks around it", " 198.51.100.7", false},
        {"a zero byte after it", "198.51.100.7" + ZERO, false},
        {"a zero byte inside", "198.51" + ZERO + ".100.7", false},
        {"zero bytes alone", ZERO + ZERO + ZERO + ZERO + ZERO + ZERO + ZERO, false},
        {"a host name: it would be looked up", "localhost", false},
        {"a name of digits and dots", "1.2.3.4.example", false},
        {"IPv6 loopback", "::1", false},
        {"IPv6 mapped", "::ffff:198.51.100.7", false},
        {"IPv6 in brackets", "[2001:db8::1]", false},
        {"a whole number: inet_aton would take it", "3325256711", false},
        {"hex parts", "0xc6.51.100.7", false},
        {"with a port", "198.51.100.7:54542", false},
        {"the key local", "local", false},
        {"the key api", "api", false},
    };
    // Every row runs even when an earlier one fails, because EXPECT_EQ records a failure without
    // leaving the loop.
    for (const case_t& c : cases)
    {
        // The reason is attached to any failure raised in this pass, so the report says which row
        // broke.
        SCOPED_TRACE(c.why);
        // Bytes keeps the size of each row, so the spellings with zero bytes are judged on every
        // byte.
        EXPECT_EQ(gridaddress_is_node_address(Bytes(c.text)), c.accepted);
    }
    // A null text of length zero is a form no std::string row can produce, and it must be refused
    // rather than read.
    EXPECT_FALSE(gridaddress_is_node_address(string_t{nullptr, 0}));
}

TEST(GridAddress, TheKeysLocalAndApiOnlyWhereAllowed)
{
    // Each row states the answer for both origins, so one key is checked under both values of the
    // flag.
    struct case_t
    {
        const char* why;
        std::string key;
        // The value for the call with true as its second argument.
        bool here;  // from this computer and its API
        // The value for the call with false as its second argument.
        bool there; // from another computer
    };
    // Only "local" and "api" differ between the two columns. An address is accepted both ways, and
    // every other spelling is refused both ways.
    const std::vector<case_t> cases = {
        {"an address is a key everywhere", "198.51.100.9", true, true},
        {"this computer's own node", "local", true, false},
        {"its external API's node", "api", true, false},
        {"case matters: no other spelling", "API", false, false},
        {"a zero byte after local", "local" + ZERO, false, false},
        {"a host name", "camera-pc", false, false},
        {"loopback", "127.0.0.1", false, false},
        {"empty", "", false, false},
    };
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.why);
        // With true, the keys "local" and "api" count as node keys as well as addresses.
        EXPECT_EQ(gridaddress_is_node_key(Bytes(c.key), true), c.here);
        // With false, only a node address is accepted, so "local" and "api" are refused.
        EXPECT_EQ(gridaddress_is_node_key(Bytes(c.key), false), c.there);
    }
}

TEST(GridAddress, AnEndpointIsTcpOnTheVeryAddressItIsFor)
{
    // Most rows judge their endpoint against this one address. The rows that change the address
    // check that a key which is itself no node address never makes an endpoint valid.
    const std::string address = "198.51.100.9";
    struct case_t
    {
        const char* why;
        std::string endpoint;
        std::string address;
        bool accepted;
    };
    const std::vector<case_t> cases = {
        {"the plain case", "tcp://198.51.100.9:54542", address, true},
        {"port 1", "tcp://198.51.100.9:1", address, true},
        {"port 65535", "tcp://198.51.100.9:65535", address, true},
        {"port 0: no port", "tcp://198.51.100.9:0", address, false},
        {"port 65536", "tcp://198.51.100.9:65536", address, false},
        {"a six-digit port", "tcp://198.51.100.9:100000", address, false},
        {"a leading zero in the port", "tcp://198.51.100.9:054542", address, false},
        {"a negative port", "tcp://198.51.100.9:-1", address, false},
        {"no port", "tcp://198.51.100.9", address, false},
        {"an empty port", "tcp://198.51.100.9:", address, false},
        {"a wildcard port", "tcp://198.51.100.9:*", address, false},
        {"another computer: a frame speaks only for its own", "tcp://198.51.100.10:54542", address, false},
        {"an address that merely begins the same", "tcp://198.51.100.99:54542", address, false},
        {"loopback", "tcp://127.0.0.1:54544", address, false},
        {"loopback for a loopback key", "tcp://127.0.0.1:54544", "127.0.0.1", false},
        {"unspecified", "tcp://0.0.0.0:54542", "0.0.0.0", false},
        {"a host name", "tcp://localhost:54542", "localhost", false},
        {"a host name for an address", "tcp://localhost:54542", address, false},
        {"IPv6", "tcp://[::1]:54542", "::1", false},
        {"an interface name", "tcp://eth0:54542", address, false},
        {"a source part ZeroMQ would connect from", "tcp://198.51.100.9:1;198.51.100.7:54542", address, false},
        {"a source part before it", "tcp://198.51.100.7:0;198.51.100.9:54542", address, false},
        {"ipc", "ipc:///tmp/lumivane", address, false},
        {"inproc", "inproc://lumivane", address, false},
        {"pgm", "pgm://198.51.100.9;239.3.6.8:54542", address, false},
        {"udp", "udp://198.51.100.9:54542", address, false},
        {"upper case scheme", "TCP://198.51.100.9:54542", address, false},
        {"a zero byte after it", "tcp://198.51.100.9:54542" + ZERO, address, false},
        {"a zero byte in the port", "tcp://198.51.100.9:545" + ZERO + "2", address, false},
        {"a zero byte after the key", "tcp://198.51.100.9:54542", address + ZERO, false},
        {"blanks after it", "tcp://198.51.100.9:54542 ", address, false},
        {"a path after it", "tcp://198.51.100.9:54542/x", address, false},
        {"empty", "", address, false},
    };
    // As above, a failing row leaves the rest to run, with its reason attached.
    for (const case_t& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Both the endpoint and the address go through Bytes, so a zero byte in either one is
        // compared too.
        EXPECT_EQ(gridaddress_is_endpoint_of(Bytes(c.endpoint), Bytes(c.address)), c.accepted);
    }
    // A null endpoint is refused even though the address beside it is valid.
    EXPECT_FALSE(gridaddress_is_endpoint_of(string_t{nullptr, 0}, Bytes(address)));
}
} // namespace
