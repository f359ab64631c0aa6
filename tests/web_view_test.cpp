// Which addresses count as the application's own page: the navigation policy and the origin
// check of page calls both rest on this.
#include "shell/web_view.h"

#include <gtest/gtest.h>

namespace {

TEST(AssetAddress, OnlyTheAssetOriginItselfIsOurs) {
  struct Case {
    std::string_view address;
    bool ours;
  };
  for (auto [address, ours] : std::initializer_list<Case>{
           {"velto://localhost", true},
           {"velto://localhost/", true},
           {"velto://localhost/index.html?tab=plans#top", true},
           {"velto://localhost?x", true},
           {"velto://localhost#x", true},
           {"velto://localhost.evil.example/", false},
           {"velto://localhost@evil.example/", false},
           {"velto://localhost:8080/", false},
           {"velto://localhostx/", false},
           {"velto://other/", false},
           {"http://localhost/", false},
           {"data:text/html,<p>", false},
           {"about:blank", false},
           {"about:srcdoc", false},
           {"", false},
       })
    EXPECT_EQ(shell::is_asset_address(address), ours) << address;
}

TEST(AssetAddress, TheDocumentLivesUnderTheOrigin) {
  EXPECT_EQ(shell::document_address("index.html"), "velto://localhost/index.html");
  EXPECT_EQ(shell::document_address("/servers"), "velto://localhost/servers");
  EXPECT_TRUE(shell::is_asset_address(shell::document_address("index.html")));
}

}  // namespace
