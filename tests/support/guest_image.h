// The synthetic game image of the tests. The recompiled code takes its constants, strings, tables
// and the addresses of its variables from the loaded game image; the tests give it an image of
// their own, built from tables that each area adds to: named records (variables and records of
// the game, placed from GI_RECORDS_START on or at a fixed address), words (a record's address
// plus an offset, or a constant) and inline strings or data at the addresses the code reads.
//
// Every area has a wiring function (wire_<area>(GuestImage&)) that adds the rows its code reads;
// a test adds the wirings it needs, builds the image once and then asks for record addresses.
// Words that name one record hold the same address by construction; gi_verify() proves that they
// still do after a run, and gi_stray_writes() finds bytes of the image that the run wrote outside
// every named span.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest.h"

// Records without a fixed address are placed from here on, above the picture coder's tables.
constexpr uint32_t GI_RECORDS_START = 0x221c00;
// The end of the game image; named spans and stray writes are looked for below it.
constexpr uint32_t GI_IMAGE_END = GAME_IMAGE_ADDR + GAME_IMAGE_SIZE;

struct GiRecord {
    std::string name;
    uint32_t size;
    uint32_t at;    // fixed address, or 0 to be placed
    uint32_t addr;  // where it lies once built
    std::string label;
};

enum class GiKind { RecordWord, RecordBytes, Word, WordRef, Bytes };

struct GiRow {
    GiKind kind;
    std::string record;      // the record a RecordWord/RecordBytes row fills, or a WordRef names
    uint32_t offset;         // offset in the record filled, or added to the named record's address
    uint32_t addr;           // image address of a Word, WordRef or Bytes row
    uint32_t value;          // a Word's or RecordWord's value
    std::string ref;         // RecordWord: a record whose address (+ ref_offset) is the value
    uint32_t ref_offset;
    std::vector<uint8_t> bytes;
    std::string label;       // area and what the row is, for messages
};

struct GuestImage {
    std::string area = "test";  // the area whose rows are being added, named in messages
    std::vector<GiRecord> records;
    std::vector<GiRow> rows;
    bool built = false;
    std::vector<uint8_t> snapshot;  // the image as built, GAME_IMAGE_ADDR..GI_IMAGE_END
};

// Names the area whose rows follow (for messages only).
void gi_area(GuestImage& img, const std::string& area);

// A record of size bytes. Declaring a name again is the same record: the size grows to the
// largest declared, and a fixed address must agree with the earlier one.
void gi_record(GuestImage& img, const std::string& name, uint32_t size, uint32_t at = 0);
// An initial word of a record at offset: a constant, or the address of another record (+ offset).
void gi_field(GuestImage& img, const std::string& record, uint32_t offset, uint32_t value);
void gi_field_ref(GuestImage& img, const std::string& record, uint32_t offset,
                  const std::string& target, uint32_t target_offset = 0);
// Initial bytes of a record (a table, a name the code writes to).
void gi_field_bytes(GuestImage& img, const std::string& record, uint32_t offset,
                    const std::vector<uint8_t>& bytes);
void gi_field_string(GuestImage& img, const std::string& record, uint32_t offset,
                     const std::string& text);

// A word of the image that holds the address of a record plus offset.
void gi_word(GuestImage& img, uint32_t addr, const std::string& record, uint32_t offset = 0);
// A word of the image that holds a constant; what says what it is.
void gi_value(GuestImage& img, uint32_t addr, uint32_t value, const std::string& what);
// Inline bytes of the image: a string with its NUL, or data.
void gi_string(GuestImage& img, uint32_t addr, const std::string& text);
void gi_bytes(GuestImage& img, uint32_t addr, const std::vector<uint8_t>& bytes,
              const std::string& what);

// Places the records, checks every row against every other and writes the image into guest
// memory (which the caller has reset). Returns "" or one line per fault, each naming both rows:
// two values for one address, overlapping spans, a record that does not fit, an unknown name.
// Nothing is written when a fault is found.
std::string gi_build(GuestImage& img);

// The address of a built record (a test failure and 0 for an unknown name or an unbuilt image).
uint32_t gi_addr(const GuestImage& img, const std::string& name);

// Each word row whose word in guest memory differs now from what the image holds, by name.
std::vector<std::string> gi_verify(const GuestImage& img);
// Each byte of GAME_IMAGE_ADDR..GI_IMAGE_END changed since the build that lies outside every
// record and row, as runs of "address..address (n bytes)".
std::vector<std::string> gi_stray_writes(const GuestImage& img);
