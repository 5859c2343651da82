// End-to-end runs of the real program with test guests: an instrument heard in the WAV file of
// QV_WAV and in the raw dump of QV_AUDIO_TEST at its expected frequency, and presses scripted
// with QV_PRESS arriving as control-pad events.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host.h"
#include "tests/support/program_run.h"

static std::vector<uint8_t> file_bytes(const std::string& path)
{
    std::string text = read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

static uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// A run of the test-guest program in a scratch folder, without a game image (it reads none) and
// with the folder as its data folder, so that it neither searches for a disc nor asks for one.
struct EndToEnd : testing::Test {
    std::string dir;

    void SetUp() override
    {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    ProgramRun run(const std::vector<std::string>& env) const
    {
        return run_program(QV_TESTGUEST, {HOST_EMPTY_FILE, dir}, env, dir);
    }
};

// Sign changes of the left channel between two frame numbers of 16-bit stereo frames that start
// at offset; frames of value 0 belong to neither sign.
static int zero_crossings(const std::vector<uint8_t>& b, size_t offset, size_t from, size_t to)
{
    int crossings = 0, sign = 0;
    for (size_t j = from; j < to; j++) {
        size_t at = offset + 4 * j;
        auto v = int16_t(b[at] | b[at + 1] << 8);
        int s = (v > 0) - (v < 0);
        if (s != 0 && sign != 0 && s != sign)
            crossings++;
        if (s != 0)
            sign = s;
    }
    return crossings;
}

// The test guest's square wave: 441 Hz, so 882 sign changes in one second of sound.
constexpr int CROSSINGS_PER_SECOND = 882;

TEST_F(EndToEnd, InstrumentIsHeardInTheWavFile)
{
    std::string wav = dir + "/instrument.wav";
    ProgramRun r = run({"QV_TEST_GUEST=instrument", "QV_WAV=" + wav});
    const std::string& out = r.err;
    EXPECT_EQ(r.code, 0) << out;
    std::vector<uint8_t> b = file_bytes(wav);
    ASSERT_GE(b.size(), 44u) << out;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    uint32_t data_bytes = le32(b, 40);
    EXPECT_EQ(le32(b, 4), data_bytes + 36);
    // The header always counts whole blocks that are in the file, so it is valid whenever the
    // process ends.
    EXPECT_EQ(data_bytes % 4096, 0u);
    EXPECT_GE(b.size(), 44 + data_bytes);
    ASSERT_GE(data_bytes, 176400u * 3 / 2) << "less than 1.5 s of sound";
    EXPECT_NEAR(zero_crossings(b, 44, 22050, 66150), CROSSINGS_PER_SECOND, 4);
}

TEST_F(EndToEnd, AudioTestDumpsTheMixAndReports)
{
    std::string raw = dir + "/instrument.raw";
    ProgramRun r = run({"QV_TEST_GUEST=instrument", "QV_HEADLESS=1", "QV_TG_SECONDS=3",
                        "SDL_AUDIODRIVER=dummy", "QV_AUDIO_TEST=" + raw});
    const std::string& out = r.err;
    EXPECT_EQ(r.code, 0) << out;
    // A report: frames, their seconds and the run's, underruns, the time base's lead, the fill.
    size_t at = out.find("[audiotest] ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned long long frames = 0;
    double mixed = 0, run = 0;
    int underruns = -1, n = 0;
    long long lead = 0;
    unsigned pad = 0, buf = 0;
    EXPECT_EQ(sscanf(out.c_str() + at,
                     "[audiotest] frames=%llu (%lfs of %lfs) underruns=%d tcur-now=%lld us "
                     "pad=%u buf=%u%n",
                     &frames, &mixed, &run, &underruns, &lead, &pad, &buf, &n),
              7)
        << out;
    EXPECT_EQ(out[at + size_t(n)], '\n');
    EXPECT_NEAR(mixed, double(frames) / 44100, 0.01);
    // The first report comes once more than two seconds have passed; it prints two decimals.
    EXPECT_GE(run, 2.0);
    EXPECT_LT(run, 2.5);
    std::vector<uint8_t> b = file_bytes(raw);
    // About 176400 bytes per second of the three-second run.
    EXPECT_GT(b.size(), 176400u * 2) << out;
    EXPECT_LT(b.size(), 176400u * 4) << out;
    ASSERT_GT(b.size(), 4u * 66150);
    // Under an emulator the device's buffer (wine's holds 30 ms) lets the fill lead the clock by
    // more than the output loop's 30 ms tolerance, so the loop now and then resynchronises and
    // cuts the tone; the pure tone is checked on real devices only.
    if (!QV_EMULATED_SOUND) {
        EXPECT_NEAR(zero_crossings(b, 0, 22050, 66150), CROSSINGS_PER_SECOND, 6);
    }
}

TEST_F(EndToEnd, ScriptedPressesArriveAsPadEvents)
{
    ProgramRun r = run({"QV_TEST_GUEST=pad", "QV_HEADLESS=1", "QV_TG_SECONDS=3",
                        "QV_PRESS=1:a,1.5:start,2:left,2:B,2.1:zz,no colon"});
    const std::string& out = r.err;
    EXPECT_EQ(r.code, 0) << out;
    struct Event {
        double at;
        unsigned bits;
    };
    std::vector<Event> events;
    bool configured = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "[pad] configured 0")
            configured = true;
        Event e;
        if (sscanf(line.c_str(), "[pad] %lf %x", &e.at, &e.bits) == 2)
            events.push_back(e);
    }
    EXPECT_TRUE(configured) << out;
    // The answer to the configure request comes with bits 0, the first poll sends the bits it
    // reads, and then every change follows at its scripted time.
    struct Expected {
        double at;
        unsigned bits;
    };
    static constexpr Expected expected[] = {
        {0, 0},       {0, 0},          {1.0, 0x08000000}, {1.25, 0},
        {1.5, 0x01000000}, {1.75, 0}, {2.0, 0x14000000}, {2.25, 0},
    };
    ASSERT_EQ(events.size(), std::size(expected)) << out;
    for (size_t k = 0; k < events.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(events[k].bits, expected[k].bits);
        if (k >= 2) {
            EXPECT_GE(events[k].at, expected[k].at);
            EXPECT_LT(events[k].at, expected[k].at + 0.05);
        }
    }
}
