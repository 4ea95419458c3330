/*
 * Opens a known clip through the AVIFile calls and checks its header fields, then checks the error
 * codes for a text file, a missing path and a 3GP clip.
 */
#include "platform/video/avi_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/platform/video/media_fixture.h"

namespace {

TEST(AviFile, HeaderOfARecordingAndTheResultsOfWhatIsNot)
{
    AVIFileInit();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpen(&file, vtest::Media("clip.avi").c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFO info{};
    ASSERT_EQ(AVIFileInfo(file, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.dwWidth, 320u);
    EXPECT_EQ(info.dwHeight, 240u);
    EXPECT_EQ(info.dwStreams, 2u);
    // dwRate over dwScale is the frame rate, so a zero scale has to end the test before the
    // division.
    ASSERT_GT(info.dwScale, 0u);
    EXPECT_EQ(info.dwRate / info.dwScale, 25u);
    EXPECT_EQ(info.dwLength, 150u) << "6 s at 25 frames a second";
    AVIFileRelease(file);

    const std::string text = std::string(::testing::TempDir()) + "avi_" + std::to_string(getpid()) + ".avi";
    std::ofstream(text) << "RIFF but not really an AVI file";
    EXPECT_EQ(AVIFileOpen(&file, text.c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
    // file still holds the released handle of the first open, so null here shows that the failed
    // open cleared it.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(AVIFileOpen(&file, "/no/such/file.avi", OF_READ, nullptr), AVIERR_FILEOPEN);
    EXPECT_EQ(AVIFileOpen(&file, vtest::Media("clip.3gp").c_str(), OF_READ, nullptr), AVIERR_BADFORMAT);
    std::remove(text.c_str());
    AVIFileExit();
}

} // namespace
