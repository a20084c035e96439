// The render tool draws the test panel as the file lays it out.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture.h"
#include "platform/sys/files.h"
#include "test_scratch.h"
#include "test_paths.h"

namespace {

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
  if (GetBitmapFromFile(SysProgramPath(png).c_str(), &bmp)) return img;
  int bpr = 0, depth = 0;
  GetBitmapData(bmp, &bpr, &depth, &img.w, &img.h, nullptr, nullptr, nullptr);
  img.rgb.resize(size_t(bpr) * img.h);
  GetBitmapData(bmp, &bpr, &depth, &img.w, &img.h, nullptr, img.rgb.data(), nullptr);
  DiscardBitmap(bmp);
  return img;
}

TEST(RenderTool, DrawsThePanelAsTheFileLaysItOut) {
  std::string png = TestScratchDir() + "/uirender.png";
  ASSERT_EQ(RunUirender("uitest.uir", "MAIN", png), 0);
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

  ASSERT_EQ(RunUirender("uitest.uir", "MENU", png), 0);
  Image bar = Read(png);
  EXPECT_GT(bar.w, 100);
  EXPECT_GT(bar.h, 60);  // the bar and its opened menus
  std::remove(png.c_str());
  EXPECT_NE(RunUirender("uitest.uir", "NOTHING", png), 0);
}

TEST(RenderTool, DrawsANamedTabPageOrAllOfThem) {
  std::string png = TestScratchDir() + "/uirender_pages.png";
  // the step panel's three pages are red, green and blue; a named page is in front
  struct Case { const char *page; int color; } cases[] = {
      {"STEP_P1", 0xFF0000}, {"STEP_P2", 0x00FF00}, {"STEP_P3", 0x0000FF}, {"STEP", 0xFF0000}};
  for (auto &c : cases) {
    ASSERT_EQ(RunUirender("looks.uir", c.page, png), 0) << c.page;
    Image img = Read(png);
    ASSERT_EQ(img.w, 300) << c.page;
    ASSERT_EQ(img.h, 200) << c.page;
    EXPECT_EQ(img.At(150, 150), c.color) << c.page;
  }
  ASSERT_EQ(RunUirender("looks.uir", "STEP", png, " --all-pages"), 0);
  Image all = Read(png);
  ASSERT_EQ(all.h, 3 * 200 + 2 * 8);
  EXPECT_EQ(all.At(150, 150), 0xFF0000);
  EXPECT_EQ(all.At(150, 208 + 150), 0x00FF00);
  EXPECT_EQ(all.At(150, 2 * 208 + 150), 0x0000FF);
  std::remove(png.c_str());
}

}  // namespace
