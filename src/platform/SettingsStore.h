#pragma once
// The registry key of the settings, as a small text file under the user's config folder
// ($XDG_CONFIG_HOME, else ~/.config), or the file ZOLVA_SETTINGS names. Typed values:
// strings and 32-bit integers. Written atomically; a garbled file reads as a missing key.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

class TSettingsStore {
public:
    explicit TSettingsStore(std::string path = DefaultPath());
    static std::string DefaultPath();

    using TValue = std::variant<std::string, int32_t>;
    // The key's values, or nothing when the key is missing or unreadable.
    std::optional<std::map<std::string, TValue>> OpenKey(const std::string& key) const;
    // Writes one value, creating the key and the file as needed; false with the reason.
    bool WriteValue(const std::string& key, const std::string& name, const TValue& value,
                    std::string& error);
    const std::string& Path() const { return File; }

private:
    std::string File;
};

// "\SOFTWARE\Quorvath\Zolva"
extern const char* const SettingsKey;
