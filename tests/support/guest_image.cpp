/*
 * Collects declarations of records, words, strings and bytes, then lays them into the guest's game
 * image in one step. The gi_ functions only queue rows and records; gi_build places the records,
 * turns each row into a span of bytes, checks the spans against each other and writes them only
 * when there is no fault. It also keeps a snapshot of the image, which gi_stray_writes compares
 * with memory after a test, while gi_verify works from the rows themselves. Queuing anything more
 * clears the built flag, and gi_addr then fails until the next build.
 */
#include "tests/support/guest_image.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "runtime/rt_core.h"

namespace {

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

std::string label(const GuestImage& img, const std::string& what)
{
    return img.area + ": " + what;
}

// Gives the first record of the name. The pointer goes stale when a record is added to the vector.
GiRecord* find_record(GuestImage& img, const std::string& name)
{
    for (GiRecord& r : img.records) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

// The lookup changes nothing; the cast only lets both forms share one loop.
const GiRecord* find_record(const GuestImage& img, const std::string& name)
{
    return find_record(const_cast<GuestImage&>(img), name);
}

// The guest reads words high byte first, so 0x12345678 becomes 12 34 56 78 whatever the host's
// byte order.
std::vector<uint8_t> be_bytes(uint32_t v)
{
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// One span of image bytes that a record or row names, with the bytes it puts there (empty for a
// record's own extent, which only reserves its bytes).
struct Span {
    uint32_t addr;
    uint32_t size;
    std::vector<uint8_t> bytes;
    std::string label;
    bool record;       // a record's extent: rows filling the record lie inside it
    std::string name;  // the record's name (an extent), or the record a row fills
};

// The value a word row puts into the image, once the records are placed.
bool row_bytes(const GuestImage& img, const GiRow& row, std::vector<uint8_t>* out,
               std::string* fault)
{
    switch (row.kind) {
    case GiKind::Word:
        *out = be_bytes(row.value);
        return true;
    // The word is a pointer into a record: for a record placed at 0x1000 and offset 8 it holds
    // 0x1008.
    case GiKind::WordRef: {
        const GiRecord* r = find_record(img, row.record);
        if (!r) {
            *fault = row.label + " names no record \"" + row.record + "\"";
            return false;
        }
        *out = be_bytes(r->addr + row.offset);
        return true;
    }
    case GiKind::RecordWord:
        // An empty ref means a literal value; otherwise the field points into the record that ref
        // names, which may be the very record it fills.
        if (!row.ref.empty()) {
            const GiRecord* r = find_record(img, row.ref);
            if (!r) {
                *fault = row.label + " names no record \"" + row.ref + "\"";
                return false;
            }
            *out = be_bytes(r->addr + row.ref_offset);
        } else {
            *out = be_bytes(row.value);
        }
        return true;
    case GiKind::RecordBytes:
    case GiKind::Bytes:
        *out = row.bytes;
        return true;
    }
    return false;
}

// The image address a row writes to, once the records are placed.
bool row_addr(const GuestImage& img, const GiRow& row, uint32_t* addr, std::string* fault)
{
    // Only rows that fill a record are relative to it; the other kinds carry their own address.
    if (row.kind != GiKind::RecordWord && row.kind != GiKind::RecordBytes) {
        *addr = row.addr;
        return true;
    }
    const GiRecord* r = find_record(img, row.record);
    if (!r) {
        *fault = row.label + " fills no record \"" + row.record + "\"";
        return false;
    }
    *addr = r->addr + row.offset;
    return true;
}

void add_row(GuestImage& img, GiRow row)
{
    // Memory no longer matches the declarations once a row is added, so the image needs another
    // gi_build.
    img.built = false;
    img.rows.push_back(std::move(row));
}

}  // namespace

void gi_area(GuestImage& img, const std::string& area)
{
    img.area = area;
}

// Declarations of one name merge, so several areas can each declare the part of a record they
// know: sizes 16 and 32 give one record of 32 bytes. An address of 0 leaves the placement to
// gi_build, and a fixed address given by either declaration holds for both.
void gi_record(GuestImage& img, const std::string& name, uint32_t size, uint32_t at)
{
    img.built = false;
    GiRecord* r = find_record(img, name);
    if (!r) {
        img.records.push_back({name, size, at, 0, label(img, "record " + name)});
        return;
    }
    r->size = std::max(r->size, size);
    if (at && r->at && at != r->at) {
        // A conflict that gi_build reports: a second record of the name, at its own address.
        img.records.push_back({name, size, at, 0, label(img, "record " + name)});
        return;
    }
    if (at)
        r->at = at;
}

void gi_field(GuestImage& img, const std::string& record, uint32_t offset, uint32_t value)
{
    add_row(img, {GiKind::RecordWord, record, offset, 0, value, "", 0, {},
                  label(img, record + "+" + std::to_string(offset))});
}

void gi_field_ref(GuestImage& img, const std::string& record, uint32_t offset,
                  const std::string& target, uint32_t target_offset)
{
    add_row(img, {GiKind::RecordWord, record, offset, 0, 0, target, target_offset, {},
                  label(img, record + "+" + std::to_string(offset) + " -> " + target + "+" +
                                 std::to_string(target_offset))});
}

void gi_field_bytes(GuestImage& img, const std::string& record, uint32_t offset,
                    const std::vector<uint8_t>& bytes)
{
    add_row(img, {GiKind::RecordBytes, record, offset, 0, 0, "", 0, bytes,
                  label(img, record + "+" + std::to_string(offset) + " bytes")});
}

void gi_field_string(GuestImage& img, const std::string& record, uint32_t offset,
                     const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The closing zero belongs to the row, so it counts in the bounds and overlap checks: "abc"
    // takes four bytes.
    bytes.push_back(0);
    add_row(img, {GiKind::RecordBytes, record, offset, 0, 0, "", 0, bytes,
                  label(img, record + "+" + std::to_string(offset) + " \"" + text + "\"")});
}

void gi_word(GuestImage& img, uint32_t addr, const std::string& record, uint32_t offset)
{
    // Here offset counts within the record pointed to, and addr is where the pointer is stored; in
    // the gi_field rows offset is the place written.
    add_row(img, {GiKind::WordRef, record, offset, addr, 0, "", 0, {},
                  label(img, "word " + hex(addr) + " -> " + record + "+" + std::to_string(offset))});
}

void gi_value(GuestImage& img, uint32_t addr, uint32_t value, const std::string& what)
{
    add_row(img, {GiKind::Word, "", 0, addr, value, "", 0, {},
                  label(img, "word " + hex(addr) + " = " + hex(value) + " (" + what + ")")});
}

void gi_string(GuestImage& img, uint32_t addr, const std::string& text)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    add_row(img, {GiKind::Bytes, "", 0, addr, 0, "", 0, bytes,
                  label(img, "string " + hex(addr) + " \"" + text + "\"")});
}

void gi_bytes(GuestImage& img, uint32_t addr, const std::vector<uint8_t>& bytes,
              const std::string& what)
{
    add_row(img, {GiKind::Bytes, "", 0, addr, 0, "", 0, bytes,
                  label(img, "data " + hex(addr) + " (" + what + ")")});
}

// Gathers every fault before giving up, so one run shows them all, and leaves guest memory and the
// snapshot as they were when there is one. An empty result means the image was written.
std::string gi_build(GuestImage& img)
{
    std::vector<std::string> faults;

    // Records of one name declared at two fixed addresses.
    for (size_t i = 0; i < img.records.size(); i++) {
        // Compares each pair once. gi_record keeps a second record of a name only when the two
        // fixed addresses differ.
        for (size_t j = 0; j < i; j++) {
            if (img.records[i].name == img.records[j].name) {
                faults.push_back(img.records[j].label + " at " + hex(img.records[j].at) +
                                 " and " + img.records[i].label + " at " + hex(img.records[i].at));
            }
        }
    }

    // Placement: declaration order, each record 8-aligned.
    uint32_t next = GI_RECORDS_START;
    for (GiRecord& r : img.records) {
        // Records with a fixed address do not move next; if one lies in the way of the placed
        // records, the overlap check reports it.
        if (r.at) {
            r.addr = r.at;
        } else {
            r.addr = next;
            // Even an empty record gets an address of its own: from an aligned next, 0 bytes
            // advance it by 8 and 10 bytes by 16.
            next = (next + std::max(r.size, 4u) + 7) & ~7u;
        }
        // The sum is made in 64 bits so that a huge size cannot wrap round and pass.
        if (r.addr < GAME_IMAGE_ADDR || uint64_t(r.addr) + r.size > GI_IMAGE_END)
            faults.push_back(r.label + " (" + std::to_string(r.size) + " bytes at " +
                             hex(r.addr) + ") does not fit in the game image");
    }

    std::vector<Span> spans;
    for (const GiRecord& r : img.records)
        spans.push_back({r.addr, r.size, {}, r.label, true, r.name});
    for (const GiRow& row : img.rows) {
        std::string fault;
        bool fill = row.kind == GiKind::RecordWord || row.kind == GiKind::RecordBytes;
        Span s{0, 0, {}, row.label, false, fill ? row.record : std::string()};
        // A row with an unknown record has no address or value, so it is reported and kept out of
        // the overlap check.
        if (!row_addr(img, row, &s.addr, &fault) || !row_bytes(img, row, &s.bytes, &fault)) {
            faults.push_back(fault);
            continue;
        }
        s.size = uint32_t(s.bytes.size());
        if (fill) {
            // This lookup cannot fail, because row_addr has already found the record.
            const GiRecord* r = find_record(img, row.record);
            // A fill row is held to its record, not to the image: a word at offset 6 of an 8-byte
            // record ends at 10 and is a fault.
            if (row.offset + s.size > r->size)
                faults.push_back(row.label + " reaches past the end of " + r->label + " (" +
                                 std::to_string(r->size) + " bytes)");
        } else if (s.addr < GAME_IMAGE_ADDR || uint64_t(s.addr) + s.size > GI_IMAGE_END) {
            faults.push_back(row.label + " lies outside the game image");
        }
        spans.push_back(std::move(s));
    }

    // Overlaps. Rows that fill a record lie inside it; two rows may name the same bytes only with
    // the same values (two areas reading one word).
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.addr != b.addr ? a.addr < b.addr : a.record > b.record;
    });
    for (size_t i = 0; i < spans.size(); i++) {
        const Span& a = spans[i];
        // With the spans sorted by start, the first one at or past the end of a finishes the
        // search, and every overlapping pair is met once.
        for (size_t j = i + 1; j < spans.size() && spans[j].addr < uint64_t(a.addr) + a.size; j++) {
            const Span& b = spans[j];
            if (a.record != b.record) {
                // A fill row inside its record is fine; any other row inside a record is not.
                const Span& rec = a.record ? a : b;
                const Span& row = a.record ? b : a;
                // Absolute rows have an empty name and so never match a record that has one; a
                // fill row that runs into another record does not match either.
                if (row.name == rec.name)
                    continue;
                faults.push_back(row.label + " overlaps " + rec.label);
                continue;
            }
            // Two records may not share a byte, whatever their rows hold.
            if (a.record) {
                faults.push_back(a.label + " overlaps " + b.label);
                continue;
            }
            // Sharing needs the same start and the same bytes. A byte row two bytes into a word is
            // a fault even when its value agrees with the word.
            bool same = a.addr == b.addr && a.bytes == b.bytes;
            if (!same)
                faults.push_back(a.label + " and " + b.label + " give " + hex(b.addr) +
                                 " different values");
        }
    }

    std::string out;
    for (const std::string& f : faults)
        out += f + "\n";
    if (!out.empty())
        return out;

    // Records first (zeroed), then every row.
    for (const GiRecord& r : img.records)
        mem_fill(r.addr, 0, r.size);
    // Zeroing after this loop would wipe the fields. The order among rows does not matter, since
    // those still overlapping here hold equal bytes.
    for (const Span& s : spans) {
        if (!s.record)
            mem_write(s.addr, s.bytes.data(), s.bytes.size());
    }
    // Reads back the whole image range, including bytes that no row or record names, so later
    // changes are measured from this moment.
    img.snapshot.resize(GI_IMAGE_END - GAME_IMAGE_ADDR);
    mem_read(img.snapshot.data(), GAME_IMAGE_ADDR, img.snapshot.size());
    img.built = true;
    return "";
}

