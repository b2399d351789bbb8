/*
 * Checks how a download URL is taken apart and which cache file name it yields, without any
 * network access. ParseDownloadUrl turns the text into a DownloadUrl, and FileNameFromUrl then
 * works on the decoded path in it. The port test also runs net::ParseUrl on the same texts,
 * because both must accept and refuse alike. In the naming table every URL has to parse first, so
 * an empty result there comes from the file name rules and not from the parser.
 */
#include "installer_utils/download_url.h"

#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace installer_utils {
namespace {

// Scheme and host come back in lower case, "%20" in the path becomes a blank, and the query and
// fragment are left out.
TEST(ParseDownloadUrlTest, SplitsSchemeHostPortAndDecodedPath) {
  std::optional<DownloadUrl> url = ParseDownloadUrl("HTTPS://Cdn.Example:8443/a%20b/setup.msi?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "cdn.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->decoded_path, "/a b/setup.msi");

  url = ParseDownloadUrl("http://[::1]/x");
  ASSERT_TRUE(url.has_value());
  // The brackets are kept around an IPv6 host, whose own colons could otherwise be taken for the
  // start of a port.
  EXPECT_EQ(url->host, "[::1]");
  // A port that the URL does not name stays empty rather than becoming the default 80.
  EXPECT_FALSE(url->port.has_value());
}

// The download and the client read a URL the same way: an empty port means
// the default one, port 0 is no port.
TEST(ParseDownloadUrlTest, AgreesWithTheClientOnPorts) {
  for (const char* text : {"https://host:/setup.msi", "https://[::1]:/setup.msi", "https://host:443/setup.msi"}) {
    std::optional<DownloadUrl> url = ParseDownloadUrl(text);
    ASSERT_TRUE(url.has_value()) << text;
    std::optional<net::Url> routed = net::ParseUrl(text);
    ASSERT_TRUE(routed.has_value()) << text;
    EXPECT_EQ(routed->port, 443) << text;
    // Accepts either an empty port or an explicit 443, as both lead to the same place.
    EXPECT_EQ(url->port.value_or(443), 443) << text;
  }
  for (const char* text : {"https://host:0/setup.msi", "https://[::1]:0/setup.msi", "https://host:00/setup.msi"}) {
    EXPECT_FALSE(ParseDownloadUrl(text).has_value()) << text;
    EXPECT_FALSE(net::ParseUrl(text).has_value()) << text;
  }
}

TEST(ParseDownloadUrlTest, RefusesWhatIsNoHttpUrl) {
  const char* bad[] = {
      "",
      "setup.msi",
      "/local/setup.msi",
      "ftp://host/setup.msi",
      "file:///C:/setup.msi",
      "https:/host/setup.msi",
      "https://",
      "https:///setup.msi",
      "https://host:99999/setup.msi",
      "https://host:12a/setup.msi",
      "https://user:pw@host/setup.msi",
      "https://@host/setup.msi",
      "https://ho st/setup.msi",
      "https://host/set up.msi",
      "https://host/setup.msi\n",
      "https://host/%zzsetup.msi",
      "https://host/setup.msi%4",
      "https://[::1/setup.msi",
      "https://host_with_!/x",
  };
  // The quotes in the message make an empty text or a trailing newline visible.
  for (const char* text : bad) EXPECT_FALSE(ParseDownloadUrl(text).has_value()) << "'" << text << "'";
}

TEST(FileNameFromUrlTest, TakesTheLastDecodedSegment) {
  struct Case {
    const char* url;
    std::optional<std::string> name;
  };
  // Names are judged after decoding, so "%2E%2E" is refused as ".." and "a%2F" as an empty last
  // segment. Device names are compared by the part before the first dot with trailing blanks
  // removed: "aux%20.msi" gives "aux" and is refused, while "CONFIG.msi" gives "config" and
  // passes.
  const Case cases[] = {
      {"https://h/dl/setup.msi", "setup.msi"},
      {"https://h/dl/setup.msi?sig=a/b.msi#x/y.msi", "setup.msi"},
      {"https://h/dl/Quarix%20Plugin%201.2.msi", "Quarix Plugin 1.2.msi"},
      {"https://h/dl/%C3%BCber.msi", "\xC3\xBC" "ber.msi"},
      {"https://h/dl/a%2Fb.msi", "b.msi"},   // an encoded "/" still ends a segment
      {"https://h/dl/a%5Cb.msi", "b.msi"},   // and so does an encoded "\"
      {"https://h/dl/..%5Csetup.msi", "setup.msi"},
      {"https://h/setup", "setup"},
      {"https://h/.hidden", ".hidden"},
      {"https://h/CONFIG.msi", "CONFIG.msi"},
      {"https://h/COM0.msi", "COM0.msi"},
      {"https://h", std::nullopt},
      {"https://h/", std::nullopt},
      {"https://h/dl/", std::nullopt},
      {"https://h/dl/.", std::nullopt},
      {"https://h/dl/..", std::nullopt},
      {"https://h/dl/%2E%2E", std::nullopt},
      {"https://h/dl/a%2F", std::nullopt},
      {"https://h/CON", std::nullopt},
      {"https://h/con.msi", std::nullopt},
      {"https://h/Nul.tar.gz", std::nullopt},
      {"https://h/LPT9.msi", std::nullopt},
      {"https://h/COM%C2%B9.msi", std::nullopt},  // COM with a superscript one
      {"https://h/lpt%C2%B3", std::nullopt},
      {"https://h/COM%C2%B4.msi", "COM\xC2\xB4.msi"},
      {"https://h/com1", std::nullopt},
      {"https://h/aux%20.msi", std::nullopt},
      {"https://h/c:setup.msi", std::nullopt},
      {"https://h/a%3Cb.msi", std::nullopt},
      {"https://h/a%3Eb.msi", std::nullopt},
      {"https://h/a%22b.msi", std::nullopt},
      {"https://h/a%7Cb.msi", std::nullopt},
      {"https://h/a%3Fb.msi", std::nullopt},
      {"https://h/a*b.msi", std::nullopt},
      {"https://h/a%01b.msi", std::nullopt},
      {"https://h/a%00b.msi", std::nullopt},
      {"https://h/setup.msi.", std::nullopt},
      {"https://h/setup.msi%20", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<DownloadUrl> url = ParseDownloadUrl(c.url);
    // Must hold before the value is dereferenced below.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(FileNameFromUrl(*url), c.name) << c.url;
  }
}

}  // namespace
}  // namespace installer_utils
