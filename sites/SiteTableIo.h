#pragma once
// How the site manager reads and writes its rows. The program uses the store's LoadSiteTable and
// SaveSiteTable on the settings file beside the executable; tests point both at a file of their
// own.

#include "SiteStore.h"

#include <functional>
#include <vector>

struct SiteTableIo
{
    std::function<void(std::vector<SiteRow>&)> load;
    std::function<void(const std::vector<SiteRow>&)> save; // throws std::runtime_error on failure
};
