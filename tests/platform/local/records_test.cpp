/*
 * Checks the two rules that fixed-layout device records depend on. Text written into a fixed char
 * array must stay terminated without splitting a character, and reading must stop at the array's
 * end. The parameter groups are lists of byte ranges within one record, and no byte may belong to
 * two of them, or copying one group would overwrite part of another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/local/records/dev_param_record.h"
#include "platform/local/records/param_groups.h"
#include "platform/local/records/text_field.h"

using namespace local;

TEST(LocalRecords, TextFieldsAreBoundedAndCutAtCharacterBoundaries)
{
    char field[8];
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(FieldText(field), std::string_view("xxxxxxxx")) << "an unterminated field stops at its end";
    // Eight bytes hold seven characters and the terminator, so "abcdefghij" is cut after "g".
    SetFieldText(field, "abcdefghij");
    EXPECT_EQ(FieldText(field), "abcdefg");
    // "ab" + three 2-byte characters: 8 bytes; 7 fit, the third character does not.
    SetFieldText(field, "ab\xc3\xa9\xc3\xa9\xc3\xa9");
    EXPECT_EQ(FieldText(field), "ab\xc3\xa9\xc3\xa9");
    EXPECT_EQ(field[7], 0);
}

TEST(LocalRecords, GroupRangesLieInsideTheRecordAndNeverOverlap)
{
    // One set serves all groups, so a byte repeated within a group fails just like one shared by
    // two groups.
    std::set<std::size_t> seen;
    for (int g = 0; g < kParamGroupCount; ++g) {
        for (const ByteRange& r : GroupRanges(g)) {
            ASSERT_LE(r.offset + r.size, sizeof(DevParamRecord)) << "group " << g;
            for (std::size_t i = r.offset; i < r.offset + r.size; ++i)
                ASSERT_TRUE(seen.insert(i).second) << "byte " << i << " of group " << g << " twice";
        }
    }
    // The copy list's ranges, end inclusive.
    EXPECT_EQ(GroupRanges(PARAM_STREAM)[0].offset, 1096u);
    // Ranges are stored as offset and size, so offset + size - 1 gives the last byte copied, here
    // 1391.
    EXPECT_EQ(GroupRanges(PARAM_STREAM)[1].offset + GroupRanges(PARAM_STREAM)[1].size - 1, 1391u);
    EXPECT_EQ(GroupRanges(PARAM_STREAM)[2].offset + GroupRanges(PARAM_STREAM)[2].size - 1, 18370u);
    EXPECT_EQ(GroupRanges(PARAM_AUDIO)[2].offset + GroupRanges(PARAM_AUDIO)[2].size - 1, 1407u);
    EXPECT_EQ(GroupRanges(PARAM_COLOR)[0].offset + GroupRanges(PARAM_COLOR)[0].size - 1, 17305u);
    EXPECT_EQ(GroupRanges(PARAM_RF)[0].size, 9u);
    EXPECT_TRUE(GroupRanges(6).empty() && GroupRanges(7).empty() && GroupRanges(8).empty());
}
