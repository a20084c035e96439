// The render tool draws the test panel as the file lays it out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"

namespace {

int RunTool(const std::string &args) {
  std::string cmd = std::string(QRX_BIN_DIR) + "/uirender " + args + " 2>/dev/null";
  return std::system(cmd.c_str());
}

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  int At(int x, int y) const {
    const unsigned char *p = &rgb[size_t(y * w + x) * 3];
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
};
Image Read(const std::string &png) {
  Image img;
  int bmp = 0;
  if (GetBitmapFromFile(png.c_str(), &bmp)) return img;
  int bpr = 0, depth = 0;
  GetBitmapData(bmp, &bpr, &depth, &img.w, &img.h, nullptr, nullptr, nullptr);
  img.rgb.resize(size_t(bpr) * img.h);
  GetBitmapData(bmp, &bpr, &depth, &img.w, &img.h, nullptr, img.rgb.data(), nullptr);
  DiscardBitmap(bmp);
  return img;
}

TEST(RenderTool, DrawsThePanelAsTheFileLaysItOut) {
  std::string png = "/tmp/qrx_uirender_" + std::to_string(getpid()) + ".png";
  ASSERT_EQ(RunTool(Path("uitest.uir") + " MAIN " + png), 0);
  Image img = Read(png);
  ASSERT_EQ(img.w, 780);
  // the panel, 640 high, lies under its menu bar
  int menu = img.h - 640;
  ASSERT_GT(menu, 10);
  // the picture shows pict.png (amber, a black disc in the middle) at 390,340
  EXPECT_EQ(img.At(390 + 3, menu + 340 + 3), 0xF0C040);
  EXPECT_EQ(img.At(390 + 32, menu + 340 + 24), 0x000000);
  // the panel's own colour around the controls
  EXPECT_EQ(img.At(5, menu + 630), 0xE4E4E4);
  // the colour control shows red at 10,490 (40 x 24)
  EXPECT_EQ(img.At(30, menu + 502), 0xFF0000);
  std::remove(png.c_str());

  ASSERT_EQ(RunTool(Path("uitest.uir") + " MENU " + png), 0);
  Image bar = Read(png);
  EXPECT_GT(bar.w, 100);
  EXPECT_GT(bar.h, 60);  // the bar and its opened menus
  std::remove(png.c_str());
  EXPECT_NE(RunTool(Path("uitest.uir") + " NOTHING " + png), 0);
  EXPECT_NE(RunTool(Path("uitest.uir") + " PAGE1 " + png), 0);  // a tab page is drawn with its panel
}

}  // namespace
