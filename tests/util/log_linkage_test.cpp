// Each deliverable carries its own copy of util and so its own log object: two
// shared libraries and the program set three prefixes and write three files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "util/log.h"

extern "C" void probe_a_set_log(const char* prefix);
extern "C" void probe_a_write(const char* text);
extern "C" void probe_b_set_log(const char* prefix);
extern "C" void probe_b_write(const char* text);

namespace {

std::string ReadDaily(const std::string& prefix)
{
    char date[16];
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(date, sizeof date, "_%y%m%d.txt", &local);
    std::ifstream in(prefix + date, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LogLinkage, EachDeliverableWritesOnlyItsOwnFile)
{
    char dir[] = "/tmp/qolinkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    probe_a_set_log((base + "/A").c_str());
    probe_b_set_log((base + "/B").c_str());
    QoSetLogFile((base + "/Main").c_str(), false, true, 0, 0);

    probe_a_write("from a");
    probe_b_write("from b");
    QoWriteLog(3, "from main");

    EXPECT_EQ(ReadDaily(base + "/A"), "   I   from a\r\n");
    EXPECT_EQ(ReadDaily(base + "/B"), "   I   from b\r\n");
    EXPECT_EQ(ReadDaily(base + "/Main"), "   I   from main\r\n");
    std::system(("rm -rf " + base).c_str());
}

} // namespace
