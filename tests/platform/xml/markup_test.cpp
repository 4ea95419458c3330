/*
 * Drives the CMarkup writer and reader and the ParseDecimal range check from literal input.
 * Written documents are compared as exact strings, and one is read back to prove that escaping
 * undoes itself. Reading depends on a current position: FindElem moves along the siblings of one
 * level, IntoElem and OutOfElem change the level, and ResetMainPos starts the level again.
 */
#include "platform/xml/markup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(Markup, WritesNestedElementsWithEscapedText)
{
    CMarkup x;
    ASSERT_TRUE(x.AddElem("Bind"));
    ASSERT_TRUE(x.IntoElem());
    x.AddElem("Target", "a<b>&\"c'");
    x.AddElem("Type", 12LL);
    x.AddElem("Empty");
    ASSERT_TRUE(x.OutOfElem());
    // The position is back at the top level, so there is no parent to leave and the call reports
    // failure.
    EXPECT_FALSE(x.OutOfElem());
    EXPECT_EQ(x.GetDoc(), "<Bind><Target>a&lt;b&gt;&amp;\"c'</Target><Type>12</Type><Empty/></Bind>");
}

TEST(Markup, RoundTripOfEscapedText)
{
    CMarkup w;
    w.AddElem("R", "x & <y>");
    std::string doc = w.GetDoc();
    CMarkup r;
    ASSERT_TRUE(r.SetDoc(doc.data(), doc.size()));
    ASSERT_TRUE(r.FindElem("R"));
    EXPECT_EQ(r.GetData(), "x & <y>");
}

TEST(Markup, FindsByNameInDocumentOrderAtOneLevel)
{
    const char doc[] = "<Msgs><Msg><T>1</T><X><T>inner</T></X></Msg><Other/><Msg><T>2</T></Msg></Msgs>";
    CMarkup r;
    ASSERT_TRUE(r.SetDoc(doc, std::strlen(doc)));
    EXPECT_FALSE(r.FindElem("Msg")); // not at the top level
    r.ResetMainPos();
    ASSERT_TRUE(r.FindElem("Msgs"));
    ASSERT_TRUE(r.IntoElem());
    std::string seen;
    while (r.FindElem("Msg")) {
        r.IntoElem();
        ASSERT_TRUE(r.FindElem("T"));
        seen += r.GetData();
        // This search goes on after the T already found, so it would reach a second T on the same
        // level.
        EXPECT_FALSE(r.FindElem("T")); // the nested one is one level down
        r.OutOfElem();
    }
    EXPECT_EQ(seen, "12");
    r.ResetMainPos();
    EXPECT_TRUE(r.FindElem()); // any name
    EXPECT_TRUE(r.HasChildElem("T"));
}

TEST(Markup, LoadsOnlyTheGivenLength)
{
    const char doc[] = "<A>1</A>garbage";
    CMarkup r;
    // The first 8 characters are exactly "<A>1</A>", so the text behind them must not make the
    // load fail.
    EXPECT_TRUE(r.SetDoc(doc, 8));
    ASSERT_TRUE(r.FindElem("A"));
    EXPECT_EQ(r.GetData(), "1");
}

TEST(Markup, CutDocumentKeepsWhatWasRead)
{
    const char doc[] = "<Groups><Group><Id>1</Id></Group><Group><Id>2</I";
    CMarkup r;
    EXPECT_FALSE(r.SetDoc(doc, std::strlen(doc)));
    ASSERT_TRUE(r.FindElem("Groups"));
    r.IntoElem();
    ASSERT_TRUE(r.FindElem("Group"));
    r.IntoElem();
    ASSERT_TRUE(r.FindElem("Id"));
    EXPECT_EQ(r.GetData(), "1");
}

TEST(Markup, BadInputIsHarmless)
{
    CMarkup r;
    EXPECT_FALSE(r.SetDoc(nullptr, 0));
    EXPECT_FALSE(r.SetDoc("", 0));
    EXPECT_FALSE(r.FindElem("A"));
    EXPECT_FALSE(r.IntoElem());
    EXPECT_EQ(r.GetData(), "");
    const char junk[] = "\x01\x02<<<>>>&&&";
    // The size includes the closing zero byte, so the parser meets a zero inside its input too.
    r.SetDoc(junk, sizeof junk);
    EXPECT_FALSE(r.FindElem("A"));
}

struct NumberCase {
    const char* text;
    bool ok;
    long long value;
};

TEST(ParseDecimal, Table)
{
    const NumberCase cases[] = {
        {"0", true, 0},           {"42", true, 42},      {" -7 ", true, -7},     {"+5", true, 5},
        {"2147483647", true, INT_MAX}, {"2147483648", false, 0}, {"-2147483648", true, INT_MIN},
        {"-2147483649", false, 0}, {"99999999999999999999", false, 0}, {"", false, 0},
        {"-", false, 0},          {"12a", false, 0},     {"0x10", false, 0},     {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        long long v = -1;
        EXPECT_EQ(ParseDecimal(c.text, INT_MIN, INT_MAX, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    long long v;
    // The smallest value has no positive counterpart in a long long, so building it as a positive
    // number and negating it would overflow.
    EXPECT_TRUE(ParseDecimal("-9223372036854775808", LLONG_MIN, LLONG_MAX, &v));
    EXPECT_EQ(v, LLONG_MIN);
    EXPECT_FALSE(ParseDecimal("9223372036854775808", LLONG_MIN, LLONG_MAX, &v));
}

} // namespace
