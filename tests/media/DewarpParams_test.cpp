// The fish-eye circle's parameters: the text built from them and read back.
#include "media/DewarpParams.h"

#include <gtest/gtest.h>

// Each row is parsed by a new object, so a value the text doesn't name shows up as -1, the unset
// mark. Parse returns true once at least one known name has received a value.
TEST(DewarpParams, TextParsedIntoFreshParameters)
{
    struct Row
    {
        const char* name;
        const char* text;
        bool set;
        int32_t cx, cy, r;
        const char* rebuilt;
    };
    // Names and values alternate as tokens: "Zoom=4;Radius=50;" gives Zoom, 4, Radius, 50, and the
    // unknown Zoom takes its 4 with it.
    const Row rows[] = {
        {"all three", "CenterX=360;CenterY=288;Radius=230;", true, 360, 288, 230,
         "CenterX=360;CenterY=288;Radius=230;"},
        {"only the radius: both centres stay unset", "Radius=120;", true, -1, -1, 120,
         "CenterX=-1;CenterY=-1;Radius=120;"},
        {"any letter case", "centerx=5;CENTERY=6;rAdIuS=7", true, 5, 6, 7, "CenterX=5;CenterY=6;Radius=7;"},
        {"cut at commas and equals signs too", "CenterX,10,CenterY=20;Radius,30", true, 10, 20, 30,
         "CenterX=10;CenterY=20;Radius=30;"},
        {"empty pieces are no tokens", ";;CenterX==15;;", true, 15, -1, -1,
         "CenterX=15;CenterY=-1;Radius=-1;"},
        {"unknown names skipped with their value", "Zoom=4;Radius=50;", true, -1, -1, 50,
         "CenterX=-1;CenterY=-1;Radius=50;"},
        {"a last name without a value is ignored", "Radius=50;CenterX", true, -1, -1, 50,
         "CenterX=-1;CenterY=-1;Radius=50;"},
        {"values converted as integers", "CenterX= 12px;CenterY=abc;Radius=-3", true, 12, 0, -3,
         "CenterX=12;Radius=-3;"},
        {"a zero value leaves its part out", "CenterX=0;CenterY=0;Radius=9;", true, 0, 0, 9, "Radius=9;"},
        {"nothing known: text untouched", "Zoom=4;", false, -1, -1, -1, ""},
        {"empty", "", false, -1, -1, -1, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        DewarpParams p;
        EXPECT_EQ(p.Parse(row.text), row.set);
        // Zero differs from the unset mark, so the rows that expect -1 also prove that Get writes
        // it.
        int32_t cx = 0, cy = 0, r = 0;
        p.Get(&cx, &cy, &r);
        EXPECT_EQ(cx, row.cx);
        EXPECT_EQ(cy, row.cy);
        EXPECT_EQ(r, row.r);
        // The text is rebuilt from the values in a fixed order, whatever the input looked like. A
        // part is dropped for 0 but kept for -1.
        EXPECT_EQ(p.m_text, row.rebuilt);
    }
}

TEST(DewarpParams, SetRebuildsTheTextAndParsingItGivesTheValuesBack)
{
    struct Row
    {
        int32_t cx, cy, r;
        const char* text;
    };
    const Row rows[] = {
        {360, 288, 230, "CenterX=360;CenterY=288;Radius=230;"},
        {-1, -1, -1, "CenterX=-1;CenterY=-1;Radius=-1;"},
        {0, 100, 0, "CenterY=100;"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        DewarpParams p;
        p.Set(row.cx, row.cy, row.r);
        EXPECT_EQ(p.m_text, row.text);
        DewarpParams back;
        // The text leaves zeros out, so the reader must start from zeros. For {0, 100, 0} the text
        // is "CenterY=100;" and Parse changes only that value; from a fresh object the other two
        // would come back as -1.
        back.Set(0, 0, 0);
        back.Parse(p.m_text);
        int32_t cx, cy, r;
        back.Get(&cx, &cy, &r);
        EXPECT_EQ(cx, row.cx);
        EXPECT_EQ(cy, row.cy);
        EXPECT_EQ(r, row.r);
    }
}
