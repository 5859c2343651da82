#include "tests/support/synthetic_game.h"

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <set>

#include "guest/game/game.h"
#include "runtime/rt_core.h"
#include "tests/support/game_rig.h"
#include "tests/support/hud_rig.h"
#include "tests/support/lib_devices_rig.h"
#include "tests/support/lib_rig.h"
#include "tests/support/picture_coder.h"
#include "tests/support/sound_rig.h"
#include "tests/support/stream_rig.h"
#include "tests/support/video_env.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Sample frames of one tick's audio: one half of the sound player's looping sample.
constexpr uint32_t TICK_SAMPLES = 1261;
// The bytes of an audio chunk before its samples that L counts: timecode, rate, channels.
constexpr uint32_t AUDIO_HEAD = 8;
constexpr uint32_t EFFECT_SAMPLES = 1890;
constexpr uint32_t HUD_FILE_WORD = 0x21b868;

// The picture decoder's records: the ColourTable with its first colours, PicParams and the
// BlockOpTable, at the addresses the picture coder gives them, and the words naming them.
void wire_pictures(GuestImage& img)
{
    std::mt19937 rng(7);
    const OpTable table = standard_op_table();
    const std::array<uint32_t, 256> colours = distinct_colours(rng);
    gi_area(img, "pictures");
    gi_record(img, "ColourTable", 4 * 256, TEST_COLOUR_TABLE);
    gi_record(img, "PicParams", 32, TEST_PIC_PARAMS);
    gi_record(img, "BlockOpTable", 4 * 256, TEST_OP_TABLE);
    for (uint32_t k = 0; k < 256; k++) {
        gi_field(img, "ColourTable", 4 * k, colours[k]);
        gi_field(img, "BlockOpTable", 4 * k, table.entry[k]);
    }
    gi_word(img, 0x20f720, "ColourTable");
    gi_word(img, 0x20f724, "PicParams");
    gi_word(img, 0x20f728, "BlockOpTable");
}

// A whole-screen block-coded picture in the segment's colour, its first block in a colour of
// its own frame number, as the payload of a picture chunk (the four header bytes and the code).
std::vector<uint8_t> picture_payload(int seg, uint32_t frame)
{
    const OpTable table = standard_op_table();
    uint8_t solid = 0;
    for (const BlockOpInfo& op : block_ops()) {
        if (op.kind == OpKind::FixedBlock) {
            solid = table.opcodes(op.guest).front();
            break;
        }
    }
    BlockPicture p;
    p.blocks = 40;
    p.rows = 30;
    p.palette = {SG_LOOK[seg], uint16_t(0x7c00 | (frame & 0x3ff))};
    for (int i = 0; i < p.blocks * p.rows; i++) {
        uint8_t c = i == 0 ? 1 : 0;
        p.items.push_back({{}, {{solid, {c, c}}}});
    }
    std::vector<uint8_t> coded = encode_blocks(p);
    // The header: mode 1, the palette's size, blocks and rows.
    std::vector<uint8_t> out(4 + coded.size());
    out[0] = 1;
    out[1] = uint8_t(p.palette.size());
    out[2] = uint8_t(p.blocks);
    out[3] = uint8_t(p.rows);
    std::copy(coded.begin(), coded.end(), out.begin() + 4);
    return out;
}

// n 8-bit signed samples of a tone of the given period, from sample number first on.
std::vector<uint8_t> tone(uint32_t first, uint32_t n, uint32_t period, double amplitude)
{
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < n; i++) {
        double v = amplitude * std::sin(2 * PI * double((first + i) % period) / double(period));
        out[i] = uint8_t(int8_t(std::lround(v)));
    }
    return out;
}

void add_segment(SyntheticGame& g, int seg)
{
    g.segment[seg] = sf_begin_segment(g.stream);
    for (uint32_t n = 0; n < SG_TICKS; n++) {
        uint32_t tc = timecode_of(sg_time(seg, n));
        sf_chunk_bytes(g.stream, SF_PICTURE, 0, tc, picture_payload(seg, n));
        size_t a = sf_audio(g.stream, tc, AUDIO_HEAD + TICK_SAMPLES);
        std::vector<uint8_t> samples = tone(n * TICK_SAMPLES, TICK_SAMPLES, SG_TONE_PERIOD[seg], 64);
        std::copy(samples.begin(), samples.end(),
                  g.stream.bytes.begin() + g.stream.chunks[a].offset + 4 + AUDIO_HEAD);
    }
    sf_end_segment(g.stream);
}

// The scripts: the first segment sets points, turns the action HUD and firing on, allows the
// pause, sets target 1 up (with a penalty), resolves it by whether it was hit and jumps to the
// second segment; the second plays out.
std::vector<ScriptSegment> scripts(SgJump jump)
{
    const uint8_t p0 = uint8_t(SG_POINTS >> 16), p1 = uint8_t(SG_POINTS >> 8),
                  p2 = uint8_t(SG_POINTS);
    ScriptSegment first = {
        {sg_time(0, 1), 0, 8, {p0, p1, p2}},
        {sg_time(0, 1), 0, 14, {}},
        {sg_time(0, 1), 0, 17, {}},
        {sg_time(0, 1), 0, 55, {1}},
        {sg_time(0, SG_TARGET_SET), 0, 33, {SG_TARGET[0], SG_TARGET[1], SG_TARGET[2]}},
        {sg_time(0, SG_TARGET_RESOLVED), 0, 9, {0, 0}},
    };
    if (jump == SgJump::Deferred) {
        first.push_back({sg_time(0, 22), 0, 69, {2}});
        first.push_back({sg_time(0, SG_TICKS - 1), 0, 25, {}});
    } else {
        first.push_back({sg_time(0, 30), 0, 11, {2}});
    }
    ScriptSegment second = {
        {sg_time(1, 1), 0, 14, {}},
    };
    return {first, second};
}