uint32_t gi_addr(const GuestImage& img, const std::string& name)
{
    const GiRecord* r = find_record(img, name);
    if (!img.built || !r) {
        // The failure is recorded but the test runs on, with 0 as the address.
        ADD_FAILURE() << "gi_addr: " << (img.built ? "no record \"" + name + "\"" : "image not built");
        return 0;
    }
    return r->addr;
}

std::vector<std::string> gi_verify(const GuestImage& img)
{
    std::vector<std::string> changed;
    // Checks only rows with an absolute address; the fields of records may change without a
    // report.
    for (const GiRow& row : img.rows) {
        if (row.kind != GiKind::Word && row.kind != GiKind::WordRef && row.kind != GiKind::Bytes)
            continue;
        std::vector<uint8_t> want;
        std::string fault;
        if (!row_bytes(img, row, &want, &fault))
            continue;
        std::vector<uint8_t> now(want.size());
        mem_read(now.data(), row.addr, now.size());
        if (now != want) {
            char buf[32];
            // Puts the first four bytes together as a big-endian word for the message. Byte rows
            // are reported by label alone, so their value is not shown.
            uint32_t v = now.size() >= 4 ? uint32_t(now[0]) << 24 | now[1] << 16 | now[2] << 8 | now[3]
                                         : 0;
            snprintf(buf, sizeof buf, "0x%08x", v);
            changed.push_back(row.label + " changed" +
                              (row.kind == GiKind::Bytes ? std::string() : std::string(" to ") + buf));
        }
    }
    return changed;
}

