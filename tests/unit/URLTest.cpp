// What counts as a URL on the simulated Mac, and the URLs of files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "simulator/foundation/Foundation.h"

namespace {

TEST(URLTest, FollowsTheGenericSyntax) {
  for (const char* text :
       {"https://example.com", "https://user:pw@example.com:8080/a/b;c?d=e&f#g", "HTTPS://EXAMPLE.com/%7Euser",
        "http://[::1]:80/", "http://192.0.2.1/", "mailto:somebody@example.com", "file:///tmp/a", "urn:isbn:1", "a/b:c",
        "./a:b", "../up", "/absolute", "?query", "#fragment", "relative", "//host/path", "a:"}) {
    EXPECT_TRUE(simulator::isURL(text)) << text;
  }
  for (const char* text : {"",
                           " ",
                           "not a url",
                           "https://exa mple.com/",
                           "https://example.com/a b",
                           ":nothing",
                           "1a:b",
                           "a_b:c",
                           "https://[::1",
                           "https://[]/",
                           "https://[::1]x/",
                           "https://h:p/",
                           "a%",
                           "a%2",
                           "a%2g",
                           "a#b#c",
                           "<a>",
                           "a|b",
                           "a^b",
                           "\"a\"",
                           "a\\b",
                           "{a}",
                           "ü",
                           "a\nb",
                           "https://a@b@c/"}) {
    EXPECT_FALSE(simulator::isURL(text)) << text;
  }
}

// As the Mac's own Foundation has it, whose sources are public.
TEST(URLTest, WhatIsNotAllowedIsEncodedPartByPart) {
  const std::pair<const char*, const char*> cases[] = {
      // What is a URL stays as it is.
      {"https://user:pw@example.com:8080/a/b;c?d=e&f#g", "https://user:pw@example.com:8080/a/b;c?d=e&f#g"},
      {"HTTPS://EXAMPLE.com/%7Euser", "HTTPS://EXAMPLE.com/%7Euser"},
      {"a:", "a:"},
      // In a part that is not valid percent signs are encoded too; other parts stay as they are.
      {"https://example.com/a b%20c", "https://example.com/a%20b%2520c"},
      {"https://example.com/a%20b?c d", "https://example.com/a%20b?c%20d"},
      {"https://example.com/?a%20b#c d", "https://example.com/?a%20b#c%20d"},
      {"https://example.com/50%", "https://example.com/50%25"},
      {"https://example.com/[a]\\|^`{}\"<>", "https://example.com/%5Ba%5D%5C%7C%5E%60%7B%7D%22%3C%3E"},
      {"https://example.com/a#b#c", "https://example.com/a#b%23c"},
      {"https://a@b:c:d@example.com/", "https://a%40b:c:d@example.com/"},
      {"https://a b:c d@example.com:/", "https://a%20b:c%20d@example.com/"},
      {"https://example.com/a\nb\x7f", "https://example.com/a%0Ab%7F"},
      {"päth", "p%C3%A4th"},
      {"?ü", "?%C3%BC"},
      // Names of hosts.
      {"https://Bücher.example:8443/", "https://xn--bcher-kva.example:8443/"},
      {"https://faß.example/", "https://xn--fa-hia.example/"},
      {"https://☃.example/❤", "https://xn--n3h.example/%E2%9D%A4"},
      {"https://例え。テスト/", "https://xn--r8jz45g.xn--zckzah/"},
      {"//ü/", "//xn--tda/"},
      {"https://[::1]/ü", "https://[::1]/%C3%BC"},
  };
  for (const auto& [text, url] : cases) EXPECT_EQ(simulator::encodedURL(text), url) << text;
  for (const char* text :
       {"", "https://exa mple.com/", "https://ü|x/", "https://ä..b/", "https://-ä.de/", "https://h:ö/", "https://[::1",
        "1a:b", "ä:b", ":nothing", "https://%zz/", "[:/", "ä[b:c/"}) {
    EXPECT_EQ(simulator::encodedURL(text), std::nullopt) << text;
  }
  // A label has at most 63 characters, and a host's name 2,048 bytes.
  EXPECT_EQ(simulator::encodedURL("https://" + std::string(63, 'a') + "ü/"), std::nullopt);
  EXPECT_EQ(simulator::encodedURL("https://ü." + std::string(3000, 'a') + "/"), std::nullopt);
}

TEST(URLTest, HaveASchemeOrNone) {
  for (const auto& [url, scheme] : {std::pair{"HTTPS://example.com/", "HTTPS"},
                                    {"file:///a", "file"},
                                    {"a:b", "a"},
                                    {"//example.com/a:b", ""},
                                    {"a/b:c", ""},
                                    {"?a:b", ""},
                                    {"", ""}}) {
    EXPECT_EQ(simulator::schemeOf(url), scheme) << url;
  }
}

TEST(URLTest, FilesHaveURLsWithEscapedCharacters) {
  EXPECT_EQ(simulator::fileURL("/a b/ü%.app/"), "file:///a%20b/%C3%BC%25.app/");
  EXPECT_EQ(simulator::fileURL("/a;b:c"), "file:///a%3Bb:c");
  EXPECT_EQ(simulator::filePath("file:///a%20b/%C3%BC%25.app/"), "/a b/ü%.app");
  EXPECT_EQ(simulator::filePath("https://example.com/a"), std::nullopt);
}

}  // namespace
