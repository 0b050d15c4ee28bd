// The server address rules: what is accepted and how it is normalised, and what is
// refused.
#include <gtest/gtest.h>

#include "core/settings.hpp"

namespace lomarin {
namespace {

struct Accepted {
  std::string input;
  std::string origin;
};

class AcceptedAddress : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddress, NormalisesToTheOrigin) {
  const auto& c = GetParam();
  auto r = validate_api_base_url(c.input);
  ASSERT_TRUE(r.ok()) << "input: " << c.input << " error: " << r.error();
  EXPECT_EQ(r->origin(), c.origin) << "input: " << c.input;
  EXPECT_EQ(r->href(), c.origin + "/");
  // The normalised text is a fixed point.
  auto again = validate_api_base_url(r->origin());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *r);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedAddress,
    ::testing::Values(
        // Case, default port, trailing slash and surrounding white space.
        Accepted{"  HTTPS://API.Example.COM:443/  ", "https://api.example.com"},
        Accepted{"\xC2\xA0\xE3\x80\x80https://example.com\xE2\x80\x83\n", "https://example.com"},
        Accepted{"\x01https://example.com\x1F", "https://example.com"},
        Accepted{"HTTP://LOCALHOST:8080/", "http://localhost:8080"},
        Accepted{"http://127.0.0.1", "http://127.0.0.1"},
        Accepted{"http://[::1]:3000", "http://[::1]:3000"},
        Accepted{"http://localhost:80", "http://localhost"},
        // IPv4 number forms.
        Accepted{"http://127.1", "http://127.0.0.1"},
        Accepted{"http://0x7f.0.0.1", "http://127.0.0.1"},
        Accepted{"http://0177.0.0.1/", "http://127.0.0.1"},
        Accepted{"http://2130706433", "http://127.0.0.1"},
        Accepted{"http://127.0.0.1.", "http://127.0.0.1"},
        Accepted{"https://0x0A.0", "https://10.0.0.0"},
        // IPv6, compressed at the first longest run of zeros.
        Accepted{"http://[0:0:0:0:0:0:0:1]:80", "http://[::1]"},
        Accepted{"https://[2001:DB8:0:0:1:0:0:1]", "https://[2001:db8::1:0:0:1]"},
        Accepted{"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]"},
        Accepted{"https://[::ffff:192.168.0.1]", "https://[::ffff:c0a8:1]"},
        Accepted{"https://[::]", "https://[::]"},
        Accepted{"https://[1:2:3:4:5:6:7:0]", "https://[1:2:3:4:5:6:7:0]"},
        // Slashes, backslashes, tabs and newlines.
        Accepted{"https:example.com", "https://example.com"},
        Accepted{"https:\\\\\\example.com\\", "https://example.com"},
        Accepted{"https:////example.com", "https://example.com"},
        Accepted{"ht\ttps://exa\nmple.co\rm/", "https://example.com"},
        // Ports.
        Accepted{"https://example.com:", "https://example.com"},
        Accepted{"https://example.com:0443", "https://example.com"},
        Accepted{"https://example.com:8443", "https://example.com:8443"},
        Accepted{"https://example.com:65535", "https://example.com:65535"},
        Accepted{"https://example.com:0", "https://example.com:0"},
        // Host decoding and international names.
        Accepted{"https://exa%4Dple.com", "https://example.com"},
        Accepted{"https://B\xC3\x9C" "CHER.de", "https://xn--bcher-kva.de"},
        Accepted{"https://XN--BCHER-KVA.de", "https://xn--bcher-kva.de"},
        Accepted{"https://example\xE3\x80\x82" "com", "https://example.com"},
        Accepted{"https://fa\xC3\x9F.de", "https://xn--fa-hia.de"},
        Accepted{"https://bu\xCC\x88" "cher.de", "https://xn--bcher-kva.de"},
        Accepted{"https://ex\xC2\xAD" "ample.com", "https://example.com"},
        Accepted{"https://a_b.example.com", "https://a_b.example.com"},
        Accepted{"https://example.com.", "https://example.com."},
        // Dot segments are resolved before the path is checked.
        Accepted{"https://example.com/a/..", "https://example.com"},
        Accepted{"https://example.com/./", "https://example.com"},
        Accepted{"https://example.com/%2e", "https://example.com"},
        Accepted{"https://example.com/a/b/%2E%2e/.%2E", "https://example.com"},
        Accepted{"https://example.com/..", "https://example.com"},
        // An empty user information section names no user.
        Accepted{"https://@example.com", "https://example.com"},
        Accepted{"https://:@example.com", "https://example.com"}));

