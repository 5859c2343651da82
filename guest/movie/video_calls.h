// What the video player's routines share: the guest addresses of the library routines they call,
// the words of the game image through which they find their records, the fields of the player's
// record, and the call forms built on guest/calls.h (a fifth argument, reports).
#pragma once

#include <cstdint>

#include "guest/calls.h"
#include "guest/functions.h"
#include "guest/guest.h"

// Library routines, called by guest address through the function table.
constexpr uint32_t LIB_ALLOC_MEM = 0x200164;       // AllocMemFromMemLists(lists, size, type)
constexpr uint32_t LIB_LOOKUP_ITEM = 0x2001ac;     // LookupItem(item)
constexpr uint32_t LIB_WAIT_PORT = 0x200224;       // WaitPort(port, message)
constexpr uint32_t LIB_DECODE_PICTURE = 0x20f860;  // picture decoder (record, buffer, x, y)
constexpr uint32_t LIB_NEW_SMALL_MSG = 0x20f98c;   // small message (reply port)
constexpr uint32_t LIB_WAIT_REPLY = 0x20fa08;      // wait for the reply (message, reply port)
constexpr uint32_t LIB_BE_WORD = 0x20fad8;         // big-endian word at any alignment
constexpr uint32_t LIB_ZEROED_ALLOC = 0x20fb28;    // zeroed allocation (size, flags)
constexpr uint32_t LIB_NEW_DISPLAY = 0x21e0c8;     // display creation (ScreenGroupInfo, count)
constexpr uint32_t LIB_MAP_CEL = 0x21e538;
constexpr uint32_t LIB_MOVE_TO = 0x21e55c;
constexpr uint32_t LIB_SET_BG_PEN = 0x21e568;
constexpr uint32_t LIB_SET_FG_PEN = 0x21e574;
constexpr uint32_t LIB_TIMER_IOREQ = 0x21e580;
constexpr uint32_t LIB_SPORT_IOREQ = 0x21e628;
constexpr uint32_t LIB_DISPLAY_SCREEN = 0x21e6f8;
constexpr uint32_t LIB_DRAW_TEXT = 0x21e71c;
constexpr uint32_t LIB_ENABLE_HAVG = 0x21e734;
constexpr uint32_t LIB_ENABLE_VAVG = 0x21e740;
constexpr uint32_t LIB_SET_SCREEN_COLORS = 0x21e7dc;
constexpr uint32_t LIB_DRAW_CELS = 0x21e800;
constexpr uint32_t LIB_FILL_PAGES = 0x21e824;      // (IOReq, dest, value, pages, mask on stack)
constexpr uint32_t LIB_COPY_PAGES = 0x21e8f4;      // (IOReq, dest, src, pages, mask on stack)
constexpr uint32_t LIB_VBL_WAIT = 0x21e9e4;        // (IOReq, fields)
constexpr uint32_t LIB_OPEN_AUDIO = 0x21eb0c;
constexpr uint32_t LIB_SLEEP_UNTIL = 0x21ed90;     // SleepUntilTime(cue, time)
constexpr uint32_t LIB_AUDIO_TIME = 0x21edd8;      // GetAudioTime()
constexpr uint32_t LIB_PRINT_ERROR = 0x21f3b8;     // system error text of a code
constexpr uint32_t LIB_MEMCPY = 0x21f498;          // (destination, source, count)
constexpr uint32_t LIB_NEW_PORT = 0x21f4e8;        // message port (name, priority, signal)
constexpr uint32_t LIB_NEW_MESSAGE = 0x21f55c;     // message (name, priority, reply port)
constexpr uint32_t LIB_BANK_BITS = 0x21f5b4;       // memory bank bits of an address
constexpr uint32_t LIB_SPRINTF = 0x21f5dc;         // (destination, format, argument)

// System calls.
constexpr uint32_t SWI_CREATE_SIZED_ITEM = 0x10000;
constexpr uint32_t SWI_WAIT_SIGNAL = 0x10001;
constexpr uint32_t SWI_SEND_SIGNAL = 0x10002;
constexpr uint32_t SWI_DELETE_ITEM = 0x10003;
constexpr uint32_t SWI_KPRINTF = 0x1000e;
constexpr uint32_t SWI_SEND_SMALL_MSG = 0x10010;
constexpr uint32_t SWI_REPLY_SMALL_MSG = 0x10012;
constexpr uint32_t SWI_GET_MSG = 0x10013;
constexpr uint32_t SWI_ALLOC_SIGNAL = 0x10015;
constexpr uint32_t SWI_FREE_SIGNAL = 0x10016;

