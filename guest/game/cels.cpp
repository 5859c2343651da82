// The cel helpers of the HUD: the loader of the HUD cel file, the walk over its chunks that hands
// out cels and makes the CCB of one frame, draw-chain linking, placing, showing, the number
// displays on digit cels and the grey conversion of a packed 16-bit cel.
#include "guest/game/hud_calls.h"

namespace {

// The words of the game image that hold the five chunk tags.
constexpr uint32_t TAG_ANIM = 0x204ca4, TAG_CCB = 0x204ca8, TAG_EXTRA = 0x204e28,
                   TAG_PLUT = 0x204e2c, TAG_PIXELS = 0x204e5c;

uint32_t cel_file_state()
{
    return ldr(0x204b64);
}

bool chunk_is(uint32_t p, uint32_t tag_word)
{
    return ldr(p) == ldr(tag_word);
}

// The chunk after the one at p, or 0 when the chunk at p cannot be walked over: a size below the
// header's 8 bytes (the zero fill behind the file) or a successor that is not after it (or lies
// outside guest memory) would keep a walk in place or send it back for ever.
uint32_t chunk_next(uint32_t p)
{
    uint32_t size = ldr(p + 4);
    if (size < 8)
        return 0;
    uint32_t next = (p + size + 3) & ~3u;
    if (next <= p || next >= GUEST_MEM_SIZE)
        return 0;
    return next;
}

}  // namespace

// Loads the HUD cel file: r0 the caller's small message, r1 the SegmentDescriptor of the file in
// the stream file. Allocates the file's length rounded up to 2048 bytes, zeroed, asks the stream
// reader for a direct read into it (command 12) and waits for the reply; the cursor of
// CelFileState then stands at the file's first cel. Called once by the HUD set-up.
void f_4af0(GuestContext* c)
{
    hud_enter(c, 0x204af0, reg_range(4, 7));
    uint32_t msg = c->r[0];
    uint32_t desc = c->r[1];
    c->r[SP] -= 8;  // the DirectReadRequest lives in this frame
    uint32_t request = c->r[SP];
    uint32_t rec = call_at(c, G_LOOKUP_ITEM, 0x204b14, msg);
    uint32_t reply_port = rec != 0 ? ldr(rec + 36) : 0;
    uint32_t size = (ldr(desc + 4) + 2047) & ~2047u;
    uint32_t buffer = call_at(c, G_ZALLOC, 0x204b24, size, 0x40000);
    uint32_t state = cel_file_state();
    wr32(state + 0, buffer);
    if (buffer == 0) {
        hud_kprintf(c, 0x204b68, 0);
        frame_leave(c, reg_range(4, 7));
        return;
    }
    wr32(request + 0, desc);
    wr32(request + 4, buffer);
    int32_t r = int32_t(hud_send(c, ldr(ldr(0x204c00)), msg, 12, request));
    if (r < 0) {
        hud_kprintf(c, 0x204c24, 0x204c04);
        call_at(c, G_SYSERR, 0x204b40, uint32_t(r));
        // No request is in flight, so no reply will come: waiting would block for good. The
        // cursor goes to the buffer, which holds no cel.
        wr32(state + 4, buffer);
        frame_leave(c, reg_range(4, 7));
        return;
    }
    call_at(c, G_WAIT_REPLY, 0x204b50, msg, reply_port);
    wr32(state + 4, buffer);
    frame_leave(c, reg_range(4, 7));
}

// Hands out the next cel of the loaded file: r0 the peek flag (byte). Returns the cel's
// animation chunk, or its CCB chunk for a plain cel, or 0 when the cursor is not at a cel;
// unless peeking, the cursor moves on to the next cel. A walk that meets a chunk it cannot pass
// leaves the cursor on it, so later requests answer 0. Called by the HUD set-up.
void f_4c40(GuestContext* c)
{
    uint32_t peek = c->r[0] & 0xff;
    uint32_t state = cel_file_state();
    uint32_t p = ldr(state + 4);
    uint32_t result = 0;
    if (chunk_is(p, TAG_ANIM)) {
        result = p;
        p = chunk_next(p);
        if (p == 0) {
            c->r[0] = 0;
            return;
        }
    }
    if (!chunk_is(p, TAG_CCB) || chunk_next(p) == 0) {
        c->r[0] = 0;
        return;
    }
    if (result == 0)
        result = p;
    if (peek == 0) {
        uint32_t q = chunk_next(p);
        for (;;) {
            if (chunk_is(q, TAG_CCB) || chunk_is(q, TAG_ANIM))
                break;
            uint32_t next = chunk_next(q);
            if (next == 0)
                break;
            q = next;
        }
        wr32(state + 4, q);
    }
    c->r[0] = result;
}

