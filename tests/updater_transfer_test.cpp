#include "updater/transfer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One rule for "this machine", for the program's settings and for every hop of a request.
TEST(UpdaterTransfer, LoopbackAddresses) {
  struct Case {
    std::string url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://localhost:3000/api", true},  {"http://LOCALHOST:3000/api", true},
      {"http://127.0.0.1/", true},          {"http://[::1]:8080/", true},
      {"https://localhost/", true},         {"http://localhost.example/", false},
      {"http://127.0.0.2/", false},         {"http://velto.gg/", false},
      {"http://user@evil.example/", false}, {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::is_loopback_address(c.url), c.loopback) << c.url;
}

TEST(UpdaterTransfer, AllowedAddresses) {
  struct Case {
    std::string url;
    bool insecure_transport;
    bool allowed;
  };
  const Case cases[] = {
      {"https://velto.gg/update", false, true},
      {"HTTPS://velto.gg/update", false, true},
      {"http://localhost:3000/", false, false},
      {"http://localhost:3000/", true, true},
      {"http://LocalHost:3000/", true, true},
      {"http://[::1]/", true, true},
      {"http://velto.gg/", true, false},
      {"ftp://localhost/", true, false},
      {"http://127.0.0.1.evil.example/", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::is_allowed_address(c.url, c.insecure_transport), c.allowed)
        << c.url << " insecure " << c.insecure_transport;
}

}  // namespace