// Words of the game image that hold the player's record (four words, one record).
constexpr uint32_t VIDEO_STATE_WORD_A = 0x205438;
constexpr uint32_t VIDEO_STATE_WORD_B = 0x206504;
constexpr uint32_t VIDEO_STATE_WORD_C = 0x20757c;
constexpr uint32_t VIDEO_STATE_WORD_D = 0x2086ac;
// ScreenGroupInfo, through two words.
constexpr uint32_t SCREEN_INFO_WORD_A = 0x205f54;
constexpr uint32_t SCREEN_INFO_WORD_B = 0x2072d4;
constexpr uint32_t SHOW_SCREEN_TABLE_WORD = 0x2084b8;  // screen items, for show_frame
constexpr uint32_t FADE_SCREEN_TABLE_WORD = 0x206790;  // screen items, for ramps and fades
constexpr uint32_t BITMAP_TABLE_WORD = 0x206658;       // bitmap items
constexpr uint32_t PLAY_GRAFCON_WORD = 0x2062bc;
constexpr uint32_t TEXT_GRAFCON_WORD = 0x208128;
constexpr uint32_t MODE_A_WORD = 0x2062c0;
constexpr uint32_t MODE_B_WORD = 0x2062c4;
constexpr uint32_t GRAPHICS_BASE_WORD = 0x206090;  // the graphics folio's base variable
constexpr uint32_t KERNEL_BASE_WORD = 0x206094;    // KernelBase

// VideoPlayerState fields.
constexpr uint32_t VS_REPLY_PORT = 0;
constexpr uint32_t VS_COMMAND_PORT = 4;
constexpr uint32_t VS_REPLY_SIGNAL = 8;
constexpr uint32_t VS_COMMAND_SIGNAL = 12;
constexpr uint32_t VS_MESSAGE = 16;
constexpr uint32_t VS_REQUEST = 20;
constexpr uint32_t VS_CUE = 24;
constexpr uint32_t VS_FRAMES = 28;
constexpr uint32_t VS_STATISTICS = 32;
constexpr uint32_t VS_BACK_SCREEN = 124;
constexpr uint32_t VS_DARK = 128;
constexpr uint32_t VS_FADING = 132;
constexpr uint32_t VS_FADE_OUT = 136;
constexpr uint32_t VS_FADE_RESET = 140;
constexpr uint32_t VS_TIMER_IOREQ = 144;
constexpr uint32_t VS_SPORT_IOREQ = 148;
constexpr uint32_t VS_DECODE_BUFFER = 168;
constexpr uint32_t VS_SCREEN0_WORD = 264;
constexpr uint32_t VS_SCREEN1_WORD = 268;
constexpr uint32_t VS_HISTORY_POS = 312;
constexpr uint32_t VS_TEXT_Y = 316;
constexpr uint32_t VS_FADE_STEPS = 584;
constexpr uint32_t VS_FADE_LEFT = 588;
constexpr uint32_t VS_FADE_TABLE = 592;
constexpr uint32_t VS_FADE_SCREENS = 596;

// ScreenGroupInfo fields.
constexpr uint32_t SG_COUNT = 0;
constexpr uint32_t SG_PAGES = 8;
constexpr uint32_t SG_BYTES = 12;
constexpr uint32_t SG_SCREENS = 16;
constexpr uint32_t SG_BITMAP_ITEMS = 40;
constexpr uint32_t SG_BITMAPS = 64;
constexpr uint32_t BITMAP_BUFFER = 36;

// Message fields.
constexpr uint32_t MSG_FLAGS = 11;  // bit 2: a small message
constexpr uint32_t MSG_VALUE1 = 44;
constexpr uint32_t MSG_VALUE2 = 48;
constexpr uint32_t PORT_SIGNAL = 36;

constexpr uint32_t ALL_PAGES_MASK = 0xffffffff;

// A call with a fifth argument, stored below the stack pointer for the call:
//   str a4, [sp, #-4]! ; bl target ; add sp, sp, #4
inline uint32_t vcall5(GuestContext* c, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1,
                       uint32_t a2, uint32_t a3, uint32_t a4)
{
    c->r[SP] -= 4;
    wr32(c->r[SP], a4);
    call_at(c, target, ret, a0, a1, a2, a3);
    c->r[SP] += 4;
    return c->r[0];
}

// kprintf of a format and one argument.
inline void vprint(GuestContext* c, uint32_t format, uint32_t arg)
{
    swi(c, SWI_KPRINTF, format, arg);
}

// A report: kprintf of the format and the message, then the system error text of the code.
inline void vreport(GuestContext* c, uint32_t ret, uint32_t format, uint32_t message,
                    uint32_t code)
{
    vprint(c, format, message);
    call_at(c, LIB_PRINT_ERROR, ret, code);
}

// ReplySmallMsg(message, 0, value, 0), reported when it fails.
inline void vreply(GuestContext* c, uint32_t ret, uint32_t message, uint32_t value,
                   uint32_t format, uint32_t text)
{
    uint32_t r = swi(c, SWI_REPLY_SMALL_MSG, message, 0, value, 0);
    if (int32_t(r) < 0)
        vreport(c, ret, format, text, r);
}

// Signed division that truncates towards zero; a divisor of 0 gives 0.
inline int32_t vdiv(int32_t a, int32_t b)
{
    if (b == 0)
        return 0;
    if (b == -1)
        return int32_t(0u - uint32_t(a));
    return a / b;
}
