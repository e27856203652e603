#pragma once
// How the site manager reads and writes its rows: the program uses the settings file beside the
// executable (forFile), tests a file of their own or rows in memory.

#include "SiteStore.h"

#include <filesystem>
#include <functional>
#include <vector>

struct SiteTableIo
{
    std::function<void(std::vector<SiteRow>&)> load;
    std::function<void(const std::vector<SiteRow>&)> save; // throws std::runtime_error on failure

    // The store's LoadSiteTable and SaveSiteTable on this file.
    static SiteTableIo forFile(const std::filesystem::path& file)
    {
        return {[file](std::vector<SiteRow>& rows) { LoadSiteTable(file, rows); },
                [file](const std::vector<SiteRow>& rows) { SaveSiteTable(file, rows); }};
    }
};
