// The HUD set-up: loads the HUD cel file, takes its sixteen cels, makes the CCBs, frame tables
// and cel instances of every HUD display, asks the video player for its frame cels, makes the
// two target-marker cels and links everything into the three draw chains.
#include "guest/game/hud_calls.h"

namespace {

uint32_t startup_record()
{
    return ldr(0x21b17c);
}

// Fills a frame table with the source pointers of frames 0..count-1 of a cel; returns the CCB of
// the last frame made (the template of the cel's instances).
uint32_t frame_table(GuestContext* c, uint32_t cel, uint32_t table, int count, uint32_t ret)
{
    uint32_t ccb = 0;
    for (int f = 0; f < count; f++) {
        ccb = call(c, f_4d30, ret, cel, uint32_t(f));
        wr32(table + 4 * uint32_t(f), ccb != 0 ? ldr(ccb + CCB_SOURCE) : 0);
    }
    return ccb;
}

// A copy of the template CCB, or 0 when there is no template or the copy failed.
uint32_t copy_cel(GuestContext* c, uint32_t tmpl, uint32_t ret)
{
    if (tmpl == 0)
        return 0;
    return call_at(c, G_CCB_COPY, ret, tmpl);
}

// count hidden copies of the template into the instance table.
void hidden_copies(GuestContext* c, uint32_t tmpl, uint32_t table, int count, uint32_t ret)
{
    for (int i = 0; i < count; i++) {
        uint32_t copy = copy_cel(c, tmpl, ret);
        wr32(table + 4 * uint32_t(i), copy);
        call(c, f_5038, ret + 8, copy, 0);
    }
}

// Links the cels of a chain one after the other and ends the chain at the last one; cels that
// were not made (0) are left out. Returns the first cel linked (0 for none).
uint32_t link_chain(GuestContext* c, const uint32_t* cels, int count, uint32_t ret)
{
    uint32_t head = 0, prev = 0;
    for (int i = 0; i < count; i++) {
        if (cels[i] == 0)
            continue;
        if (prev != 0)
            call(c, f_4eb4, ret, prev, cels[i]);
        else
            head = cels[i];
        prev = cels[i];
    }
    if (prev != 0)
        call(c, f_4eb4, ret + 4, prev, 0);
    return head;
}

}  // namespace

