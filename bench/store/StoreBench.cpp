// Cost of the store's operations on a full 101-site settings file and on a file ten times its
// size (the same sites among foreign sections), printed as time per operation and as the ratio
// large/small, which shows whether the cost grows with the file linearly (ratio near 10).
#include "SiteStore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace fs = std::filesystem;

namespace {

std::string siteSection(int n)
{
    const std::string id = std::to_string(n);
    return "[REMOTE" + id + "]\r\nName=站点" + id + " office\r\nServer=host" + id +
           ".example.com\r\nUserName=user" + id + "\r\nPassword=secret-" + id + "\r\nPort=3389\r\n";
}

std::string foreignSection(int n)
{
    const std::string id = std::to_string(n);
    return "; settings of another tool\r\n[Other" + id + "]\r\nPath=/usr/share/other/" + id +
           "\r\nTitle=其他程序 " + id + "\r\nEnabled=1\r\n\r\n";
}

struct Files
{
    fs::path dir;
    fs::path small, large;
    std::size_t smallBytes = 0, largeBytes = 0;
};

Files& files()
{
    static Files f = [] {
        Files made;
        std::string pattern = (fs::temp_directory_path() / "store-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        made.dir = pattern;
        made.small = made.dir / "small.ini";
        made.large = made.dir / "large.ini";

        std::string small;
        for (int n = 0; n <= 100; ++n)
            small += siteSection(n);
        // The same sites spread among foreign sections until the file is ten times the size.
        std::string large;
        int foreign = 0;
        for (int n = 0; n <= 100; ++n) {
            large += siteSection(n);
            while (large.size() < small.size() * 10 * static_cast<std::size_t>(n + 1) / 101)
                large += foreignSection(foreign++);
        }
        std::ofstream(made.small, std::ios::binary) << small;
        std::ofstream(made.large, std::ios::binary) << large;
        made.smallBytes = small.size();
        made.largeBytes = large.size();
        return made;
    }();
    return f;
}

const fs::path& fileFor(const benchmark::State& state)
{
    return state.range(0) == 0 ? files().small : files().large;
}

void ReadAllSites(benchmark::State& state)
{
    rdpInfo info;
    for (auto _ : state) {
        for (int slot = 0; slot <= 100; ++slot) {
            ReadSiteInfo(fileFor(state), std::to_string(slot), info);
            benchmark::DoNotOptimize(info);
        }
    }
}

void LoadTable(benchmark::State& state)
{
    std::vector<SiteRow> rows;
    for (auto _ : state) {
        LoadSiteTable(fileFor(state), rows);
        benchmark::DoNotOptimize(rows);
    }
}

void SaveTable(benchmark::State& state)
{
    std::vector<SiteRow> rows;
    LoadSiteTable(fileFor(state), rows);
    for (auto _ : state)
        SaveSiteTable(fileFor(state), rows);
}

// ArgNames: 0 = the 101-site file, 1 = the file ten times larger.
BENCHMARK(ReadAllSites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveTable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints the usual table, then the large/small ratio of each operation.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // "Op/0" for a single run, "Op/0_median" among repetitions: use the median there.
            const std::string name = run.benchmark_name();
            const std::size_t slash = name.find('/');
            const std::size_t underscore = name.find('_', slash);
            const std::string arg = name.substr(slash + 1, underscore - slash - 1);
            if (underscore == std::string::npos || name.substr(underscore + 1) == "median")
                m_times[name.substr(0, slash)][arg] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nfiles: 101 sites %zu bytes, ten times larger %zu bytes (x%.1f)\n",
                    files().smallBytes, files().largeBytes,
                    static_cast<double>(files().largeBytes) / files().smallBytes);
        for (const auto& [op, times] : m_times) {
            if (times.count("0") && times.count("1"))
                std::printf("%-14s large/small = %.1f\n", op.c_str(),
                            times.at("1") / times.at("0"));
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(files().dir, ec);
    return 0;
}
