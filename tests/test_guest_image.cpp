// The synthetic game image: records are placed and filled, words name them, and every conflict
// between two rows, every changed word and every stray write is found and named.
#include <gtest/gtest.h>

#include "tests/support/guest_env.h"
#include "tests/support/guest_image.h"

namespace {

// Lists rows for a guest memory image (records, fields, words, strings), has gi_build place and
// write them, then reads guest memory back. Area labels and record names matter because fault
// texts quote them, so the conflict cases look for both rows in one string. An empty string from
// gi_build means success, and gi_addr, gi_verify and gi_stray_writes are used after that. Each
// build starts from guest_reset, since the checks depend on what memory held before.
TEST(GuestImage, PlacesRecordsAndWritesEveryRow)
{
    guest_reset();
    GuestImage img;
    gi_area(img, "a");
    gi_record(img, "R", 16);
    gi_field(img, "R", 4, 0x1234);
    gi_word(img, 0x200100, "R");
    gi_area(img, "b");
    gi_record(img, "R", 32);  // the same record, grown
    gi_word(img, 0x200200, "R", 8);
    gi_record(img, "G", 8, 0x2207fc);
    gi_field_ref(img, "G", 0, "R", 4);
    gi_string(img, 0x200300, "eventbroker");
    ASSERT_EQ(gi_build(img), "");
    uint32_t r = gi_addr(img, "R");
    EXPECT_EQ(r, GI_RECORDS_START);
    EXPECT_EQ(rd32(r + 4), 0x1234u);
    EXPECT_EQ(rd32(0x200100), r);
    EXPECT_EQ(rd32(0x200200), r + 8);
    EXPECT_EQ(gi_addr(img, "G"), 0x2207fcu);
    EXPECT_EQ(rd32(0x2207fc), r + 4);
    EXPECT_EQ(rd8(0x20030b), 0u);
    EXPECT_EQ(rd8(0x200300), uint32_t('e'));
    EXPECT_TRUE(gi_verify(img).empty());
    EXPECT_TRUE(gi_stray_writes(img).empty());
}

// One faulty image: rows fills it, and first and second are the two texts that must both occur in
// what gi_build returns. The lambdas capture nothing, so they convert to the plain function
// pointer.
struct FaultCase {
    const char* what;
    void (*rows)(GuestImage&);
    const char* first;
    const char* second;
};

const FaultCase fault_cases[] = {
    {"two values for one word",
     [](GuestImage& img) {
         gi_area(img, "video");
         gi_value(img, 0x206d00, 60, "P");
         gi_area(img, "sound");
         gi_value(img, 0x206d00, 61, "P");
     },
     "video: word 0x206d00", "sound: word 0x206d00"},
    {"a wrong alias",
     [](GuestImage& img) {
         gi_record(img, "V", 300);
         gi_record(img, "S", 300);
         gi_area(img, "video");
         gi_word(img, 0x205438, "V");
         gi_area(img, "sound");
         gi_word(img, 0x205438, "S");
     },
     "video: word 0x205438 -> V", "sound: word 0x205438 -> S"},
    {"overlapping spans",
     [](GuestImage& img) {
         gi_area(img, "game");
         // The record runs from 0x2207fc for 1024 bytes, so the string at 0x220800 starts four
         // bytes inside it.
         gi_record(img, "GameState", 1024, 0x2207fc);
         gi_area(img, "hud");
         gi_string(img, 0x220800, "x");
     },
     "hud: string 0x220800", "game: record GameState"},
    {"a field past its record",
     [](GuestImage& img) {
         gi_area(img, "lib");
         gi_record(img, "K", 4);
         gi_field(img, "K", 4, 1);
     },
     "lib: K+4", "lib: record K"},
    {"one record at two fixed addresses",
     [](GuestImage& img) {
         gi_area(img, "a");
         gi_record(img, "G", 8, 0x2207fc);
         gi_area(img, "b");
         gi_record(img, "G", 8, 0x220800);
     },
     "a: record G", "b: record G"},
};

TEST(GuestImage, ConflictsFailNamingBothRows)
{
    for (const FaultCase& fc : fault_cases) {
        SCOPED_TRACE(fc.what);
        guest_reset();
        GuestImage img;
        fc.rows(img);
        std::string faults = gi_build(img);
        EXPECT_NE(faults.find(fc.first), std::string::npos) << faults;
        EXPECT_NE(faults.find(fc.second), std::string::npos) << faults;
        // The OR is 0 only if all three words are 0, so a single row written before the faults
        // were found shows here.
        EXPECT_EQ(rd32(0x206d00) | rd32(0x205438) | rd32(0x2207fc), 0u) << "written despite faults";
    }
}

TEST(GuestImage, ChangedWordsAndStrayWritesAreNamed)
{
    guest_reset();
    GuestImage img;
    gi_area(img, "stream");
    gi_record(img, "R", 64);
    gi_word(img, 0x20073c, "R");
    gi_word(img, 0x201778, "R");
    gi_string(img, 0x2016dc, "stream");
    ASSERT_EQ(gi_build(img), "");
    // This write must show up neither as a changed row nor as a stray write.
    wr32(gi_addr(img, "R") + 8, 99);  // a record's own bytes may change
    wr32(0x201778, 5);
    wr8(0x2016de, 'X');
    wr8(0x210000, 1);
    wr8(0x210001, 2);
    std::vector<std::string> changed = gi_verify(img);
    ASSERT_EQ(changed.size(), 2u);
    // The word is reported before the string although its address is higher, so the order is not
    // by address.
    EXPECT_NE(changed[0].find("word 0x201778 -> R"), std::string::npos) << changed[0];
    EXPECT_NE(changed[1].find("string 0x2016dc"), std::string::npos) << changed[1];
    std::vector<std::string> stray = gi_stray_writes(img);
    ASSERT_EQ(stray.size(), 1u);
    // Two neighbouring bytes are merged into one range whose end address is inclusive.
    EXPECT_EQ(stray[0], "0x210000..0x210001 (2 bytes)");
}

}  // namespace