std::vector<std::string> gi_stray_writes(const GuestImage& img)
{
    std::vector<std::string> stray;
    if (!img.built)
        return {"image not built"};
    // One flag for each image byte, set where a declaration covers it.
    std::vector<uint8_t> named(img.snapshot.size(), 0);
    auto mark = [&](uint32_t addr, uint32_t size) {
        for (uint32_t a = addr; a < addr + size; a++) {
            // Skips addresses outside the image, which would index past the map.
            if (a >= GAME_IMAGE_ADDR && a < GI_IMAGE_END)
                named[a - GAME_IMAGE_ADDR] = 1;
        }
    };
    // A record counts over its whole extent, so a write to a byte of it that no field fills is not
    // stray. Fill rows need no marks of their own for the same reason.
    for (const GiRecord& r : img.records)
        mark(r.addr, r.size);
    for (const GiRow& row : img.rows) {
        if (row.kind == GiKind::Word || row.kind == GiKind::WordRef)
            mark(row.addr, 4);
        else if (row.kind == GiKind::Bytes)
            mark(row.addr, uint32_t(row.bytes.size()));
    }
    std::vector<uint8_t> now(img.snapshot.size());
    mem_read(now.data(), GAME_IMAGE_ADDR, now.size());
    for (size_t i = 0; i < now.size();) {
        // A write that stores the value already there leaves no trace and goes unseen.
        if (named[i] || now[i] == img.snapshot[i]) {
            i++;
            continue;
        }
        size_t j = i;
        // A run ends at the first named or unchanged byte, so one stored word can show as two:
        // 00000000 changed to 01000001 gives two runs of one byte.
        while (j < now.size() && !named[j] && now[j] != img.snapshot[j])
            j++;
        char buf[64];
        // The second address is the last changed byte, not the one after it.
        snprintf(buf, sizeof buf, "0x%x..0x%x (%zu bytes)", uint32_t(GAME_IMAGE_ADDR + i),
                 uint32_t(GAME_IMAGE_ADDR + j - 1), j - i);
        stray.push_back(buf);
        i = j;
    }
    return stray;
}