void descriptor(GuestImage& img, const std::string& record, const SfSegment& s)
{
    gi_record(img, record, 8);
    gi_field(img, record, 0, s.sector);
    gi_field(img, record, 4, s.length);
}

// Every area's wiring and the game's own data that needs no stream file.
void wire_all(SyntheticGame& g)
{
    GuestImage& img = g.img;
    wire_lib_core(img);
    wire_lib_devices(img);
    wire_stream(img, STREAM_RING_FULL);
    wire_video(img);
    wire_game_control(img);
    wire_script(img);
    wire_hud(img);
    wire_sound(img);
    wire_pictures(img);
    script_segments(img, g.scripts);
}

// The descriptors of the segments, effects and cel file, and the segment table.
void wire_descriptors(SyntheticGame& g)
{
    GuestImage& img = g.img;
    gi_area(img, "synthetic game");
    for (int seg = 0; seg < 2; seg++)
        descriptor(img, "SegmentDescriptor" + std::to_string(seg + 1),
                   g.stream.segments[g.segment[seg]]);
    // Choices beyond the two segments lead to the second.
    for (uint32_t k = 0; k < uint32_t(GAME_SEGMENT_COUNT); k++)
        gi_field_ref(img, "SegmentTable", 4 * k, k == 0 ? "SegmentDescriptor1" : "SegmentDescriptor2");
    // The sound effects' descriptors: one record of ten (start sector, length) pairs, each named
    // by its word from 0x21b41c on.
    for (uint32_t k = 0; k < 10; k++) {
        const SfSegment& effect = g.stream.segments[g.effects[k]];
        gi_field(img, "EffectDescriptors", 8 * k, effect.sector);
        gi_field(img, "EffectDescriptors", 8 * k + 4, effect.length);
    }
    const SfSegment& cels = g.stream.segments[g.cel_file];
    gi_field(img, "HudCelFile", 0, cels.sector);
    gi_field(img, "HudCelFile", 4, cels.length);
}

// The offsets of the image words that hold addresses inside the image.
std::vector<uint32_t> relocations(const GuestImage& img)
{
    std::set<uint32_t> at;
    auto inside = [](uint32_t v) { return v >= GAME_IMAGE_ADDR && v < GI_IMAGE_END; };
    for (const GiRow& row : img.rows) {
        uint32_t addr = 0;
        if (row.kind == GiKind::WordRef)
            addr = row.addr;
        else if (row.kind == GiKind::RecordWord)
            addr = gi_addr(img, row.record) + row.offset;
        else if (row.kind == GiKind::Word)
            addr = row.addr;
        else
            continue;
        if (inside(rd32(addr)))
            at.insert(addr - GAME_IMAGE_ADDR);
    }
    return {at.begin(), at.end()};
}

}  // namespace

std::string synthetic_game_build(SyntheticGame& g, const SyntheticOptions& opt)
{
    g = SyntheticGame{};
    g.opt = opt;
    g.scripts = scripts(opt.jump);

    // The cel file's chunk tags are words of the image: a first build gives them.
    {
        SyntheticGame first;
        first.scripts = g.scripts;
        wire_all(first);
        std::string faults = gi_build(first.img);
        if (!faults.empty())
            return faults;
        g.hud = hud_preset_file();
    }

    // The stream file: the two segments, then the effects and the cel file as stretches.
    add_segment(g, 0);
    add_segment(g, 1);
    for (uint32_t k = 0; k < 10; k++)
        g.effects[k] = sf_stretch(g.stream, tone(0, EFFECT_SAMPLES, sg_effect_period(k), 90));
    g.cel_file = sf_stretch(g.stream, g.hud.bytes);

    mem_fill(GAME_IMAGE_ADDR, 0, GAME_IMAGE_SIZE);
    wire_all(g);
    wire_descriptors(g);
    std::string faults = gi_build(g.img);
    if (!faults.empty())
        return faults;

    g.relocs = relocations(g.img);
    LaunchmeSpec spec;
    spec.image.assign(g.img.snapshot.begin(), g.img.snapshot.begin() + GAME_IMAGE_BYTES);
    spec.relocs = g.relocs;
    spec.crc = opt.identity;
    g.launchme = launchme_build(spec);
    g.image = g.launchme.image;
    synthetic_game_pack(g);
    return "";
}

void synthetic_game_pack(SyntheticGame& g)
{
    OperaImage fs = opera_build({{"Launchme", g.launchme.file}, {STREAM_FILE_NAME, g.stream.bytes}});
    g.disc = disc_sectors(fs.blocks, SECTOR_MODE1);
}

std::string synthetic_game_write(const SyntheticGame& g, const std::string& folder)
{
    struct File {
        const char* name;
        const Bytes* data;
    };
    const File files[] = {{"game.img", &g.image},
                          {STREAM_FILE_NAME, &g.stream.bytes},
                          {"Launchme", &g.launchme.file},
                          {"synthetic.bin", &g.disc}};
    std::string faults;
    for (const File& f : files) {
        std::string path = folder + "/" + f.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.data->data()), std::streamsize(f.data->size()));
        if (!out)
            faults += "cannot write " + path + "\n";
    }
    std::ofstream cue(folder + "/synthetic.cue", std::ios::binary);
    cue << cue_sheet("synthetic.bin");
    if (!cue)
        faults += "cannot write " + folder + "/synthetic.cue\n";
    return faults;
}
