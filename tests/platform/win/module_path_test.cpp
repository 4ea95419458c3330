/*
 * Checks how the program's and a library's folders are found, and how a NAME_HOME environment
 * variable replaces them. The expected names depend on the executable being called win_test, and
 * the tests unset the variables they use because the environment is shared by the process.
 */
#include "platform/win/module_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(ModulePath, HomeVariableNames)
{
    // A leading "lib" and everything from ".so" on are dropped, the rest is upper-cased and
    // "_HOME" is added.
    EXPECT_EQ(HomeVariableFor("zelvaro"), "ZELVARO_HOME");
    EXPECT_EQ(HomeVariableFor("libpeldor.so"), "PELDOR_HOME");
    EXPECT_EQ(HomeVariableFor("libruviru.so.1"), "RUVIRU_HOME");
    EXPECT_EQ(HomeVariableFor("win_test"), "WIN_TEST_HOME");
}

TEST(ModulePath, ProgramFolderIsTheExecutablesFolderOrTheOverride)
{
    unsetenv("WIN_TEST_HOME");
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::strlen(path), n);
    std::string folder = GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(std::string(path), folder + "win_test");

    setenv("WIN_TEST_HOME", "/tmp/somewhere", 1);
    // The override has no final slash; one is added. The file name stays that of the real
    // executable.
    EXPECT_EQ(GetProgramFolder(), "/tmp/somewhere/");
    GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "/tmp/somewhere/win_test");
    unsetenv("WIN_TEST_HOME");
}

TEST(ModulePath, CutPathIsTerminated)
{
    char path[8];
    // A cut path returns the buffer size, 8, while 7 characters and the terminator are stored, so
    // a result equal to the size means truncation.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof path), 8u);
    EXPECT_EQ(std::strlen(path), 7u);
    EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 0), 0u);
}

TEST(ModulePath, LibraryFolderFromAnAddressInside)
{
    // An address inside the stand-in library itself.
    std::string folder = GetModuleFolder(reinterpret_cast<const void*>(&GetModuleFolder));
    EXPECT_EQ(folder, GetProgramFolder()); // built into the same folder
    // The variable is named after the library that holds the address, not after the program.
    setenv("PLATFORM_WIN_HOME", "/opt/x", 1);
    EXPECT_EQ(GetModuleFolder(reinterpret_cast<const void*>(&GetModuleFolder)), "/opt/x/");
    unsetenv("PLATFORM_WIN_HOME");
}

} // namespace
