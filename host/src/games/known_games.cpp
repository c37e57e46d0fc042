/*
 * Holds the fixed table of executables and display names and looks names up in it. Raw image names
 * are normalised (Unicode space trimmed, quotes stripped, lower-cased) and then compared byte for
 * byte with the lower-case exe column in table order, so the first match wins. An entry with an
 * empty name is still returned by find_known_game, but game_for_executable and find_game treat it
 * as no match.
 */
#include "games/known_games.h"

#include <array>

#include "games/unicode_text.h"

namespace tide::games {
namespace {

// The declared size must equal the entry count: one entry too many fails to compile, while too few
// leaves default entries with empty exe and name at the end. exe values must already be in
// normalised form, or they can never match. Several entries may share one display name.
constexpr std::array<KnownGame, 64> kGames{{
    {"dota2.exe", "Dota 2"},
    {"cs2.exe", "Counter-Strike 2"},
    {"csgo.exe", "Counter-Strike: GO"},
    {"valorant-win64-shipping.exe", "VALORANT"},
    {"league of legends.exe", "League of Legends"},
    {"worldoftanks.exe", "Мир танков"},
    {"tanki.exe", "Мир танков"},
    {"wotblitz.exe", "Tanks Blitz"},
    {"worldofwarships.exe", "Мир кораблей"},
    {"r5apex.exe", "Apex Legends"},
    {"r5apex_dx12.exe", "Apex Legends"},
    {"fortniteclient-win64-shipping.exe", "Fortnite"},
    {"tslgame.exe", "PUBG: Battlegrounds"},
    {"gta5.exe", "Grand Theft Auto V"},
    {"gta5_enhanced.exe", "Grand Theft Auto V"},
    {"rustclient.exe", "Rust"},
    {"eldenring.exe", "Elden Ring"},
    {"overwatch.exe", "Overwatch 2"},
    {"destiny2.exe", "Destiny 2"},
    {"rocketleague.exe", "Rocket League"},
    {"warframe.x64.exe", "Warframe"},
    {"cod.exe", "Call of Duty"},
    {"bg3.exe", "Baldur's Gate 3"},
    {"bg3_dx11.exe", "Baldur's Gate 3"},
    {"cyberpunk2077.exe", "Cyberpunk 2077"},
    {"witcher3.exe", "Ведьмак 3"},
    {"minecraft.exe", "Minecraft"},
    {"minecraftlauncher.exe", "Minecraft"},
    {"javaw.exe", ""},
    {"deadlock.exe", "Deadlock"},
    {"helldivers2.exe", "Helldivers 2"},
    {"eft.exe", "Escape from Tarkov"},
    {"escapefromtarkov.exe", "Escape from Tarkov"},
    {"marvel-win64-shipping.exe", "Marvel Rivals"},
    {"thefinals.exe", "THE FINALS"},
    {"pathofexile.exe", "Path of Exile"},
    {"pathofexile_x64.exe", "Path of Exile"},
    {"pathofexile2.exe", "Path of Exile 2"},
    {"wow.exe", "World of Warcraft"},
    {"hearthstone.exe", "Hearthstone"},
    {"diablo iv.exe", "Diablo IV"},
    {"starcraft ii.exe", "StarCraft II"},
    {"sc2_x64.exe", "StarCraft II"},
    {"genshinimpact.exe", "Genshin Impact"},
    {"starrail.exe", "Honkai: Star Rail"},
    {"zenlesszonezero.exe", "Zenless Zone Zero"},
    {"aces.exe", "War Thunder"},
    {"robloxplayerbeta.exe", "Roblox"},
    {"fc25.exe", "EA SPORTS FC 25"},
    {"fc26.exe", "EA SPORTS FC 26"},
    {"dbd-win64-shipping.exe", "Dead by Daylight"},
    {"palworld-win64-shipping.exe", "Palworld"},
    {"terraria.exe", "Terraria"},
    {"stardew valley.exe", "Stardew Valley"},
    {"lethal company.exe", "Lethal Company"},
    {"r6-siege.exe", "Rainbow Six Siege"},
    {"rainbowsix.exe", "Rainbow Six Siege"},
    {"rainbowsix_vulkan.exe", "Rainbow Six Siege"},
    {"arma3_x64.exe", "Arma 3"},
    {"dayz_x64.exe", "DayZ"},
    {"stalker2-win64-shipping.exe", "S.T.A.L.K.E.R. 2"},
    {"atomicheart-win64-shipping.exe", "Atomic Heart"},
    {"smite2.exe", "SMITE 2"},
    {"osu!.exe", "osu!"},
}};

// Removes every leading and every trailing double quote, so ""a.exe"" becomes a.exe; quotes inside
// the name stay.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

std::span<const KnownGame> known_games() {
  return kGames;
}

const KnownGame* find_known_game(std::string_view lower_exe) {
  for (const KnownGame& g : kGames) {
    // The size test is only a cheap early exit; string equality alone gives the same answer.
    if (g.exe.size() == lower_exe.size() && g.exe == lower_exe) return &g;
  }
  return nullptr;
}

std::string normalize_image_name(std::string_view raw) {
  // Spaces are trimmed before quotes, so a quoted " A.EXE " padded by spaces outside becomes
  // "a.exe", but spaces inside the quotes survive and then match nothing.
  return unicode::to_lower(trim_quotes(unicode::trim_space(raw)));
}

std::optional<std::string_view> game_for_executable(std::string_view raw_exe) {
  const KnownGame* g = find_known_game(normalize_image_name(raw_exe));
  // An empty name is reported the same way as an unknown executable.
  if (!g || g->name.empty()) return std::nullopt;
  return g->name;
}

}  // namespace tide::games
