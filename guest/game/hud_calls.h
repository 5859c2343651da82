// Shared idioms of the HUD, target and action code: the compiler's frame with its stack-limit
// check, the OS calls made by SWI, and the guest addresses of the routines of other areas that
// this code reaches through the function table. The calls themselves are those of guest/calls.h.
#pragma once

#include "guest/calls.h"
#include "guest/functions.h"
#include "guest/guest.h"

// Routines of other areas, called by guest address.
constexpr uint32_t G_LOOKUP_ITEM = 0x2001ac;     // f_1ac LookupItem
constexpr uint32_t G_SOUND = 0x204520;           // f_4520 play a sound-effect slot
constexpr uint32_t G_WAIT_REPLY = 0x20fa08;      // f_fa08 wait for a small message's reply
constexpr uint32_t G_ZALLOC = 0x20fb28;          // f_fb28 zeroed allocation
constexpr uint32_t G_RANDOM = 0x212cf4;          // f_12cf4 random generator, n steps
constexpr uint32_t G_RATING = 0x218718;          // f_18718 rating update
constexpr uint32_t G_POINTS_SUB = 0x218ec4;      // f_18ec4 subtract points
constexpr uint32_t G_BONUS_ADD = 0x218f54;       // f_18f54 add bonus
constexpr uint32_t G_SEEN_HOOK = 0x2190d4;       // f_190d4 empty hook
constexpr uint32_t G_CHANNEL = 0x219560;         // f_19560 set the event channel
constexpr uint32_t G_MARKER_SETTING = 0x21c368;  // f_1c368 target-marker setting
constexpr uint32_t G_SET_MARKERS = 0x21c39c;     // f_1c39c set the target-marker setting
constexpr uint32_t G_CCB_COPY = 0x21e2f4;        // f_1e2f4 copy a CCB
constexpr uint32_t G_OPEN_MATH = 0x21e35c;       // f_1e35c open operamath
constexpr uint32_t G_MULSF16 = 0x21e438;         // f_1e438 MulSF16
constexpr uint32_t G_ATAN2 = 0x21e450;           // f_1e450 angle of a vector
constexpr uint32_t G_MAPCEL = 0x21e538;          // f_1e538 MapCel
constexpr uint32_t G_MEMCPY = 0x21f498;          // f_1f498 memcpy
constexpr uint32_t G_SYSERR = 0x21f3b8;          // f_1f3b8 print the system error text
constexpr uint32_t G_COS = 0x21fe28;             // f_1fe28 cosine
constexpr uint32_t G_SIN = 0x21fe2c;             // f_1fe2c sine

// CCB fields and flag bits the HUD code touches.
constexpr uint32_t CCB_FLAGS = 0, CCB_NEXT = 4, CCB_SOURCE = 8, CCB_PLUT = 12, CCB_XPOS = 16,
                   CCB_YPOS = 20, CCB_HDX = 24, CCB_HDY = 28, CCB_VDX = 32, CCB_VDY = 36,
                   CCB_HDDX = 40, CCB_HDDY = 44, CCB_PIXC = 48, CCB_PRE0 = 52, CCB_PRE1 = 56,
                   CCB_WIDTH = 60, CCB_HEIGHT = 64;
constexpr uint32_t CCB_SKIP = 0x80000000u, CCB_LAST = 0x40000000u, CCB_NPABS = 0x20000000u,
                   CCB_SPABS = 0x10000000u, CCB_PPABS = 0x08000000u;

// The compiler's frame of a routine starting at entry (stmfd at entry + 4, so the stored pc
// word is entry + 16), followed by the stack-limit check.
inline void hud_enter(GuestContext* c, uint32_t entry, uint32_t mask)
{
    frame_enter(c, mask, entry + 16);
    stack_check(c, entry + 24);
}

// kprintf (SWI 0x1000e) of a format of the game image with one argument.
inline void hud_kprintf(GuestContext* c, uint32_t format, uint32_t arg)
{
    c->r[0] = format;
    c->r[1] = arg;
    rt_swi(c, 0x1000e);
}

// SendSmallMsg (SWI 0x10010): port, message, command, argument; r0 is the result.
inline uint32_t hud_send(GuestContext* c, uint32_t port, uint32_t msg, uint32_t cmd, uint32_t arg)
{
    c->r[0] = port;
    c->r[1] = msg;
    c->r[2] = cmd;
    c->r[3] = arg;
    rt_swi(c, 0x10010);
    return c->r[0];
}

// 16-bit game fields: two bytes, high byte first.
inline int32_t hud_s16(uint32_t a)
{
    return int16_t(uint16_t(rd8(a) << 8 | rd8(a + 1)));
}
inline uint32_t hud_u16(uint32_t a)
{
    return rd8(a) << 8 | rd8(a + 1);
}
inline void hud_w16(uint32_t a, uint32_t v)
{
    wr8(a, v >> 8);
    wr8(a + 1, v);
}
