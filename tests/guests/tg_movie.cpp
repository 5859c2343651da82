// A guest that plays one movie with the game's own stream reader, video player and sound player:
// its entry starts the three threads as the game's main does, asks the video player to show
// pictures, the stream reader to read the segment of QV_TG_MOVIE ("sector:bytes") from the game's
// stream file, the video player to play and the sound player to start; on sound-ended it stops
// the video player, and on video-ended it waits a third of a second and ends the program with
// ExitTask. The game tick is replaced by a function that does nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "guest/guest.h"
#include "runtime/hle.h"
#include "runtime/sched.h"
#include "tests/guests/test_guest.h"

namespace {

constexpr uint32_t READER_TRAMPOLINE = 0x3f80600;
constexpr uint32_t VIDEO_TRAMPOLINE = 0x3f80640;
constexpr uint32_t SOUND_TRAMPOLINE = 0x3f80680;
constexpr uint32_t STACK_BYTES = 0x2000;

uint32_t g_main_task;
uint32_t g_start_mask;

uint32_t os(GuestContext* c, const char* name, std::initializer_list<uint32_t> args)
{
    GuestFn fn = hle_find(name);
    if (!fn) {
        fprintf(stderr, "[movie] no OS call %s\n", name);
        exit(98);
    }
    int i = 0;
    for (uint32_t a : args)
        c->r[i++] = a;
    fn(c);
    return c->r[0];
}

// A kernel item of type from tag pairs written into scratch memory.
int item(GuestContext* c, uint32_t type, std::initializer_list<uint32_t> tags)
{
    uint32_t t = tg_scratch(c, uint32_t(tags.size() + 2) * 4);
    uint32_t a = t;
    for (uint32_t w : tags) {
        wr32(a, w);
        a += 4;
    }
    wr32(a, 0);
    wr32(a + 4, 0);
    return int(os(c, "CreateSizedItem", {0x100u + type, t, 0}));
}

uint32_t name(GuestContext* c, const char* s)
{
    uint32_t a = tg_scratch(c, 32);
    tg_put_string(a, s);
    return a;
}

// The trampolines pass main's task and the start-up signal, as the game's do.
void enter(GuestContext* c, uint32_t body, uint32_t ret)
{
    c->r[0] = g_main_task;
    c->r[1] = g_start_mask;
    bl_ind(c, body, ret);
}
void h_reader_trampoline(GuestContext* c)
{
    enter(c, 0x2027fc, READER_TRAMPOLINE + 16);
}
void h_video_trampoline(GuestContext* c)
{
    enter(c, 0x20539c, VIDEO_TRAMPOLINE + 16);
}
void h_sound_trampoline(GuestContext* c)
{
    enter(c, 0x20fb88, SOUND_TRAMPOLINE + 16);
}

void h_tick(GuestContext*) {}

// A synchronous small message to port, answered on main's reply port; the reply's result.
int32_t command(GuestContext* c, int reply, int msg, uint32_t port, uint32_t cmd, uint32_t arg)
{
    os(c, "SendMsg", {port, uint32_t(msg), cmd, arg});
    for (;;) {
        int got = int(os(c, "GetMsg", {uint32_t(reply)}));
        if (got > 0)
            return int32_t(rd32(item_ptr(got) + 44));
        thr_sleep_us(1000);
    }
}

void entry(GuestContext* c)
{
    unsigned sector = 0, bytes = 0;
    const char* movie = getenv("QV_TG_MOVIE");
    if (!movie || sscanf(movie, "%u:%u", &sector, &bytes) != 2) {
        fprintf(stderr, "[movie] QV_TG_MOVIE names no segment\n");
        exit(97);
    }
    g_main_task = uint32_t(g_cur->task_item);
    g_start_mask = os(c, "AllocSignal", {0});
    const struct {
        const char* name;
        uint32_t pri, entry;
    } threads[] = {{"streamer", 2, READER_TRAMPOLINE},
                   {"video", 3, VIDEO_TRAMPOLINE},
                   {"sound", 4, SOUND_TRAMPOLINE}};
    for (const auto& t : threads) {
        uint32_t stack = gm_alloc(STACK_BYTES, 0);
        item(c, 5, {1, name(c, t.name), 2, t.pri, 10, t.entry, 12, STACK_BYTES, 15,
                    stack + STACK_BYTES});
        os(c, "WaitSignal", {g_start_mask});
    }
    // The threads' ports, read from their records where the image's words name them.
    uint32_t reader_port = rd32(rd32(0x21c9d8));
    uint32_t video_port = rd32(rd32(0x21b268));
    uint32_t sound_port = rd32(rd32(0x21ca18));
    int reply = item(c, 10, {1, name(c, "main reply")});
    int msg = item(c, 9, {2, 0, 10, uint32_t(reply), 11, 0});
    uint32_t video_ended = os(c, "AllocSignal", {0});
    uint32_t sound_ended = os(c, "AllocSignal", {0});
    uint32_t segment_read = os(c, "AllocSignal", {0});

    // Pictures on, the segment read, the video played, the sound started.
    uint32_t mem = tg_scratch(c, 96);
    uint32_t filter = mem, request = mem + 16, params = mem + 32, play = mem + 64,
             descriptor = mem + 80;
    for (uint32_t i = 0; i < 96; i++)
        wr8(mem + i, 0);
    const uint8_t filter_bytes[] = {1, 1, 0, 0, 0, 0x81, 1};
    for (uint32_t i = 0; i < sizeof filter_bytes; i++)
        wr8(filter + 4 + i, filter_bytes[i]);
    wr32(descriptor, sector);
    wr32(descriptor + 4, bytes);
    const uint32_t request_words[] = {descriptor, 0, segment_read, g_main_task};
    const uint32_t params_words[] = {uint32_t(-1), 20, uint32_t(-4), g_main_task, video_ended};
    const uint32_t play_words[] = {g_main_task, sound_ended};
    for (uint32_t i = 0; i < 4; i++)
        wr32(request + 4 * i, request_words[i]);
    for (uint32_t i = 0; i < 5; i++)
        wr32(params + 4 * i, params_words[i]);
    for (uint32_t i = 0; i < 2; i++)
        wr32(play + 4 * i, play_words[i]);
    const struct {
        uint32_t port, cmd, arg;
    } commands[] = {{video_port, 11, filter},
                    {reader_port, 1, request},
                    {video_port, 2, params},
                    {sound_port, 1, play}};
    for (const auto& k : commands) {
        if (command(c, reply, msg, k.port, k.cmd, k.arg) == -1)
            fprintf(stderr, "[movie] command %u refused\n", k.cmd);
    }

    // The control loop's part: on sound-ended stop the video player, whose fetch stays parked
    // at the stream's end until then; on video-ended the movie is over.
    bool stopped = false;
    for (;;) {
        uint32_t got = os(c, "WaitSignal", {video_ended | sound_ended | segment_read});
        if ((got & sound_ended) && !stopped) {
            fprintf(stderr, "[movie] sound ended\n");
            command(c, reply, msg, video_port, 4, 0);
            stopped = true;
        }
        if (got & video_ended)
            break;
    }
    fprintf(stderr, "[movie] video ended\n");
    // A third of a second more, so that the silence after the movie reaches a recording of the
    // mix: SleepAudioTicks(80) at 240 ticks per second.
    c->r[0] = 80;
    rt_call(c, 0xf0002005u);
    os(c, "ExitTask", {0});
}

std::vector<FuncTabRow> rows()
{
    std::vector<FuncTabRow> t = {{0x200100, entry},
                                 {0x21292c, h_tick},
                                 {READER_TRAMPOLINE, h_reader_trampoline},
                                 {VIDEO_TRAMPOLINE, h_video_trampoline},
                                 {SOUND_TRAMPOLINE, h_sound_trampoline}};
    for (int i = 0; i < g_nfunc; i++) {
        bool replaced = false;
        for (const FuncTabRow& r : t)
            replaced |= r.guest == g_functab[i].guest;
        if (!replaced)
            t.push_back(g_functab[i]);
    }
    std::stable_sort(t.begin(), t.end(),
                     [](const FuncTabRow& a, const FuncTabRow& b) { return a.guest < b.guest; });
    return t;
}

const std::vector<FuncTabRow> g_rows = rows();

}  // namespace

extern const TestGuest tg_movie = {"movie", g_rows.data(), int(g_rows.size())};
