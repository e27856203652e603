#pragma once
// The site store: the only code that reads or writes kaldrop.ini beside the executable.
// It holds nothing between calls; every operation opens the file in its state at that moment.
// Texts are UTF-8. No Qt here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct rdpInfo { std::string Name, Server, UserName, PassWord; std::int32_t Port = 0; };
struct SiteRow { std::string Number, Name, Server, UserName, Password, Port; };
bool IsBlank(std::string_view text);                  // nothing left after trimming codes 0..32 from both ends
void ReadSiteInfo(const std::string& slot, rdpInfo& info);
void LoadSiteTable(std::vector<SiteRow>& rows);
void SaveSiteTable(const std::vector<SiteRow>& rows);  // throws std::runtime_error on failure