// Builds every HUD cel of the game, once, on the main thread: called by the game's main after the
// video player has been configured.
void f_1b454(GuestContext* c)
{
    hud_enter(c, 0x21b454, reg_range(4, 10));
    uint32_t sr = startup_record();

    // Open operamath.
    int32_t r = int32_t(call_at(c, G_OPEN_MATH, 0x21b488));
    if (r < 0) {
        hud_kprintf(c, 0x21b194, 0x21b84c);
        call_at(c, G_SYSERR, 0x21b498, uint32_t(r));
    }

    // The cel file and its sixteen cels.
    call(c, f_4af0, 0x21b4a8, ldr(sr + 4), ldr(0x21b868));
    for (uint32_t i = 0; i < 11; i++)
        wr32(sr + 884 + 4 * i, call(c, f_4c40, 0x21b4b8, 0));
    static const uint16_t later[] = {932, 936, 928, 940};
    for (uint16_t off : later)
        wr32(sr + off, call(c, f_4c40, 0x21b4c8, 0));
    wr32(sr + 944, call(c, f_4c40, 0x21b4d8, 1));

    // CCBs of frame 0.
    wr32(sr + 952, call(c, f_4d30, 0x21b4e8, ldr(sr + 888), 0));
    uint32_t ccb = call(c, f_4d30, 0x21b4f8, ldr(sr + 884), 0);
    wr32(sr + 956, ccb);
    wr32(sr + 1192, 0x05800500);
    if (ccb != 0)
        wr32(ccb + CCB_PIXC, ldr(sr + 1192));
    wr32(sr + 960, call(c, f_4d30, 0x21b508, ldr(sr + 892), 0));
    wr32(sr + 964, call(c, f_4d30, 0x21b518, ldr(sr + 896), 0));
    wr32(sr + 968, call(c, f_4d30, 0x21b528, ldr(sr + 900), 0));
    wr32(sr + 972, call(c, f_4d30, 0x21b538, ldr(sr + 904), 0));
    uint32_t array = ldr(0x21b86c);
    wr32(array + 0, call(c, f_4d30, 0x21b548, ldr(sr + 928), 0));
    ccb = call(c, f_4d30, 0x21b558, ldr(sr + 940), 0);
    wr32(sr + 992, ccb);
    if (ccb != 0) {
        wr32(ccb + CCB_PIXC, 0xDF00DF00);
        call(c, f_5238, 0x21b568, ccb);
    }
    ccb = call(c, f_4d30, 0x21b578, ldr(sr + 932), 0);
    wr32(sr + 988, ccb);

    // +988 centred on the screen, turned by angle 0.
    if (ccb != 0) {
        uint32_t cs = call_at(c, G_COS, 0x21b588, 0);
        uint32_t sn = call_at(c, G_SIN, 0x21b598, 0);
        uint32_t w = ldr(ccb + CCB_WIDTH) << 15;
        uint32_t h = ldr(ccb + CCB_HEIGHT) << 15;
        uint32_t wc = call_at(c, G_MULSF16, 0x21b5a8, w, cs);
        uint32_t hs = call_at(c, G_MULSF16, 0x21b5b8, h, sn);
        wr32(ccb + CCB_XPOS, 0xA00000 - wc - hs);
        uint32_t hc = call_at(c, G_MULSF16, 0x21b5c8, h, cs);
        uint32_t ws = call_at(c, G_MULSF16, 0x21b5d8, w, sn);
        wr32(ccb + CCB_YPOS, 0x780000 - hc + ws);
        wr32(ccb + CCB_VDX, sn);
        wr32(ccb + CCB_VDY, cs);
        wr32(ccb + CCB_HDX, cs << 4);
        wr32(ccb + CCB_HDY, (0u - sn) << 4);
        wr32(ccb + CCB_PIXC, ldr(0x21b870));
    }

    // +1176 centred and shown, the end of a chain of its own.
    ccb = call(c, f_4d30, 0x21b5e8, ldr(sr + 944), 0);
    wr32(sr + 1176, ccb);
    if (ccb != 0) {
        wr32(ccb + CCB_XPOS, 0xA00000 - ldr(ccb + CCB_WIDTH) * 0x8000);
        wr32(ccb + CCB_YPOS, 0x780000 - ldr(ccb + CCB_HEIGHT) * 0x8000);
        call(c, f_5038, 0x21b5f8, ccb, 1);
        wr32(ccb + CCB_FLAGS, ldr(ccb + CCB_FLAGS) | CCB_LAST);
    }

    // Digits: the frame table of the eleven digit images, then the points and bonus digits.
    uint32_t tmpl = frame_table(c, ldr(sr + 908), ldr(0x21b8a8), 11, 0x21b608);
    uint32_t points = ldr(0x21b904);
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t copy = copy_cel(c, tmpl, 0x21b618);
        wr32(points + 4 * i, copy);
        call(c, f_4f5c, 0x21b628, copy, 113 - 7 * i, 208, 0);
    }
    uint32_t bonus = ldr(0x21b954);
    for (uint32_t i = 0; i < 7; i++) {
        uint32_t copy = copy_cel(c, tmpl, 0x21b638);
        wr32(bonus + 4 * i, copy);
        call(c, f_4f5c, 0x21b648, copy, 235 - 6 * i, 208, 0);
    }

    // Flyers, the two shot looks, approachers and the companion.
    tmpl = frame_table(c, ldr(sr + 912), ldr(0x21b99c), 30, 0x21b658);
    hidden_copies(c, tmpl, ldr(0x21b9ec), 3, 0x21b668);
    tmpl = frame_table(c, ldr(sr + 916), ldr(0x21ba34), 4, 0x21b678);
    hidden_copies(c, tmpl, ldr(0x21ba84), 2, 0x21b688);
    tmpl = frame_table(c, ldr(sr + 936), ldr(0x21bacc), 4, 0x21b698);
    hidden_copies(c, tmpl, ldr(0x21bb1c), 2, 0x21b6a8);
    tmpl = frame_table(c, ldr(sr + 920), ldr(0x21bb64), 36, 0x21b6b8);
    hidden_copies(c, tmpl, ldr(0x21bbb4), 4, 0x21b6c8);
    tmpl = frame_table(c, ldr(sr + 924), ldr(0x21bbfc), 67, 0x21b6d8);
    uint32_t copy = copy_cel(c, tmpl, 0x21b6e8);
    wr32(sr + 1164, copy);
    call(c, f_5038, 0x21b6f8, copy, 0);
    copy = copy_cel(c, tmpl, 0x21b708);
    wr32(sr + 1168, copy);
    call(c, f_5038, 0x21b718, copy, 0);

    // The meters.
    call(c, f_5038, 0x21b728, ldr(sr + 960), 0);
    call(c, f_4f5c, 0x21b738, ldr(sr + 964), 134, 190, 0);
    call(c, f_5038, 0x21b748, ldr(sr + 964), 0);
    call(c, f_4f5c, 0x21b758, ldr(sr + 968), 134, 183, 0);
    call(c, f_4f5c, 0x21b768, ldr(sr + 972), 133, 218, 0);

    // The cel array: two copies of entry 0, all three hidden.
    uint32_t first = ldr(array + 0);
    wr32(array + 4, copy_cel(c, first, 0x21b778));
    wr32(array + 8, copy_cel(c, first, 0x21b788));
    for (uint32_t k = 0; k < 3; k++)
        call(c, f_5038, 0x21b798, ldr(array + 4 * k), 0);

    // The video player's frame cels (video command 12).
    wr32(sr + 1172, 0);
    r = int32_t(hud_send(c, ldr(ldr(0x21b268)), ldr(sr + 4), 12, 0));
    if (r < 0) {
        hud_kprintf(c, 0x21bda0, 0x21bd84);
        call_at(c, G_SYSERR, 0x21b7a8, uint32_t(r));
        // Nothing was sent, so no reply will come: the set-up goes on without frame cels.
    } else {
        call_at(c, G_WAIT_REPLY, 0x21b7b8, ldr(sr + 4), ldr(sr + 8));
        uint32_t rec = call_at(c, G_LOOKUP_ITEM, 0x21b7c8, ldr(sr + 4));
        if (rec == 0) {
            hud_kprintf(c, 0x21bda0, 0x21bdcc);
            call_at(c, G_SYSERR, 0x21b7d8, 0xffffffffu);
        } else {
            wr32(sr + 1172, ldr(rec + 44));
        }
    }

    // The target markers.
    call(c, f_1d220, 0x21b7e8, ldr(0x21be98), ldr(0x21be94));
    call(c, f_5038, 0x21b7f8, ldr(sr + 1180), 0);
    call(c, f_5038, 0x21b808, ldr(sr + 1184), 0);

    // The three draw chains.
    uint32_t overlay[35];
    int n = 0;
    uint32_t frames = ldr(sr + 1172);
    for (uint32_t k = 0; k < 3; k++)
        overlay[n++] = frames != 0 ? frames + 68 * k : 0;
    for (uint32_t i = 0; i < 3; i++)
        overlay[n++] = ldr(ldr(0x21b9ec) + 4 * i);
    for (uint32_t i = 0; i < 4; i++)
        overlay[n++] = ldr(ldr(0x21bbb4) + 4 * i);
    overlay[n++] = ldr(sr + 1164);
    for (uint32_t i = 0; i < 2; i++)
        overlay[n++] = ldr(ldr(0x21ba84) + 4 * i);
    for (uint32_t i = 0; i < 2; i++)
        overlay[n++] = ldr(ldr(0x21bb1c) + 4 * i);
    static const uint16_t meters[] = {960, 992, 956, 964, 968, 972};
    for (uint16_t off : meters)
        overlay[n++] = ldr(sr + off);
    for (uint32_t i = 0; i < 5; i++)
        overlay[n++] = ldr(points + 4 * i);
    for (uint32_t i = 0; i < 7; i++)
        overlay[n++] = ldr(bonus + 4 * i);
    overlay[n++] = ldr(sr + 1180);
    overlay[n++] = ldr(sr + 1184);
    // The overlay chain's head is the first cel linked: the first frame cel when there are any.
    wr32(sr + 948, link_chain(c, overlay, n, 0x21b818));
    uint32_t cel_array[3] = {ldr(array + 0), ldr(array + 4), ldr(array + 8)};
    link_chain(c, cel_array, 3, 0x21b828);
    uint32_t third[2] = {ldr(sr + 952), ldr(sr + 1168)};
    link_chain(c, third, 2, 0x21b838);

    call_at(c, G_SET_MARKERS, 0x21b848, 0);
    frame_leave(c, reg_range(4, 10));
}

