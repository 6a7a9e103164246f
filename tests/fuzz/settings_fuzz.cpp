// Reads arbitrary bytes as the settings file, then stores a value into it the way
// RegSavePath does. Whatever the file holds: no crash, a key that reads back is written
// back unchanged, and a file that does not read is set aside byte for byte, never lost.
#include "platform/SettingsStore.h"
#include "FuzzKit.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// One private folder per process, on tmpfs where there is one (the store syncs every write).
const fs::path& WorkFolder() {
    static const fs::path folder = [] {
        std::string base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
        std::string name = base + "/zolva-settings-fuzz.XXXXXX";
        Check(mkdtemp(name.data()) != nullptr);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkFolder(), ec);
        });
        return fs::path(name);
    }();
    return folder;
}

void WriteBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Check(bool(out));
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path file = WorkFolder() / "settings";
    const fs::path copy = WorkFolder() / "copy";
    const fs::path garbled = WorkFolder() / "settings.garbled";
    std::error_code ec;
    fs::remove(garbled, ec);
    fs::remove(copy, ec);
    WriteBytes(file, data, size);

    TSettingsStore store(file.string());
    const auto before = store.OpenKey(SettingsKey);
    store.OpenKey("");   // any other key name reads as well, or as missing

    // A key that reads is written back, value by value, into a fresh file and reads the same:
    // strings with any byte survive the escaping.
    if (before && !before->empty()) {
        TSettingsStore fresh(copy.string());
        std::string error;
        for (const auto& [name, value] : *before)
            Check(fresh.WriteValue(SettingsKey, name, value, error));
        const auto again = fresh.OpenKey(SettingsKey);
        Check(again.has_value() && *again == *before);
    }

    // Storing one value: it reads back; the key's other values stay; a file that did not
    // read is kept aside exactly as it was.
    std::string error;
    Check(store.WriteValue(SettingsKey, "AutoDraw", int32_t(1), error));
    const auto after = store.OpenKey(SettingsKey);
    Check(after.has_value());
    const auto it = after->find("AutoDraw");
    Check(it != after->end() && *it == std::pair<const std::string, TSettingsStore::TValue>(
                                          "AutoDraw", TSettingsStore::TValue(int32_t(1))));
    if (before) {
        for (const auto& [name, value] : *before)
            Check(name == "AutoDraw" || (after->count(name) && after->at(name) == value));
    }
    if (fs::exists(garbled)) {
        Check(!before);
        Check(ReadBytes(garbled) == std::string(reinterpret_cast<const char*>(data), size));
    }
    return 0;
}
