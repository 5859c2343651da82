// Start-up: the headless test, the "--import" command, the log, the search for the game image and
// the disc image with the disc dialog, and the crash report.
#include "runtime/hle_boot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "devices/hle_dev.h"
#include "platform/os.h"
#include "platform/plat_desktop.h"
#include "runtime/rt_core.h"
#include "runtime/sched.h"

namespace fs = std::filesystem;

// State.

// True once the standard error stream goes to "quillvane.log".
static bool g_log_is_file;

static const char* const DIALOG_TITLE = "Quillvane: pick your own 3DO disc image (Europe)";
static const PlatFileFilter g_disc_filters[] = {
    {"Quillvane 3DO disc image (*.cue;*.bin;*.iso)", "*.cue;*.bin;*.iso"},
    {"All files", nullptr},
};

static const char* const CAPTION = "Quillvane";
static const char* const CRASH_TEXT =
    "Quillvane crashed. Details were written to quillvane.log next to the exe.";

// Helpers.

// A file in the executable's folder.
static std::string exe_file(const char* name)
{
    return (fs::path(os_exe_dir()) / name).string();
}

// True when the path names something that exists and is not a folder (a disc image may also be a
// device such as an optical drive).
static bool names_file(const std::string& path)
{
    std::error_code err;
    fs::file_status st = fs::status(path, err);
    return !err && fs::exists(st) && !fs::is_directory(st);
}

// A notice for the user: in the log and, when the log is a file, on the terminal too, since then
// nothing else would reach it.
static void boot_notice(const char* text)
{
    fprintf(stderr, "%s\n", text);
    if (g_log_is_file) {
        printf("%s\n", text);
        fflush(stdout);
    }
}

// No dialog can be shown: tell the user the other ways of naming a disc, and end.
[[noreturn]] static void no_dialog()
{
    boot_notice("no disc image known: name one with QV_DISC=<image> or as the second argument "
                "(quillvane - <image>), or import it once with quillvane --import <image>");
    rt_exit(1);
}

// The first line of "quillvane.cfg" without its line end, or empty.
static std::string cfg_disc()
{
    std::ifstream cfg(exe_file("quillvane.cfg"));
    std::string line;
    if (!cfg || !std::getline(cfg, line))
        return "";
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty() || !boot_path_fits("quillvane.cfg: disc image", line))
        return "";
    if (!names_file(line)) {
        fprintf(stderr, "[boot] quillvane.cfg names no existing disc image: %s\n", line.c_str());
        return "";
    }
    return line;
}

// The import's result as the user reads it.
static const char* import_failure_text(int result)
{
    if (result == 2)
        return "That file could not be read as a 3DO disc image.";
    if (result == 3)
        return "That is not the Quillvane (Europe) 3DO disc.";
    return "The game folder could not be written (is the disk full?).";
}

// The dialog, then the import of the chosen image, until an import succeeds.
static std::string ask_for_disc()
{
    if (rt_headless() || !plat_desktop_present())
        no_dialog();
    std::string folder = os_exe_dir();
    for (;;) {
        std::string chosen;
        PlatPick pick = plat_pick_file(DIALOG_TITLE, g_disc_filters, int(std::size(g_disc_filters)), &chosen);
        if (pick == PICK_UNAVAILABLE)
            no_dialog();
        if (pick == PICK_CANCELLED)
            rt_exit(1);
        plat_wait_cursor();
        int result = disc_import(chosen.c_str(), folder.c_str());
        if (result == 0)
            return exe_file("quillvane.bin");
        const char* text = import_failure_text(result);
        if (!plat_error_box(CAPTION, text))
            fprintf(stderr, "%s\n", text);
    }
}

// Async-signal-safe text building for the crash lines: no allocation, no stdio.
struct CrashLine {
    char text[256];
    size_t len;
};

static void put_text(CrashLine* line, const char* s)
{
    while (*s && line->len + 1 < sizeof line->text)
        line->text[line->len++] = *s++;
    line->text[line->len] = 0;
}