class RejectedAddress : public ::testing::TestWithParam<std::string> {};

TEST_P(RejectedAddress, FailsWithTheOneIssue) {
  auto r = validate_api_base_url(GetParam());
  ASSERT_FALSE(r.ok()) << "accepted: " << GetParam() << " as " << r->origin();
  EXPECT_EQ(r.error(), AppError::validation("apiBaseUrl", "invalid_server_address"));
  EXPECT_EQ(error_to_json(r.error()).dump(),
            R"({"code":"VALIDATION_FAILED","retryable":false,"issues":[{"path":"apiBaseUrl","code":"invalid_server_address"}]})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RejectedAddress,
    ::testing::Values(
        // Not an absolute URL.
        "", "   ", "example.com", "//example.com", "/api", "1https://example.com", "https//example.com",
        // Plain web only on this computer's loopback names.
        "http://example.com", "http://127.0.0.2", "http://localhost.", "http://[::2]", "http://0.0.0.0",
        "http://localhost.example.com", "http://[::ffff:127.0.0.1]",
        // Other schemes.
        "ftp://example.com", "file:///etc/passwd", "ws://localhost", "wss://example.com", "javascript:alert(1)",
        "httpx://example.com", "data:text/plain,https://example.com",
        // Paths, queries and fragments.
        "https://example.com/api", "https://example.com//", "https://example.com/a/../b", "https://example.com\\api",
        "https://example.com/%2e%2e%2e", "https://example.com?", "https://example.com/?", "https://example.com#",
        "https://example.com/#", "https://example.com?a=1", "https://example.com/#top",
        // User names and passwords.
        "https://user@example.com", "https://user:pass@example.com", "https://:pass@example.com",
        "https://::@example.com", "https://@@example.com", "https://a@b@example.com", "https://example.com@evil.com@",
        // Missing host, bad ports.
        "https://", "https:", "https:///", "https://:443", "https://@", "https://user@", "https://example.com:65536",
        "https://example.com:99999999999999999999", "https://example.com:8a", "https://example.com:-1",
        "https://example.com: 1", "https://example.com:443:443",
        // Forbidden host code points, also when percent-encoded.
        "https://exa mple.com", "https://exa<mple.com", "https://exa%2Fmple.com", "https://exa%00mple.com",
        "https://exa%25mple.com", "https://ex^ample.com", "https://ex|ample.com", "https://ex%20ample.com",
        "https://exa\xC2\xA0mple.com", "https://%",
        // Bad IPv6.
        "https://[::1", "https://[::1]x", "https://[1:2:3:4:5:6:7:8:9]", "https://[::1::2]", "https://[12345::]",
        "https://[::1.2.3]", "https://[::01.2.3.4]", "https://[::1.2.3.256]", "https://[1:2:3:4:5:6:7]",
        "https://[:1]", "https://[1:]", "https://[example.com]", "https://[]",
        // Bad IPv4 (a host that ends in a number must be an address).
        "https://256.0.0.1", "https://1.2.3.4.5", "https://1.2.3.256", "https://0x100000000", "https://09.1.1.1",
        "https://1..2.3", "https://example.123", "https://4294967296",
        // Names that are not valid international names, and text that is not UTF-8.
        "https://xn--zz.de", "https://a\xE2\x80\x8D" "b.com", "https://%FF.com", "https://ex\xFF" "ample.com",
        std::string("https://exa\0mple.com", 20)));

TEST(ApiBaseUrl, PortOrDefault) {
  struct Case {
    const char* input;
    std::uint16_t port;
  } cases[] = {{"https://example.com", 443}, {"http://localhost", 80}, {"http://[::1]:3000", 3000},
               {"https://example.com:443", 443}};
  for (const auto& c : cases) {
    auto r = validate_api_base_url(c.input);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(r->port_or_default(), c.port) << c.input;
  }
  auto ipv6 = validate_api_base_url("HTTP://[0::1]:8080/");
  ASSERT_TRUE(ipv6.ok());
  EXPECT_EQ(ipv6->scheme, "http");
  EXPECT_EQ(ipv6->host, "[::1]");
  EXPECT_EQ(ipv6->port, std::optional<std::uint16_t>(8080));
}

TEST(ApiBaseUrl, TheBuiltInOriginPasses) {
  auto r = validate_api_base_url(kBuiltInApiOrigin);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->origin(), kBuiltInApiOrigin);
  EXPECT_EQ(r->scheme, "https");
}

}  // namespace
}  // namespace lomarin
