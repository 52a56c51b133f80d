/*
 * Pins the tray icon pixel by pixel, together with the names and tooltips that go with a state.
 * The icon is a hard-edged disc in a 32 by 32 RGBA image, four bytes per pixel, rows from the top.
 * One test fixes its shape by a pixel count and some chosen rows, another its colour for each
 * status, so a change in rounding or radius shows up at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tray/status_icon.h"

namespace orlune::tray {
namespace {

// Reads the alpha byte, the fourth of the pixel. Row 1, column 11 is byte (1 * 32 + 11) * 4 + 3 =
// 175. Neither index is checked against the image size.
bool opaque(const shell::RgbaImage& image, std::uint32_t row, std::uint32_t column) {
  return image.rgba[(row * image.width + column) * 4 + 3] != 0;
}

TEST(MakeIcon, IsAnUnsmoothedDiscOf740Pixels) {
  const auto image = make_icon(TrayStatus::Idle);
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  // 32 * 32 pixels of 4 bytes each.
  ASSERT_EQ(image.rgba.size(), 4096u);

  int opaque_pixels = 0;
  for (std::size_t p = 0; p < image.rgba.size(); p += 4) {
    const std::uint8_t a = image.rgba[p + 3];
    if (a == 255) {
      ++opaque_pixels;
    } else {
      // Outside the disc every channel is zero, not just alpha.
      ASSERT_EQ(a, 0) << "pixel " << p / 4 << " is partly transparent";
      ASSERT_EQ(image.rgba[p] | image.rgba[p + 1] | image.rgba[p + 2], 0) << "pixel " << p / 4;
    }
  }
  EXPECT_EQ(opaque_pixels, 740);

  for (std::uint32_t k = 0; k < 32; ++k) {
    EXPECT_FALSE(opaque(image, 0, k)) << "first row, column " << k;
    EXPECT_FALSE(opaque(image, 31, k)) << "last row, column " << k;
    EXPECT_FALSE(opaque(image, k, 0)) << "first column, row " << k;
    EXPECT_FALSE(opaque(image, k, 31)) << "last column, row " << k;
  }
  // Measured from the centre at 15.5, 15.5, column 11 lies 4.5 across and 14.5 up, a distance of
  // 15.182, and is painted. Column 10 lies 15.508 away and is not, so the radius falls between
  // these two values.
  for (std::uint32_t column = 0; column < 32; ++column)
    EXPECT_EQ(opaque(image, 1, column), column >= 11 && column <= 20) << "row 1, column " << column;
  // The same limit turned on its side: rows 11 to 20 are within 4.5 of the centre line, so they
  // reach columns 1 and 30.
  for (std::uint32_t row = 11; row <= 20; ++row)
    for (std::uint32_t column = 0; column < 32; ++column)
      EXPECT_EQ(opaque(image, row, column), column >= 1 && column <= 30)
          << "row " << row << ", column " << column;
  // d = 15.508 here: just outside the radius.
  EXPECT_FALSE(opaque(image, 15, 0));
}

TEST(MakeIcon, PaintsEveryOpaquePixelInTheStatusColour) {
  struct Case {
    TrayStatus status;
    Rgb rgb;
  };
  for (const auto& c :
       {Case{TrayStatus::Idle, {60, 180, 75}}, Case{TrayStatus::Listening, {235, 180, 40}},
        Case{TrayStatus::Transcribing, {235, 180, 40}}, Case{TrayStatus::Error, {220, 50, 50}}}) {
    EXPECT_EQ(colour(c.status), c.rgb);
    const auto image = make_icon(c.status);
    for (std::size_t p = 0; p < image.rgba.size(); p += 4) {
      // Transparent pixels are all zero and would never match the status colour.
      if (image.rgba[p + 3] == 0) continue;
      ASSERT_EQ((Rgb{image.rgba[p], image.rgba[p + 1], image.rgba[p + 2]}), c.rgb)
          << "status " << static_cast<int>(c.status) << ", pixel " << p / 4;
    }
  }
}

TEST(DictationStateNames, AreTheFourNamesThePageKnows) {
  EXPECT_EQ(state_name(DictationState::Idle), "idle");
  EXPECT_EQ(state_name(DictationState::Listening), "listening");
  EXPECT_EQ(state_name(DictationState::Transcribing), "transcribing");
  EXPECT_EQ(state_name(DictationState::Error), "error");
}

// The tooltips are spelled out as UTF-8 bytes, E2 80 94 for the dash and E2 80 A6 for the
// ellipsis, so a hyphen or three full stops would fail.
TEST(TrayStatusMapping, TooltipsUseTheEmDashAndTheEllipsisCharacter) {
  EXPECT_EQ(tooltip(TrayStatus::Idle), "Orlune \xE2\x80\x94 idle (press the hotkey to record)");
  EXPECT_EQ(tooltip(TrayStatus::Listening), "Orlune \xE2\x80\x94 listening\xE2\x80\xA6");
  EXPECT_EQ(tooltip(TrayStatus::Transcribing), "Orlune \xE2\x80\x94 transcribing\xE2\x80\xA6");
  EXPECT_EQ(tooltip(TrayStatus::Error), "Orlune \xE2\x80\x94 error");
}

}  // namespace
}  // namespace orlune::tray