static void put_hex(CrashLine* line, unsigned long long v, int min_digits)
{
    char digits[17];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v && n < 16);
    while (n < min_digits)
        digits[n++] = '0';
    char out[17];
    for (int i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
    put_text(line, out);
}

static void put_dec(CrashLine* line, long v)
{
    char out[24];
    char* p = out + sizeof out - 1;
    *p = 0;
    unsigned long u = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    put_text(line, p);
}

// A host address as the C library prints "%p".
static void put_pointer(CrashLine* line, unsigned long long v)
{
    if (v == 0) {
        put_text(line, "(nil)");
        return;
    }
    put_text(line, "0x");
    put_hex(line, v, 1);
}

// Start-up.

bool rt_headless()
{
    return getenv("QV_HIDDEN") || getenv("QV_HEADLESS") || getenv("QV_DUMP") || getenv("QV_WAV");
}

bool boot_path_fits(const char* what, const std::string& path)
{
    if (path.size() <= os_path_max())
        return true;
    fprintf(stderr, "%s path too long (%zu characters, at most %zu): %s\n", what, path.size(),
            os_path_max(), path.c_str());
    return false;
}

int boot_import(int argc, char** argv)
{
    if (argc < 2 || strcmp(argv[1], "--import") != 0)
        return -1;
    if (argc < 3) {
        fprintf(stderr, "--import needs a disc image: quillvane --import <image> [folder]\n");
        return 1;
    }
    std::string folder = argc > 3 ? argv[3] : os_exe_dir();
    std::string log = (fs::path(folder) / "quillvane.log").string();
    if (boot_path_fits("log", log) && !os_stderr_to_file(log.c_str()))
        fprintf(stderr, "cannot write %s: %s\n", log.c_str(), strerror(errno));
    return disc_import(argv[2], folder.c_str());
}

void boot_log()
{
    os_crash_install(crash_filter);
    if (rt_headless())
        return;
    std::string log = exe_file("quillvane.log");
    if (!boot_path_fits("log", log))
        return;
    if (!os_stderr_to_file(log.c_str())) {
        fprintf(stderr, "cannot write %s: %s\n", log.c_str(), strerror(errno));
        return;
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
    g_log_is_file = true;
}

void boot_paths(int argc, char**, std::string* image, std::string* disc)
{
    *image = exe_file("game.img");
    disc->clear();
    // A disc named on the command line or in the environment needs no search and no dialog.
    if (argc > 2 || getenv("QV_DISC"))
        return;
    bool have_image = names_file(*image);
    std::string imported = exe_file("quillvane.bin");
    if (have_image && names_file(imported)) {
        *disc = imported;
        return;
    }
    // A configured path that names nothing counts as no disc known, so the dialog can still
    // mend a stale entry instead of every start failing on it.
    std::string configured = have_image ? cfg_disc() : "";
    if (!configured.empty()) {
        *disc = configured;
        return;
    }
    *disc = ask_for_disc();
}

void crash_filter(const OsCrash* crash)
{
    CrashLine line{};
    put_text(&line, "\n[CRASH] exception ");
    put_hex(&line, crash->code, 8);
    put_text(&line, " at host addr ");
    put_pointer(&line, reinterpret_cast<uintptr_t>(crash->address));
    put_text(&line, ", guest thread '");
    put_text(&line, sched_cur_name());
    put_text(&line, "'\n");
    os_crash_write(line.text);
    if (crash->nparams > 1) {
        line = CrashLine{};
        put_text(&line, "[CRASH] access type ");
        put_dec(&line, long(crash->params[0]));
        put_text(&line, " addr ");
        put_pointer(&line, crash->params[1]);
        put_text(&line, "\n");
        os_crash_write(line.text);
    }
    // The lines above went straight to the stream's descriptor, so nothing is left to flush.
    if (!rt_headless() && !plat_error_box(CAPTION, CRASH_TEXT)) {
        os_crash_write(CRASH_TEXT);
        os_crash_write("\n");
    }
}
