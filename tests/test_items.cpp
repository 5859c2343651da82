// The item table and guest strings.
#include <gtest/gtest.h>

#include <string>

#include "runtime/hle.h"
#include "tests/support/guest_env.h"

// Checks how item numbers map to table rows and how strings pass between host and guest memory,
// including where both are cut off. Row 0 is never handed out, so a fresh table gives 256 + 3 * 1
// = 259 and then 262. The item tests count on an empty table at the start, while the string tests
// reset guest memory themselves.
TEST(Items, NumbersAreIndexTimesThreePlus256)
{
    int first = item_new(5, 0x110000, "Quillvane");
    EXPECT_EQ(first, 259);
    EXPECT_EQ(item_new(10, 0x800100, nullptr), 262);
    EXPECT_EQ(item_ptr(259), 0x110000u);
    EXPECT_STREQ(item_get(262)->name, "");
    EXPECT_EQ(item_ent(259), item_get(259));
    EXPECT_EQ(item_index(262), 2);
}

TEST(Items, Validity)
{
    item_new(4, 0x102000, "kernel");
    struct Case {
        int item;
        bool valid;
    };
    // 256 is row 0, 257, 258 and 260 fall between rows, 262 is row 2 which is not in use, and the
    // large values lie past the table.
    static constexpr Case cases[] = {
        {259, true}, {256, false}, {257, false}, {258, false}, {260, false}, {262, false},
        {0, false},  {-3, false},  {256 + 3 * 4096, false},    {0x7fffffff, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(item_get(k.item) != nullptr, k.valid) << k.item;
        EXPECT_EQ(item_ptr(k.item) != 0, k.valid) << k.item;
    }
}

TEST(Items, FreedRowsAreReusedLowestFirst)
{
    int a = item_new(9, 0x1000, "a");
    int b = item_new(9, 0x2000, "b");
    int c = item_new(9, 0x3000, "c");
    item_get(a)->host = &a;
    item_get(a)->aux = 7;
    item_get(a)->used = 0;
    item_get(c)->used = 0;
    EXPECT_EQ(item_get(a), nullptr);
    // The rows of a and c are free; the lower one must be taken first, without its old host and
    // aux.
    int again = item_new(7, 0x4000, "d");
    EXPECT_EQ(again, a);
    EXPECT_EQ(item_get(again)->host, nullptr);  // a reused row starts clean
    EXPECT_EQ(item_get(again)->aux, 0);
    EXPECT_EQ(item_get(again)->type, 7);
    EXPECT_EQ(item_new(7, 0x5000, "e"), c);
    EXPECT_NE(item_get(b), nullptr);
}

TEST(Items, NamesKeep39Characters)
{
    std::string name(50, 'x');
    int item = item_new(15, 0, name.c_str());
    EXPECT_EQ(std::string(item_get(item)->name), name.substr(0, 39));
}

TEST(Items, FullTableEndsWithCode3)
{
    // Starts at 1 because row 0 is not handed out; after the loop no row is left.
    for (int i = 1; i < ITEM_ROWS; i++)
        item_new(9, 0, nullptr);
    EXPECT_EXIT(item_new(9, 0, nullptr), testing::ExitedWithCode(3), "^item table full\n$");
}

TEST(GuestStrings, CopyOutAndIn)
{
    guest_reset();
    gput_str(0x9000, "eventbroker");
    EXPECT_STREQ(gstr(0x9000), "eventbroker");
    EXPECT_EQ(rd8(0x9000 + 11), 0u);
    EXPECT_STREQ(gstr(0), "(null)");

    std::string long_text(600, 'q');
    gput_str(0xa000, long_text.c_str());
    EXPECT_EQ(std::string(gstr(0xa000)), long_text.substr(0, 510));

    // Eight results stay valid at once.
    const char* seen[8];
    for (int i = 0; i < 8; i++) {
        gput_str(0xb000 + 0x10 * uint32_t(i), std::to_string(i).c_str());
        seen[i] = gstr(0xb000 + 0x10 * uint32_t(i));
    }
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(std::string(seen[i]), std::to_string(i));
}

TEST(GuestStrings, ReadsWrapAtTheEndOfMemory)
{
    guest_reset();
    // Three bytes fit before the end of memory at 0x4000000, so 'p' lands at address 0.
    gput_str(0x3fffffd, "wrap");
    EXPECT_STREQ(gstr(0x3fffffd), "wrap");
    EXPECT_EQ(rd8(0), 'p');
}