// Makes the two 8 x 8 target-marker cels: r0 and r1 the addresses of the variables that receive
// them (0 when not made). Both share one block of 64 bytes of pixels and a 4-byte PLUT copied
// from the game image. Called by the HUD set-up.
void f_1d220(GuestContext* c)
{
    hud_enter(c, 0x21d220, reg_range(4, 7));
    uint32_t vars[2] = {c->r[0], c->r[1]};
    wr32(vars[0], 0);
    wr32(vars[1], 0);
    uint32_t data = call_at(c, G_ZALLOC, 0x21d248, 68, 0x40000);
    if (data == 0) {
        frame_leave(c, reg_range(4, 7));
        return;
    }
    call_at(c, G_MEMCPY, 0x21d260, data, ldr(0x21d294), 64);
    call_at(c, G_MEMCPY, 0x21d274, data + 64, ldr(0x21d298), 4);
    for (int k = 0; k < 2; k++) {
        uint32_t ccb = call_at(c, G_ZALLOC, 0x21d2a8, 68, 0x40000);
        wr32(vars[k], ccb);
        if (ccb == 0)
            break;
        wr32(ccb + CCB_FLAGS, ldr(0x21d36c));
        wr32(ccb + CCB_NEXT, 0);
        wr32(ccb + CCB_SOURCE, data);
        wr32(ccb + CCB_PLUT, data + 64);
        wr32(ccb + CCB_XPOS, 0);
        wr32(ccb + CCB_YPOS, 0);
        wr32(ccb + CCB_HDX, 0x00100000);
        wr32(ccb + CCB_HDY, 0);
        wr32(ccb + CCB_VDX, 0);
        wr32(ccb + CCB_VDY, 0x00010000);
        wr32(ccb + CCB_HDDX, 0);
        wr32(ccb + CCB_HDDY, 0);
        wr32(ccb + CCB_PIXC, 0x1F001F00);
        wr32(ccb + CCB_PRE0, 0x000001C1);
        wr32(ccb + CCB_PRE1, 0x00001000 | 7);
        wr32(ccb + CCB_WIDTH, 8);
        wr32(ccb + CCB_HEIGHT, 8);
    }
    frame_leave(c, reg_range(4, 7));
}
