// Icon files at start-up: opening never waits, and the directory decides
// how much gets decoded only as far as the images themselves confirm it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/IconFile.h"

namespace kwel {
namespace {

namespace fs = std::filesystem;

// ---- Building icon files ----------------------------------------------------

void PutLe(std::string& s, uint32_t v, int bytes) {
  // Lowest byte first, as icon directories and bitmap headers store numbers: 40 in four bytes
  // becomes 28 00 00 00. With `bytes` below 4 the upper part of `v` is dropped.
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Highest byte first and four bytes long, as PNG stores its numbers: 13 becomes 00 00 00 0D.
void PutBe(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The start of a PNG image of that size: enough for its header.
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The length of the IHDR data: four bytes each for width and height, and the five bytes appended
  // after them.
  PutBe(s, 13);
  s += "IHDR";
  PutBe(s, width);
  PutBe(s, height);
  // The explicit length keeps the NUL bytes, at which a plain literal would end. The first two
  // bytes mean 8 bits per channel and colour with alpha, which makes the 32 bits the tests expect.
  s += std::string("\x08\x06\0\0\0", 5);
  // Four filler bytes take the place of the chunk's checksum; they are not computed from the data.
  return s + "CRC!";
}

// A bitmap of an icon: its BITMAPINFOHEADER (height counting the mask) and
// some pixel bytes.
std::string BitmapHeader(int32_t width, int32_t height, uint16_t bits) {
  std::string s;
  PutLe(s, 40, 4);
  PutLe(s, static_cast<uint32_t>(width), 4);
  // An icon's bitmap stores the colour rows and the mask rows together, so a 16 pixel high image
  // has 32 here.
  PutLe(s, static_cast<uint32_t>(2 * height), 4);
  PutLe(s, 1, 2);
  PutLe(s, bits, 2);
  // Zeros for the remaining fields: 16 bytes are written above, and these 24 complete the 40 that
  // the header announces.
  s += std::string(24, '\0');
  return s + std::string(64, '\x7f');
}

// One directory entry as a test wants it written. It may contradict the image it points at, which
// is how the tests build misleading files.
struct Claim {
  int width;  // as the directory says (256 written as 0)
  int height;
  int bits;
  int image;            // index into the images, or -1: pointing past the file's end
  int64_t length = -1;  // the claimed length; -1: the image's
};

// Lays out a file as a 6-byte header, one 16-byte entry per claim and then the images back to
// back. `claimedCount` changes only the number in the header, not the layout, so a test can
// announce more entries than there are. Several claims may name the same image.
std::string IconFile(const std::vector<Claim>& claims, const std::vector<std::string>& images,
                     int claimedCount = -1) {
  std::string s("\0\0\1\0", 4);
  PutLe(s, static_cast<uint32_t>(claimedCount >= 0 ? claimedCount : claims.size()), 2);
  std::vector<size_t> offsets;
  // The images start right behind the directory: with one claim the first is at 6 + 16 = 22.
  size_t at = 6 + 16 * claims.size();
  for (const std::string& image : images) {
    offsets.push_back(at);
    at += image.size();
  }
  for (const Claim& c : claims) {
    // The directory has one byte for each dimension, so 256 becomes 0 here, and a claim of 0
    // stands for 256 as well.
    s.push_back(static_cast<char>(c.width & 0xFF));
    s.push_back(static_cast<char>(c.height & 0xFF));
    s += std::string("\0\0\1\0", 4);
    PutLe(s, static_cast<uint32_t>(c.bits), 2);
    const bool outside = c.image < 0;
    const auto length = c.length >= 0 ? static_cast<uint32_t>(c.length)
                        : outside     ? 1000u
                                      : static_cast<uint32_t>(images[c.image].size());
    PutLe(s, length, 4);
    // This offset lies far behind the end of any file built here. Adding the default length of
    // 1000 gives 0xFFFFF3E8, which still fits 32 bits, so the entry is out of range without any
    // wrap-around.
    PutLe(s, outside ? 0xFFFFF000u : static_cast<uint32_t>(offsets[c.image]), 4);
  }
  for (const std::string& image : images) s += image;
  return s;
}

// ---- Choosing the images ------------------------------------------------------

struct Chosen {
  int width;
  int height;
  int bits;
  std::string format;
  // Memberwise equality, which EXPECT_EQ needs to compare single results and whole vectors.
  bool operator==(const Chosen&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and prints, for example,
// 16x16/32 png when a comparison fails.
void PrintTo(const Chosen& c, std::ostream* os) {
  *os << c.width << "x" << c.height << "/" << c.bits << " " << c.format;
}

// Runs the chooser and keeps only the properties the tests compare, in the order returned.
std::vector<Chosen> Choose(const std::string& file, int largest = 64) {
  std::vector<Chosen> out;
  for (const IconImage& image : ChooseIconImages(file, largest)) {
    out.push_back({image.width, image.height, image.bitCount, image.format});
    // An image may grow by at most 22 bytes, the 6-byte header and single 16-byte entry put before
    // a bitmap.
    EXPECT_LE(image.bytes.size(), file.size() + 22);
  }
  return out;
}

// At four bytes a pixel, one such image takes about 125 MB once decoded, and 300 entries would ask
// for it 300 times. The size in the image's own header contradicts the claimed 16x16, so the
// entries must drop out for PNG and bitmap alike.
TEST(ChooseIconImages, SharedHugeImageBehindManySmallClaimsIsNotDecoded) {
  // 300 entries claim 16x16 and all point at one 5600x5600 image.
  const std::vector<Claim> claims(300, Claim{16, 16, 32, 0});
  EXPECT_TRUE(Choose(IconFile(claims, {PngHeader(5600, 5600)})).empty());
  const std::vector<Claim> bitmaps(300, Claim{16, 16, 32, 0});
  EXPECT_TRUE(Choose(IconFile(bitmaps, {BitmapHeader(5600, 5600, 32)})).empty());
}

// Three claims compete for 16x16: the 4-bit one loses to the deeper ones, and of the two with 32
// bits the earlier, a PNG, is kept. The 256 pixel image exceeds the limit of 64, the 24 pixel
// claim points at a bitmap 25 wide, and the 20 pixel claim points outside the file. That leaves
// 16, 32 and 48.
TEST(ChooseIconImages, OnePerSizeUpToTheLargestWithTheDeepestColours) {
  const std::string file = IconFile(
      {{16, 16, 4, 0},
       {16, 16, 32, 1},
       {16, 16, 32, 2},
       {32, 32, 32, 3},
       {48, 48, 32, 4},
       {0, 0, 32, 5},
       {24, 24, 32, 6},
       {20, 20, 32, -1}},
      {BitmapHeader(16, 16, 4), PngHeader(16, 16), BitmapHeader(16, 16, 32),
       BitmapHeader(32, 32, 32), PngHeader(48, 48), PngHeader(256, 256), BitmapHeader(25, 24, 32)});
  EXPECT_EQ(Choose(file),
            (std::vector<Chosen>{{16, 16, 32, "png"}, {32, 32, 32, "ico"}, {48, 48, 32, "png"}}));
}

// Both images exceed the limit of 64. Instead of an empty result, the one closest to the limit is
// expected.
TEST(ChooseIconImages, OnlyLargeImagesGiveTheSmallestOfThem) {
  const std::string file =
      IconFile({{0, 0, 32, 0}, {128, 128, 32, 1}}, {PngHeader(256, 256), PngHeader(128, 128)});
  EXPECT_EQ(Choose(file), (std::vector<Chosen>{{128, 128, 32, "png"}}));
}

TEST(ChooseIconImages, AtMostTheLargestEightSizes) {
  std::vector<Claim> claims;
  std::vector<std::string> images;
  // Sizes 10 to 60 in steps of 5 make eleven images. Eight may stay, so 10, 15 and 20 are dropped
  // and the expected list starts at 25.
  for (int size = 10; size <= 60; size += 5) {
    claims.push_back({size, size, 32, static_cast<int>(images.size())});
    images.push_back(PngHeader(size, size));
  }
  std::vector<Chosen> expected;
  for (int size = 25; size <= 60; size += 5) expected.push_back({size, size, 32, "png"});
  EXPECT_EQ(Choose(IconFile(claims, images)), expected);
}

TEST(ChooseIconImages, DirectoryLongerThanTheFileOrEmpty) {
  EXPECT_TRUE(Choose(std::string("\0\0\1\0\0\0", 6)).empty());
  // The header announces 65535 entries, but the 100 zero bytes behind it hold only six whole ones,
  // each with length 0.
  EXPECT_TRUE(Choose(std::string("\0\0\1\0\xff\xff", 6) + std::string(100, '\0')).empty());
  // Here the count is just as wrong, yet the one real entry must still be found, and the image
  // bytes read as further entries must add nothing.
  const std::string one = IconFile({{16, 16, 32, 0}}, {PngHeader(16, 16)}, 65535);
  EXPECT_EQ(Choose(one), (std::vector<Chosen>{{16, 16, 32, "png"}}));
}

TEST(ChooseIconImages, BitmapBecomesAOneImageIconFile) {
  const std::string bitmap = BitmapHeader(32, 32, 32);
  const auto images = ChooseIconImages(IconFile({{32, 32, 32, 0}}, {bitmap}), 64);
  // Stops the test if the count is wrong, as images[0] would otherwise be read from an empty
  // vector.
  ASSERT_EQ(images.size(), 1u);
  const std::string& b = images[0].bytes;
  ASSERT_EQ(b.size(), 22 + bitmap.size());
  EXPECT_EQ(b.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  // Bytes 18 to 21 are the entry's offset field, at 6 + 12. It must hold 22 (hex 16), the new
  // position, and not the offset from the source file.
  EXPECT_EQ(b.substr(18, 4), std::string("\x16\0\0\0", 4)) << "the bitmap follows the directory";
  EXPECT_EQ(b.substr(22), bitmap);
}

// The one image nearest a size, as the Win32 tray takes it.
struct NearestCase {
  // Also becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  std::vector<Claim> claims;
  std::vector<std::string> images;
  int count;  // the count the header claims; -1: the claims'
  int size;
  std::optional<Chosen> chosen;
};

void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class NearestImage : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestImage, SmallestNotBelowTheSizeElseTheLargest) {
  const NearestCase& c = GetParam();
  const std::string file = IconFile(c.claims, c.images, c.count);
  const std::optional<IconImage> image = ChooseIconImage(file, c.size);
  // Both sides must agree on whether there is an image; past this point a present `image` also
  // means that `c.chosen` can be dereferenced.
  ASSERT_EQ(image.has_value(), c.chosen.has_value());
  if (!image) return;
  EXPECT_EQ((Chosen{image->width, image->height, image->bitCount, image->format}), *c.chosen);
  // What the decoder gets is the image's own bytes, out of the file.
  EXPECT_NE(file.find(ImageData(*image)), std::string::npos);
}

const std::string kBmp16 = BitmapHeader(16, 16, 32), kBmp32 = BitmapHeader(32, 32, 32),
                  kBmp48 = BitmapHeader(48, 48, 32);

// In ZeroWidthIs256 the wanted size is 64: read as 256, the second entry is the smallest not below
// it, whereas read as 0 it would lose to 48. The rows with a bad offset, length or claim put the
// defect on the exact 16 pixel match, so the expected 32 pixel image shows that the entry was
// passed over and the search went on.
INSTANTIATE_TEST_SUITE_P(
    Directories, NearestImage,
    ::testing::Values(NearestCase{"ExactSize",
                                  {{32, 32, 32, 0}, {16, 16, 32, 1}, {48, 48, 32, 2}},
                                  {kBmp32, kBmp16, kBmp48},
                                  -1,
                                  16,
                                  Chosen{16, 16, 32, "ico"}},
                      NearestCase{"NextLarger",
                                  {{16, 16, 32, 0}, {48, 48, 32, 1}, {32, 32, 32, 2}},
                                  {kBmp16, kBmp48, kBmp32},
                                  -1,
                                  20,
                                  Chosen{32, 32, 32, "ico"}},
                      NearestCase{"LargestWhenAllSmaller",
                                  {{16, 16, 32, 0}, {48, 48, 32, 1}},
                                  {kBmp16, kBmp48},
                                  -1,
                                  64,
                                  Chosen{48, 48, 32, "ico"}},
                      NearestCase{"ZeroWidthIs256",
                                  {{48, 48, 32, 0}, {0, 0, 32, 1}},
                                  {kBmp48, PngHeader(256, 256)},
                                  -1,
                                  64,
                                  Chosen{256, 256, 32, "png"}},
                      NearestCase{"MoreColoursWin",
                                  {{16, 16, 8, 0}, {16, 16, 32, 1}, {16, 16, 4, 2}},
                                  {BitmapHeader(16, 16, 8), kBmp16, BitmapHeader(16, 16, 4)},
                                  -1,
                                  16,
                                  Chosen{16, 16, 32, "ico"}},
                      NearestCase{"OffsetBeyondTheFileSkipped",
                                  {{16, 16, 32, -1}, {32, 32, 32, 0}},
                                  {kBmp32},
                                  -1,
                                  16,
                                  Chosen{32, 32, 32, "ico"}},
                      NearestCase{"LengthBeyondTheFileSkipped",
                                  {{16, 16, 32, 0, 100000}, {32, 32, 32, 1}},
                                  {kBmp16, kBmp32},
                                  -1,
                                  16,
                                  Chosen{32, 32, 32, "ico"}},
                      NearestCase{"EmptyImageSkipped",
                                  {{16, 16, 32, 0, 0}, {32, 32, 32, 1}},
                                  {kBmp16, kBmp32},
                                  -1,
                                  16,
                                  Chosen{32, 32, 32, "ico"}},
                      NearestCase{"ClaimTheImageDoesNotConfirmSkipped",
                                  {{16, 16, 32, 0}, {32, 32, 32, 1}},
                                  {kBmp48, PngHeader(32, 32)},
                                  -1,
                                  16,
                                  Chosen{32, 32, 32, "png"}},
                      NearestCase{"CountBeyondTheEntries",
                                  {{16, 16, 32, 0}},
                                  {kBmp16},
                                  40,
                                  16,
                                  Chosen{16, 16, 32, "ico"}},
                      NearestCase{"NoUsableImage", {{16, 16, 32, -1}}, {}, -1, 16, std::nullopt},
                      NearestCase{"NoImages", {}, {}, -1, 16, std::nullopt}),
    [](const ::testing::TestParamInfo<NearestCase>& p) { return std::string(p.param.name); });

// Four bytes end before the count field; six bytes hold a count of zero.
TEST(NearestImage, HeaderAloneOrLessHoldsNone) {
  EXPECT_FALSE(ChooseIconImage(std::string("\0\0\1\0", 4), 16));
  EXPECT_FALSE(ChooseIconImage(std::string("\0\0\1\0\0\0", 6), 16));
}

// ---- Opening ----------------------------------------------------------------

// Runs `body` in a child that is stopped after five seconds.
int WithinFiveSeconds(const std::function<int()>& body) {
  // Empties the stdio buffers before the fork, so that the child gets no copy of pending output to
  // write a second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(5);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child's own exit code, or 128 plus the signal that ended it. A child stopped by the alarm
  // thus gives 128 + SIGALRM, apart from the codes 0 to 3 that the test body returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct SpecialCase {
  const char* name;
  std::function<bool(const std::string& path)> make;
  const char* reason;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialIconFile : public ::testing::TestWithParam<SpecialCase> {};

// Opening a FIFO for reading normally blocks until a writer appears, so the read runs in a child
// process with a time limit. Only its exit code comes back: 0 for the expected error, 1 for no
// error, 2 for another message and 3 for another exception.
TEST_P(SpecialIconFile, GivesTheOpenErrorWithoutWaiting) {
  const SpecialCase& c = GetParam();
  std::string dir = (fs::temp_directory_path() / "kwel-icon-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/KWEL.ico";
  ASSERT_TRUE(c.make(path));
  const std::string expected =
      "Datei " + path + " kann nicht geöffnet werden. " + std::string(c.reason);
  const int code = WithinFiveSeconds([&]() -> int {
    try {
      ReadIconFile(path);
    } catch (const EFOpenError& e) {
      return e.Message() == expected ? 0 : 2;
    } catch (...) {
      // Keeps a foreign exception inside the child, which must leave through _exit and not run on
      // into the test framework.
      return 3;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << (code == 128 + SIGALRM ? "waited on the file" : "wrong outcome");
  fs::remove_all(dir);
}

// The link to /dev/zero must be judged by its target, which would otherwise deliver bytes without
// end. FIFO, socket and device share one reason text; a directory has its own.
INSTANTIATE_TEST_SUITE_P(
    Files, SpecialIconFile,
    ::testing::Values(
        SpecialCase{"Fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
                    "No such device or address"},
        SpecialCase{"Socket",
                    [](const std::string& p) {
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un a{};
                      a.sun_family = AF_UNIX;
                      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
                      // bind creates the socket's file at the path. The path has to fit sun_path,
                      // since snprintf cuts off a longer one.
                      return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                    },
                    "No such device or address"},
        SpecialCase{"LinkToADevice",
                    [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
                    "No such device or address"},
        SpecialCase{"Directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; },
                    "Is a directory"}),
    [](const ::testing::TestParamInfo<SpecialCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kwel
