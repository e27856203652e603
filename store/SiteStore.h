#pragma once
// The site store: the only code that reads or writes kaldrop.ini beside the executable.
// It holds nothing between calls; every operation opens the file in its state at that moment.
// Texts are UTF-8. No Qt here.
//
// Reading reports no failure: a missing or unreadable file, section or key gives the defaults.
// SaveSiteTable writes the rows to slots 0, 1, 2, ... by their position and empties the slots
// after them; it replaces the whole file in one step and throws std::runtime_error with the
// user-facing message when it cannot ("Unable to write to <path>", or the 101-site limit), in
// which case the file is exactly as it was. See IniDocument.h for the file's syntax and
// ValueCodec.h for how values are decoded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
struct rdpInfo { std::string Name, Server, UserName, PassWord; std::int32_t Port = 0; };
struct SiteRow { std::string Number, Name, Server, UserName, Password, Port; };
// clang-format on

// Whether a site's field says nothing: empty after trimming codes 0..32 from both ends. A slot
// whose name is blank is not a site.
bool IsBlank(std::string_view text);

// kaldrop.ini in the directory of the running executable (/proc/self/exe).
std::filesystem::path settingsFilePath();

// The operations on the settings file (the program passes settingsFilePath(), tests their own).
void ReadSiteInfo(const std::filesystem::path& file, const std::string& slot, rdpInfo& info);
void LoadSiteTable(const std::filesystem::path& file, std::vector<SiteRow>& rows);
// Throws std::runtime_error on failure.
void SaveSiteTable(const std::filesystem::path& file, const std::vector<SiteRow>& rows);
