// The project-information text of the host's message block, any bytes.
#include "equip_driver.h"
#include "tests/fuzz/fuzz_input.h"

namespace {
const char kProjectName[] = "工程名";

bool Within(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// The key counts only where it starts a character: GBK trail bytes overlap
// lead bytes, so the same bytes may straddle two characters.
bool StartsACharacter(const std::string& text, const char* key) {
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, std::strlen(key), key) == 0) return true;
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto trail = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool pair =
            lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
        i += pair ? 2 : 1;
    }
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string first = in.Text();
    const std::string second = in.Text();

    static const std::string fallbackPath = [] {
        CEquipDriver d;
        d.ParseProjectInfo(nullptr);
        return d.m_strProjectPath;
    }();

    CEquipDriver driver;
    const std::string credential = driver.m_strSoftwarePassword;
    driver.ParseProjectInfo(first.c_str());
    if (!StartsACharacter(first, kProjectName)) {
        FUZZ_CHECK(driver.m_strProjectPath == fallbackPath);
        FUZZ_CHECK(driver.m_strSoftwarePassword == driver.m_strConfiguredCredential);
    } else {
        // Values are taken as they stand: each one is a piece of the text.
        FUZZ_CHECK(Within(first, driver.m_strProjectPath));
        FUZZ_CHECK(driver.m_strSoftwarePassword == credential ||
                   Within(first, driver.m_strSoftwarePassword));
    }

    // Once a path is known, later texts are ignored.
    const std::string path = driver.m_strProjectPath;
    const std::string password = driver.m_strSoftwarePassword;
    driver.ParseProjectInfo(second.c_str());
    if (!path.empty()) {
        FUZZ_CHECK(driver.m_strProjectPath == path);
        FUZZ_CHECK(driver.m_strSoftwarePassword == password);
    }
    return 0;
}
