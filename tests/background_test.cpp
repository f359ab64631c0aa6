// The page's background choice as the host reads it, the dot the servers give the status icon,
// and the icon's image with its dot.
#include "background.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>

#include "shell/config.h"
#include "shell/owned.h"
#include "status_icon.h"

namespace {

// Wraps a servers value in an otherwise complete menu. The value may be any JSON, so the refusal
// cases can pass an object or an overlong list and have that as the menu's only fault.
nlohmann::json menu_with(nlohmann::json servers) {
  return {{"servers", std::move(servers)},
          {"copyAddress", "Copier l'adresse"},
          {"toggle", "Afficher / masquer"},
          {"quit", "Quitter Velto"}};
}

TEST(BackgroundChoice, ReadsTheChoiceAndTheMenu) {
  auto choice =
      velto::read_background_choice({{"on", true},
                                     {"menu", menu_with({{{"name", "Survie"},
                                                          {"status", "RUNNING"},
                                                          {"statusLabel", "En ligne"},
                                                          {"address", "survie.example.test:25565"}},
                                                         {{"name", "Neuf"},
                                                          {"status", "PROVISIONING"},
                                                          {"statusLabel", "Déploiement…"},
                                                          {"address", nullptr}}})}});
  ASSERT_TRUE(choice) << choice.error();
  EXPECT_TRUE(choice->on);
  EXPECT_EQ(choice->menu.copy_address, "Copier l'adresse");
  EXPECT_EQ(choice->menu.toggle, "Afficher / masquer");
  EXPECT_EQ(choice->menu.quit, "Quitter Velto");
  ASSERT_EQ(choice->menu.servers.size(), 2u);
  EXPECT_EQ(choice->menu.servers[0],
            (velto::MenuServer{"Survie", "RUNNING", "En ligne", "survie.example.test:25565"}));
  // A null address is accepted and becomes an empty optional, as for a server that is still being
  // deployed.
  EXPECT_EQ(choice->menu.servers[1].address, std::nullopt);
}

// Pins the exact text for each kind of bad argument, which names the offending key. The first two
// cases also show the order of the checks: the menu is missing or has no list of servers there,
// yet the error is about "on".
TEST(BackgroundChoice, RefusesWhatIsNotAChoice) {
  nlohmann::json server = {{"name", "a"}, {"status", "RUNNING"}, {"statusLabel", "En ligne"}};
  nlohmann::json many = nlohmann::json::array();
  // One more than the 100 servers allowed, each of them the same entry, so the length is what gets
  // refused.
  for (int i = 0; i < 101; ++i) many.push_back(server);
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  for (auto& [args, error] : std::vector<Case>{
           {nlohmann::json::object(), "invalid args `on` for command `set`: expected a boolean"},
           {{{"on", "yes"}, {"menu", menu_with({})}},
            "invalid args `on` for command `set`: expected a boolean"},
           {{{"on", true}}, "invalid args `menu` for command `set`: expected an object"},
           {{{"on", true}, {"menu", menu_with(server)}},
            "invalid args `servers` for command `set`: expected a list of at most 100 servers"},
           {{{"on", true}, {"menu", menu_with(many)}},
            "invalid args `servers` for command `set`: expected a list of at most 100 servers"},
           {{{"on", true}, {"menu", menu_with({{{"name", "a"}, {"status", "RUNNING"}}})}},
            "invalid args `statusLabel` for command `set`: expected a string"},
           {{{"on", true},
             {"menu", menu_with({{{"name", "a"},
                                  {"status", "RUNNING"},
                                  {"statusLabel", "En ligne"},
                                  {"address", 7}}})}},
            "invalid args `address` for command `set`: expected a string or null"},
       }) {
    auto choice = velto::read_background_choice(args);
    ASSERT_FALSE(choice) << args.dump();
    EXPECT_EQ(choice.error(), error) << args.dump();
  }
}

TEST(StatusDot, IsTheWorstStatusOfTheServers) {
  using velto::StatusDot;
  struct Case {
    std::vector<std::string> statuses;
    StatusDot dot;
  };
  // The order of the servers does not matter: danger wins whether the bad status comes last, as
  // with PROVISIONING and STOPPED, or first, as with SUSPENDED and RUNNING. An empty list has no
  // dot, and neither have PENDING and TERMINATED.
  for (auto& [statuses, dot] : std::vector<Case>{
           {{}, StatusDot::none},
           {{"RUNNING", "RUNNING"}, StatusDot::none},
           {{"RUNNING", "PROVISIONING"}, StatusDot::warn},
           {{"PROVISIONING", "STOPPED"}, StatusDot::danger},
           {{"SUSPENDED", "RUNNING"}, StatusDot::danger},
           {{"PENDING", "TERMINATED"}, StatusDot::none},
       }) {
    std::vector<velto::MenuServer> servers;
    // Only the status varies; the name, the label and the missing address play no part in the
    // expected dot.
    for (auto& status : statuses) servers.push_back({"s", status, status, std::nullopt});
    EXPECT_EQ(velto::worst_status(servers), dot) << testing::PrintToString(statuses);
  }
}

using Pixel = std::array<int, 4>;

// Decodes a PNG and returns one pixel as red, green, blue and alpha, with x and y counted from the
// top left corner.
Pixel pixel_of(const std::string& png, int x, int y) {
  auto loader = shell::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr));
  // Closing tells the loader that the data is complete, so it comes before the image is taken. The
  // image belongs to the loader, which therefore has to live until the pixel has been read.
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
  EXPECT_EQ(gdk_pixbuf_get_width(image), 32);
  // Rows may be padded, so the step from row to row is the rowstride and not the width times the
  // channels.
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  // An image without an alpha channel has no fourth byte to read; it counts as fully opaque.
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(image) ? p[3] : 255};
}

// The program's icon stays as it is outside the lower right corner, where the dot sits in the
// palette's colour of the status.
TEST(StatusIconImage, CarriesTheDotOfTheWorstStatus) {
  const auto& identity = shell::app_config().identity;
  struct Case {
    velto::StatusDot dot;
    Pixel centre;
  };
  for (auto& [dot, centre] : std::vector<Case>{
           {velto::StatusDot::danger, {0xf0, 0x6a, 0x6a, 255}},
           {velto::StatusDot::warn, {0xf5, 0xb9, 0x4a, 255}},
       }) {
    auto png = velto::status_icon_png(identity, dot);
    // Two samples are compared: one inside the dot, and the top left corner, which must keep the
    // icon's own colour.
    EXPECT_EQ(pixel_of(png, 25, 25), centre);
    EXPECT_EQ(pixel_of(png, 0, 0), (Pixel{0x77, 0x65, 0xff, 255}));
  }
  auto plain = velto::status_icon_png(identity, velto::StatusDot::none);
  // The raw icon has 32 pixels a row and four bytes a pixel, so (25, 25) starts at byte (25 * 32 +
  // 25) * 4 = 3300. Without a dot, the image must show just these bytes there.
  const auto* corner = &identity.icon_rgba[(25 * 32 + 25) * 4];
  EXPECT_EQ(pixel_of(plain, 25, 25), (Pixel{corner[0], corner[1], corner[2], corner[3]}));
}

}  // namespace
