// The machine's network: real HTTPS, with certificates that are checked.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "simulator/network/Internet.h"
#include "simulator/network/ReleaseHost.h"

namespace {

using simulator::HostAnswer;
using simulator::HostCertificate;
using simulator::Internet;
using simulator::ReleaseHost;
using simulator::Transfer;
using simulator::URLError;

const std::string url = "https://releases.dalvane.example/feed";

class ReleaseHostTest : public testing::Test {
 protected:
  Transfer get(const std::string& address = url) {
    body_.clear();
    return internet_.get(address, [this](std::string_view piece) {
      body_ += piece;
      return true;
    });
  }

  ReleaseHost host_;
  Internet internet_{host_};
  std::string body_;
};

TEST_F(ReleaseHostTest, AnswersWithStatusAndBody) {
  host_.setAnswer(url, {200, "hello", "", {}});
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(body_, "hello");
  host_.setAnswer(url, {503, "later", "", {}});
  EXPECT_EQ(get().status, 503);
  EXPECT_EQ(get("https://releases.dalvane.example/other").status, 404);
  for (const int status : {204, 304}) {
    host_.setAnswer(url, {status, "not sent", "", {}});
    EXPECT_EQ(get().status, status);
    EXPECT_EQ(body_, "");
  }
}

TEST_F(ReleaseHostTest, CarriesLargeBodies) {
  const std::string large(20'000'000, 'x');
  host_.setAnswer(url, {200, large, "", {}});
  EXPECT_EQ(get().status, 200);
  EXPECT_TRUE(body_ == large);
}

TEST_F(ReleaseHostTest, FollowsRedirectsButNotIntoTheOpen) {
  host_.setAnswer("https://elsewhere.example/feed", {200, "moved", "", {}});
  host_.setAnswer(url, {302, "see there", "https://elsewhere.example/feed", {}});
  EXPECT_EQ(get().status, 200);
  EXPECT_EQ(body_, "moved");
  host_.setAnswer(url, {302, "", "http://elsewhere.example/feed", {}});
  EXPECT_EQ(get().error, URLError::appTransportSecurityRequiresSecureConnection);
  host_.setAnswer(url, {302, "", "https://unknown.example/", {}});
  EXPECT_EQ(get().error, URLError::cannotFindHost);
  host_.setAnswer(url, {302, "", url, {}});
  EXPECT_EQ(get().error, URLError::httpTooManyRedirects);
  host_.setAnswer(url, {302, "nowhere", "", {}});
  EXPECT_EQ(get().status, 302);
  EXPECT_EQ(body_, "nowhere");
}

// As App Transport Security has it: it does not apply to the hosts of a local network.
TEST_F(ReleaseHostTest, PlainHTTPLeadsNoFurtherThanTheLocalNetwork) {
  for (const std::string address : {"http://nearby/feed", "http://printer.local/feed", "http://192.0.2.7/feed"}) {
    host_.setAnswer(address, {200, address, "", {}});
    host_.setAnswer(url, {302, "", address, {}});
    const Transfer direct = get(address);
    EXPECT_EQ(direct.status, 200) << address;
    EXPECT_EQ(body_, address);
    const Transfer redirected = get();
    EXPECT_EQ(redirected.status, 200) << address;
    EXPECT_EQ(redirected.url, address);
  }
  // What is published there is not what is published over HTTPS.
  EXPECT_EQ(get("https://nearby/feed").status, 404);
  for (const std::string address : {"http://releases.dalvane.example/feed", "http://local/feed.local", "http://a.b/"}) {
    host_.setAnswer(address, {200, address, "", {}});
    const bool isNearby = address == "http://local/feed.local";
    EXPECT_EQ(get(address).error.has_value(), !isNearby) << address;
  }
}

TEST_F(ReleaseHostTest, ABrokenConnectionIsAnError) {
  host_.setAnswer(url, {200, "0123456789", "", 4});
  EXPECT_EQ(get().error, URLError::networkConnectionLost);
  EXPECT_EQ(body_, "0123");
  host_.setAnswer(url, {200, "whole", "", {}});
  EXPECT_EQ(get().status, 200);
}

TEST_F(ReleaseHostTest, OnlyAGenuineCertificateIsAccepted) {
  host_.setAnswer(url, {200, "secret", "", {}});
  const std::pair<HostCertificate, URLError> cases[] = {
      {HostCertificate::expired, URLError::serverCertificateHasBadDate},
      {HostCertificate::ofAnotherHost, URLError::serverCertificateUntrusted},
      {HostCertificate::ofUnknownAuthority, URLError::serverCertificateUntrusted}};
  for (const auto& [certificate, error] : cases) {
    host_.setCertificate("releases.dalvane.example", certificate);
    Internet fresh(host_);
    EXPECT_EQ(fresh.get(url, [](std::string_view) -> bool { throw std::logic_error("nothing may arrive"); }).error,
              error);
  }
  host_.setCertificate("releases.dalvane.example", HostCertificate::genuine);
  EXPECT_EQ(get().status, 200);
}

TEST_F(ReleaseHostTest, OneAddressCanBeWrittenInManyWays) {
  using simulator::requestedURL;
  const std::string plain = "https://releases.dalvane.example/a/x.dmg?b=C";
  for (const char* const written :
       {"https://releases.dalvane.example/a/x.dmg?b=C", "HTTPS://Releases.Dalvane.EXAMPLE/a/x.dmg?b=C",
        "https://releases.dalvane.example:443/a/x.dmg?b=C", "https://user:word@releases.dalvane.example/a/x.dmg?b=C",
        "https://releases.dalvane.example/a/x.dmg?b=C#part", "https://releases.dalvane.example/b/../a/./x.dmg?b=C"}) {
    EXPECT_EQ(requestedURL(written), plain) << written;
    host_.setAnswer(requestedURL(written), {200, written, "", {}});
    EXPECT_EQ(get(written).status, 200) << written;
    EXPECT_EQ(body_, written);
  }
  EXPECT_EQ(requestedURL("https://a.example"), "https://a.example/");
  EXPECT_EQ(requestedURL("https://a.example:8443/X%20y"), "https://a.example:8443/X%20y");
  EXPECT_EQ(requestedURL("HTTP://a.example/"), "http://a.example/");
  EXPECT_EQ(requestedURL("file:///a%20b"), "file:///a%20b");
  for (const char* const written : {"", "feed.json", "ftp2:x", "https://"}) EXPECT_EQ(requestedURL(written), written);
}

TEST_F(ReleaseHostTest, OtherSchemesAndUnknownHostsAreRefused) {
  EXPECT_EQ(get("http://releases.dalvane.example/feed").error, URLError::appTransportSecurityRequiresSecureConnection);
  EXPECT_EQ(get("ftp://releases.dalvane.example/feed").error, URLError::unsupportedURL);
  EXPECT_EQ(get("feed.json").error, URLError::unsupportedURL);
  EXPECT_EQ(get("https://unknown.example/").error, URLError::cannotFindHost);
}

}  // namespace
