/*
 * Runs configuration text through ParsePeldorConfig and checks the loaded servers, the check
 * period and the refusals. Servers() derives host and port from the block number, so a table row
 * needs only a count for its loaded entries to be checked. The second test covers a host too long
 * to keep whole and a file that cannot be read.
 */
#include <gtest/gtest.h>

#include <string>

#include "peldor/peldor_config.h"

namespace {
std::string Servers(int n)
{
    std::string xml;
    for (int i = 1; i <= n; ++i)
        xml += "<Stun" + std::to_string(i) + "><Host>10.0.0." + std::to_string(i) + "</Host><Port>" +
               std::to_string(3478 + i) + "</Port></Stun" + std::to_string(i) + ">";
    return xml;
}
}

TEST(PeldorConfig, Table)
{
    struct Case {
        const char* name;
        std::string xml;
        bool ok;
        int count;
        int period;
    } cases[] = {
        {"twelve servers load eight", "<StunCount>12</StunCount>" + Servers(12) + "<CheckPeriod>5</CheckPeriod>",
         true, 8, 5},
        {"none", "<StunCount>0</StunCount>", true, 0, 15},
        {"no period", "<StunCount>2</StunCount>" + Servers(2), true, 2, 15},
        {"zero period", "<StunCount>1</StunCount>" + Servers(1) + "<CheckPeriod>0</CheckPeriod>", true, 1, 15},
        {"negative period", "<StunCount>1</StunCount>" + Servers(1) + "<CheckPeriod>-3</CheckPeriod>", true, 1, 15},
        {"missing host", "<StunCount>2</StunCount>" + Servers(1) + "<Stun2><Port>1</Port></Stun2>", false, 0, 0},
        {"missing block", "<StunCount>3</StunCount>" + Servers(2), false, 0, 0},
        {"missing count", Servers(2), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeldorConfig config;
        ASSERT_EQ(ParsePeldorConfig(c.xml.c_str(), &config), c.ok);
        // Refused rows stop here, so their zero count and period are fillers, not expectations.
        if (!c.ok)
            continue;
        EXPECT_EQ(config.stunCount, c.count);
        EXPECT_EQ(config.checkPeriod, c.period);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(std::string(config.servers[i].host), "10.0.0." + std::to_string(i + 1));
            // Entry 0 comes from block 1, hence 3478 + 1.
            EXPECT_EQ(config.servers[i].port, 3479 + i);
        }
    }
}

TEST(PeldorConfig, LongHostIsCutAndUnreadableFileFails)
{
    PeldorConfig config;
    std::string xml = "<StunCount>1</StunCount><Stun1><Host>" + std::string(40, 'h') + "</Host><Port>1</Port></Stun1>";
    ASSERT_TRUE(ParsePeldorConfig(xml.c_str(), &config));
    // A host of 40 characters keeps its first 31, and the parse still succeeds.
    EXPECT_EQ(std::string(config.servers[0].host), std::string(31, 'h'));
    EXPECT_FALSE(ReadPeldorConfig("/nonexistent/PeldorConfig.xml", &config));
}
