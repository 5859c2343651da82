// The CPU cost of the whole game: the real program plays the synthetic game headless in real
// time, with its sound mixed into a WAV file, from its start to half a second past the stream's
// end. Reported: the process's CPU time over the game time (the share of one core it needs), that
// share against the budget of 2% of a core, and the frames shown per second of game time (from
// a second run that logs every frame shown).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "tests/support/game_run.h"

namespace {

// The budget: an interpreter of the console's processor with a software cel engine needs a whole
// core for the same work.
constexpr double CPU_BUDGET = 0.02;
// The two segments, the start-up before them and half a second after the stream's end.
constexpr int GAME_SECONDS = int(2 * SG_TICKS / 15) + 2;

double children_cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

void BM_WholeGameCpuShare(benchmark::State& state)
{
    for (auto _ : state) {
        // The run ends at its time limit (the game never ends by itself); the child is reaped,
        // so its CPU time is counted among the children's.
        double before = children_cpu_seconds();
        GameRun g = game_run({SgJump::Deferred, 0},
                             {"QV_WAV=game.wav", "QV_DUMP=", "SDL_AUDIODRIVER=dummy"}, GAME_SECONDS);
        double cpu = children_cpu_seconds() - before;
        // A second run counts the frames shown; its log lines would count in the first.
        GameRun shown = game_run({SgJump::Deferred, 0}, {"QV_HEADLESS=1", "QV_DUMP=", "FRONT_LOG=1"},
                                 GAME_SECONDS);
        if (g.run.finished || shown.run.finished) {
            state.SkipWithError(("the game ended: " + g.run.err + shown.run.err).c_str());
            break;
        }
        state.SetIterationTime(GAME_SECONDS);
        double share = cpu / GAME_SECONDS;
        state.counters["cpu_share"] = share;
        state.counters["of_budget"] = share / CPU_BUDGET;
        state.counters["frames_per_s"] = double(count(shown.run.err, "[display]")) / GAME_SECONDS;
        std::error_code ignored;
        std::filesystem::remove_all(g.dir, ignored);
        std::filesystem::remove_all(shown.dir, ignored);
    }
}
BENCHMARK(BM_WholeGameCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
