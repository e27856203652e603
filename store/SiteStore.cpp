#include "SiteStore.h"

#include "SettingsFile.h"
#include "SiteRecords.h"

#include <stdexcept>

namespace fs = std::filesystem;

fs::path settingsFilePath()
{
    // The directory of the running executable, never the working directory.
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "kaldrop.ini";
    return executable.parent_path() / "kaldrop.ini";
}

void ReadSiteInfo(const fs::path& file, const std::string& slot, rdpInfo& info)
{
    readSiteInfo(readSettingsFile(file).value_or(std::string{}), slot, info);
}

void LoadSiteTable(const fs::path& file, std::vector<SiteRow>& rows)
{
    const IniDocument doc(readSettingsFile(file).value_or(std::string{}));
    loadSiteTable(doc, rows);
}

void SaveSiteTable(const fs::path& file, const std::vector<SiteRow>& rows)
{
    if (rows.size() > static_cast<std::size_t>(kSlotCount))
        throw std::runtime_error(kTooManySites); // before the file is even read
    IniDocument doc(readSettingsFileForSave(file));
    saveSiteTable(doc, rows);
    replaceSettingsFile(file, doc.text());
}
