// What the sound player and the game's sound effects share: the guest addresses of the library
// routines they call, the system calls they make, the fields of the records they keep and the
// reports built on the calls of guest/calls.h.
#pragma once

#include <cstdint>

#include "guest/calls.h"
#include "guest/functions.h"
#include "guest/guest.h"

// Library routines, called by guest address through the function table.
constexpr uint32_t SND_LOOKUP_ITEM = 0x2001ac;     // LookupItem(item)
constexpr uint32_t SND_WAIT_PORT = 0x200224;       // WaitPort(port, message)
constexpr uint32_t SND_DIVIDE = 0x2002cc;          // signed division (divisor, dividend)
constexpr uint32_t SND_NEW_SMALL_MSG = 0x20f98c;   // small message (reply port)
constexpr uint32_t SND_WAIT_REPLY = 0x20fa08;      // wait for the reply (message, reply port)
constexpr uint32_t SND_BE_WORD = 0x20fad8;         // big-endian word at any alignment
constexpr uint32_t SND_ZEROED_ALLOC = 0x20fb28;    // zeroed allocation (size, flags)
constexpr uint32_t SND_TIMER_IOREQ = 0x21e580;
constexpr uint32_t SND_VBL_WAIT = 0x21e9e4;        // (IOReq, fields)
constexpr uint32_t SND_OPEN_AUDIO = 0x21eb0c;
constexpr uint32_t SND_LOAD_INSTRUMENT = 0x21ec08;
constexpr uint32_t SND_LOAD_INS_TEMPLATE = 0x21ec24;
constexpr uint32_t SND_MAKE_SAMPLE = 0x21eccc;     // (size, tags)
constexpr uint32_t SND_ATTACH_SAMPLE = 0x21ed14;   // (instrument, sample, hook name)
constexpr uint32_t SND_DETACH_SAMPLE = 0x21ed38;   // (attachment)
constexpr uint32_t SND_ALLOC_INSTRUMENT = 0x21ed5c;
constexpr uint32_t SND_GRAB_KNOB = 0x21ed6c;       // (instrument, knob name)
constexpr uint32_t SND_SLEEP_UNTIL = 0x21ed90;     // SleepUntilTime(cue, time)
constexpr uint32_t SND_OWN_AUDIO_CLOCK = 0x21edc0;
constexpr uint32_t SND_AUDIO_TIME = 0x21edd8;      // GetAudioTime()
constexpr uint32_t SND_AUDIO_ITEM_INFO = 0x21ee14; // GetAudioItemInfo(item, tags)
constexpr uint32_t SND_DELETE_AUDIO_ITEM = 0x21ee8c;
constexpr uint32_t SND_PRINT_ERROR = 0x21f3b8;     // system error text of a code
constexpr uint32_t SND_MEMSET = 0x21f480;          // (address, byte, count)
constexpr uint32_t SND_MEMCPY = 0x21f498;          // (destination, source, count)
constexpr uint32_t SND_NEW_PORT = 0x21f4e8;        // message port (name, priority, signal)

// System calls.
constexpr uint32_t SND_SWI_CREATE_SIZED_ITEM = 0x10000;
constexpr uint32_t SND_SWI_WAIT_SIGNAL = 0x10001;
constexpr uint32_t SND_SWI_SEND_SIGNAL = 0x10002;
constexpr uint32_t SND_SWI_KPRINTF = 0x1000e;
constexpr uint32_t SND_SWI_SEND_SMALL_MSG = 0x10010;
constexpr uint32_t SND_SWI_REPLY_SMALL_MSG = 0x10012;
constexpr uint32_t SND_SWI_GET_MSG = 0x10013;
constexpr uint32_t SND_SWI_ALLOC_SIGNAL = 0x10015;
constexpr uint32_t SND_SWI_TWEAK_KNOB = 0x40000;
constexpr uint32_t SND_SWI_START_INSTRUMENT = 0x40001;
constexpr uint32_t SND_SWI_STOP_INSTRUMENT = 0x40003;
constexpr uint32_t SND_SWI_CONNECT = 0x40008;
constexpr uint32_t SND_SWI_SET_AUDIO_RATE = 0x4000f;
constexpr uint32_t SND_SWI_SET_ITEM_INFO = 0x4001b;
constexpr uint32_t SND_SWI_WHERE_ATTACHMENT = 0x4001e;

// Message and port fields.
constexpr uint32_t SND_MSG_FLAGS = 11;  // the small bit has the value 4
constexpr uint32_t SND_MSG_REPLY_PORT = 36;
constexpr uint32_t SND_MSG_VALUE1 = 44;
constexpr uint32_t SND_MSG_VALUE2 = 48;
constexpr uint32_t SND_PORT_SIGNAL = 36;

// kprintf of a format and one argument.
inline void sprint(GuestContext* c, uint32_t format, uint32_t arg)
{
    swi(c, SND_SWI_KPRINTF, format, arg);
}

// A report: kprintf of the format and the message, then the system error text of the code.
inline void sreport(GuestContext* c, uint32_t ret, uint32_t format, uint32_t message,
                    uint32_t code)
{
    sprint(c, format, message);
    call_at(c, SND_PRINT_ERROR, ret, code);
}

// A report when a result is negative; returns the result.
inline uint32_t scheck(GuestContext* c, uint32_t r, uint32_t ret, uint32_t format,
                       uint32_t message)
{
    if (int32_t(r) < 0)
        sreport(c, ret, format, message, r);
    return r;
}

// Signed division through the guest's division routine: dividend / divisor, truncated.
inline int32_t sdiv(GuestContext* c, uint32_t ret, int32_t dividend, int32_t divisor)
{
    return int32_t(call_at(c, SND_DIVIDE, ret, uint32_t(divisor), uint32_t(dividend)));
}

// A knob of an instrument set to a value: GrabKnob, TweakKnob, delete the knob; each failure
// reported with the format and its own message.
inline void sknob(GuestContext* c, uint32_t ret, uint32_t instrument, uint32_t name,
                  uint32_t value, uint32_t format, uint32_t grab_text, uint32_t tweak_text,
                  uint32_t delete_text)
{
    uint32_t knob = call_at(c, SND_GRAB_KNOB, ret, instrument, name);
    scheck(c, knob, ret + 4, format, grab_text);
    scheck(c, swi(c, SND_SWI_TWEAK_KNOB, knob, value), ret + 8, format, tweak_text);
    scheck(c, call_at(c, SND_DELETE_AUDIO_ITEM, ret + 12, knob), ret + 16, format, delete_text);
}