// Makes the CCB of one frame of a cel: r0 the cel (as f_4c40 hands it out), r1 the frame number
// (ignored for a plain cel). Sets the CCB's PLUT pointer (when the cel has a PLUT chunk) and its
// source pointer to that frame's pixels, both absolute, and returns the CCB, which is the cel's
// one CCB inside the loaded file; 0 when the chunks do not fit. Called by the HUD set-up and the
// per-tick displays.
void f_4d30(GuestContext* c)
{
    uint32_t p = c->r[0];
    int32_t frame = int32_t(c->r[1]);
    bool anim = false;
    c->r[0] = 0;
    if (chunk_is(p, TAG_ANIM)) {
        anim = true;
        if ((p = chunk_next(p)) == 0)
            return;
    }
    if (!chunk_is(p, TAG_CCB))
        return;
    uint32_t ccb = p + 12;
    if ((p = chunk_next(p)) == 0)
        return;
    if (chunk_is(p, TAG_EXTRA) && (p = chunk_next(p)) == 0)
        return;
    if (chunk_is(p, TAG_PLUT)) {
        wr32(ccb + CCB_PLUT, p + 12);
        wr32(ccb + CCB_FLAGS, ldr(ccb + CCB_FLAGS) | CCB_PPABS);
        if ((p = chunk_next(p)) == 0)
            return;
    }
    if (chunk_is(p, TAG_EXTRA) && (p = chunk_next(p)) == 0)
        return;
    if (anim) {
        for (int32_t i = 0; i < frame; i++) {
            if (!chunk_is(p, TAG_PIXELS) || (p = chunk_next(p)) == 0)
                return;
        }
    }
    if (!chunk_is(p, TAG_PIXELS) || chunk_next(p) == 0)
        return;
    wr32(ccb + CCB_SOURCE, p + 8);
    wr32(ccb + CCB_FLAGS, ldr(ccb + CCB_FLAGS) | CCB_SPABS);
    c->r[0] = ccb;
}

// Links CCB b after CCB a in a draw chain (r0 a, r1 b): b takes a's successor, or the end of the
// chain when a was last. With b = 0, a becomes the last cel. Called by the HUD set-up.
void f_4eb4(GuestContext* c)
{
    uint32_t a = c->r[0];
    uint32_t b = c->r[1];
    // CCB 0 is no cel: a failed allocation of the set-up leaves it, and nothing is linked to it.
    if (a == 0)
        return;
    uint32_t af = ldr(a + CCB_FLAGS);
    if (b == 0) {
        wr32(a + CCB_NEXT, 0);
        wr32(a + CCB_FLAGS, af | CCB_LAST);
        return;
    }
    if (!(af & CCB_LAST) && ldr(a + CCB_NEXT) == b) {
        // b already follows a: taking b's successor from a would cut the chain after b, so b
        // is left alone and only a's own link is made absolute.
        wr32(a + CCB_FLAGS, af | CCB_NPABS);
        return;
    }
    wr32(b + CCB_NEXT, 0);
    uint32_t bf = ldr(b + CCB_FLAGS) | CCB_LAST;
    if (!(af & CCB_LAST)) {
        wr32(b + CCB_NEXT, ldr(a + CCB_NEXT));
        bf = (bf | CCB_NPABS) & ~CCB_LAST;
    }
    wr32(b + CCB_FLAGS, bf);
    wr32(a + CCB_NEXT, b);
    wr32(a + CCB_FLAGS, (ldr(a + CCB_FLAGS) | CCB_NPABS) & ~CCB_LAST);
}

// Places a CCB at whole pixels (r0 CCB, r1 x, r2 y, r3 the horizontal-flip flag byte): a flipped
// cel is drawn leftward from x + its width with a negative HDX, an unflipped one rightward from
// x with a positive HDX. Called by the set-up and the per-tick code.
void f_4f5c(GuestContext* c)
{
    uint32_t ccb = c->r[0];
    if (ccb == 0)
        return;
    uint32_t x = c->r[1];
    int32_t hdx = int32_t(ldr(ccb + CCB_HDX));
    if (c->r[3] & 0xff) {
        x += ldr(ccb + CCB_WIDTH);
        if (hdx > 0)
            wr32(ccb + CCB_HDX, uint32_t(-hdx));
    } else if (hdx < 0) {
        wr32(ccb + CCB_HDX, uint32_t(-hdx));
    }
    wr32(ccb + CCB_XPOS, x << 16);
    wr32(ccb + CCB_YPOS, c->r[2] << 16);
}

