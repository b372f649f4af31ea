// QRVNE.exe on the synthetic guest with the program's screenshot seam: the frames
// scene clears its surface to 0xFF2060A0 and asks for a picture, which is kept as
// build/screens/nv2a_clear.bmp and must hold the clear colour at its centre and near
// its corners; the first-pixels scene's two frames are kept as first_pixels_2.bmp and
// first_pixels_3.bmp and checked at guest pixels of their 640 x 480 picture; the
// vertex-paths frame is kept as vertex_paths_4.bmp with its four colours at the
// quarters' centres.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "renderer/present_layout.h"
#include "tests/support/synthetic_guest.h"

namespace {

constexpr const char* kSettings = "[Video]\r\nWindowMode=0\r\nWidescreen=0\r\nInternalResolution=1\r\n";
// The address travels as text because it is handed over in an environment variable. It has to stay
// equal to the symbol in the linker script, or the program would watch the wrong guest word.
constexpr const wchar_t* kScreenshotWord = L"0x00F2C000";  // game_screenshot_word in guest/guest.ld
constexpr int kTolerance = 2;
constexpr int kPictureTolerance = 3;
constexpr uint32_t kGuestWidth = 640, kGuestHeight = 480;
// The low three bytes of the clear colour in decimal: 0x20 is 32, 0x60 is 96 and 0xA0 is 160. The
// probes below also use them for places where no primitive may have drawn.
constexpr uint8_t kRed = 32, kGreen = 96, kBlue = 160;

// Turns an absolute Unix path into one on drive Z:, which Wine maps to the Unix root by default:
// "/a/b" becomes "Z:\a\b". Characters are widened one at a time, so the path must be plain ASCII.
std::wstring HostFolder(const char* unix_path) {
  std::wstring out = L"Z:";
  for (const char* p = unix_path; *p; ++p) out += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return out;
}

// Reads a little-endian 32-bit value. Going through uint8_t stops bytes of 0x80 and above from
// being sign-extended, and the top byte is widened to uint32_t before its shift so that it cannot
// land in an int's sign bit. There is no bounds check: Parse first makes sure of 54 bytes.
uint32_t U32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A 24-bit uncompressed BMP as the frame pump writes it.
struct Bitmap {
  int32_t width = 0, height = 0;
  size_t pixels = 0, stride = 0;
  bool bottom_up = true;
  // Returns null on success, otherwise a short reason. At relies on the fields set here, so it may
  // be called only after a null result and with the same bytes.
  const char* Parse(const std::string& b) {
    // 54 bytes are the 14-byte file header and the 40-byte info header, which hold every field
    // read below.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return "not a BMP";
    width = static_cast<int32_t>(U32(b, 18));
    height = static_cast<int32_t>(U32(b, 22));
    // A negative height in a BMP means the rows are stored top first.
    if (height < 0) {
      bottom_up = false;
      height = -height;
    }
    // The bit count is a 16-bit field; the mask drops the compression field's first half, which
    // shares this word.
    if ((U32(b, 28) & 0xFFFF) != 24) return "not 24 bits";
    pixels = U32(b, 10);
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of colour and a
    // stride of 16.
    stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    if (width <= 0 || height <= 0 || pixels + stride * height > b.size()) return "truncated";
    return nullptr;
  }
  // Takes y counted from the top and flips it for bottom-up files. The caller keeps x and y inside
  // the picture. Each pixel is stored blue, green, red.
  void At(const std::string& b, int x, int y, int* r, int* g, int* bl) const {
    const int row = bottom_up ? height - 1 - y : y;
    const size_t at = pixels + stride * row + 3 * x;
    *bl = static_cast<uint8_t>(b[at]);
    *g = static_cast<uint8_t>(b[at + 1]);
    *r = static_cast<uint8_t>(b[at + 2]);
  }
};

TEST(Nv2aScreen, TheClearColourReachesTheScreen) {
  const std::wstring screens = HostFolder(QRVNE_SCREENS_DIR);
  CreateDirectoryW(screens.c_str(), nullptr);
  const std::wstring shot = screens + L"\\shot_1.bmp";
  const std::wstring kept = screens + L"\\nv2a_clear.bmp";
  // Pictures left by an earlier run are removed first, so that a run which takes none cannot pass
  // on old files.
  DeleteFileW(shot.c_str());
  for (const wchar_t* n : {L"2", L"3", L"4"}) DeleteFileW((screens + L"\\shot_" + n + L".bmp").c_str());
  SetEnvironmentVariableW(L"QRVNE_SCREENSHOT_DIR", screens.c_str());
  SetEnvironmentVariableW(L"QRVNE_SCREENSHOT_WORD", kScreenshotWord);
  const synthetic::GuestRun run = synthetic::Run(L"nv2ascreen", kSettings);
  // Removed before the skip and the assertions below, which leave the test early and would
  // otherwise keep the variables set for later tests in this process.
  SetEnvironmentVariableW(L"QRVNE_SCREENSHOT_DIR", nullptr);
  SetEnvironmentVariableW(L"QRVNE_SCREENSHOT_WORD", nullptr);
  QRVNE_SKIP_WITHOUT_SYNTHETIC_GUEST(run);
  const std::string& out = run.result.output;
  ASSERT_FALSE(run.result.timed_out) << out;
  if (out.find("WARNING: CreateDevice failed") != std::string::npos) {
    GTEST_SKIP() << "no host device: the renderer is a stand-in";
  }
  EXPECT_NE(run.scenes.find("nv2a_frames PASS"), std::string::npos) << run.scenes << out;
  EXPECT_NE(run.scenes.find("first_pixels PASS"), std::string::npos) << run.scenes << out;
  EXPECT_NE(run.scenes.find("vertex_paths PASS"), std::string::npos) << run.scenes << out;
  const struct {
    const wchar_t* shot;
    const wchar_t* kept;
  } keeps[] = {{L"2", L"first_pixels_2"}, {L"3", L"first_pixels_3"}, {L"4", L"vertex_paths_4"}};
  for (const auto& k : keeps) {
    const std::wstring from = screens + L"\\shot_" + k.shot + L".bmp";
    const std::wstring to = screens + L"\\" + k.kept + L".bmp";
    EXPECT_TRUE(MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) << k.shot;
  }
  struct Probe {
    const wchar_t* file;
    int x, y;
    int r, g, b;
  };
  // The first four points lie 16 pixels to each side of the guest picture's centre (320, 240), one
  // in each quarter around it.
  const Probe probes[] = {
      {L"first_pixels_2.bmp", 304, 224, 255, 0, 0},     {L"first_pixels_2.bmp", 336, 224, 0, 255, 0},
      {L"first_pixels_2.bmp", 304, 256, 0, 0, 255},     {L"first_pixels_2.bmp", 336, 256, 255, 255, 255},
      {L"first_pixels_2.bmp", 100, 100, kRed, kGreen, kBlue}, {L"first_pixels_2.bmp", 540, 380, kRed, kGreen, kBlue},
      {L"first_pixels_3.bmp", 96, 96, 255, 0, 0},       {L"first_pixels_3.bmp", 160, 160, 255, 255, 255},
      {L"first_pixels_3.bmp", 320, 240, kRed, kGreen, kBlue},
      // Indexed mesh, vertex program, points and lines, two combiner stages on constant colour 0.
      {L"vertex_paths_4.bmp", 160, 120, 255, 128, 0},   {L"vertex_paths_4.bmp", 480, 120, 0, 255, 0},
      {L"vertex_paths_4.bmp", 160, 360, 0, 0, 255},     {L"vertex_paths_4.bmp", 480, 360, 128, 192, 255},
      {L"vertex_paths_4.bmp", 320, 240, kRed, kGreen, kBlue}};
  for (const Probe& p : probes) {
    const std::string picture = child::ReadFile(screens + L"\\" + p.file);
    Bitmap shot;
    const char* why = shot.Parse(picture);
    ASSERT_EQ(why, nullptr) << why;
    const HostComposeLayout l = HostComposeLayoutFor(static_cast<uint32_t>(shot.width),
                                                     static_cast<uint32_t>(shot.height), 0, kGuestHeight, 1);
    // Maps the centre of a guest pixel into the host picture. With a viewport 1280 wide starting
    // at 0, guest x 304 gives 304.5 * 2 = 609. Without the half, the probe would sit on the
    // pixel's edge, where rounding could pick a neighbour.
    const int x = static_cast<int>(l.viewport_x + (p.x + 0.5f) * l.viewport_width / kGuestWidth);
    const int y = static_cast<int>(l.viewport_y + (p.y + 0.5f) * l.viewport_height / kGuestHeight);
    int r, g, b;
    shot.At(picture, x, y, &r, &g, &b);
    EXPECT_NEAR(r, p.r, kPictureTolerance) << p.x << "," << p.y;
    EXPECT_NEAR(g, p.g, kPictureTolerance) << p.x << "," << p.y;
    EXPECT_NEAR(b, p.b, kPictureTolerance) << p.x << "," << p.y;
  }
  ASSERT_TRUE(MoveFileExW(shot.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING)) << out;
  const std::string bytes = child::ReadFile(kept);
  Bitmap bmp;
  const char* error = bmp.Parse(bytes);
  ASSERT_EQ(error, nullptr) << error;
  const int w = bmp.width, h = bmp.height;
  // Host pixels, used without the layout mapping. For 640 x 480 the inset is 40 and 30, so the far
  // corner's point is (599, 449).
  const int points[][2] = {{w / 2, h / 2}, {w / 16, h / 16}, {w - 1 - w / 16, h / 16}, {w / 16, h - 1 - h / 16},
                           {w - 1 - w / 16, h - 1 - h / 16}};
  for (const auto& p : points) {
    int r, g, b;
    bmp.At(bytes, p[0], p[1], &r, &g, &b);
    EXPECT_NEAR(r, kRed, kTolerance) << p[0] << "," << p[1];
    EXPECT_NEAR(g, kGreen, kTolerance) << p[0] << "," << p[1];
    EXPECT_NEAR(b, kBlue, kTolerance) << p[0] << "," << p[1];
  }
}

}  // namespace