// Places a CCB with its four deltas: r0 CCB, r1 x, r2 y, r3 hdx, and hdy, vdx, vdy on the stack
// (16.16; HDX and HDY go into the CCB as 12.20). Called by the shot drawing.
void f_4fdc(GuestContext* c)
{
    uint32_t ccb = c->r[0];
    if (ccb == 0)
        return;
    uint32_t sp = c->r[SP];
    wr32(ccb + CCB_XPOS, c->r[1] << 16);
    wr32(ccb + CCB_YPOS, c->r[2] << 16);
    wr32(ccb + CCB_HDX, c->r[3] << 4);
    wr32(ccb + CCB_HDY, ldr(sp + 0) << 4);
    wr32(ccb + CCB_VDX, ldr(sp + 4));
    wr32(ccb + CCB_VDY, ldr(sp + 8));
}

// Shows (r1 byte non-zero) or hides the CCB in r0 through its skip bit. Called all over the HUD.
void f_5038(GuestContext* c)
{
    uint32_t ccb = c->r[0];
    if (ccb == 0)
        return;
    uint32_t flags = ldr(ccb + CCB_FLAGS);
    if (c->r[1] & 0xff)
        flags &= ~CCB_SKIP;
    else
        flags |= CCB_SKIP;
    wr32(ccb + CCB_FLAGS, flags);
}

// Sets the source pointer of the CCB in r0 to the pixel data in r1. Called by the per-tick code.
void f_5080(GuestContext* c)
{
    uint32_t ccb = c->r[0];
    if (ccb == 0)
        return;
    wr32(ccb + CCB_SOURCE, c->r[1]);
}

namespace {

// Puts v on count digit CCBs (entry 0 the units digit): leading zeros, and every digit of 0,
// show the blank digit image.
void put_digits(uint32_t v, uint32_t ccbs, int count)
{
    uint32_t images = ldr(0x205124);
    for (int i = 0; i < count; i++) {
        uint32_t d = 10;
        if (v != 0) {
            d = v % 10;
            v /= 10;
        }
        uint32_t ccb = ldr(ccbs + 4 * uint32_t(i));
        if (ccb != 0)
            wr32(ccb + CCB_SOURCE, ldr(images + 4 * d));
    }
}

}  // namespace

// Shows the unsigned value in r0 on the five points digits. Called by the points display.
void f_50a8(GuestContext* c)
{
    put_digits(c->r[0], ldr(0x205128), 5);
}

// Shows the unsigned value in r0 on the seven bonus digits. Called by the bonus display.
void f_5140(GuestContext* c)
{
    put_digits(c->r[0], ldr(0x2051bc), 7);
}

// Replaces the big-endian 16-bit pixel at r0 by the grey of its blue component, looked up in
// the grey table. Called by the cel greying.
void f_51d8(GuestContext* c)
{
    uint32_t p = c->r[0];
    uint32_t blue = rd8(p + 1) & 31;
    uint32_t g = rd8(ldr(0x205214) + blue);
    uint32_t v = ((g << 5) | (g * 1025)) & 0xffff;
    wr8(p, v >> 8);
    wr8(p + 1, v);
}

// Turns every pixel of a packed, uncoded 16-bit cel with its preamble in the CCB (r0) into grey,
// row by row and packet by packet; any other cel is refused with a message. Called by the HUD
// set-up for the overlay cel.
void f_5238(GuestContext* c)
{
    hud_enter(c, 0x205238, reg_range(4, 9));
    uint32_t ccb = c->r[0];
    uint32_t flags = ldr(ccb + CCB_FLAGS);
    uint32_t pre0 = ldr(ccb + CCB_PRE0);
    if (!(flags & 0x00400000) || !(flags & 0x00000200) || (pre0 & 7) != 6 || !(pre0 & 0x10)) {
        hud_kprintf(c, 0x2052a4, 0);
        frame_leave(c, reg_range(4, 9));
        return;
    }
    uint32_t rows = ((pre0 >> 6) & 1023) + 1;
    uint32_t p = ldr(ccb + CCB_SOURCE);
    for (uint32_t row = 0; row < rows; row++) {
        uint32_t next = p + 4 * ((rd8(p) << 8 | rd8(p + 1)) + 2);
        uint32_t q = p + 2;
        while (q < next) {
            uint32_t packet = rd8(q);
            q += 1;
            uint32_t type = packet >> 6;
            uint32_t count = (packet & 63) + 1;
            if (type == 0)
                break;
            if (type == 3) {
                call(c, f_51d8, 0x205270, q);
                q += 2;
            } else if (type == 1) {
                for (uint32_t k = 0; k < count; k++) {
                    call(c, f_51d8, 0x205290, q);
                    q += 2;
                }
            }
        }
        p = next;
    }
    frame_leave(c, reg_range(4, 9));
}
